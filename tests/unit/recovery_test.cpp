// recovery_test.cpp -- recovery from journals that this program's runs do not write as such
// (damaged, planted, or spelling the folders in another letter case): it acts on the Install
// folder only, reads paths as the file system does, and deletes no copy that it did not put back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/transaction.h"
#include "tests/unit/memfs.h"

namespace {

const uint64_t T0 = 0x01D5000000000000ull;

struct Expected {
    const char *path;
    const char *data;  // null: nothing there
};

TEST(Recovery, ActsOnTheInstallFolderOnlyAndReadsPathsAsTheFileSystemDoes)
{
    struct Case {
        const char *what;
        std::string journal;
        std::vector<Expected> after;
        int begun;  // BeginUpdateTransaction's result
    } cases[] = {
        {"the folders spelled in other letter case",
         "R\tc:\\GAME\\A.DAT\tC:\\Game\\~UPDATE-BACKUP\\0\\1.old\r\n",
         {{"C:\\Game\\a.dat", "old a"}, {"C:\\Game\\~update-backup\\0\\1.old", nullptr}},
         TX_OK},
        {"a new file inside the keep folder, spelled otherwise",
         "R\tC:\\Game\\a.dat\tC:\\Game\\~update-backup\\0\\1.old\r\nN\tC:\\Game\\~Update-Backup\\0\\1.old\r\n",
         {{"C:\\Game\\a.dat", "old a"}},
         TX_OK},
        {"a file found instead of a new one, spelled otherwise",
         "N\tC:\\Game\\zz.dat\r\nX\tc:\\game\\ZZ.DAT\r\n",
         {{"C:\\Game\\zz.dat", "someone else's"}},
         TX_OK},
        {"a new file outside the Install folder", "N\tC:\\Game2\\a.dat\r\nN\tC:\\Game.dat\r\n",
         {{"C:\\Game2\\a.dat", "next door"}, {"C:\\Game.dat", "beside"}},
         TX_OK},
        {"a kept copy to go outside the Install folder",
         "R\tC:\\Game2\\a.dat\tC:\\Game\\~update-backup\\0\\1.old\r\n",
         {{"C:\\Game2\\a.dat", "next door"}, {"C:\\Game\\~update-backup\\0\\1.old", "old a"}},
         TX_FAILED},
    };
    for (const Case &c : cases) {
        MemFs fs;
        fs.PutFolder("C:", T0);
        fs.PutFolder("C:\\Game2", T0);
        fs.Put("C:\\Game2\\a.dat", "next door", T0);
        fs.Put("C:\\Game.dat", "beside", T0);
        fs.PutFolder("C:\\Game", T0);
        fs.Put("C:\\Game\\a.dat", "new a", T0);
        fs.Put("C:\\Game\\zz.dat", "someone else's", T0);
        fs.PutFolder("C:\\Game\\~update-backup", T0, FS_ATTR_HIDDEN);
        fs.PutFolder("C:\\Game\\~update-backup\\0", T0);
        fs.Put("C:\\Game\\~update-backup\\0\\1.old", "old a", T0);
        fs.Put("C:\\Game\\~update-backup\\journal.log", c.journal, T0);

        UpdateTransaction tx;
        InitUpdateTransaction(&tx, fs.Ops(), nullptr, nullptr);
        EXPECT_EQ(c.begun, BeginUpdateTransaction(&tx, "C:\\Game")) << c.what;
        FreeUpdateTransaction(&tx);
        auto all = fs.Snapshot();
        for (const Expected &e : c.after) {
            auto found = all.find(MemFs::Fold(e.path));
            EXPECT_EQ(e.data ? e.data : "<none>", found == all.end() ? "<none>" : found->second.data)
                << c.what << ": " << e.path;
        }
        for (const std::string &changed : fs.Changed())
            EXPECT_TRUE(MemFs::Fold(changed) == "C:\\GAME" || MemFs::Fold(changed).find("C:\\GAME\\") == 0)
                << c.what << ": " << changed;
    }
}

}  // namespace
