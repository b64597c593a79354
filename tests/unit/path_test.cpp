// path_test.cpp -- the Shift-JIS byte classes and the trailing-backslash helpers.
#include <gtest/gtest.h>

#include <string>

#include "base/path.h"

TEST(Path, LeadBytesFollowTheShiftJisTable)
{
    // Every byte value is checked against the two lead ranges, 0x81 to 0x9F and 0xE0 to 0xFC.
    for (int b = 0; b < 256; b++) {
        bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(lead, IsLeadByte((unsigned char)b) != 0) << b;
    }
}

TEST(Path, TrailingBackslashes)
{
    // Stripping removes one backslash at most, keeps a 0x5C that is a trail byte, and turns "C:\"
    // into "C:"; appending adds one only when the path does not already end in a real backslash,
    // so the empty path becomes "\".
    struct Case {
        const char *path, *stripped, *appended;
    } cases[] = {
        {"C:\\Games", "C:\\Games", "C:\\Games\\"},
        {"C:\\", "C:", "C:\\"},
        {"C:\\Games\\\\", "C:\\Games\\", "C:\\Games\\\\"},
        {"", "", "\\"},
        {"C:\\\x83\x5C", "C:\\\x83\x5C", "C:\\\x83\x5C\\"},  // ソ ends in 0x5C: not a backslash
        {"\\", "", "\\"},
    };
    for (const Case &c : cases) {
        char buffer[64];
        strcpy(buffer, c.path);
        EXPECT_STREQ(c.stripped, StripTrailingBackslash(buffer)) << c.path;
        strcpy(buffer, c.path);
        EXPECT_STREQ(c.appended, AppendBackslash(buffer)) << c.path;
    }
}

TEST(Path, TrailingBackslashesOfSystemPathsFollowTheSystemsLeadBytes)
{
    // Code page 1252 has no lead bytes: the backslash after "Zoë" (ë = 0xEB) is one of its own.
    static const unsigned char kNone[256] = {0};
    struct Case {
        const unsigned char *rules;
        const char *path, *stripped, *appended;
    } cases[] = {
        {kNone, "C:\\Zo\xEB\\", "C:\\Zo\xEB", "C:\\Zo\xEB\\"},
        {kNone, "C:\\\x83\x5C", "C:\\\x83", "C:\\\x83\x5C"},
        {nullptr, "C:\\Zo\xEB\\", "C:\\Zo\xEB\\", "C:\\Zo\xEB\\\\"},  // Shift-JIS: a double-byte character
    };
    for (const Case &c : cases) {
        // The table governs the path calls that follow, with nullptr giving the Shift-JIS rules.
        SetPathLeadBytes(c.rules);
        char buffer[64];
        strcpy(buffer, c.path);
        EXPECT_STREQ(c.stripped, StripTrailingBackslash(buffer)) << c.path;
        strcpy(buffer, c.path);
        // The bounded append returns 0 both when it adds a backslash and when one is already
        // there.
        EXPECT_EQ(0, AppendBackslashBounded(buffer, sizeof buffer)) << c.path;
        EXPECT_STREQ(c.appended, buffer) << c.path;
    }
    // Restores the Shift-JIS rules so that tests run after this one see the default table.
    SetPathLeadBytes(nullptr);
}

TEST(Path, SearchesSkipTrailBytes)
{
    // The literal is split so the hex escape \x5C ends before 'b', which would otherwise be read
    // as one more hex digit; the searches must step over the trail byte and find the real
    // backslash at offset 4.
    const char *s = "a\x83\x5C" "b\\c";  // a ソ b \ c
    EXPECT_EQ(s + 4, FindChar(s, '\\'));
    EXPECT_EQ(s + 4, FindLastChar(s, '\\'));
    EXPECT_EQ(nullptr, FindChar("\x83\x5C", '\\'));
    // The first 0x5C is a trail byte, so only one real backslash follows and the doubled pattern
    // is not found.
    EXPECT_EQ(nullptr, FindText("\x83\x5C\x5C" "x", "\\\\"));  // ソ then one backslash
    EXPECT_NE(nullptr, FindText("x\\\\y", "\\\\"));
}

TEST(Path, BoundedCopiesNeverCut)
{
    // An 8-byte buffer holds seven characters and the terminator; a copy that would not fit
    // returns -1 and leaves an empty string, while a failing append leaves the old text whole, as
    // does adding a backslash to a full buffer.
    char small[8];
    EXPECT_EQ(0, CopyPath(small, sizeof small, "1234567"));
    EXPECT_EQ(-1, CopyPath(small, sizeof small, "12345678"));
    EXPECT_STREQ("", small);
    strcpy(small, "abc");
    EXPECT_EQ(-1, AppendPath(small, sizeof small, "defgh"));
    EXPECT_STREQ("abc", small);
    EXPECT_EQ(0, AppendPath(small, sizeof small, "defg"));
    EXPECT_STREQ("abcdefg", small);
    EXPECT_EQ(-1, AppendBackslashBounded(small, sizeof small));
    EXPECT_STREQ("abcdefg", small);
}
