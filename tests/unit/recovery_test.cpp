// recovery_test.cpp -- recovery from journals that this program's runs do not write as such
// (damaged, planted, or spelling the folders in another letter case): it acts on the Install
// folder only, reads paths as the file system does, and deletes no copy that it did not put back.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "payload/journal.h"
#include "payload/oldbytes.h"
#include "payload/transaction.h"
#include "tests/unit/memfs.h"

namespace {

// The time given to every item the case sets up.
const uint64_t T0 = 0x01D5000000000000ull;

// A path and the content it must hold once recovery has run.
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
        // Each journal is stored as journal.log in the keep folder before BeginUpdateTransaction
        // runs. Its lines are tab-separated and end in CRLF.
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
    // Each case starts from a fresh file system. C:\Game2 and C:\Game.dat share the text "C:\Game"
    // with the Install folder, so a plain prefix test on paths would reach them.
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
            // Snapshot keys are in folded form, so each expected path is folded before lookup.
            // This makes the check independent of letter case.
            auto found = all.find(MemFs::Fold(e.path));
            EXPECT_EQ(e.data ? e.data : "<none>", found == all.end() ? "<none>" : found->second.data)
                << c.what << ": " << e.path;
        }
        // Each changed path must be the Install folder itself, or lie under it with the backslash.
        // The backslash keeps C:\GAME2 and C:\GAME.DAT out.
        for (const std::string &changed : fs.Changed())
            EXPECT_TRUE(MemFs::Fold(changed) == "C:\\GAME" || MemFs::Fold(changed).find("C:\\GAME\\") == 0)
                << c.what << ": " << changed;
    }
}

// A file written over in place (a B line, the second of its journal; an O line of an earlier
// version): its old bytes come back only from a whole record of that line, or from its kept
// copy when it was moved aside after all.
TEST(Recovery, PutsOldBytesBackOnlyFromAWholeRecordOfItsLine)
{
    const std::string old = "the old bytes of a";
    const uint64_t T1 = 0x01D6000000000000ull;
    // The record is the bytes followed by a trailer that holds their CRC-32 and a journal line
    // number.
    auto record = [&](const std::string &bytes, unsigned line) {
        unsigned char trailer[RECORD_TRAILER];
        FormatRecordTrailer(trailer, (uint32_t)crc32(0, (const Bytef *)bytes.data(), (uInt)bytes.size()), line);
        return bytes + std::string((const char *)trailer, RECORD_TRAILER);
    };
    // The journal is an F line naming the Install folder, then one seven-field B or O line. Offset
    // 4 points past the "four" that starts each backup file. An O line carries the CRC-32 of the
    // old bytes in place of the kept path.
    auto journal = [&](char step) {
        char offset[17], size[17], time[17], attributes[9], crc[9], line[800];
        FormatJournalHex(offset, 4, 16);  // after another record's place
        FormatJournalHex(size, old.size(), 16);
        FormatJournalHex(time, T1, 16);
        FormatJournalHex(attributes, FS_ATTR_HIDDEN, 8);
        FormatJournalHex(crc, crc32(0, (const Bytef *)old.data(), (uInt)old.size()), 8);
        const char *backup = "C:\\Game\\~update-backup\\bytes.old";
        const char *b[7] = {"C:\\Game\\a.dat", "C:\\Game\\~update-backup\\0\\b1.old", backup, offset, size, time, attributes};
        const char *o[7] = {"C:\\Game\\a.dat", backup, offset, size, time, attributes, crc};
        int n = FormatJournalFields(line, sizeof line, step, step == JOURNAL_BACKED ? b : o, 7);
        // If FormatJournalFields fails, the journal keeps only its F line.
        return "F\tC:\\Game\t01d5000000000000\r\n" + std::string(line, n > 0 ? (size_t)n : 0);
    };
    struct Case {
        const char *what;
        char step;
        std::string backup;  // the backup file's bytes
        bool keptCopy;       // the old file moved aside to the line's kept path
        bool putBack;
    } cases[] = {
        {"a whole record of its line", JOURNAL_BACKED, "four" + record(old, 1), false, true},
        {"a record of another line", JOURNAL_BACKED, "four" + record(old, 2), false, false},
        {"other bytes than the record's", JOURNAL_BACKED, "four" + record(old, 1).replace(0, 1, "T"), false, false},
        {"a record cut short", JOURNAL_BACKED, "four" + record(old, 1).substr(0, old.size() + 8), false, false},
        {"no record, its kept copy", JOURNAL_BACKED, "", true, true},
        {"an earlier version's line", JOURNAL_OLD_BYTES, "four" + old, false, true},
    };
    for (const Case &c : cases) {
        MemFs fs;
        fs.PutFolder("C:", T0);
        fs.PutFolder("C:\\Game", T0);
        fs.Put("C:\\Game\\a.dat", "the new bytes", T0);
        fs.PutFolder("C:\\Game\\~update-backup", T0, FS_ATTR_HIDDEN);
        fs.Put("C:\\Game\\~update-backup\\bytes.old", c.backup, T0);
        if (c.keptCopy) {
            fs.PutFolder("C:\\Game\\~update-backup\\0", T0);
            fs.Put("C:\\Game\\~update-backup\\0\\b1.old", old, T1, FS_ATTR_HIDDEN);
        }
        fs.Put("C:\\Game\\~update-backup\\journal.log", journal(c.step), T0);

        UpdateTransaction tx;
        InitUpdateTransaction(&tx, fs.Ops(), nullptr, nullptr);
        EXPECT_EQ(TX_OK, BeginUpdateTransaction(&tx, "C:\\Game")) << c.what;
        FreeUpdateTransaction(&tx);
        // When restored, a.dat takes the old bytes, time T1 and hidden attribute from the
        // journal's fields. Otherwise it keeps the new bytes, T0 and no attributes.
        MemFsItem a = fs.Snapshot()[MemFs::Fold("C:\\Game\\a.dat")];
        EXPECT_EQ(c.putBack ? old : "the new bytes", a.data) << c.what;
        EXPECT_EQ(c.putBack ? T1 : T0, a.time) << c.what;
        EXPECT_EQ(c.putBack ? (unsigned)FS_ATTR_HIDDEN : 0u, a.attributes) << c.what;
        // bytes.old is gone afterwards in every case, whether or not it was used.
        EXPECT_EQ(0u, fs.Snapshot().count(MemFs::Fold("C:\\Game\\~update-backup\\bytes.old"))) << c.what;
    }
}

}  // namespace
