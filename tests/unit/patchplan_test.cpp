// patchplan_test.cpp -- a patch's Environment file: removed files joined to the deletion list
// where the Updater's section pass reads them, and the version that a tree leaves installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/pack/patchplan.h"

namespace {

TEST(PatchPlan, RemovedFilesJoinTheDeletionListWhereTheSectionPassReadsIt)
{
    // Each expected text shows the removed names put first under the last [delfiles_afterinst]
    // head before any bare EOF line, in the line ending the file already uses; "[EOF]" in brackets
    // ends nothing.
    const std::vector<std::string> removed = {"data\\old.dat", "gone.txt"};
    struct Case {
        const char *what;
        std::string env, expected;
    } cases[] = {
        {"the publisher's section, CR LF",
         "TITLEBAR\tx\r\n[EOF]\r\n[delfiles_afterinst]\r\nsave\\*.tmp\r\n-\r\n",
         "TITLEBAR\tx\r\n[EOF]\r\n[delfiles_afterinst]\r\ndata\\old.dat\r\ngone.txt\r\nsave\\*.tmp\r\n-\r\n"},
        {"a section given twice: the last one counts",
         "[delfiles_afterinst]\na\n-\n[ini]\n-\n[delfiles_afterinst]\nb\n-\n",
         "[delfiles_afterinst]\na\n-\n[ini]\n-\n[delfiles_afterinst]\ndata\\old.dat\ngone.txt\nb\n-\n"},
        {"no section: made at the end", "TITLEBAR\tx\n[EOF]\n[ini]\n-\n",
         "TITLEBAR\tx\n[EOF]\n[ini]\n-\n[delfiles_afterinst]\ndata\\old.dat\ngone.txt\n-\n"},
        {"no section, a last line without its end", "TITLEBAR\tx\r\n[ini]\r\n-",
         "TITLEBAR\tx\r\n[ini]\r\n-\r\n[delfiles_afterinst]\r\ndata\\old.dat\r\ngone.txt\r\n-\r\n"},
        {"no section before the line that ends the section pass", "TITLEBAR\tx\nEOF\n[delfiles_afterinst]\nz\n-\n",
         "TITLEBAR\tx\n[delfiles_afterinst]\ndata\\old.dat\ngone.txt\n-\nEOF\n[delfiles_afterinst]\nz\n-\n"},
        {"a head on the last line without its end", "[delfiles_afterinst]",
         "[delfiles_afterinst]\r\ndata\\old.dat\r\ngone.txt\r\n"},
    };
    // When no head comes before a bare EOF line, a new section closed by "-" goes at the end or
    // just before that EOF; a missing final line end is added, and a text with no line end at all
    // gets CR LF.
    for (const Case &c : cases) {
        std::string env = c.env;
        AddAfterInstallDeletions(&env, removed);
        EXPECT_EQ(c.expected, env) << c.what;
    }
    // With no removed files the text must come back byte for byte unchanged.
    std::string unchanged = cases[0].env;
    AddAfterInstallDeletions(&unchanged, {});
    EXPECT_EQ(cases[0].env, unchanged);
}

TEST(PatchPlan, TheVersionATreeLeavesIsWhatItsRegWritesToTheCheckedValue)
{
    // TreeVersion gives the decimal value last written to the named value inside [reg] before a
    // bare EOF line, and -1 when there is none or it is not a whole number, as "1.2" is.
    struct Case {
        const char *what;
        std::string env;
        long long version;
    } cases[] = {
        {"written", "[EOF]\r\n[reg]\r\n\"Path\"=\"REP_INSTALL\"\r\n\"Version\"=\"120\"\r\n-\r\n", 120},
        {"written twice: the last write stays", "[reg]\n\"Version\"=\"1\"\n\"Version\"=\"2\"\n-\n", 2},
        {"another value only", "[reg]\n\"Other\"=\"5\"\n-\n", -1},
        {"not a number", "[reg]\n\"Version\"=\"1.2\"\n-\n", -1},
        {"outside [reg]", "[ini]\n\"Version\"=\"7\"\n-\n", -1},
        {"after the end of the section pass", "EOF\n[reg]\n\"Version\"=\"7\"\n-\n", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.version, TreeVersion(c.env, "Version")) << c.what;
}

}  // namespace
