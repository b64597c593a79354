// instance_test.cpp -- the single-instance guard's name made from the Update title.
#include <gtest/gtest.h>

#include <string.h>

#include "app/instance.h"

TEST(InstanceName, BackslashesBecomeSlashesTrailBytesStay)
{
    struct Case {
        const char *title, *name;
    } cases[] = {
        {"デモゲーム アップデート", "デモゲーム アップデート"},
        {"Maker\\Game アップデート", "Maker/Game アップデート"},
        {"Global\\\\x", "Global//x"},
        {"\x83\x5C\x95\x5C \\", "\x83\x5C\x95\x5C /"},  // ソ表: trail bytes 0x5C are no backslashes
        {"\x83", "\x83"},                                // a lone lead byte at the end
        {"", ""},
    };
    for (const Case &c : cases) {
        char name[256];
        ASSERT_EQ(0, FormatInstanceName(name, sizeof name, c.title)) << c.title;
        EXPECT_STREQ(c.name, name);
    }
}

TEST(InstanceName, TitleThatDoesNotFitIsRefused)
{
    char name[8];
    EXPECT_EQ(-1, FormatInstanceName(name, sizeof name, "12345678"));
    EXPECT_STREQ("", name);
    EXPECT_EQ(0, FormatInstanceName(name, sizeof name, "1234567"));
}
