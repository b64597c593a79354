// crash_test.cpp -- an update cut off after any single file operation, by a killed process or a
// power cut, ends as exactly the old folder or exactly the new one once the next run is done.
//
// Each case is a small installed folder and a small payload. A clean run gives the new folder
// and the number of operations; then for every k, the update (the start of its transaction
// included, and the clean-up after the kept mark) is cut off after operation k, the crash model
// is applied, and the next run goes on from what was left: the update again, a recovery and a
// cancel, or a recovery that meets a held file it must put back.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "payload/archive.h"
#include <zlib.h>

#include "payload/journal.h"
#include "payload/oldbytes.h"
#include "payload/updaterun.h"
#include "tests/unit/archive_fixture.h"
#include "tests/unit/memfs.h"

namespace {

const char kInstall[] = "C:\\Game";
const char kKeep[] = "C:\\GAME\\~UPDATE-BACKUP";  // folded
const uint64_t T0 = 0x01D5000000000000ull;       // the installed files' times
const uint64_t T1 = 0x01D6000000000000ull;       // the payload's
const size_t kBlock = 64;                         // the power cut's block

// One name of the installed folder, relative to it: a folder when the path ends in '\\'.
struct Installed {
    std::string path;
    std::string data;
    uint64_t time;
    unsigned attributes;
    std::string link;  // a second hard link to the file, when not empty
    Installed(std::string path, std::string data = "", uint64_t time = T0, unsigned attributes = 0,
              std::string link = "")
        : path(path), data(data), time(time), attributes(attributes), link(link)
    {
    }
};

// What another program does: holds a file from the start, or makes one while the update runs,
// or rewrites one.
struct Meanwhile {
    std::string held;    // relative path of a file held until the user is asked about it
    bool userWaits;      // the user frees it and retries; else answers that he does not wait
    std::string madeAt;  // relative path of a file another program makes just before the update writes there
    std::string changed; // relative path of a file another program rewrites (other bytes, another
                         // size) just before the update first opens it
    std::string leftover; // bytes another program puts as the keep folder's backup file just
                          // before the update opens its journal (an earlier run's, restored)
};

struct UpdateCase {
    const char *name;
    std::vector<Installed> installed;
    std::vector<fixture::FileSpec> payload;
    Meanwhile meanwhile;
    std::vector<fixture::PatchBase> bases;  // a patch: these files carried as deltas
    // Replaced files of at most keepLimit bytes keep their old bytes in a backup file and are
    // written over in place, once keepAfter of them were moved aside; the program's own values
    // by default, which these small cases never reach. The keeper keeps keepBatch files at a
    // time, gathering records in keepBuffer bytes (larger files are copied block by block).
    uint64_t keepLimit = KEEP_IN_BACKUP_LIMIT;
    unsigned keepAfter = KEEP_IN_BACKUP_AFTER;
    unsigned keepBatch = KEEP_BATCH_FILES;
    size_t keepBuffer = KEEP_BUFFER;
    bool refused = false;  // the update is refused (a read-only file that differs): never kept
    UpdateCase(const char *name, std::vector<Installed> installed, std::vector<fixture::FileSpec> payload,
               Meanwhile meanwhile = {"", true, "", "", ""}, std::vector<fixture::PatchBase> bases = {})
        : name(name), installed(installed), payload(payload), meanwhile(meanwhile), bases(bases)
    {
    }
};

std::string CaseImage(const UpdateCase &c)
{
    return c.bases.empty() ? fixture::BuildImage(c.payload) : fixture::BuildPatchImage(c.payload, c.bases);
}

std::string Bytes(size_t n, unsigned seed) { return fixture::Bytes(n, seed); }

std::string Full(const std::string &relative)
{
    std::string path = std::string(kInstall) + "\\" + relative;
    if (path.back() == '\\')
        path.pop_back();
    return path;
}

// The cases: together they hold new files and folders, replaced files of several sizes (below,
// at and above a block, a size that changes), identical files left alone, existing folders, a
// read-only file (identical: left; differing: the update is refused), a file with a second hard
// link (the other name keeps the old bytes), held files, and a patch's files made from deltas of
// the installed ones or from a fallback. A new case is one more entry: every
// test below runs it at every cut under every model.
std::vector<UpdateCase> Cases()
{
    std::vector<UpdateCase> cases;
    cases.push_back({"fresh folder",
                     {},
                     {{"readme.txt", "read me", T1},
                      {"data\\", "", 0},
                      {"data\\a.bin", Bytes(100, 1), T1},
                      {"data\\sub\\", "", 0},
                      {"data\\sub\\empty.dat", "", T1},
                      {"data\\sub\\\x83\x5C.dat", Bytes(64, 2), T1}}});
    cases.push_back({"older version",
                     {{"game.exe", Bytes(300, 3)},
                      {"same.dat", Bytes(70, 4), T1},
                      {"data\\"},
                      {"data\\Level1.DAT", Bytes(63, 5)},
                      {"data\\level2.dat", Bytes(65, 6)},
                      {"data\\grows.dat", Bytes(10, 7)},
                      {"data\\shrinks.dat", Bytes(200, 8)},
                      {"data\\user.sav", "the user's"},
                      {"save\\"},
                      {"save\\slot1.sav", "slot"}},
                     {{"game.exe", Bytes(300, 30), T1},
                      {"same.dat", Bytes(70, 4), T1},
                      {"data\\", "", 0},
                      {"data\\level1.dat", Bytes(63, 50), T1},
                      {"data\\level2.dat", Bytes(65, 60), T1},
                      {"data\\grows.dat", Bytes(129, 70), T1},
                      {"data\\shrinks.dat", Bytes(1, 80), T1},
                      {"data\\new\\", "", 0},
                      {"data\\new\\n.dat", Bytes(5, 90), T1},
                      {"empty.dat", "", T1}}});
    cases.push_back({"same size and time, other bytes",
                     {{"a.dat", Bytes(128, 11), T1}, {"b.dat", Bytes(128, 12), T1}},
                     {{"a.dat", Bytes(128, 11), T1}, {"b.dat", Bytes(128, 13), T1}}});
    cases.push_back({"read-only files",
                     {{"ro_same.dat", Bytes(40, 14), T1, FS_ATTR_READONLY},
                      {"first.dat", Bytes(40, 15)},
                      {"ro_other.dat", Bytes(40, 16), T0, FS_ATTR_READONLY}},
                     {{"ro_same.dat", Bytes(40, 14), T1},
                      {"first.dat", Bytes(41, 17), T1},
                      {"new.dat", "new", T1},
                      {"ro_other.dat", Bytes(40, 18), T1},
                      {"after.dat", "after", T1}}});
    cases.back().refused = true;
    cases.push_back({"a file with a second name",
                     {{"a.dat", Bytes(80, 25), T0, 0, "linked.dat"}, {"b.dat", Bytes(80, 26)}},
                     {{"a.dat", Bytes(81, 27), T1}, {"b.dat", Bytes(81, 28), T1}}});
    // The same kinds of files again with their old bytes kept in the backup file: files on both
    // sides of the limit, files that grow and shrink, a hidden one, a read-only one that is the
    // same and one that differs (the update is refused), a file with a second name (moved aside
    // after all); two files a batch, and a record larger than the keeper's buffer.
    cases.push_back({"older version, old bytes kept up to 200 bytes",
                     {{"game.exe", Bytes(300, 3)},
                      {"data\\"},
                      {"data\\Level1.DAT", Bytes(63, 5)},
                      {"data\\level2.dat", Bytes(65, 6)},
                      {"data\\grows.dat", Bytes(10, 7)},
                      {"data\\shrinks.dat", Bytes(200, 8)},
                      {"data\\hidden.dat", Bytes(50, 9), T0, FS_ATTR_HIDDEN},
                      {"data\\user.sav", "the user's"}},
                     {{"game.exe", Bytes(300, 30), T1},
                      {"data\\", "", 0},
                      {"data\\level1.dat", Bytes(63, 50), T1},
                      {"data\\level2.dat", Bytes(65, 60), T1},
                      {"data\\grows.dat", Bytes(129, 70), T1},
                      {"data\\shrinks.dat", Bytes(1, 80), T1},
                      {"data\\hidden.dat", Bytes(50, 91), T1},
                      {"data\\new\\", "", 0},
                      {"data\\new\\n.dat", Bytes(5, 90), T1}}});
    cases.back().keepLimit = 200;
    cases.back().keepAfter = 0;
    cases.back().keepBatch = 2;
    cases.back().keepBuffer = 160;
    cases.push_back({"read-only files, old bytes kept",
                     {{"ro_same.dat", Bytes(40, 14), T1, FS_ATTR_READONLY},
                      {"first.dat", Bytes(40, 15)},
                      {"ro_other.dat", Bytes(40, 16), T0, FS_ATTR_READONLY}},
                     {{"ro_same.dat", Bytes(40, 14), T1},
                      {"first.dat", Bytes(41, 17), T1},
                      {"ro_other.dat", Bytes(40, 18), T1},
                      {"after.dat", "after", T1}}});
    cases.back().keepAfter = 0;
    cases.back().refused = true;
    cases.push_back({"a file with a second name, old bytes kept",
                     {{"a.dat", Bytes(80, 25), T0, 0, "linked.dat"}, {"b.dat", Bytes(80, 26)}},
                     {{"a.dat", Bytes(81, 27), T1}, {"b.dat", Bytes(79, 28), T1}}});
    cases.back().keepAfter = 0;
    // A patch: files made from deltas of the installed ones (one with only a new time), and one
    // whose installed file is not the delta's base, written whole from its fallback.
    std::string old = Bytes(400, 41), stamped = Bytes(200, 42);
    std::string changed = old.substr(0, 100) + "inserted" + old.substr(160, 200) + old.substr(0, 64);
    cases.push_back({"a patch",
                     {{"game.exe", Bytes(300, 3)},
                      {"data\\"},
                      {"data\\big.pak", old},
                      {"data\\other.pak", Bytes(150, 43)},
                      {"data\\stamped.pak", stamped}},
                     {{"game.exe", Bytes(300, 30), T1},
                      {"data\\", "", 0},
                      {"data\\big.pak", changed, T1},
                      {"data\\other.pak", changed, T1},
                      {"data\\stamped.pak", stamped, T1},
                      {"z.dat", "z", T1}},
                     {"", true, "", "", ""},
                     {{"data\\big.pak", old, false}, {"data\\other.pak", old, true}, {"data\\stamped.pak", stamped, false}}});
    // Its whole files keep their old bytes in a backup file; the deltas' bases are moved aside all
    // the same (a delta reads its base from the kept copy).
    cases.back().keepAfter = 0;
    // A held file, waited for or not; again found held by the keeper: moved aside by its writer,
    // which asks.
    for (bool waits : {true, false}) {
        cases.push_back({waits ? "a held file, waited for" : "a held file, not waited for",
                         {{"data\\"}, {"data\\a.dat", Bytes(90, 19)}, {"data\\held.dat", Bytes(90, 20)}},
                         {{"data\\", "", 0},
                          {"data\\a.dat", Bytes(91, 21), T1},
                          {"data\\held.dat", Bytes(91, 22), T1},
                          {"z.dat", "z", T1}},
                         {"data\\held.dat", waits, "", "", ""}});
        UpdateCase kept = cases.back();
        kept.name = waits ? "a held file, waited for, old bytes kept" : "a held file, not waited for, old bytes kept";
        kept.keepAfter = 0;
        kept.keepBatch = 1;
        cases.push_back(kept);
    }
    return cases;
}

// ---- one session: a file system, the case's folder, runs of the Updater ------------------

using Tree = std::map<std::string, MemFsItem>;

// Asked about a held file: frees it and retries, or does not wait.
struct Asker {
    MemFs *fs;
    bool frees;
    int asked = 0;
};

int Ask(void *context, const char *path)
{
    Asker *a = (Asker *)context;
    a->asked++;
    if (!a->frees || a->fs->Dead())
        return 0;
    a->fs->Release(path);
    return 1;
}

void NoPace(void *, const char *, long, uint32_t, uint32_t) {}
int NoPhase(void *, int phase) { return phase; }
void NoNote(void *, const char *, const char *) {}

struct Session {
    const UpdateCase &c;
    std::string image;
    MemFs fs{kBlock};

    explicit Session(const UpdateCase &c, const std::string &image) : c(c), image(image)
    {
        fs.PutFolder("C:", T0);
        // Neighbours that a path compared by its beginning alone would reach.
        fs.PutFolder("C:\\Game2", T0);
        fs.Put("C:\\Game2\\a.dat", "next door", T0);
        fs.Put("C:\\Game.dat", "beside", T0);
        fs.PutFolder(kInstall, T0);
        for (const Installed &i : c.installed) {
            if (i.path.back() == '\\') {
                fs.PutFolder(Full(i.path).c_str(), T0);
            } else {
                fs.Put(Full(i.path).c_str(), i.data, i.time, i.attributes);
                if (!i.link.empty())
                    fs.Link(Full(i.path).c_str(), Full(i.link).c_str());
            }
        }
        SetFolderTimes();
        if (!c.meanwhile.held.empty())
            fs.Hold(Full(c.meanwhile.held).c_str());
        if (!c.meanwhile.madeAt.empty()) {
            std::string made = Full(c.meanwhile.madeAt);
            fs.hook = [this, made](const MemFsOp &op) {
                if (!madeBySomeoneElse && std::string(op.what) == "open" && MemFs::Fold(op.path) == MemFs::Fold(made)) {
                    madeBySomeoneElse = true;
                    fs.Put(made.c_str(), "someone else's", T0);
                }
            };
        }
        if (!c.meanwhile.leftover.empty())
            PutLeftover(c.meanwhile.leftover);
        if (!c.meanwhile.changed.empty()) {
            std::string path = Full(c.meanwhile.changed);
            fs.hook = [this, path](const MemFsOp &op) {
                if (!changedBySomeoneElse && std::string(op.what) == "open" && MemFs::Fold(op.path) == MemFs::Fold(path)) {
                    changedBySomeoneElse = true;
                    fs.Put(path.c_str(), kChanged, T0);
                }
            };
        }
    }

    void PutLeftover(const std::string &bytes)
    {
        std::string journal = MemFs::Fold(std::string(kKeep) + "\\journal.log");
        fs.hook = [this, bytes, journal](const MemFsOp &op) {
            if (!leftoverPut && std::string(op.what) == "open" && MemFs::Fold(op.path) == journal) {
                leftoverPut = true;
                fs.Put((std::string(kKeep) + "\\bytes.old").c_str(), bytes, T0);
            }
        };
    }

    bool leftoverPut = false;
    static constexpr const char *kChanged = "rewritten by someone else, longer than it was";
    bool madeBySomeoneElse = false;
    bool changedBySomeoneElse = false;
    // Whether the Install folder's own time before the update can be known after a cut. Making
    // the keep folder in it changes that time before the journal can hold it, and removing the
    // keep folder changes it after the journal is gone: a cut in either gap leaves no record.
    bool installTimeKnown = true;

    void NoteInstallTime(uint64_t before)
    {
        Tree all = fs.Snapshot();
        if (all[MemFs::Fold(kInstall)].time == before)
            return;
        std::string text = all.count(std::string(kKeep) + "\\JOURNAL.LOG") ? all[std::string(kKeep) + "\\JOURNAL.LOG"].data : "";
        struct First {
            bool seen, known;
        } first = {false, false};
        ParseJournal(&text[0], text.size(),
                     [](void *context, const JournalLine *line) {
                         First *f = (First *)context;
                         if (!f->seen)
                             f->known = line->step == JOURNAL_FOLDER_TIME && MemFs::Fold(line->path) == MemFs::Fold(kInstall);
                         f->seen = true;
                     },
                     &first);
        installTimeKnown = first.known;
    }

    // Every folder gets a time of its own, earlier than any the file system gives.
    void SetFolderTimes()
    {
        uint64_t t = T0 - 1000;
        for (const auto &item : fs.Snapshot())
            if (item.second.folder)
                fs.SetFolderTime(Path(item.first).c_str(), t--);
    }

    // The stored spelling of a folded path.
    std::string Path(const std::string &folded)
    {
        Tree all = fs.Snapshot();
        std::string path, prefix;
        size_t at = 0;
        while (at <= folded.size()) {
            size_t end = folded.find('\\', at);
            if (end == std::string::npos)
                end = folded.size();
            prefix = folded.substr(0, end);
            path += (path.empty() ? "" : "\\") + all[prefix].name;
            at = end + 1;
        }
        return path;
    }

    // A run of the Updater: recovery of what an earlier one left, then the update (unless
    // only recovering: then a cancel, which undoes nothing more), then the clean-up.
    // Returns what BeginUpdateTransaction gave when it failed, else RunUpdate's result.
    int Run(bool update, bool frees, int *asked = nullptr)
    {
        Asker asker{&fs, frees};
        UpdateTransaction tx;
        InitUpdateTransaction(&tx, fs.Ops(), Ask, &asker);
        tx.keepLimit = c.keepLimit;
        tx.keepAfter = c.keepAfter;
        tx.keeper.batchFiles = c.keepBatch;
        tx.keeper.bufferSize = c.keepBuffer;
        int result = BeginUpdateTransaction(&tx, kInstall);
        if (result == TX_OK && !update) {
            result = RollbackUpdateTransaction(&tx);
        } else if (result == TX_OK) {
            FILE *archive = fmemopen(&image[0], image.size(), "rb");
            long start = 0, size = 0;
            ReadArchiveTrailer(archive, (long)image.size(), &start, &size);
            fseek(archive, start, SEEK_SET);
            std::vector<unsigned char> in(ARCHIVE_BLOCK), out(ARCHIVE_BLOCK);
            UpdateHooks hooks = {nullptr, NoPace, NoPhase, NoNote};
            SyncFileWork *work = new SyncFileWork;
            InitSyncFileWork(work, &tx, in.data(), out.data(), &hooks);
            // Both ways a file is handed over meet every cut: the larger files go whole to the
            // file work, the smaller ones are inflated by the walk.
            work->work.wholeFrom = 100;
            UpdateRun run = {};
            run.tx = &tx;
            run.archive = archive;
            run.payloadStart = start;
            run.destination = kInstall;
            run.in = in.data();
            run.out = out.data();
            run.work = &work->work;
            run.hooks = &hooks;
            result = RunUpdate(&run);
            if (result == UPDATE_KEPT)
                ClearKeepFolder(&tx);
            FreeUpdateRun(&run);
            delete work;
            fclose(archive);
        }
        FreeUpdateTransaction(&tx);
        if (asked)
            *asked = asker.asked;
        return result;
    }
};

std::string Describe(const MemFsItem &i)
{
    char text[96];
    snprintf(text, sizeof text, " %s attributes %x time %llx links %d, %zu bytes", i.folder ? "folder" : "file",
             i.attributes, (unsigned long long)i.time, i.links, i.data.size());
    return i.name + text;
}

// Compares the whole file system with the expected one; folder times only where wanted (the
// new folder's times depend on when its entries were made), names in their letter case unless
// respelled holds the key. Returns the differences.
std::string Differences(const Tree &expected, const Tree &actual, const std::function<bool(const std::string &)> &timed,
                        const std::set<std::string> &respelled = std::set<std::string>())
{
    std::string out;
    for (const auto &e : expected) {
        auto a = actual.find(e.first);
        if (a == actual.end()) {
            out += "missing " + e.first + "\n";
            continue;
        }
        const MemFsItem &x = e.second, &y = a->second;
        bool named = x.name == y.name || (respelled.count(e.first) && MemFs::Fold(x.name) == MemFs::Fold(y.name));
        bool same = named && x.folder == y.folder && x.data == y.data && x.attributes == y.attributes &&
                    x.links == y.links && (!timed(e.first) || x.time == y.time);
        if (!same)
            out += "differs " + e.first + ": expected" + Describe(x) + ", found" + Describe(y) + "\n";
    }
    for (const auto &a : actual)
        if (!expected.count(a.first))
            out += "unexpected " + a.first + "\n";
    return out;
}

bool Inside(const std::string &path)
{
    std::string folded = MemFs::Fold(path), install = MemFs::Fold(kInstall) + "\\";
    return folded == MemFs::Fold(kInstall) || folded.compare(0, install.size(), install) == 0;
}

std::string OutsideChanges(const MemFs &fs)
{
    std::string out;
    for (const std::string &p : fs.Changed())
        if (!Inside(p))
            out += p + "\n";
    return out;
}

// What a case ends as without a crash, and how many operations the run takes.
struct Ends {
    Tree old;
    // Installed files that the payload spells in another letter case: an undo brings them back
    // under the payload's spelling (the journal holds no other, and finding the one on the disk
    // would cost a folder search per replaced file).
    std::set<std::string> respelled;
    long operations;   // of the run as the case has it
    bool kept;         // that run ends kept
    Tree updated;      // the end of a run in which the user waits for a held file
    bool updatedKept;  // that run ends kept
};

Ends Outcomes(const UpdateCase &c, const std::string &image)
{
    Ends e;
    Session s(c, image);
    e.old = s.fs.Snapshot();
    e.kept = s.Run(true, c.meanwhile.userWaits) == UPDATE_KEPT;
    e.operations = s.fs.Operations();
    Session again(c, image);
    e.updatedKept = again.Run(true, true) == UPDATE_KEPT;
    e.updated = again.fs.Snapshot();
    EXPECT_EQ(!c.refused, e.updatedKept) << c.name << ": the user waiting for any held file";
    // The new folder holds the payload as it is, and nothing of the update's own.
    for (const fixture::FileSpec &f : c.payload) {
        if (!e.updatedKept || f.name.back() == '\\')
            continue;
        const MemFsItem &item = e.updated[MemFs::Fold(Full(f.name))];
        EXPECT_TRUE(item.data == f.data && item.time == f.time && item.attributes == 0) << c.name << ": " << f.name;
    }
    for (const auto &item : e.updated)
        EXPECT_NE(0, item.first.compare(0, strlen(kKeep), kKeep)) << c.name << ": " << item.first;
    // What the payload does not name stays as it was, a second name of a replaced file too.
    std::set<std::string> named;
    for (const fixture::FileSpec &f : c.payload) {
        std::string key = MemFs::Fold(Full(f.name));
        named.insert(key);
        auto o = e.old.find(key);
        if (o != e.old.end() && !o->second.folder && o->second.name != f.name.substr(f.name.rfind('\\') + 1))
            e.respelled.insert(key);
    }
    for (const auto &o : e.old) {
        if (o.second.folder || named.count(o.first))
            continue;
        const MemFsItem &now = e.updated[o.first];
        EXPECT_TRUE(now.data == o.second.data && now.time == o.second.time) << c.name << ": " << o.first;
    }
    return e;
}


// A session cut off after operation k of its run and started again as the model says.
std::unique_ptr<Session> CutOff(const UpdateCase &c, const std::string &image, MemFsCrash model, long k)
{
    auto s = std::make_unique<Session>(c, image);
    MemFsInfo install;
    s->fs.Look(kInstall, &install);
    s->fs.CrashAfter(k);
    s->Run(true, c.meanwhile.userWaits);
    EXPECT_TRUE(s->fs.Dead() || k >= s->fs.Operations()) << k;
    s->fs.Restart(model);
    s->NoteInstallTime(install.time);
    return s;
}

const char *ModelName(MemFsCrash model)
{
    switch (model) {
    case MEMFS_KILLED:
        return "killed";
    case MEMFS_POWER_LOSE_ALL:
        return "power cut, unflushed blocks lost";
    case MEMFS_POWER_KEEP_FIRST:
        return "power cut, first unflushed block kept";
    case MEMFS_POWER_LOSE_LAST:
        return "power cut, last unflushed block lost";
    }
    return "?";
}

// The old folder is compared whole, times included (but see Session::installTimeKnown); the new
// one without the folder times that the update changed (they tell when, not what).
struct Expectation {
    const Ends &ends;
    bool installTimeKnown = true;
    bool NewTimed(const std::string &key) const
    {
        auto o = ends.old.find(key), u = ends.updated.find(key);
        if (!installTimeKnown && key == MemFs::Fold(kInstall))
            return false;
        return !u->second.folder || (o != ends.old.end() && o->second.time == u->second.time);
    }
    std::string FromOld(const Tree &now) const
    {
        return Differences(
            ends.old, now, [this](const std::string &key) { return installTimeKnown || key != MemFs::Fold(kInstall); },
            ends.respelled);
    }
    std::string FromNew(const Tree &now) const
    {
        return Differences(ends.updated, now, [this](const std::string &key) { return NewTimed(key); });
    }
};

// The failures so far of the running test: a case stops at its first cut that fails (the
// next cuts mostly repeat it), the other cases go on.
int Failures() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

std::string Trace(const UpdateCase &c, MemFsCrash model, long k)
{
    return std::string(c.name) + ", " + ModelName(model) + ", cut off after operation " + std::to_string(k);
}

class CrashPoints : public ::testing::TestWithParam<MemFsCrash> {};

std::string ModelTestName(const ::testing::TestParamInfo<MemFsCrash> &info)
{
    static const char *const kNames[] = {"Killed", "PowerCutLosesAll", "PowerCutKeepsFirstBlock",
                                         "PowerCutLosesLastBlock"};
    return kNames[info.param];
}

// The run after any cut ends the update: the new folder, no keep folder, no journal.
TEST_P(CrashPoints, TheNextRunEndsAsTheNewFolder)
{
    for (const UpdateCase &c : Cases()) {
        std::string image = CaseImage(c);
        Ends ends = Outcomes(c, image);
        int failures = Failures();
        for (long k = 0; k <= ends.operations && Failures() == failures; k++) {
            auto s = CutOff(c, image, GetParam(), k);
            Expectation expect{ends, s->installTimeKnown};
            EXPECT_EQ(ends.updatedKept ? UPDATE_KEPT : UPDATE_UNDONE, s->Run(true, true)) << Trace(c, GetParam(), k);
            EXPECT_EQ(std::string(), expect.FromNew(s->fs.Snapshot())) << Trace(c, GetParam(), k);
            EXPECT_EQ(std::string(), OutsideChanges(s->fs)) << Trace(c, GetParam(), k);
        }
    }
}

// Recovery and a cancel after any cut: the old folder until the kept mark, the new one from it
// on, never a mixture, and never the old one again after a later cut.
TEST_P(CrashPoints, RecoveryAndACancelEndAsTheOldOrTheNewFolder)
{
    for (const UpdateCase &c : Cases()) {
        std::string image = CaseImage(c);
        Ends ends = Outcomes(c, image);
        bool newSeen = false;
        int failures = Failures();
        for (long k = 0; k <= ends.operations && Failures() == failures; k++) {
            auto s = CutOff(c, image, GetParam(), k);
            Expectation expect{ends, s->installTimeKnown};
            EXPECT_EQ(TX_OK, s->Run(false, true)) << Trace(c, GetParam(), k);
            Tree now = s->fs.Snapshot();
            std::string fromOld = expect.FromOld(now), fromNew = expect.FromNew(now);
            EXPECT_TRUE(fromOld.empty() || fromNew.empty())
                << Trace(c, GetParam(), k) << "\nfrom the old folder:\n" << fromOld << "from the new one:\n" << fromNew;
            EXPECT_FALSE(newSeen && !fromNew.empty())
                << Trace(c, GetParam(), k) << ": the old folder after a cut that an earlier one left new";
            newSeen = newSeen || (fromNew.empty() && !fromOld.empty());
            EXPECT_EQ(std::string(), OutsideChanges(s->fs)) << Trace(c, GetParam(), k);
        }
        EXPECT_EQ(ends.kept, newSeen) << c.name << ": a cut after the kept mark recovers to the new folder";
    }
}

// A file that the recovery must put back, held by another program: the recovery asks; when the
// user does not wait, the journal stays for the next run, which (the file freed) ends as one
// of the two folders.
TEST_P(CrashPoints, RecoveryWaitsForAHeldFileOrLeavesTheJournal)
{
    int asked = 0;
    for (const UpdateCase &c : Cases()) {
        std::string image = CaseImage(c);
        Ends ends = Outcomes(c, image);
        int failures = Failures();
        for (long k = 0; k <= ends.operations && Failures() == failures; k++) {
            auto s = CutOff(c, image, GetParam(), k);
            Expectation expect{ends, s->installTimeKnown};
            // A file in the old one's place that differs from it: the game started meanwhile.
            Tree now = s->fs.Snapshot();
            std::string held;
            for (const auto &o : ends.old) {
                auto n = now.find(o.first);
                if (Inside(o.first) && o.first.compare(0, strlen(kKeep), kKeep) != 0 && !o.second.folder &&
                    n != now.end() && n->second.data != o.second.data) {
                    held = s->Path(o.first);
                    break;
                }
            }
            if (held.empty())
                continue;
            s->fs.Hold(held.c_str());
            int questions = 0;
            int result = s->Run(false, false, &questions);
            if (questions > 0) {
                asked++;
                EXPECT_EQ(TX_IN_USE, result) << Trace(c, GetParam(), k);
                EXPECT_EQ(1u, s->fs.Snapshot().count(std::string(kKeep) + "\\JOURNAL.LOG"))
                    << Trace(c, GetParam(), k) << ": the journal stays for the next run";
            }
            EXPECT_EQ(TX_OK, s->Run(false, true)) << Trace(c, GetParam(), k);
            now = s->fs.Snapshot();
            std::string fromOld = expect.FromOld(now), fromNew = expect.FromNew(now);
            EXPECT_TRUE(fromOld.empty() || fromNew.empty())
                << Trace(c, GetParam(), k) << ", " << held << " held\nfrom the old folder:\n" << fromOld
                << "from the new one:\n" << fromNew;
            EXPECT_EQ(std::string(), OutsideChanges(s->fs)) << Trace(c, GetParam(), k);
        }
    }
    EXPECT_GT(asked, 0) << "no cut left a file for the recovery to put back";
}

INSTANTIATE_TEST_SUITE_P(Models, CrashPoints,
                         ::testing::Values(MEMFS_KILLED, MEMFS_POWER_LOSE_ALL, MEMFS_POWER_KEEP_FIRST,
                                           MEMFS_POWER_LOSE_LAST),
                         ModelTestName);

// Someone else makes a file where the plan found none, before the update writes there: the update
// fails, and neither its undo nor the recovery after a cut deletes that file. The one gap: a cut
// after the update's create failed and before the journal says so (its X line on the disk); the
// failed create is the first sign that the file is not the update's, and the recovery then
// takes it for the update's new file.
TEST(CrashPoints, AFileSomeoneElseMadeAfterThePlanStays)
{
    UpdateCase c = {"a file made by someone else after the plan",
                    {{"a.dat", Bytes(90, 23)}},
                    {{"a.dat", Bytes(90, 24), T1}, {"zz_new.dat", "the update's", T1}},
                    {"", true, "zz_new.dat", "", ""}};
    std::string image = CaseImage(c);
    Session clean(c, image);
    Tree old = clean.fs.Snapshot();
    EXPECT_EQ(UPDATE_UNDONE, clean.Run(true, true));
    long operations = clean.fs.Operations();
    std::string theirs = MemFs::Fold(Full("zz_new.dat"));
    Tree withTheirs = old;
    withTheirs[theirs] = clean.fs.Snapshot()[theirs];
    EXPECT_EQ("someone else's", withTheirs[theirs].data);
    auto timed = [](const std::string &key) { return key != MemFs::Fold(kInstall); };  // their file changed it
    EXPECT_EQ(std::string(), Differences(withTheirs, clean.fs.Snapshot(), timed));
    for (MemFsCrash model : {MEMFS_KILLED, MEMFS_POWER_LOSE_ALL}) {
        int gap = 0;
        for (long k = 0; k <= operations; k++) {
            auto s = CutOff(c, image, model, k);
            Tree cut = s->fs.Snapshot();
            std::string journal = cut.count(std::string(kKeep) + "\\JOURNAL.LOG") ? cut[std::string(kKeep) + "\\JOURNAL.LOG"].data : "";
            bool said = false;
            ParseJournal(&journal[0], journal.size(),
                         [](void *context, const JournalLine *line) {
                             *(bool *)context |= line->step == JOURNAL_NOT_MADE;
                         },
                         &said);
            bool inGap = s->madeBySomeoneElse && !journal.empty() && !said;
            gap += inGap;
            EXPECT_EQ(TX_OK, s->Run(false, true)) << Trace(c, model, k);
            EXPECT_EQ(std::string(), Differences(s->madeBySomeoneElse && !inGap ? withTheirs : old, s->fs.Snapshot(), timed))
                << Trace(c, model, k) << (inGap ? " (in the gap)" : "");
        }
        EXPECT_LE(gap, model == MEMFS_KILLED ? 1 : 2) << ModelName(model) << ": the gap is the X line's write and flush";
    }
}

}  // namespace

namespace {

// Cuts the case's update after every operation under every model; after the recovery (and a
// cancel) the folder is exactly the new one or one of the old ones that oldFor names for the
// session. Returns the sessions' count in which what (a condition on the session) held.
int EveryCutEndsOldOrNew(const UpdateCase &c, const Tree &updated, long operations,
                         const std::function<Tree(const Session &)> &oldFor,
                         const std::function<bool(const Session &)> &what)
{
    auto timed = [](const std::string &key) { return key != MemFs::Fold(kInstall); };  // another program's writes
    std::string image = CaseImage(c);
    int seen = 0;
    for (MemFsCrash model : {MEMFS_KILLED, MEMFS_POWER_LOSE_ALL, MEMFS_POWER_KEEP_FIRST, MEMFS_POWER_LOSE_LAST}) {
        for (long k = 0; k <= operations; k++) {
            auto s = CutOff(c, image, model, k);
            EXPECT_EQ(TX_OK, s->Run(false, true)) << Trace(c, model, k);
            Tree now = s->fs.Snapshot();
            std::string fromOld = Differences(oldFor(*s), now, timed), fromNew = Differences(updated, now, timed);
            EXPECT_TRUE(fromOld.empty() || fromNew.empty())
                << Trace(c, model, k) << "\nfrom the old folder:\n" << fromOld << "from the new one:\n" << fromNew;
            seen += what(*s);
        }
    }
    return seen;
}

// Another program rewrites a file, to another size, after the plan looked at it and before the
// keeper opens it: no record is made of bytes other than the looked ones; the file is moved
// aside instead. The update completes; after any cut the folder is the new one, or the old one
// with their file as they wrote it (once they did).
TEST(CrashPoints, AFileChangedAfterItsLookIsMovedAside)
{
    UpdateCase c = {"a file rewritten after its look",
                    {{"a.dat", Bytes(80, 31)}, {"b.dat", Bytes(80, 32)}, {"c.dat", Bytes(80, 33)}},
                    {{"a.dat", Bytes(81, 34), T1}, {"b.dat", Bytes(79, 35), T1}, {"c.dat", Bytes(82, 36), T1}},
                    {"", true, "", "b.dat", ""}};
    c.keepAfter = 0;
    c.keepBatch = 2;
    Session clean(c, CaseImage(c));
    Tree old = clean.fs.Snapshot();
    ASSERT_EQ(UPDATE_KEPT, clean.Run(true, true));
    ASSERT_TRUE(clean.changedBySomeoneElse);
    Tree updated = clean.fs.Snapshot();
    EXPECT_EQ(Bytes(79, 35), updated[MemFs::Fold(Full("b.dat"))].data);
    Tree theirs = old;
    theirs[MemFs::Fold(Full("b.dat"))].data = Session::kChanged;
    int changed = EveryCutEndsOldOrNew(
        c, updated, clean.fs.Operations(),
        [&](const Session &s) { return s.changedBySomeoneElse ? theirs : old; },
        [](const Session &s) { return s.changedBySomeoneElse; });
    EXPECT_GT(changed, 0);
}

// A backup file of an earlier run holding a whole record, of other bytes, for this run's first
// line at its first place (put back just as this run opens its journal): this run empties the
// backup before any line that names it can reach the disk, so no cut puts those bytes back.
TEST(CrashPoints, RecordsOfAnEarlierRunAreNeverPutBack)
{
    std::string stale = Bytes(80, 39);
    unsigned char trailer[RECORD_TRAILER];
    FormatRecordTrailer(trailer, (uint32_t)crc32(0, (const Bytef *)stale.data(), (uInt)stale.size()), 1);
    stale.append((const char *)trailer, RECORD_TRAILER);
    UpdateCase c = {"a record of an earlier run",
                    {{"a.dat", Bytes(80, 37)}},
                    {{"a.dat", Bytes(81, 38), T1}},
                    {"", true, "", "", stale}};
    c.keepAfter = 0;
    Session clean(c, CaseImage(c));
    Tree old = clean.fs.Snapshot();
    ASSERT_EQ(UPDATE_KEPT, clean.Run(true, true));
    ASSERT_TRUE(clean.leftoverPut);
    int put = EveryCutEndsOldOrNew(
        c, clean.fs.Snapshot(), clean.fs.Operations(), [&](const Session &) { return old; },
        [](const Session &s) { return s.leftoverPut; });
    EXPECT_GT(put, 0);
}

}  // namespace
