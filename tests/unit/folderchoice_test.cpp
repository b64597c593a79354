// folderchoice_test.cpp -- the proposal and normalisation of a folder typed in the SETUP dialog.
#include <gtest/gtest.h>

#include <string>

#include "update/folderchoice.h"

// Each call overwrites folder. The drive letter and colon of the Windows folder, when it has them,
// lead the proposal, and the maker name is an optional middle part. "nowhere" has no drive, so the
// proposal starts at Program Files.
TEST(FolderChoice, Proposal)
{
    char folder[260];
    ProposeInstallFolder(folder, sizeof folder, "C:\\windows", "Maker", "Game");
    EXPECT_STREQ("C:\\Program Files\\Maker\\Game", folder);
    ProposeInstallFolder(folder, sizeof folder, "D:\\WINNT", nullptr, "Game");
    EXPECT_STREQ("D:\\Program Files\\Game", folder);
    ProposeInstallFolder(folder, sizeof folder, "nowhere", nullptr, "Game");
    EXPECT_STREQ("Program Files\\Game", folder);
    // A 300-character install name cannot fit in the 260-byte buffer with its prefix, so the
    // expected result is an empty string rather than a cut path.
    ProposeInstallFolder(folder, sizeof folder, "C:\\windows", nullptr, std::string(300, 'g').c_str());
    EXPECT_STREQ("", folder);
}

TEST(FolderChoice, TypedFoldersAreNormalised)
{
    // One row per typed folder. The checks show trailing separators dropped and forward slashes
    // turned to backslashes. A missing drive is taken from the Windows folder's C:. Doubled or
    // leading double separators count as network paths. A 0x5C trail byte is neither a separator
    // nor trailing.
    struct Case {
        const char *typed;
        // Nonzero appends the install name, after instFol when given, unless the typed path
        // already holds it. That is why a bare drive then becomes CHOICE_OK instead of
        // CHOICE_ROOT.
        int makeFolders;
        const char *instFol;
        int verdict;
        // Null means only the verdict is checked, as for refused network paths.
        const char *result;
    } cases[] = {
        {"C:\\Games\\", 0, nullptr, CHOICE_OK, "C:\\Games"},
        {"C:/Games/App", 0, nullptr, CHOICE_OK, "C:\\Games\\App"},
        {"Games", 0, nullptr, CHOICE_OK, "C:\\Games"},
        {"C:Games", 0, nullptr, CHOICE_OK, "C:\\Games"},
        {"D:", 0, nullptr, CHOICE_ROOT, "D:\\"},
        {"D:\\", 0, nullptr, CHOICE_ROOT, "D:\\"},
        {"", 0, nullptr, CHOICE_ROOT, "C:\\"},
        {"D:", 1, nullptr, CHOICE_OK, "D:\\Game"},
        {"D:\\", 1, "Maker", CHOICE_OK, "D:\\Maker\\Game"},
        {"", 1, "Maker", CHOICE_OK, "C:\\Maker\\Game"},
        {"E:\\Old\\Game\\x", 1, nullptr, CHOICE_OK, "E:\\Old\\Game\\x"},  // already holds the install name
        {"E:\\Stuff", 1, nullptr, CHOICE_OK, "E:\\Stuff\\Game"},
        {"\\\\server\\share", 0, nullptr, CHOICE_NETWORK, nullptr},
        {"C:\\\\Games", 0, nullptr, CHOICE_NETWORK, nullptr},
        {"//server/share", 0, nullptr, CHOICE_NETWORK, nullptr},
        {"C:\\\x83\x5C", 0, nullptr, CHOICE_OK, "C:\\\x83\x5C"},          // ソ keeps its 0x5C
        {"C:\\\x83\x5C\\", 0, nullptr, CHOICE_OK, "C:\\\x83\x5C"},
    };
    for (const Case &c : cases) {
        char folder[260];
        // Copied into a writable buffer because NormaliseChosenFolder rewrites the text in place.
        strcpy(folder, c.typed);
        EXPECT_EQ(c.verdict, NormaliseChosenFolder(folder, sizeof folder, "C:\\windows", c.makeFolders, c.instFol,
                                                   "Game"))
            << c.typed;
        if (c.result) {
            EXPECT_STREQ(c.result, folder) << c.typed;
        }
    }
}

TEST(FolderChoice, CompletedPathThatDoesNotFitIsRefused)
{
    // "D:\" plus 250 characters is 253; appending "\Maker\Game" adds 11 for 264, past the 260-byte
    // buffer. The line after the call checks that a refusal leaves the buffer untouched.
    std::string typed = "D:\\" + std::string(250, 'a');
    char folder[260];
    strcpy(folder, typed.c_str());
    EXPECT_EQ(CHOICE_TOO_LONG, NormaliseChosenFolder(folder, sizeof folder, "C:\\windows", 1, "Maker", "Game"));
    EXPECT_EQ(typed, folder);
    // 258 characters with no drive: adding "C:\" makes 261, too long even without extra folders.
    std::string noDrive(258, 'b');
    strcpy(folder, noDrive.c_str());
    EXPECT_EQ(CHOICE_TOO_LONG, NormaliseChosenFolder(folder, sizeof folder, "C:\\windows", 0, nullptr, "Game"));
}
