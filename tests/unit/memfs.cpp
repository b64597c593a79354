// memfs.cpp -- the in-memory file system of the crash tests: Windows' rules, counted operations,
// and what a killed process or a power cut leaves.
#include "tests/unit/memfs.h"

#include <string.h>

#include <algorithm>

#include "base/path.h"

namespace {

// Counted adds this to now_ once per counted operation, so each change gets a later time than the
// one before; after three counted operations now_ is the start value plus 30000000.
const uint64_t kTick = 10000000;  // one second of FILETIME per counted operation

}  // namespace

// A file or folder, shared by each name that links it, by the program's open FsFiles and by
// unflushed_. Only folders use entries; only files use data, durable and dirty.
struct MemFs::Node {
    bool folder = false;
    // The key is folded so that lookups ignore case, while the pair keeps the name as written for
    // Look, List and Snapshot.
    std::map<std::string, std::pair<std::string, std::shared_ptr<Node>>> entries;  // folded name -> (name, node)
    std::string data;
    // Write and SetSize resize this together with data, so Lose can copy any range of a block back
    // from the same offsets.
    std::string durable;      // what a power cut leaves of each block: the contents at the last flush
    // Block numbers are byte offset / block_: with 64-byte blocks, a write of bytes 60..69 marks
    // blocks 0 and 1.
    std::set<uint64_t> dirty;  // blocks written since then
    uint32_t attributes = 0;
    // id comes from nextId_, so each node gets its own id, and every hard link of a node reports
    // the same one.
    uint64_t time = 0, id = 0;
    // The number of names that lead here; Unlink returns the file's bytes to the free space only
    // when the last name goes.
    int links = 0;
    // Hold sets this and Release clears it; a power-cut Restart clears it on every node.
    // ShareAllows treats it as a reading handle.
    int heldShare = -1;  // another program's handle (reading), with its share mode; -1: none
};

// An open file of the program.
struct FsFile {
    // Shared, so that the file's contents stay readable through this handle after Delete or Rename
    // has dropped its name.
    std::shared_ptr<MemFs::Node> node;
    // The path as opened. The hook and Changed() report it, even after the file has been renamed.
    std::string path;
    // BeginOnFile tests access before each call; ShareAllows tests both values against every later
    // open, rename and delete of the same node.
    int access = 0, share = 0;
    bool timeSet = false;  // a time set through this open stays, whatever is written after
};

// Where a path leads: its folder, its last name (as written and folded), and what is there.
struct MemFs::Place {
    // On success parent is the folder that holds the last name; node is null when that name is not
    // there yet.
    std::shared_ptr<Node> parent, node;
    std::string name, key;
    bool folderOnly = false;  // the path ends in a backslash: only a folder may be named so
};

// ---- the table of payload/fileops.h ----------------------------------------------------------

namespace {

// The context is the MemFs that the constructor stores as the first field of the FileOps table.
MemFs *Self(void *context) { return (MemFs *)context; }

// Each wrapper calls the MemFs member of the same purpose and turns its Windows error into an
// FsResult through Result.
int OpsOpen(void *c, const char *path, int access, int creation, int share, FsFile **file)
{
    return MemFs::Result(Self(c)->Open(path, access, creation, share, file));
}
int OpsRead(void *c, FsFile *file, uint64_t offset, void *data, size_t length, size_t *got)
{
    return MemFs::Result(Self(c)->Read(file, offset, data, length, got));
}
int OpsWrite(void *c, FsFile *file, uint64_t offset, const void *data, size_t length)
{
    return MemFs::Result(Self(c)->Write(file, offset, data, length));
}
int OpsSetSize(void *c, FsFile *file, uint64_t size) { return MemFs::Result(Self(c)->SetSize(file, size)); }
int OpsSetTime(void *c, FsFile *file, uint64_t time) { return MemFs::Result(Self(c)->SetTime(file, time)); }
int OpsFlush(void *c, FsFile *file) { return MemFs::Result(Self(c)->Flush(file)); }
int OpsFlushAll(void *c, const char *path) { return MemFs::Result(Self(c)->FlushAll(path)); }
int OpsClose(void *c, FsFile *file) { return MemFs::Result(Self(c)->Close(file)); }
int OpsLinks(void *c, FsFile *file, unsigned *count) { return MemFs::Result(Self(c)->Links(file, count)); }
// Only attributes, size and time are copied, and only on success; on failure info is left as it
// was.
int OpsLookUp(void *c, const char *path, FileInfo *info)
{
    MemFsInfo found;
    int e = Self(c)->Look(path, &found);
    if (e == MEMFS_OK) {
        info->attributes = found.attributes;
        info->size = found.size;
        info->time = found.time;
    }
    return MemFs::Result(e);
}
int OpsSetPathTime(void *c, const char *path, uint64_t time) { return MemFs::Result(Self(c)->SetPathTime(path, time)); }
int OpsSetAttributes(void *c, const char *path, unsigned attributes)
{
    return MemFs::Result(Self(c)->SetAttributes(path, attributes));
}
int OpsRename(void *c, const char *from, const char *to, int replace)
{
    return MemFs::Result(Self(c)->Rename(from, to, replace != 0));
}
int OpsRemove(void *c, const char *path) { return MemFs::Result(Self(c)->Delete(path)); }
int OpsRemoveAtRestart(void *c, const char *path) { return MemFs::Result(Self(c)->DeleteAtRestart(path)); }
int OpsMakeFolder(void *c, const char *path) { return MemFs::Result(Self(c)->MakeFolder(path)); }
int OpsRemoveFolder(void *c, const char *path) { return MemFs::Result(Self(c)->RemoveFolder(path)); }
// A nonzero return from the callback ends the listing early; this still counts as a success.
int OpsList(void *c, const char *folder, FileListEntry onEntry, void *entryContext)
{
    std::vector<MemFsInfo> entries;
    int e = Self(c)->List(folder, &entries);
    for (size_t i = 0; e == MEMFS_OK && i < entries.size(); i++)
        if (onEntry(entryContext, entries[i].name.c_str(), entries[i].attributes))
            break;
    return MemFs::Result(e == MEMFS_PATH_NOT_FOUND ? MEMFS_NOT_FOUND : e);
}

}  // namespace

// Several Windows errors share one FsResult. Any value not listed here, among them MEMFS_CRASHED,
// MEMFS_INVALID_NAME, MEMFS_BAD_HANDLE and MEMFS_NOT_A_FOLDER, becomes FS_FAILED.
int MemFs::Result(int error)
{
    switch (error) {
    case MEMFS_OK:
        return FS_OK;
    case MEMFS_NOT_FOUND:
    case MEMFS_PATH_NOT_FOUND:
        return FS_NOT_FOUND;
    case MEMFS_FILE_EXISTS:
    case MEMFS_ALREADY_EXISTS:
        return FS_EXISTS;
    case MEMFS_SHARING_VIOLATION:
        return FS_IN_USE;
    case MEMFS_ACCESS_DENIED:
        return FS_DENIED;
    case MEMFS_DISK_FULL:
        return FS_DISK_FULL;
    case MEMFS_NOT_EMPTY:
        return FS_NOT_EMPTY;
    }
    return FS_FAILED;
}

// The root holds the drives as folder entries, for example "C:". Nothing exists under it until a
// test makes a drive with PutFolder. The order of the table must match the fields of FileOps.
MemFs::MemFs(size_t block) : block_(block), root_(std::make_shared<Node>()), now_(0x01DA000000000000ull)
{
    root_->folder = true;
    root_->attributes = MEMFS_FOLDER;
    ops_ = FileOps{this,           OpsOpen,         OpsRead,          OpsWrite,   OpsSetSize,
                   OpsSetTime,     OpsFlush,        OpsFlushAll,      OpsClose,   OpsLookUp,  OpsSetPathTime,
                   OpsSetAttributes, OpsRename,     OpsRemove,        OpsRemoveAtRestart,
                   OpsMakeFolder,  OpsRemoveFolder, OpsList,          OpsLinks};
}

MemFs::~MemFs() = default;

// Works byte by byte. A lead byte that has a following byte is copied as a pair, so its trail byte
// is never case-folded as ASCII. Other bytes have a-z raised to A-Z, so "se.Wav" becomes "SE.WAV".
// A lead byte at the very end is treated as a single byte.
std::string MemFs::Fold(const std::string &path)
{
    std::string out;
    for (size_t i = 0; i < path.size(); i++) {
        unsigned char c = (unsigned char)path[i];
        if (IsPathLeadByte(c) && i + 1 < path.size()) {
            unsigned char t = (unsigned char)path[++i];
            // Each trail byte in the range moves down by 0x21: lead 0x82 with trail 0x81 folds to
            // 0x82 0x60.
            if (c == 0x82 && t >= 0x81 && t <= 0x9A)
                t = (unsigned char)(t - 0x21);  // full-width small letters to capitals
            out += (char)c;
            out += (char)t;
        } else {
            out += (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
    }
    return out;
}

// Splits a path at the backslashes that are characters of their own; a trailing one is dropped
// and noted in *trailing.
static std::vector<std::string> Split(const char *path, bool *trailing)
{
    // Starts with one empty part, so a path that begins with a backslash yields an empty first
    // part, which Locate rejects as no drive. "C:\Game\" splits into "C:" and "Game" with
    // *trailing set, and "a\\b" gives an empty middle part that ValidName refuses.
    std::vector<std::string> parts(1);
    for (const char *p = path; *p; p++) {
        // The pair is taken only when a next byte exists; a lead byte just before the terminator
        // is taken alone.
        if (IsPathLeadByte((unsigned char)*p) && p[1]) {
            parts.back() += p[0];
            parts.back() += *++p;
        } else if (*p == '\\') {
            parts.emplace_back();
        } else {
            parts.back() += *p;
        }
    }
    *trailing = parts.size() > 1 && parts.back().empty();
    if (*trailing)
        parts.pop_back();
    return parts;
}

// Refuses empty names (from doubled backslashes), "." and "..", control bytes and the characters
// listed below. A byte after a lead byte is skipped, so a trail byte equal to one of those
// characters does not count.
static bool ValidName(const std::string &name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char c = (unsigned char)name[i];
        if (IsPathLeadByte(c) && i + 1 < name.size()) {
            i++;
            continue;
        }
        if (c < 0x20 || strchr("<>:\"/|?*", c))
            return false;
    }
    return true;
}

// Exactly one ASCII letter and a colon: "C:" and "d:" pass, while "C:x" and "1:" do not.
static bool IsDrive(const std::string &name)
{
    return name.size() == 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Walks from the root through every part but the last, each of which must exist and be a folder;
// the last part is described whether it exists or not. With no folder Game, "C:\Game\a.bin" gives
// MEMFS_PATH_NOT_FOUND. With Game present but no a.bin, it gives MEMFS_OK and a null node.
int MemFs::Locate(const char *path, Place *place) const
{
    bool trailing;
    std::vector<std::string> parts = Split(path, &trailing);
    if (!IsDrive(parts[0]))
        return MEMFS_INVALID_NAME;
    std::shared_ptr<Node> folder = root_;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i > 0 && !ValidName(parts[i]))
            return MEMFS_INVALID_NAME;
        std::string key = Fold(parts[i]);
        auto found = folder->entries.find(key);
        if (i + 1 == parts.size()) {
            place->parent = folder;
            place->name = parts[i];
            place->key = key;
            place->node = found == folder->entries.end() ? nullptr : found->second.second;
            place->folderOnly = trailing;
            // Windows takes "name\" for a folder, never for a file.
            return trailing && place->node && !place->node->folder ? MEMFS_INVALID_NAME : MEMFS_OK;
        }
        if (found == folder->entries.end() || !found->second.second->folder)
            return MEMFS_PATH_NOT_FOUND;
        folder = found->second.second;
    }
    return MEMFS_INVALID_NAME;
}

// The first step of each program call. A dead process fails here before the hook runs, so the hook
// sees only calls that actually run. Nothing is counted yet.
int MemFs::Begin(const char *what, const std::string &path, const std::string &second)
{
    if (dead_)
        return MEMFS_CRASHED;
    if (hook)
        hook(MemFsOp{what, path, second});
    return MEMFS_OK;
}

// The hook gets the handle's path, or an empty one for an unknown handle; the bad-handle error
// comes only after the hook has run. An access of 0, as Links passes, skips the access test.
int MemFs::BeginOnFile(FsFile *file, const char *what, int access, FsFile **found)
{
    FsFile *h = *found = Find(file);
    if (int e = Begin(what, h ? h->path : std::string()))
        return e;
    if (!h)
        return MEMFS_BAD_HANDLE;
    return access && !(h->access & access) ? MEMFS_ACCESS_DENIED : MEMFS_OK;
}

// The only place a crash starts, and it comes before the change. With CrashAfter(2), the first two
// counted calls raise operations_ to 2; the third sees 2 >= 2, kills the process and changes
// nothing.
int MemFs::Counted(const std::string &path, const std::string &second)
{
    if (crashAfter_ >= 0 && operations_ >= crashAfter_) {
        dead_ = true;
        return MEMFS_CRASHED;
    }
    operations_++;
    now_ += kTick;
    changed_.push_back(path);
    if (!second.empty())
        changed_.push_back(second);
    return MEMFS_OK;
}

// Whether a new handle (access, share) can join the ones open on node, by both sides' share modes.
int MemFs::ShareAllows(const Node *node, int access, int share) const
{
    // Whether the given access is allowed by the given share: each access bit that is set needs
    // its share bit.
    auto fits = [](int access, int share) {
        return (!(access & MEMFS_READ) || (share & FS_SHARE_READ)) &&
               (!(access & MEMFS_WRITE) || (share & FS_SHARE_WRITE)) &&
               (!(access & MEMFS_DELETE) || (share & FS_SHARE_DELETE));
    };
    // Checks both ways. Under the default Hold(FS_SHARE_READ), a write open fails because writing
    // is not shared, and a read open whose own share lacks read fails because the holder reads.
    if (node->heldShare >= 0 && (!fits(access, node->heldShare) || !fits(MEMFS_READ, share)))
        return 0;
    // Every program handle on the same node is checked both ways, as the held one is.
    for (const auto &f : files_)
        if (f.second->node.get() == node && (!fits(access, f.second->share) || !fits(f.second->access, share)))
            return 0;
    return 1;
}

// A handle pointer is valid only while files_ owns it; after Close, or for any other pointer, this
// gives null.
FsFile *MemFs::Find(FsFile *file)
{
    auto found = files_.find(file);
    return found == files_.end() ? nullptr : found->second.get();
}

// Uses now_ as the Counted call just before it left it, so the folder gets the same time as the
// change inside it.
void MemFs::Touch(Node *folder) { folder->time = now_; }

// Removes one name. The bytes leave used_ only with the last link, and the node lives on for any
// FsFile still holding it. Folders are not counted in used_.
void MemFs::Unlink(const Place &place)
{
    place.parent->entries.erase(place.key);
    if (--place.node->links == 0 && !place.node->folder)
        used_ -= place.node->data.size();
}

// ---- the program's calls --------------------------------------------------------------------

int MemFs::Open(const char *path, int access, int creation, int share, FsFile **file)
{
    if (int e = Begin("open", path))
        return e;
    Place p;
    if (int e = Locate(path, &p))
        return e;
    // Opening a folder as a file is refused even when it only reads.
    if (p.node && p.node->folder)
        return MEMFS_ACCESS_DENIED;
    // Locate already refuses a trailing backslash after an existing file, so this catches a new
    // name written as "name\".
    if (p.folderOnly)
        return MEMFS_INVALID_NAME;
    bool exists = p.node != nullptr;
    if (creation == FS_CREATE_NEW && exists)
        return MEMFS_FILE_EXISTS;
    if (creation == FS_OPEN_EXISTING && !exists)
        return MEMFS_NOT_FOUND;
    // Only FS_CREATE_ALWAYS on an existing file empties it; any other creation value opens the
    // file as it is.
    bool truncate = exists && creation == FS_CREATE_ALWAYS;
    if (exists) {
        // A read-only file can still be opened for reading.
        if ((p.node->attributes & MEMFS_READONLY) && ((access & MEMFS_WRITE) || truncate))
            return MEMFS_ACCESS_DENIED;
        // Windows refuses to recreate a hidden file without the hidden attribute asked for.
        if (truncate && (p.node->attributes & MEMFS_HIDDEN))
            return MEMFS_ACCESS_DENIED;
        // Only an existing node can have other handles, so a new file skips this check.
        if (!ShareAllows(p.node.get(), access, share))
            return MEMFS_SHARING_VIOLATION;
    }
    // Opening an existing file as it is changes nothing and is not counted, so a crash can't start
    // there.
    if (!exists || truncate) {
        if (int e = Counted(path))
            return e;
    }
    if (!exists) {
        p.node = std::make_shared<Node>();
        p.node->time = now_;
        p.node->id = nextId_++;
        p.node->links = 1;
        // Stored under the folded key, with the name as written, so a later Look or List shows
        // this spelling.
        p.parent->entries[p.key] = {p.name, p.node};
        Touch(p.parent.get());
    } else if (truncate) {
        // durable is cleared too: a truncation is metadata, so a power cut afterwards leaves the
        // file empty instead of restoring old blocks.
        used_ -= p.node->data.size();
        p.node->data.clear();
        p.node->durable.clear();
        p.node->dirty.clear();
        p.node->time = now_;
    }
    // files_ owns the handle, keyed by its own address; the caller gets that address and must give
    // it back to Close.
    auto opened = std::make_unique<FsFile>();
    opened->node = p.node;
    opened->path = path;
    opened->access = access;
    opened->share = share;
    *file = opened.get();
    files_[*file] = std::move(opened);
    return MEMFS_OK;
}

int MemFs::Read(FsFile *file, uint64_t offset, void *data, size_t length, size_t *got)
{
    *got = 0;
    FsFile *f;
    if (int e = BeginOnFile(file, "read", MEMFS_READ, &f))
        return e;
    // Not counted. Reading at or past the end succeeds with *got 0. For a 10-byte file, offset 8
    // and length 5 give *got 2.
    const std::string &bytes = f->node->data;
    if (offset < bytes.size()) {
        *got = std::min(length, (size_t)(bytes.size() - offset));
        memcpy(data, bytes.data() + offset, *got);
    }
    return MEMFS_OK;
}

int MemFs::Write(FsFile *file, uint64_t offset, const void *data, size_t length)
{
    FsFile *f;
    if (int e = BeginOnFile(file, "write", MEMFS_WRITE, &f))
        return e;
    // An empty write neither counts nor changes the time.
    if (length == 0)
        return MEMFS_OK;
    Node *node = f->node.get();
    uint64_t end = offset + length;
    // Bytes beyond the current end: for a 100-byte file, offset 90 and length 20 give end 110 and
    // growth 10.
    uint64_t growth = end > node->data.size() ? end - node->data.size() : 0;
    // Checked before Counted, so a write refused for space neither counts nor can start a crash.
    if (growth > free_ - used_)
        return MEMFS_DISK_FULL;
    if (int e = Counted(f->path))
        return e;
    if (growth) {
        // Any gap is zero-filled in data and durable alike, so a grown part of a block that a
        // power cut loses reads as zeros.
        node->data.resize(end, '\0');
        node->durable.resize(end, '\0');
        used_ += growth;
    }
    memcpy(&node->data[offset], data, length);
    // Each block the write touches becomes dirty: block 64, offset 60, length 10 gives end 70 and
    // blocks 0 and 1.
    for (uint64_t b = offset / block_; b <= (end - 1) / block_; b++)
        node->dirty.insert(b);
    // FlushAll and Restart find the files to make durable or to damage through this set.
    unflushed_.insert(f->node);
    if (!f->timeSet)
        node->time = now_;
    return MEMFS_OK;
}

int MemFs::SetSize(FsFile *file, uint64_t size)
{
    FsFile *h;
    if (int e = BeginOnFile(file, "set size", MEMFS_WRITE, &h))
        return e;
    Node *node = h->node.get();
    // Only growth needs free space; shrinking always fits.
    if (size > node->data.size() && size - node->data.size() > free_ - used_)
        return MEMFS_DISK_FULL;
    if (int e = Counted(h->path))
        return e;
    used_ = used_ - node->data.size() + size;
    node->data.resize(size, '\0');
    node->durable.resize(size, '\0');
    // Drops dirty marks from the first block wholly past the new end. Size 100 with 64-byte blocks
    // gives 2, so block 1, which still holds bytes 64..99, stays dirty.
    node->dirty.erase(node->dirty.lower_bound((size + block_ - 1) / block_), node->dirty.end());
    if (!h->timeSet)
        node->time = now_;
    return MEMFS_OK;
}

int MemFs::SetTime(FsFile *file, uint64_t time)
{
    FsFile *h;
    if (int e = BeginOnFile(file, "set time", MEMFS_WRITE, &h))
        return e;
    // The time stays fixed for later writes and size changes through this handle only; other
    // handles still update it.
    if (int e = Counted(h->path))
        return e;
    h->node->time = time;
    h->timeSet = true;
    return MEMFS_OK;
}

int MemFs::Links(FsFile *file, unsigned *count)
{
    FsFile *h;
    // Needs no access and is not counted.
    if (int e = BeginOnFile(file, "links", 0, &h))
        return e;
    *count = (unsigned)h->node->links;
    return MEMFS_OK;
}

int MemFs::Flush(FsFile *file)
{
    FsFile *h;
    // Needs write access: flushing through a read-only handle gets MEMFS_ACCESS_DENIED.
    if (int e = BeginOnFile(file, "flush", MEMFS_WRITE, &h))
        return e;
    if (int e = Counted(h->path))
        return e;
    // All of the file's data becomes what a power cut keeps.
    h->node->durable = h->node->data;
    h->node->dirty.clear();
    unflushed_.erase(h->node);
    return MEMFS_OK;
}

// The path is only reported to the hook and Changed(); every unflushed file is made durable,
// wherever it is.
int MemFs::FlushAll(const char *path)
{
    if (int e = Begin("flushAll", path))
        return e;
    if (int e = Counted(path))
        return e;
    for (const std::shared_ptr<Node> &node : unflushed_) {
        node->durable = node->data;
        node->dirty.clear();
    }
    unflushed_.clear();
    return MEMFS_OK;
}

int MemFs::Close(FsFile *file)
{
    // Close runs no hook and is not counted. A second Close of the same handle gets
    // MEMFS_BAD_HANDLE.
    if (dead_)
        return MEMFS_CRASHED;
    return files_.erase(file) ? MEMFS_OK : MEMFS_BAD_HANDLE;
}

int MemFs::Look(const char *path, MemFsInfo *info)
{
    if (int e = Begin("look", path))
        return e;
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (!p.node)
        return MEMFS_NOT_FOUND;
    // The entry is found again for the name as stored, which may differ in case from the path
    // asked for.
    auto it = p.parent->entries.find(p.key);
    info->name = it->second.first;
    info->attributes = p.node->attributes;
    info->size = p.node->folder ? 0 : p.node->data.size();
    info->time = p.node->time;
    info->id = p.node->id;
    info->links = p.node->links;
    return MEMFS_OK;
}

int MemFs::SetPathTime(const char *path, uint64_t time)
{
    if (int e = Begin("set path time", path))
        return e;
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (!p.node)
        return MEMFS_NOT_FOUND;  // a time is written by an attributes-only open: no share mode or read-only stops it
    if (int e = Counted(path))
        return e;
    p.node->time = time;
    return MEMFS_OK;
}

// Only the read-only and hidden bits are kept, and a folder keeps its folder bit: 0x13 on a file
// becomes 0x03.
int MemFs::SetAttributes(const char *path, uint32_t attributes)
{
    if (int e = Begin("set attributes", path))
        return e;
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (!p.node)
        return MEMFS_NOT_FOUND;
    if (int e = Counted(path))
        return e;
    uint32_t kept = attributes & (MEMFS_READONLY | MEMFS_HIDDEN);
    p.node->attributes = p.node->folder ? kept | MEMFS_FOLDER : kept;
    return MEMFS_OK;
}

int MemFs::Rename(const char *from, const char *to, bool replace)
{
    if (int e = Begin("rename", from, to))
        return e;
    Place f, t;
    if (int e = Locate(from, &f))
        return e;
    if (!f.node)
        return MEMFS_NOT_FOUND;
    if (int e = Locate(to, &t))
        return e;
    // A target written with a trailing backslash may only receive a folder.
    if (t.folderOnly && !f.node->folder)
        return MEMFS_INVALID_NAME;
    bool sameEntry = f.parent == t.parent && f.key == t.key;  // only the case of the name changes
    if (!sameEntry) {
        // A folder can't move into itself. The test compares folded paths plus a backslash, so
        // moving C:\A to C:\A\B is refused but C:\A to C:\AB is not.
        if (f.node->folder) {
            std::string inside = Fold(from) + "\\";
            if (Fold(to).compare(0, inside.size(), inside) == 0)
                return MEMFS_ACCESS_DENIED;
        }
        // Replacing is allowed only from a file onto a file that is not read-only and whose
        // handles all share delete.
        if (t.node) {
            if (!replace)
                return MEMFS_ALREADY_EXISTS;
            if (t.node->folder || f.node->folder || (t.node->attributes & MEMFS_READONLY))
                return MEMFS_ACCESS_DENIED;
            if (!ShareAllows(t.node.get(), MEMFS_DELETE, FS_SHARE_READ | FS_SHARE_WRITE | FS_SHARE_DELETE))
                return MEMFS_SHARING_VIOLATION;
        }
    }
    // The moved file itself needs delete sharing from each handle on it; folders skip this test.
    if (!f.node->folder &&
        !ShareAllows(f.node.get(), MEMFS_DELETE, FS_SHARE_READ | FS_SHARE_WRITE | FS_SHARE_DELETE))
        return MEMFS_SHARING_VIOLATION;
    // Counted with both paths, so Changed() lists source and target.
    if (int e = Counted(from, to))
        return e;
    // The source entry goes first, so that a rename that only changes case writes the new spelling
    // back under the same key.
    f.parent->entries.erase(f.key);
    if (t.node && !sameEntry)
        Unlink(t);
    // The node itself moves, so a folder keeps its whole subtree and open handles follow the file.
    t.parent->entries[t.key] = {t.name, f.node};
    Touch(f.parent.get());
    Touch(t.parent.get());
    return MEMFS_OK;
}

// Folders and read-only files are refused. Every open handle must share delete, and the node lives
// on for those handles after its name is gone.
int MemFs::Delete(const char *path)
{
    if (int e = Begin("delete", path))
        return e;
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (!p.node)
        return MEMFS_NOT_FOUND;
    if (p.node->folder || (p.node->attributes & MEMFS_READONLY))
        return MEMFS_ACCESS_DENIED;
    if (!ShareAllows(p.node.get(), MEMFS_DELETE, FS_SHARE_READ | FS_SHARE_WRITE | FS_SHARE_DELETE))
        return MEMFS_SHARING_VIOLATION;
    if (int e = Counted(path))
        return e;
    Unlink(p);
    Touch(p.parent.get());
    return MEMFS_OK;
}

int MemFs::DeleteAtRestart(const char *path)
{
    // The path is not looked up now: it is only counted and recorded, and only a later power-cut
    // Restart acts on it.
    if (int e = Begin("delete at restart", path))
        return e;
    if (int e = Counted(path))
        return e;
    deleteAtRestart_.push_back(path);
    return MEMFS_OK;
}

// The parent folder must exist (Locate gives MEMFS_PATH_NOT_FOUND otherwise); any existing file or
// folder of that name gives MEMFS_ALREADY_EXISTS.
int MemFs::MakeFolder(const char *path)
{
    if (int e = Begin("make folder", path))
        return e;
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (p.node)
        return MEMFS_ALREADY_EXISTS;
    if (int e = Counted(path))
        return e;
    auto node = std::make_shared<Node>();
    node->folder = true;
    node->attributes = MEMFS_FOLDER;
    node->time = now_;
    node->id = nextId_++;
    node->links = 1;
    p.parent->entries[p.key] = {p.name, node};
    Touch(p.parent.get());
    return MEMFS_OK;
}

// Checks run in order: the name is missing, then it is not a folder, then it has contents, then it
// is read-only.
int MemFs::RemoveFolder(const char *path)
{
    if (int e = Begin("remove folder", path))
        return e;
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (!p.node)
        return MEMFS_NOT_FOUND;
    if (!p.node->folder)
        return MEMFS_NOT_A_FOLDER;
    if (!p.node->entries.empty())
        return MEMFS_NOT_EMPTY;
    if (p.node->attributes & MEMFS_READONLY)
        return MEMFS_ACCESS_DENIED;
    if (int e = Counted(path))
        return e;
    Unlink(p);
    Touch(p.parent.get());
    return MEMFS_OK;
}

int MemFs::List(const char *folder, std::vector<MemFsInfo> *entries)
{
    // Cleared first, so any failure returns an empty list. Not counted. Entries come in the order
    // of their folded keys.
    entries->clear();
    if (int e = Begin("list", folder))
        return e;
    Place p;
    if (int e = Locate(folder, &p))
        return e;
    if (!p.node)
        return MEMFS_PATH_NOT_FOUND;
    if (!p.node->folder)
        return MEMFS_NOT_A_FOLDER;
    for (const auto &e : p.node->entries) {
        const Node *n = e.second.second.get();
        MemFsInfo info;
        info.name = e.second.first;
        info.attributes = n->attributes;
        info.size = n->folder ? 0 : n->data.size();
        info.time = n->time;
        info.id = n->id;
        info.links = n->links;
        entries->push_back(info);
    }
    return MEMFS_OK;
}

// ---- crashing -------------------------------------------------------------------------------

void MemFs::Lose(Node *node, MemFsCrash model, size_t block)
{
    // index numbers the dirty blocks in ascending order, so "first" and "last" mean the lowest and
    // highest block.
    size_t index = 0, count = node->dirty.size();
    for (uint64_t b : node->dirty) {
        // For dirty blocks {0, 3, 5}: LOSE_ALL loses all three, KEEP_FIRST loses 3 and 5, and
        // LOSE_LAST loses only 5.
        bool lost = model == MEMFS_POWER_LOSE_ALL || (model == MEMFS_POWER_KEEP_FIRST && index > 0) ||
                    (model == MEMFS_POWER_LOSE_LAST && index + 1 == count);
        index++;
        if (!lost)
            continue;
        // The lost block is copied back from durable. to is clamped to the file size for a partial
        // last block, and a block wholly past the end is skipped.
        size_t from = (size_t)(b * block), to = std::min(from + block, node->data.size());
        if (from < to)
            node->data.replace(from, to - from, node->durable, from, to - from);
    }
}

// All handles go first. Then each unflushed file loses blocks under a power model, and whatever
// remains becomes durable. A kill leaves held handles and pending restart deletes in place for a
// later power-cut Restart.
void MemFs::Restart(MemFsCrash model)
{
    files_.clear();
    for (const auto &node : unflushed_) {
        if (model != MEMFS_KILLED)
            Lose(node.get(), model, block_);
        node->durable = node->data;
        node->dirty.clear();
    }
    unflushed_.clear();
    if (model != MEMFS_KILLED) {
        // Nothing runs after a power cut: the other programs' handles are gone too.
        std::vector<Node *> stack{root_.get()};
        while (!stack.empty()) {
            Node *n = stack.back();
            stack.pop_back();
            n->heldShare = -1;
            for (auto &e : n->entries)
                stack.push_back(e.second.second.get());
        }
        // The system starts again: what was to be deleted then is deleted, if it still can be.
        for (const std::string &path : deleteAtRestart_) {
            Place p;
            // Only names that still lead to a file are deleted; missing names and folders are
            // skipped.
            if (Locate(path.c_str(), &p) == MEMFS_OK && p.node && !p.node->folder) {
                Unlink(p);
                Touch(p.parent.get());
            }
        }
        deleteAtRestart_.clear();
    }
    // The crash is disarmed, but operations_ and Changed() go on from where they stood.
    dead_ = false;
    crashAfter_ = -1;
}

// ---- another program ------------------------------------------------------------------------

int MemFs::Put(const char *path, const std::string &data, uint64_t time, uint32_t attributes)
{
    // Like the calls below, this skips Begin and Counted, so it never logs, counts or crashes.
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (p.node && p.node->folder)
        return MEMFS_ACCESS_DENIED;
    if (!p.node) {
        p.node = std::make_shared<Node>();
        p.node->id = nextId_++;
        p.node->links = 1;
        p.parent->entries[p.key] = {p.name, p.node};
        Touch(p.parent.get());
    }
    // An existing node keeps its id and links, so every hard link sees the new contents.
    used_ = used_ - p.node->data.size() + data.size();
    // The data is durable at once: no power cut can lose what another program put.
    p.node->data = p.node->durable = data;
    p.node->dirty.clear();
    p.node->attributes = attributes & (MEMFS_READONLY | MEMFS_HIDDEN);
    p.node->time = time;
    return MEMFS_OK;
}

int MemFs::PutFolder(const char *path, uint64_t time, uint32_t attributes)
{
    // A drive-only path such as "C:" is accepted here, which is how a drive folder is made at the
    // root.
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (p.node && !p.node->folder)
        return MEMFS_ALREADY_EXISTS;
    if (!p.node) {
        p.node = std::make_shared<Node>();
        p.node->folder = true;
        p.node->id = nextId_++;
        p.node->links = 1;
        p.parent->entries[p.key] = {p.name, p.node};
        Touch(p.parent.get());
    }
    // An existing folder keeps its contents; only its attributes and time are replaced.
    p.node->attributes = attributes | MEMFS_FOLDER;
    p.node->time = time;
    return MEMFS_OK;
}

int MemFs::Link(const char *existing, const char *added)
{
    Place e, a;
    if (int r = Locate(existing, &e))
        return r;
    if (!e.node)
        return MEMFS_NOT_FOUND;
    if (e.node->folder)
        return MEMFS_ACCESS_DENIED;
    if (int r = Locate(added, &a))
        return r;
    if (a.node)
        return MEMFS_ALREADY_EXISTS;
    // Both names share one node; used_ is unchanged because its bytes are counted once.
    e.node->links++;
    a.parent->entries[a.key] = {a.name, e.node};
    Touch(a.parent.get());
    return MEMFS_OK;
}

int MemFs::SetFolderTime(const char *path, uint64_t time)
{
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (!p.node)
        return MEMFS_NOT_FOUND;
    // Any node, file or folder, takes the time.
    p.node->time = time;
    return MEMFS_OK;
}

int MemFs::ChangeAttributes(const char *path, uint32_t attributes)
{
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (!p.node)
        return MEMFS_NOT_FOUND;
    // Unlike SetAttributes, any bits are kept except the folder bit, which follows the node's
    // kind.
    p.node->attributes = (attributes & ~MEMFS_FOLDER) | (p.node->folder ? MEMFS_FOLDER : 0);
    return MEMFS_OK;
}

int MemFs::Hold(const char *path, int share)
{
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (!p.node)
        return MEMFS_NOT_FOUND;
    // Each node has one held handle: a second Hold replaces its share mode.
    p.node->heldShare = share;
    return MEMFS_OK;
}

int MemFs::Release(const char *path)
{
    Place p;
    if (int e = Locate(path, &p))
        return e;
    if (!p.node)
        return MEMFS_NOT_FOUND;
    p.node->heldShare = -1;
    return MEMFS_OK;
}

// ---- looking at everything ------------------------------------------------------------------

void MemFs::Walk(const Node *node, const std::string &path, std::map<std::string, MemFsItem> *out)
{
    for (const auto &e : node->entries) {
        // Keys join folded names with backslashes from the drive down, giving for example
        // "C:\GAME\A.BIN".
        std::string full = path.empty() ? e.first : path + "\\" + e.first;
        const Node *n = e.second.second.get();
        MemFsItem item;
        item.name = e.second.first;
        item.folder = n->folder;
        // The current data, not durable, so a snapshot shows what the program would read now.
        item.data = n->data;
        item.attributes = n->attributes;
        item.time = n->time;
        item.id = n->id;
        item.links = n->links;
        (*out)[full] = item;
        if (n->folder)
            Walk(n, full, out);
    }
}

// The whole tree, drives included, as a fresh copy that later operations don't change.
std::map<std::string, MemFsItem> MemFs::Snapshot() const
{
    std::map<std::string, MemFsItem> out;
    Walk(root_.get(), std::string(), &out);
    return out;
}
