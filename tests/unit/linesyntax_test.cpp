// linesyntax_test.cpp -- [ini] and [reg] line splitting, backslash reduction and placeholders.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "update/linesyntax.h"

namespace {

int g_cdromCalls;

const char *FakeCdromRoot()
{
    g_cdromCalls++;
    return "D:\\";
}

// Lines are split with the Install folder C:\My Game\App and the first CD-ROM drive D:.
class LineSyntax : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, SetInstallFolderForPlaceholders("C:\\My Game\\App"));
        SetCdromRootProvider(FakeCdromRoot);
        g_cdromCalls = 0;
    }
    void TearDown() override
    {
        SetInstallFolderForPlaceholders(nullptr);
        SetCdromRootProvider(nullptr);
    }
};

struct SplitCase {
    std::string line;
    int result;
    std::string first;   // key or value name
    std::string second;  // value or data
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

void ExpectSplits(int (*split)(const char *, char *, char *), const std::vector<SplitCase> &cases)
{
    for (const SplitCase &c : cases) {
        char first[512], second[512];
        memset(first, 'x', sizeof first);
        memset(second, 'x', sizeof second);
        EXPECT_EQ(c.result, split(c.line.c_str(), first, second)) << c.line;
        EXPECT_EQ(c.first, first) << c.line;
        EXPECT_EQ(c.second, second) << c.line;
    }
}

TEST_F(LineSyntax, SplitsIniLines)
{
    ExpectSplits(SplitIniLine, {
        {"path=REP_INSTALL\\data", 0, "path", "C:\\My Game\\App\\data"},
        {"a=REP_CDROMDRIVE", 0, "a", "D:\\"},
        // only the first occurrence of each placeholder
        {"a=REP_INSTALL;REP_INSTALL", 0, "a", "C:\\My Game\\App;REP_INSTALL"},
        {"a=REP_CDROMDRIVE REP_INSTALL", 0, "a", "D:\\ C:\\My Game\\App"},
        // the [ini] form knows only the long CD-ROM name
        {"a=REP_CDROM", 0, "a", "REP_CDROM"},
        {"REP_INSTALL=x", 0, "C:\\My Game\\App", "x"},
        {"a=b=c", 0, "a", "b=c"},
        {" key = value ", 0, " key ", " value "},
        {"=value", 0, "", "value"},
        {"key=", 0, "key", ""},
        // no backslash reduction in [ini] lines
        {"a=x\\\\y", 0, "a", "x\\\\y"},
        {"ソフト=REP_INSTALL\\ソ", 0, "ソフト", "C:\\My Game\\App\\ソ"},
        // a placeholder name that starts on a trail byte is no placeholder
        {"a=\x83REP_INSTALL", 0, "a", "\x83REP_INSTALL"},
        // a stray lead byte takes the "=" after it as its trail byte
        {"a\x83=b", -1, "", ""},
        {"no separator", -1, "", ""},
        {"", -1, "", ""},
        // results that would not fit in 511 bytes are skipped, never cut
        {"a=" + Repeat('v', 509), 0, "a", Repeat('v', 509)},
        {"a=" + Repeat('v', 510), -1, "", ""},
        {"a=REP_INSTALL" + Repeat('v', 509 - 14), 0, "a", "C:\\My Game\\App" + Repeat('v', 495)},
        {"a=REP_INSTALL" + Repeat('v', 510 - 14), -1, "", ""},
    });
}

TEST_F(LineSyntax, SplitsRegLines)
{
    ExpectSplits(SplitRegLine, {
        // an export doubles backslashes; the inserted folder keeps its single ones
        {"\"Path\"=\"REP_INSTALL\\\\save\"", 0, "Path", "C:\\My Game\\App\\save"},
        {"\"Cd\"=\"REP_CDROM\"", 0, "Cd", "D:\\"},
        {"\"Drive\"=\"REP_CDROMDRIVE\"", 0, "Drive", "D:\\DRIVE"},
        {"\"a\"=\"REP_INSTALL REP_INSTALL\"", 0, "a", "C:\\My Game\\App REP_INSTALL"},
        {"\"a\"=\"b\"=\"c\"", 0, "a", "b\"=\"c"},
        {"\"a\"=\" b \"", 0, "a", " b "},
        {"\"a\"=\"\"", 0, "a", ""},
        {"\"a\"=\"", 0, "a", ""},
        {"\"quoted\"=\"\\\"hi\\\"\"", 0, "quoted", "\"hi\""},
        {"\"two\"=\"a\\\\\\\\b\"", 0, "two", "a\\\\b"},
        {"\"dropped\"=\"\\q\"", 0, "dropped", "q"},
        // 0x5C trail bytes are not backslashes, and an escaped ソ stays whole
        {"\"ソ\"=\"ソ\\\\x\"", 0, "ソ", "ソ\\x"},
        {"\"a\"=\"\\ソ\"", 0, "a", "ソ"},
        {"\"ソ\"=\"表示\"", 0, "ソ", "表示"},
        // no separator: skipped
        {"@=\"default\"", -1, "", ""},
        {"\"n\"=dword:00000001", -1, "", ""},
        {"\"n\"=hex:01,02,03", -1, "", ""},
        {"\"a\" = \"b\"", -1, "", ""},
        {"[HKEY_CURRENT_USER\\Software\\Maker\\Title]", -1, "", ""},
        {"", -1, "", ""},
        // a separator at the very start leaves no name
        {"\"=\"x\"", -1, "", ""},
        {"\"=\"", -1, "", ""},
        {"\"a\"=\"" + Repeat('v', 505) + "\"", 0, "a", Repeat('v', 505)},
        {"\"a\"=\"" + Repeat('v', 506) + "\"", -1, "", ""},
        {"\"a\"=\"REP_INSTALL" + Repeat('v', 491) + "\"", 0, "a", "C:\\My Game\\App" + Repeat('v', 491)},
        {"\"a\"=\"REP_INSTALL" + Repeat('v', 492) + "\"", -1, "", ""},
        // reduction comes first and makes room for the folder
        {"\"a\"=\"REP_INSTALL" + Repeat('\\', 494) + "\"", 0, "a", "C:\\My Game\\App" + Repeat('\\', 247)},
    });
}

TEST_F(LineSyntax, ClosingQuoteFollowsAFolderEndingInALeadByte)
{
    // "C:\Zoë" from a Western system: its last byte would lead a Shift-JIS character.
    ASSERT_EQ(0, SetInstallFolderForPlaceholders("C:\\Zo\xEB"));
    ExpectSplits(SplitRegLine, {{"\"Path\"=\"REP_INSTALL\"", 0, "Path", "C:\\Zo\xEB"}});
}

TEST(RegLineName, NamesBeforeSubstitution)
{
    struct Case {
        std::string line;
        int result;
        std::string name;
    } cases[] = {
        {"\"Path\"=\"REP_INSTALL\"", 0, "Path"},
        {"\"予定\"=\"1\"", 0, "予定"},
        {"\"a\\\\b\"=\"x\"", 0, "a\\b"},
        {"\"n\"=dword:00000001", -1, ""},
        {"\"=\"x\"", -1, ""},
        {"", -1, ""},
    };
    for (const Case &c : cases) {
        char name[512];
        EXPECT_EQ(c.result, RegLineName(c.line.c_str(), name)) << c.line;
        EXPECT_EQ(c.name, name) << c.line;
    }
}

TEST(Unescape, ReducesBackslashes)
{
    struct Case {
        std::string line;
        std::string reduced;
    } cases[] = {
        {"", ""},
        {"\\", ""},
        {"\\\\", "\\"},
        {"\\\\\\", "\\"},
        {"\\\\\\\\", "\\\\"},
        {"a\\b\\\\c", "ab\\c"},
        {"ソ", "ソ"},
        {"\\ソ\\", "ソ"},
        {"\\\\ソ", "\\ソ"},
        {"a\x83", "a\x83"},
        {"\x83\\\\", "\x83\\"},
        {Repeat('\\', 511), Repeat('\\', 255)},
    };
    for (const Case &c : cases) {
        const char *reduced = UnescapeBackslashes(c.line.c_str());
        ASSERT_NE(nullptr, reduced) << c.line;
        EXPECT_EQ(c.reduced, reduced) << c.line;
    }
    EXPECT_EQ(nullptr, UnescapeBackslashes(Repeat('\\', 512).c_str()));
    EXPECT_EQ(nullptr, UnescapeBackslashes(nullptr));
}

TEST_F(LineSyntax, LineNeedingAMissingReplacementIsSkipped)
{
    char first[512], second[512];
    SetCdromRootProvider(nullptr);
    EXPECT_EQ(-1, SplitIniLine("a=REP_CDROMDRIVE", first, second));
    EXPECT_EQ(0, SplitIniLine("a=REP_INSTALL", first, second));
    EXPECT_EQ(-1, SplitRegLine("\"a\"=\"REP_CDROM\"", first, second));

    SetCdromRootProvider(FakeCdromRoot);
    EXPECT_EQ(-1, SetInstallFolderForPlaceholders(Repeat('f', 260).c_str()));
    EXPECT_EQ(-1, SplitIniLine("a=REP_INSTALL", first, second));
    EXPECT_EQ(-1, SplitRegLine("\"a\"=\"REP_INSTALL\"", first, second));
    EXPECT_EQ(0, SplitIniLine("a=REP_CDROMDRIVE", first, second));
    EXPECT_STREQ("D:\\", second);

    EXPECT_EQ(nullptr, SubstituteIniPlaceholders(nullptr));
    EXPECT_EQ(nullptr, SubstituteRegPlaceholders(nullptr));
    EXPECT_EQ(-1, SplitIniLine(nullptr, first, second));
    EXPECT_EQ(-1, SplitRegLine(nullptr, first, second));
}

TEST_F(LineSyntax, DrivesAreSearchedOnlyForLinesThatNeedThem)
{
    char first[512], second[512];
    EXPECT_EQ(0, SplitIniLine("a=REP_INSTALL", first, second));
    EXPECT_EQ(0, SplitRegLine("\"a\"=\"b\"", first, second));
    EXPECT_EQ(0, g_cdromCalls);
    EXPECT_EQ(0, SplitRegLine("\"a\"=\"REP_CDROMDRIVE\"", first, second));
    EXPECT_EQ(1, g_cdromCalls);
}

}  // namespace
