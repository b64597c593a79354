// memfs_test.cpp -- the in-memory file system keeps the Windows rules that the crash tests rely
// on, and crashes as its two models say.
#include "tests/unit/memfs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Fixed time stamp for every name Small makes; later checks compare folder times against it to
// tell whether an operation touched them.
const uint64_t T0 = 0x01D0000000000000ull;

// A folder C:\G with a file a.dat ("old") and a folder sub holding b.dat.
void Small(MemFs &fs)
{
    // Builds the same small tree for each test; each case gets a fresh MemFs, so holds, attributes
    // and free-space limits never leak between cases.
    fs.PutFolder("C:", T0);
    fs.PutFolder("C:\\G", T0);
    fs.PutFolder("C:\\G\\sub", T0);
    fs.Put("C:\\G\\a.dat", "old", T0);
    fs.Put("C:\\G\\sub\\b.dat", "bee", T0);
    // The folder times are set again after the files go in, so G and sub read exactly T0 whatever
    // Put does to its folder's time; TimesFollowWindows relies on sub still reading T0.
    fs.SetFolderTime("C:\\G", T0);
    fs.SetFolderTime("C:\\G\\sub", T0);
}

std::string Contents(MemFs &fs, const char *path)
{
    auto all = fs.Snapshot();
    auto found = all.find(MemFs::Fold(path));
    return found == all.end() ? "<none>" : found->second.data;
}

// Opens without sharing, writes everything at offset 0 and closes. An Open error is returned as is
// and nothing is written; otherwise Write's result is returned after the close. It creates new by
// default, so writing over an existing name is refused.
int WriteFile(MemFs &fs, const char *path, const std::string &data, int creation = FS_CREATE_NEW)
{
    FsFile *f;
    int e = fs.Open(path, FS_WRITE, creation, FS_SHARE_NONE, &f);
    if (e == MEMFS_OK) {
        e = fs.Write(f, 0, data.data(), data.size());
        fs.Close(f);
    }
    return e;
}

TEST(MemFs, NamesAreFoundWithoutCaseAsWindowsFindsThem)
{
    MemFs fs;
    Small(fs);
    ASSERT_EQ(MEMFS_OK, fs.Put("C:\\G\\\x83\x5C.dat", "so", T0));               // a trail byte 0x5C
    ASSERT_EQ(MEMFS_OK, fs.Put("C:\\G\\\x82\x60\x82\x81.txt", "full-width Aa", T0));
    MemFsInfo info;
    // Each case gives the error Look must return and, on success, the name as stored. A missing
    // last name is NOT_FOUND, while a missing folder on the way or a file used as a folder is
    // PATH_NOT_FOUND.
    struct {
        const char *path;
        int error;
        const char *name;
    } cases[] = {
        {"C:\\G\\A.DAT", MEMFS_OK, "a.dat"},
        {"c:\\g\\Sub\\B.dat", MEMFS_OK, "b.dat"},
        {"C:\\G\\sub\\", MEMFS_OK, "sub"},
        {"C:\\G\\\x83\x5C.DAT", MEMFS_OK, "\x83\x5C.dat"},
        {"C:\\G\\\x82\x81\x82\x81.TXT", MEMFS_OK, "\x82\x60\x82\x81.txt"},  // full-width a matches A
        {"C:\\G\\\x83", MEMFS_NOT_FOUND, ""},                                // not the folder of \x83\x5C
        {"C:\\G\\none\\b.dat", MEMFS_PATH_NOT_FOUND, ""},
        {"C:\\G\\a.dat\\x", MEMFS_PATH_NOT_FOUND, ""},
        {"C:\\G\\a?.dat", MEMFS_INVALID_NAME, ""},
        {"C:\\G\\a.dat\\", MEMFS_INVALID_NAME, ""},  // a trailing backslash names folders only
        {"C:\\G\\..\\G\\a.dat", MEMFS_INVALID_NAME, ""},
        {"G\\a.dat", MEMFS_INVALID_NAME, ""},
    };
    // On success the name comes back in its stored spelling, so "C:\G\A.DAT" yields "a.dat".
    for (const auto &c : cases) {
        EXPECT_EQ(c.error, fs.Look(c.path, &info)) << c.path;
        if (c.error == MEMFS_OK) {
            EXPECT_EQ(c.name, info.name) << c.path;
        }
    }
}

TEST(MemFs, RefusesWhatWindowsRefuses)
{
    // before, when set, prepares the fresh tree; call makes the one refused request and returns
    // its error.
    struct Case {
        const char *what;
        std::function<void(MemFs &)> before;
        std::function<int(MemFs &)> call;
        int error;
    } cases[] = {
        {"create-new over a name", nullptr, [](MemFs &fs) { return WriteFile(fs, "C:\\G\\A.dat", "x"); },
         MEMFS_FILE_EXISTS},
        {"open a missing file", nullptr,
         [](MemFs &fs) { return WriteFile(fs, "C:\\G\\n.dat", "x", FS_OPEN_EXISTING); }, MEMFS_NOT_FOUND},
        {"create a file named as a folder", nullptr, [](MemFs &fs) { return WriteFile(fs, "C:\\G\\n.dat\\", "x"); },
         MEMFS_INVALID_NAME},
        {"rename a file to a folder's name", nullptr,
         [](MemFs &fs) { return fs.Rename("C:\\G\\a.dat", "C:\\G\\b.dat\\", false); }, MEMFS_INVALID_NAME},
        {"create in a missing folder", nullptr, [](MemFs &fs) { return WriteFile(fs, "C:\\G\\n\\x.dat", "x"); },
         MEMFS_PATH_NOT_FOUND},
        {"open a folder as a file", nullptr,
         [](MemFs &fs) { return WriteFile(fs, "C:\\G\\sub", "x", FS_OPEN_EXISTING); }, MEMFS_ACCESS_DENIED},
        {"write a read-only file", [](MemFs &fs) { fs.ChangeAttributes("C:\\G\\a.dat", MEMFS_READONLY); },
         [](MemFs &fs) { return WriteFile(fs, "C:\\G\\a.dat", "x", FS_OPEN_EXISTING); }, MEMFS_ACCESS_DENIED},
        {"delete a read-only file", [](MemFs &fs) { fs.ChangeAttributes("C:\\G\\a.dat", MEMFS_READONLY); },
         [](MemFs &fs) { return fs.Delete("C:\\G\\a.dat"); }, MEMFS_ACCESS_DENIED},
        {"rename over a read-only file",
         [](MemFs &fs) { fs.ChangeAttributes("C:\\G\\sub\\b.dat", MEMFS_READONLY); },
         [](MemFs &fs) { return fs.Rename("C:\\G\\a.dat", "C:\\G\\sub\\b.dat", true); }, MEMFS_ACCESS_DENIED},
        {"recreate a hidden file without hidden", [](MemFs &fs) { fs.ChangeAttributes("C:\\G\\a.dat", MEMFS_HIDDEN); },
         [](MemFs &fs) { return WriteFile(fs, "C:\\G\\a.dat", "x", FS_CREATE_ALWAYS); }, MEMFS_ACCESS_DENIED},
        {"rename onto a name without replace", nullptr,
         [](MemFs &fs) { return fs.Rename("C:\\G\\a.dat", "C:\\G\\SUB\\B.DAT", false); }, MEMFS_ALREADY_EXISTS},
        {"rename a folder into itself", nullptr,
         [](MemFs &fs) { return fs.Rename("C:\\G\\sub", "C:\\G\\sub\\in", false); }, MEMFS_ACCESS_DENIED},
        {"remove a folder with a file", nullptr, [](MemFs &fs) { return fs.RemoveFolder("C:\\G\\sub"); },
         MEMFS_NOT_EMPTY},
        {"remove a file as a folder", nullptr, [](MemFs &fs) { return fs.RemoveFolder("C:\\G\\a.dat"); },
         MEMFS_NOT_A_FOLDER},
        {"delete a folder as a file", nullptr, [](MemFs &fs) { return fs.Delete("C:\\G\\sub"); },
         MEMFS_ACCESS_DENIED},
        {"make a folder over a name", nullptr, [](MemFs &fs) { return fs.MakeFolder("C:\\G\\a.dat"); },
         MEMFS_ALREADY_EXISTS},
        {"rename a held file", [](MemFs &fs) { fs.Hold("C:\\G\\a.dat"); },
         [](MemFs &fs) { return fs.Rename("C:\\G\\a.dat", "C:\\G\\k.old", false); }, MEMFS_SHARING_VIOLATION},
        {"delete a held file", [](MemFs &fs) { fs.Hold("C:\\G\\a.dat"); },
         [](MemFs &fs) { return fs.Delete("C:\\G\\a.dat"); }, MEMFS_SHARING_VIOLATION},
        {"replace a held file", [](MemFs &fs) { fs.Hold("C:\\G\\a.dat"); },
         [](MemFs &fs) { return fs.Rename("C:\\G\\sub\\b.dat", "C:\\G\\a.dat", true); }, MEMFS_SHARING_VIOLATION},
        {"write a held file", [](MemFs &fs) { fs.Hold("C:\\G\\a.dat"); },
         [](MemFs &fs) { return WriteFile(fs, "C:\\G\\a.dat", "x", FS_OPEN_EXISTING); }, MEMFS_SHARING_VIOLATION},
        {"a file open without sharing",
         [](MemFs &fs) { FsFile *f; fs.Open("C:\\G\\a.dat", FS_READ, FS_OPEN_EXISTING, FS_SHARE_NONE, &f); },
         [](MemFs &fs) { FsFile *f; return fs.Open("C:\\G\\a.dat", FS_READ, FS_OPEN_EXISTING, FS_SHARE_READ, &f); },
         MEMFS_SHARING_VIOLATION},
        {"write past the free space", [](MemFs &fs) { fs.SetFreeSpace(8); },
         [](MemFs &fs) { return WriteFile(fs, "C:\\G\\big.dat", "0123456789"); }, MEMFS_DISK_FULL},
    };
    for (const Case &c : cases) {
        MemFs fs;
        Small(fs);
        if (c.before)
            c.before(fs);
        // Taking the snapshot just before the call lets the checks show that a refused call
        // changed neither a.dat's data nor the number of entries.
        auto before = fs.Snapshot();
        EXPECT_EQ(c.error, c.call(fs)) << c.what;
        // a.dat exists in every starting tree, so indexing before with its folded key finds the
        // old data.
        EXPECT_EQ(Contents(fs, "C:\\G\\a.dat"), before[MemFs::Fold("C:\\G\\a.dat")].data) << c.what;
        // Only the disk-full case may add an entry: create-new made big.dat before the write ran
        // out of room, so the bool adds exactly one.
        EXPECT_EQ(fs.Snapshot().size(), before.size() + (c.error == MEMFS_DISK_FULL)) << c.what;  // the empty file stays
    }

    // What a held file still allows: reading and a new time; and a read-only file may be renamed.
    MemFs fs;
    Small(fs);
    // One more tree checks what a hold still permits: reading with read sharing and setting the
    // path's time both succeed, and read-only blocks deletion but not renaming.
    fs.Hold("C:\\G\\a.dat");
    FsFile *f;
    EXPECT_EQ(MEMFS_OK, fs.Open("C:\\G\\a.dat", FS_READ, FS_OPEN_EXISTING, FS_SHARE_READ, &f));
    EXPECT_EQ(MEMFS_OK, fs.SetPathTime("C:\\G\\a.dat", T0 + 1));
    fs.ChangeAttributes("C:\\G\\sub\\b.dat", MEMFS_READONLY);
    EXPECT_EQ(MEMFS_OK, fs.Rename("C:\\G\\sub\\b.dat", "C:\\G\\b.old", false));
}

TEST(MemFs, TheCoreSeesItsResults)
{
    MemFs fs;
    Small(fs);
    fs.ChangeAttributes("C:\\G\\sub\\b.dat", MEMFS_READONLY);
    fs.Hold("C:\\G\\a.dat");
    const FileOps *ops = fs.Ops();
    FsFile *f = nullptr;
    // The Ops table reports MemFs errors in the core's codes: an existing name is FS_EXISTS, a
    // missing folder FS_NOT_FOUND, a hold FS_IN_USE and read-only FS_DENIED. Every call passes
    // ops->context first.
    EXPECT_EQ(FS_EXISTS, ops->open(ops->context, "C:\\G\\a.dat", FS_WRITE, FS_CREATE_NEW, 0, &f));
    EXPECT_EQ(FS_NOT_FOUND, ops->open(ops->context, "C:\\G\\x\\y", FS_WRITE, FS_CREATE_NEW, 0, &f));
    EXPECT_EQ(FS_IN_USE, ops->rename(ops->context, "C:\\G\\a.dat", "C:\\G\\c.dat", 0));
    EXPECT_EQ(FS_DENIED, ops->remove(ops->context, "C:\\G\\sub\\b.dat"));
    EXPECT_EQ(FS_NOT_EMPTY, ops->removeFolder(ops->context, "C:\\G\\sub"));
    EXPECT_EQ(FS_EXISTS, ops->makeFolder(ops->context, "C:\\G\\SUB"));
    EXPECT_EQ(FS_NOT_FOUND, ops->list(ops->context, "C:\\G\\none", [](void *, const char *, unsigned) { return 0; }, nullptr));
    // Both failed opens leave f null, as it was set before them.
    EXPECT_EQ(f, nullptr);

    // A listing may delete what it is given.
    struct Seen {
        // fs travels in the context because the callback is a captureless lambda passed as a plain
        // function that only gets a void pointer.
        MemFs *fs;
        std::string names;
    } seen = {&fs, ""};
    // Read-only is cleared first so the callback's Delete of b.dat can succeed.
    fs.ChangeAttributes("C:\\G\\sub\\b.dat", 0);
    fs.Put("C:\\G\\sub\\c.dat", "c", T0);
    EXPECT_EQ(FS_OK, ops->list(ops->context, "C:\\G\\sub",
                                 [](void *c, const char *name, unsigned attributes) {
                                     Seen *s = (Seen *)c;
                                     // Folders would get a backslash after their name; the
                                     // expected "b.dat c.dat " shows both files come in name order
                                     // and no folder is listed.
                                     s->names += std::string(name) + (attributes & MEMFS_FOLDER ? "\\ " : " ");
                                     // The callback returns Delete's result, so each deletion
                                     // reports MEMFS_OK and the listing goes on to the next name.
                                     return s->fs->Delete(("C:\\G\\sub\\" + std::string(name)).c_str());
                                 },
                                 &seen));
    EXPECT_EQ("b.dat c.dat ", seen.names);
    // Removing sub now works only because both files were deleted during the listing.
    EXPECT_EQ(FS_OK, ops->removeFolder(ops->context, "C:\\G\\sub"));

    // A delete asked for the next start happens after a power cut, not after a killed process.
    for (MemFsCrash model : {MEMFS_KILLED, MEMFS_POWER_LOSE_ALL}) {
        MemFs again;
        Small(again);
        EXPECT_EQ(FS_OK, again.Ops()->removeAtRestart(again.Ops()->context, "C:\\G\\a.dat"));
        again.Restart(model);
        EXPECT_EQ(model == MEMFS_KILLED ? "old" : "<none>", Contents(again, "C:\\G\\a.dat"));
    }
}

TEST(MemFs, TimesFollowWindows)
{
    MemFs fs;
    Small(fs);
    MemFsInfo g, sub, a;
    // before is read just ahead of the write, so the folder's new time must lie after it and no
    // later than the current time.
    uint64_t before = fs.Now();
    ASSERT_EQ(MEMFS_OK, WriteFile(fs, "C:\\G\\new.dat", "n"));
    fs.Look("C:\\G", &g);
    EXPECT_TRUE(g.time > before && g.time <= fs.Now()) << "a name made in a folder changes its time";
    fs.Look("C:\\G\\sub", &sub);
    // sub gained no name, so it keeps the T0 Small gave it.
    EXPECT_EQ(T0, sub.time);

    // A move sets both folders, the one losing the name and the one gaining it, to the current
    // time.
    ASSERT_EQ(MEMFS_OK, fs.Rename("C:\\G\\new.dat", "C:\\G\\sub\\new.dat", false));
    fs.Look("C:\\G", &g);
    fs.Look("C:\\G\\sub", &sub);
    EXPECT_EQ(fs.Now(), g.time);
    EXPECT_EQ(fs.Now(), sub.time);

    // A time set on a handle stays whatever is written through it after; attributes change no time.
    uint64_t folderTime = fs.Now();
    FsFile *f;
    ASSERT_EQ(MEMFS_OK, fs.Open("C:\\G\\a.dat", FS_WRITE, FS_OPEN_EXISTING, FS_SHARE_NONE, &f));
    // The time is set on the handle before the write; writing four bytes at offset 3 extends "old"
    // to "oldmore", yet a.time stays T0 + 5.
    fs.SetTime(f, T0 + 5);
    fs.Write(f, 3, "more", 4);
    fs.Close(f);
    fs.SetAttributes("C:\\G\\a.dat", MEMFS_READONLY);
    fs.Look("C:\\G\\a.dat", &a);
    EXPECT_EQ(T0 + 5, a.time);
    // The attributes read back exactly MEMFS_READONLY, so setting them adds no other bit.
    EXPECT_EQ((uint32_t)MEMFS_READONLY, a.attributes);
    fs.Look("C:\\G", &g);
    EXPECT_EQ(folderTime, g.time) << "writing a file leaves its folder's time";
}

TEST(MemFs, HardLinksShareOneFile)
{
    MemFs fs;
    Small(fs);
    // The link is made in another folder; writing "NEW" through it over the three bytes of "old"
    // makes a.dat read exactly "NEW".
    ASSERT_EQ(MEMFS_OK, fs.Link("C:\\G\\a.dat", "C:\\G\\sub\\link.dat"));
    ASSERT_EQ(MEMFS_OK, WriteFile(fs, "C:\\G\\sub\\link.dat", "NEW", FS_OPEN_EXISTING));
    EXPECT_EQ("NEW", Contents(fs, "C:\\G\\a.dat"));
    MemFsInfo a, link;
    fs.Look("C:\\G\\a.dat", &a);
    fs.Look("C:\\G\\sub\\link.dat", &link);
    // Both names report the same id and a link count of 2; deleting one name drops the other's
    // count to 1.
    EXPECT_EQ(2, a.links);
    EXPECT_EQ(a.id, link.id);
    ASSERT_EQ(MEMFS_OK, fs.Delete("C:\\G\\a.dat"));
    fs.Look("C:\\G\\sub\\link.dat", &link);
    EXPECT_EQ(1, link.links);
}

TEST(MemFs, CrashesAfterTheKthChangeAndRestartsByItsModel)
{
    // 16-byte blocks: "A" x 16 flushed, then block 0 rewritten, blocks 1 and 2 added, not flushed;
    // a rename after the flush is metadata and persists under both models.
    auto run = [](MemFs &fs, long crashAfter) {
        Small(fs);
        // The numbered steps are the changes CrashAfter counts, and Close is not one of them.
        // Given a count k, the process dies at change k + 1, so that step and every later one do
        // nothing.
        fs.CrashAfter(crashAfter);
        FsFile *f = nullptr;
        fs.Open("C:\\G\\f.dat", FS_WRITE, FS_CREATE_NEW, FS_SHARE_NONE, &f);  // 1
        fs.Write(f, 0, std::string(16, 'A').data(), 16);                              // 2
        fs.Flush(f);                                                                   // 3
        fs.Write(f, 0, std::string(48, 'B').data(), 48);                              // 4
        fs.Close(f);
        fs.Rename("C:\\G\\f.dat", "C:\\G\\g.dat", false);                              // 5
        return fs.Dead();
    };
    // k runs from 0 to 5; any k below 5 stops before the rename, so Dead is true, while k = 5 lets
    // all five changes through.
    for (long k = 0; k <= 5; k++) {
        MemFs fs(16);
        EXPECT_EQ(k < 5, run(fs, k)) << k;
        EXPECT_EQ(k, fs.Operations());
        // Even for k = 5, the open inside WriteFile is a sixth change and comes back
        // MEMFS_CRASHED.
        EXPECT_EQ(MEMFS_CRASHED, WriteFile(fs, "C:\\G\\x.dat", "x"))
            << "a dead process changes nothing more: " << k;
        fs.Restart(MEMFS_KILLED);
        EXPECT_FALSE(fs.Dead());
        // left[k] is f.dat after k changes under the killed model, which keeps unflushed writes:
        // nothing, an empty file, 16 A's twice (the flush changes no data), then 48 B's. At k = 5
        // the file has been renamed, so it is not checked.
        const std::string left[] = {"<none>", "", std::string(16, 'A'), std::string(16, 'A'), std::string(48, 'B')};
        if (k < 5) {
            EXPECT_EQ(left[k], Contents(fs, "C:\\G\\f.dat")) << k;
        }
    }
    // Each model after all five changes: the rename and the 48-byte size survive, and the
    // unflushed blocks 0 to 2 are kept or lost by model, lost ones reading as zeros. LOSE_ALL
    // keeps only the flushed 16 A's, KEEP_FIRST keeps block 0's B's, and LOSE_LAST loses only
    // block 2.
    struct {
        MemFsCrash model;
        std::string left;
    } cases[] = {
        {MEMFS_KILLED, std::string(48, 'B')},
        {MEMFS_POWER_LOSE_ALL, std::string(16, 'A') + std::string(32, '\0')},
        {MEMFS_POWER_KEEP_FIRST, std::string(16, 'B') + std::string(32, '\0')},
        {MEMFS_POWER_LOSE_LAST, std::string(32, 'B') + std::string(16, '\0')},
    };
    for (const auto &c : cases) {
        MemFs fs(16);
        run(fs, -1);
        // A hold taken just before Restart survives only the killed model, so deleting b.dat is
        // refused there and allowed after every power cut.
        fs.Hold("C:\\G\\sub\\b.dat");
        fs.Restart(c.model);
        EXPECT_EQ("<none>", Contents(fs, "C:\\G\\f.dat")) << c.model;
        EXPECT_EQ(c.left, Contents(fs, "C:\\G\\g.dat")) << c.model;
        EXPECT_EQ(c.model == MEMFS_KILLED ? MEMFS_SHARING_VIOLATION : MEMFS_OK, fs.Delete("C:\\G\\sub\\b.dat"))
            << "another program outlives a killed one, not a power cut";
    }

    // A flush of the whole disk keeps what every file was given, open or closed.
    MemFs fs(16);
    run(fs, -1);
    EXPECT_EQ(MEMFS_OK, fs.FlushAll("C:\\G"));
    fs.Restart(MEMFS_POWER_LOSE_ALL);
    EXPECT_EQ(std::string(48, 'B'), Contents(fs, "C:\\G\\g.dat"));
}

}  // namespace
