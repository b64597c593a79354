// afterinstall_test.cpp -- which [delfiles_afterinst] entries may be applied, and where.
#include <gtest/gtest.h>

#include <string>

#include "update/afterinstall.h"

namespace {

// Result 0 accepts the entry and -1 refuses it; subfolder is the folder joined to the entry's
// first backslash component, or "" when there is none or the entry is refused. The last two rows
// check the size limit: "C:\Game" (7) + '\' + 251 bytes + NUL is 260 and fits, while 252 bytes
// needs 261 and is refused.
TEST(AfterInstallEntry, AppliesOnlyEntriesThatStayInTheFolder)
{
    struct Case {
        const char *folder;
        std::string entry;
        int result;
        const char *subfolder;
    } cases[] = {
        {"C:\\Game", "install.env", 0, ""},
        {"C:\\Game", "save\\*.tmp", 0, "C:\\Game\\save"},
        {"C:\\Game", "a\\b\\*.x", 0, "C:\\Game\\a"},
        {"C:\\Game", "a/b.txt", 0, ""},
        {"C:\\Game", ".hidden", 0, ""},
        {"C:\\Game", "name..\\x", 0, "C:\\Game\\name.."},
        {"C:\\", "save\\x", 0, "C:\\save"},
        // ソ ends in 0x5C, which is no separator
        {"C:\\Game", "ソ.txt", 0, ""},
        {"C:\\Game", "ソ\\x.txt", 0, "C:\\Game\\ソ"},
        {"C:\\ゲーム表", "x\\y", 0, "C:\\ゲーム表\\x"},
        // leaving the folder, or naming it
        {"C:\\Game", "..\\x", -1, ""},
        {"C:\\Game", "save\\..\\..\\x", -1, ""},
        {"C:\\Game", "save/../x", -1, ""},
        {"C:\\Game", "..", -1, ""},
        {"C:\\Game", "...\\x", -1, ""},
        {"C:\\Game", ". .\\x", -1, ""},
        {"C:\\Game", ".\\x", -1, ""},
        {"C:\\Game", "C:\\Windows\\x.dll", -1, ""},
        {"C:\\Game", "C:x", -1, ""},
        {"C:\\Game", "file.txt:stream", -1, ""},
        {"C:\\Game", "\\Windows\\x", -1, ""},
        {"C:\\Game", "/x", -1, ""},
        {"C:\\Game", "\\\\server\\share\\x", -1, ""},
        {"C:\\Game", "save\\", -1, ""},
        {"C:\\Game", "", -1, ""},
        {"", "x", -1, ""},
        // paths that would not fit in 260 bytes
        {"C:\\Game", std::string(251, 'n'), 0, ""},
        {"C:\\Game", std::string(252, 'n'), -1, ""},
    };
    for (const auto &c : cases) {
        // Filled with "junk" so the test shows that subfolder is overwritten on every path,
        // including refusals.
        char subfolder[260] = "junk";
        EXPECT_EQ(c.result, PrepareAfterInstallEntry(c.folder, c.entry.c_str(), subfolder, sizeof subfolder))
            << c.folder << " + " << c.entry;
        EXPECT_STREQ(c.subfolder, subfolder) << c.folder << " + " << c.entry;
    }
}

// "C:\Game\save" needs 13 bytes with its NUL and the buffer holds 10, so that entry is refused and
// the buffer cleared; x.txt has no subfolder and still passes.
TEST(AfterInstallEntry, RefusesSubfolderThatDoesNotFit)
{
    char small[10] = "junk";
    EXPECT_EQ(0, PrepareAfterInstallEntry("C:\\Game", "x.txt", small, sizeof small));
    EXPECT_EQ(-1, PrepareAfterInstallEntry("C:\\Game", "save\\x.txt", small, sizeof small));
    EXPECT_STREQ("", small);
    EXPECT_EQ(-1, PrepareAfterInstallEntry(nullptr, "x", small, sizeof small));
    EXPECT_EQ(-1, PrepareAfterInstallEntry("C:\\Game", nullptr, small, sizeof small));
    EXPECT_EQ(0, IsSafeRelativeEntry(nullptr));
}

}  // namespace
