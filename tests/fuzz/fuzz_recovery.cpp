// fuzz_recovery.cpp -- the recovery of an interrupted update over any journal and any keep folder:
// it touches nothing outside the Install folder, and deletes no file that the journal does not
// make the update's.
//
// The input is the journal's text, a NUL, then one line per file of the keep folder: its path
// relative to the keep folder ("0\1.old"; folders on the way are made), its contents the line
// itself. A line "!name" makes another program hold the Install folder's file of that name
// (the recovery may ask; the user does not wait). The Install folder C:\Game holds a few files
// and folders; C:\Game2 (with an empty folder), C:\Game.dat and C:\Windows lie beside it. Then a run starts: the
// recovery of what it finds, and a cancel.
#include <stdint.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/path.h"
#include "payload/journal.h"
#include "payload/transaction.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/unit/memfs.h"

static const char kInstall[] = "C:\\Game";
static const char kKeep[] = "C:\\Game\\~update-backup";
static const uint64_t T0 = 0x01D5000000000000ull;

static void Lay(MemFs &fs)
{
    fs.PutFolder("C:", T0);
    fs.PutFolder("C:\\Windows", T0);
    fs.Put("C:\\Windows\\system.dll", "the system's", T0);
    fs.PutFolder("C:\\Game2", T0);
    fs.Put("C:\\Game2\\a.dat", "next door", T0);
    fs.PutFolder("C:\\Game2\\empty", T0);
    fs.Put("C:\\Game.dat", "beside", T0);
    fs.PutFolder(kInstall, T0);
    fs.Put("C:\\Game\\a.dat", "a", T0);
    fs.Put("C:\\Game\\game.exe", "game", T0, FS_ATTR_READONLY);
    fs.PutFolder("C:\\Game\\data", T0);
    fs.Put("C:\\Game\\data\\b.dat", "b", T0);
    fs.PutFolder("C:\\Game\\data\\new", T0);
    fs.PutFolder(kKeep, T0, FS_ATTR_HIDDEN);
}

// Makes the folders on the way to a keep-folder file, then the file. Returns whether it exists.
static bool PutKept(MemFs &fs, const std::string &relative)
{
    std::string path = kKeep;
    size_t at = 0;
    for (;;) {
        size_t slash = relative.find('\\', at);
        if (slash == std::string::npos)
            break;
        path += "\\" + relative.substr(at, slash - at);
        if (fs.PutFolder(path.c_str(), T0) != MEMFS_OK)
            return false;
        at = slash + 1;
    }
    path += "\\" + relative.substr(at);
    return fs.Put(path.c_str(), relative, T0) == MEMFS_OK;
}

static int Ask(void *, const char *) { return 0; }

static bool Inside(const std::string &path)
{
    std::string folded = MemFs::Fold(path), install = MemFs::Fold(kInstall);
    return folded == install || folded.compare(0, install.size() + 1, install + "\\") == 0;
}

static bool InKeep(const std::string &folded)
{
    std::string keep = MemFs::Fold(kKeep);
    return folded == keep || folded.compare(0, keep.size() + 1, keep + "\\") == 0;
}

// What the journal's whole lines say, folded.
struct Said {
    bool kept = false;
    std::set<std::string> made, replaced, copies;  // paths of N and T lines; of R and B lines; their kept copies
};

// A journal's path as the file system's key of the name it reaches (a trailing backslash dropped).
static std::string Key(const char *path)
{
    std::vector<char> copy(path, path + strlen(path) + 1);
    return MemFs::Fold(StripTrailingBackslash(copy.data()));
}

static void Note(void *context, const JournalLine *line)
{
    Said *said = (Said *)context;
    if (line->step == JOURNAL_KEPT)
        said->kept = true;
    else if (line->step == JOURNAL_NEW || line->step == JOURNAL_TEMPORARY)
        said->made.insert(Key(line->path));
    else if (line->step == JOURNAL_REPLACED || line->step == JOURNAL_BACKED) {
        said->replaced.insert(Key(line->path));
        said->copies.insert(Key(line->kept));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input((const char *)data, size);
    size_t nul = input.find('\0');
    std::string journal = input.substr(0, nul);
    std::string keep = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    MemFs fs;
    Lay(fs);
    if (fs.Put("C:\\Game\\~update-backup\\journal.log", journal, T0) != MEMFS_OK)
        return 0;
    size_t at = 0;
    while (at < keep.size()) {
        size_t end = keep.find('\n', at);
        if (end == std::string::npos)
            end = keep.size();
        std::string line = keep.substr(at, end - at);
        at = end + 1;
        if (line.size() > 1 && line[0] == '!')
            fs.Hold((std::string(kInstall) + "\\" + line.substr(1)).c_str());
        else if (!line.empty() && line.size() < 200)
            PutKept(fs, line);
    }
    std::map<std::string, MemFsItem> before = fs.Snapshot();
    Said said;
    std::string text = journal;
    ParseJournal(&text[0], text.size(), Note, &said);

    UpdateTransaction tx;
    InitUpdateTransaction(&tx, fs.Ops(), Ask, nullptr);
    if (BeginUpdateTransaction(&tx, kInstall) == TX_OK)
        RollbackUpdateTransaction(&tx);
    FreeUpdateTransaction(&tx);
    std::map<std::string, MemFsItem> after = fs.Snapshot();

    // Nothing outside the Install folder changed, by name or by content.
    for (const std::string &path : fs.Changed())
        FUZZ_CHECK(Inside(path));
    // Every file still exists somewhere, unless the journal makes it the update's: a new file,
    // the new version of a file whose kept copy came back in its place, a kept copy of an update
    // that was kept, or one that no line names (left by a kept update whose clearing met a held
    // copy: an update's lines reach the disk before its first copy is made). The journal itself
    // may go.
    std::map<uint64_t, std::string> found;  // file ID -> folded path, after
    for (const auto &a : after)
        if (!a.second.folder)
            found[a.second.id] = a.first;
    for (const auto &b : before) {
        const MemFsItem &file = b.second;
        if (file.folder || found.count(file.id) || b.first == MemFs::Fold("C:\\Game\\~update-backup\\journal.log"))
            continue;
        if (InKeep(b.first)) {
            FUZZ_CHECK(said.kept || !said.copies.count(b.first));
            continue;
        }
        bool restored = false;
        auto now = after.find(b.first);
        if (said.replaced.count(b.first) && now != after.end())
            for (const auto &k : before)
                restored = restored || (InKeep(k.first) && k.second.id == now->second.id);
        FUZZ_CHECK(said.made.count(b.first) || restored);
    }
    return 0;
}
