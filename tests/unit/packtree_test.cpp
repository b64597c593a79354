// packtree_test.cpp -- start-up's unpacking as the packer foresees it, over hand-made orders.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/pack/packtree.h"

namespace {

// One entry per name in packing order; the bool marks a folder, whose name ends in a backslash.
typedef std::vector<std::pair<std::string, bool>> Order;  // name, folder

TEST(PackTree, StartUpStopsAtTheFirstNestedFolderOrMarker)
{
    struct Case {
        const char *what;
        Order order;
        // Index into the order of the entry start-up fails at, or -1 when it gets through.
        int stuck;     // index start-up would fail at, or -1
        // Whether start-up sees install.env among the names it passes before stopping.
        bool env;
    } cases[] = {
        {"top-level files only", {{"install.env", false}, {"insttscr.rct", false}, {"readme.txt", false}}, -1, true},
        {"text in a folder after a nested folder",
         {{"install.env", false}, {"docs\\", true}, {"docs\\old\\", true}, {"docs\\manual.txt", false}}, -1, true},
        {"text in a folder after the marker",
         {{"install.env", false}, {"docs\\", true}, {"docs\\.", true}, {"docs\\manual.txt", false}}, -1, true},
        {"text in a folder with no entry to end start-up",
         {{"install.env", false}, {"docs\\", true}, {"docs\\manual.txt", false}}, 2, true},
        {"a text name in any case, a further extension",
         {{"INSTALL.ENV", false}, {"docs\\", true}, {"docs\\Read.TXT.bak", false}}, 2, true},
        {"a Japanese folder whose trail byte is 0x5C",
         {{"install.env", false}, {"ソ\\", true}, {"ソ\\表.txt", false}}, 2, true},
        {"data files in a folder are skipped", {{"install.env", false}, {"data\\", true}, {"data\\a.dat", false}}, -1, true},
        {"install.env only inside a folder",
         {{"readme.txt", false}, {"sub\\", true}, {"sub\\x\\", true}, {"sub\\install.env", false}}, -1, false},
        {"install.env after the end of start-up", {{"a\\", true}, {"a\\b\\", true}, {"install.env", false}}, -1, false},
    };
    for (const Case &c : cases) {
        // env starts as the opposite of the expected value, so the check proves SimulateStartUp
        // sets it either way. A text file inside a folder fails at its index unless a nested
        // folder or a "\." entry came first, and an install.env after that point is not seen.
        bool env = !c.env;
        EXPECT_EQ(c.stuck, SimulateStartUp(c.order, &env)) << c.what;
        EXPECT_EQ(c.env, env) << c.what;
    }
}

}  // namespace
