// registry_test.cpp -- key paths, decimal values and value copies of the registry layer.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>

#include <string>

#include "update/registry.h"

TEST(Registry, DecimalText)
{
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"42", 42},
        {"  \t7", 7},
        {"\r\n 8", 8},
        {"-15", -15},
        {"+3", 3},
        {"12abc", 12},
        {"3.9", 3},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"- 5", 0},                // no blanks after the sign
        {"0x10", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", INT_MAX},   // beyond the range: saturates
        {"-2147483649", INT_MIN},
        {"99999999999999999999", INT_MAX},
        {"\x82\x50", 0},           // a full-width digit is no digit
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value, DecimalTextToInt(c.text)) << '"' << c.text << '"';
}

// The integer readers start from the "%d" text of their default: every int must survive it.
TEST(Registry, DefaultsSurviveTheirText)
{
    for (int value : {0, 1, -1, 5, -300, INT_MAX, INT_MIN, INT_MIN + 1}) {
        char text[REG_TEXT_SIZE];
        snprintf(text, sizeof text, "%d", value);
        EXPECT_EQ(value, DecimalTextToInt(text)) << text;
    }
}

TEST(Registry, KeyPath)
{
    char out[REG_TEXT_SIZE];
    ASSERT_EQ(0, FormatAppKeyPath(out, sizeof out, "Maker", "Game"));
    EXPECT_STREQ("Software\\Maker\\Game", out);
    ASSERT_EQ(0, FormatAppKeyPath(out, sizeof out, "-", "-"));
    EXPECT_STREQ("Software\\-\\-", out);
    ASSERT_EQ(0, FormatAppKeyPath(out, sizeof out, "\x83\x5C\x83\x74\x83\x67", "x"));  // ソフト
    EXPECT_STREQ("Software\\\x83\x5C\x83\x74\x83\x67\\x", out);

    // "Software\" + global + "\" + local is 10 bytes more than the two names.
    std::string global(250, 'g'), local(251, 'l');
    ASSERT_EQ(0, FormatAppKeyPath(out, sizeof out, global.c_str(), local.c_str()));
    EXPECT_EQ(511u, strlen(out));
    std::string longer(252, 'l');
    EXPECT_EQ(-1, FormatAppKeyPath(out, sizeof out, global.c_str(), longer.c_str()));
    EXPECT_STREQ("", out);
}

TEST(Registry, ValueText)
{
    struct Case {
        std::string data;   // the bytes the query returned
        size_t size;        // of the target
        int result;
        std::string taken;  // the target afterwards
    } cases[] = {
        {std::string("C:\\Game\0", 8), 260, 0, "C:\\Game"},
        {std::string("C:\\Game", 7), 260, 0, "C:\\Game"},  // stored without its terminator
        {std::string("", 0), 260, 0, ""},                  // an empty value
        {std::string("ab\0cd\0", 6), 260, 0, "ab"},        // ends at the first zero
        {std::string(259, 'x') + '\0', 260, 0, std::string(259, 'x')},  // fills the target
        {std::string(260, 'x') + '\0', 260, -1, "old"},    // would be cut: refused
        {std::string(260, 'x'), 260, -1, "old"},
        {std::string("5\0", 2), 1, -1, "old"},
        {std::string("", 0), 1, 0, ""},
        {std::string("", 0), 0, -1, "old"},
    };
    for (const Case &c : cases) {
        char out[300] = "old";
        EXPECT_EQ(c.result, TakeRegText(c.data.data(), c.data.size(), out, c.size)) << c.data.size();
        EXPECT_EQ(c.taken, std::string(out)) << c.data.size();
    }
}
