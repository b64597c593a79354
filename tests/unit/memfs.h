// memfs.h -- an in-memory file system with the Windows rules that the update core meets, able to
// crash after any operation: as a killed process or as a power cut.
//
// Paths are narrow, absolute ("C:\Game\data\a.bin"), split at backslashes that are characters of
// their own (a Shift-JIS trail byte 0x5C is not one) and compared without case the way Windows
// does: ASCII letters and the full-width Latin letters of code page 932. Errors are the Windows
// error numbers, so that the Windows side and this one report the same causes.
//
// Every operation of the program under test that changes something (a create or truncate, a
// write, a new size, a time, attributes, a flush, a rename, a delete now or at restart, a folder
// made or removed) is counted. CrashAfter(k) lets the first k happen; from the next one on the process is dead:
// every call fails with MEMFS_CRASHED and changes nothing. Restart() then ends the process (its
// handles are dropped) and applies the crash model: a killed process keeps every completed
// operation; a power cut keeps every metadata operation (create, rename, delete, size, times,
// attributes) and loses, per file, data written since its last flush, in blocks, by a variant;
// the deletes asked for the next start of the system are done then.
//
// What "another program" does (Put, Hold, ...) is neither counted, nor crashed, nor logged.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "payload/fileops.h"

enum MemFsError {
    MEMFS_OK = 0,
    MEMFS_NOT_FOUND = 2,            // ERROR_FILE_NOT_FOUND
    MEMFS_PATH_NOT_FOUND = 3,       // ERROR_PATH_NOT_FOUND: a folder on the way is missing
    MEMFS_ACCESS_DENIED = 5,        // read-only, a folder where a file is meant, ...
    MEMFS_BAD_HANDLE = 6,
    MEMFS_SHARING_VIOLATION = 32,
    MEMFS_FILE_EXISTS = 80,         // CREATE_NEW over a name
    MEMFS_INVALID_NAME = 123,
    MEMFS_DISK_FULL = 112,
    MEMFS_NOT_EMPTY = 145,          // a folder with something inside
    MEMFS_ALREADY_EXISTS = 183,     // a folder made, or a rename without replace, over a name
    MEMFS_NOT_A_FOLDER = 267,       // ERROR_DIRECTORY
    MEMFS_CRASHED = 1117,           // ERROR_IO_DEVICE: the process is dead
};

// Windows' values.
enum MemFsAttribute { MEMFS_READONLY = 0x01, MEMFS_HIDDEN = 0x02, MEMFS_FOLDER = 0x10 };
// Access and share bits: those of payload/fileops.h, and the delete access that a rename or a
// delete needs of every open.
enum MemFsAccess { MEMFS_READ = FS_READ, MEMFS_WRITE = FS_WRITE, MEMFS_DELETE = 4 };

// What a crash leaves.
enum MemFsCrash {
    MEMFS_KILLED,            // the process killed: everything done stays
    MEMFS_POWER_LOSE_ALL,    // power cut: every block written since the file's last flush is lost
    MEMFS_POWER_KEEP_FIRST,  // power cut: of those, each file keeps its first block only
    MEMFS_POWER_LOSE_LAST,   // power cut: of those, each file loses its last block only
};

// One operation of the program, as the hook sees it before it is done.
struct MemFsOp {
    const char *what;   // "open", "write", "rename", ...
    std::string path;   // the path named, or the handle's path
    std::string second; // a rename's target
};

// A name's state as a test compares it.
struct MemFsItem {
    std::string name;   // as stored (its case)
    bool folder = false;
    std::string data;
    uint32_t attributes = 0;
    uint64_t time = 0;  // last write
    uint64_t id = 0;
    int links = 0;
};

// What a lookup or a listing gives.
struct MemFsInfo {
    std::string name;
    uint32_t attributes = 0;
    uint64_t size = 0, time = 0, id = 0;
    int links = 0;
};

class MemFs {
  public:
    explicit MemFs(size_t block = 64);
    ~MemFs();
    MemFs(const MemFs &) = delete;
    MemFs &operator=(const MemFs &) = delete;

    // ---- the program's calls, as payload/fileops.h describes them, with Windows' errors; each
    // counts when it changes something (see the top of this file).
    int Open(const char *path, int access, int creation, int share, FsFile **file);
    int Read(FsFile *file, uint64_t offset, void *data, size_t length, size_t *got);
    int Write(FsFile *file, uint64_t offset, const void *data, size_t length);
    int SetSize(FsFile *file, uint64_t size);
    int SetTime(FsFile *file, uint64_t time);  // later writes through file keep it
    int Flush(FsFile *file);
    int FlushAll(const char *path);  // every file's written data, as Flush does for one
    int Links(FsFile *file, unsigned *count);  // the names of the open file's node
    int Close(FsFile *file);
    int Look(const char *path, MemFsInfo *info);
    int SetPathTime(const char *path, uint64_t time);
    int SetAttributes(const char *path, uint32_t attributes);
    int Rename(const char *from, const char *to, bool replace);
    int Delete(const char *path);
    int DeleteAtRestart(const char *path);  // done by the next Restart after a power cut
    int MakeFolder(const char *path);
    int RemoveFolder(const char *path);
    int List(const char *folder, std::vector<MemFsInfo> *entries);

    // The same calls as the update core makes them, with its results.
    const FileOps *Ops() const { return &ops_; }
    static int Result(int error);  // a Windows error as a FsResult

    // ---- crashing
    void CrashAfter(long k) { crashAfter_ = k; }  // -1: never
    bool Dead() const { return dead_; }
    long Operations() const { return operations_; }
    void Restart(MemFsCrash model);  // ends the process; the file system as it is found after

    // The hook runs before each of the program's calls (not on a dead process).
    std::function<void(const MemFsOp &)> hook;

    // Every path that the program changed (both of a rename), in order.
    const std::vector<std::string> &Changed() const { return changed_; }
    void ForgetChanged() { changed_.clear(); }

    // ---- another program: none of these counts, crashes or is logged. Each returns MEMFS_OK
    // or an error as the program's call would.
    int Put(const char *path, const std::string &data, uint64_t time, uint32_t attributes = 0);
    int PutFolder(const char *path, uint64_t time, uint32_t attributes = 0);
    int Link(const char *existing, const char *added);  // a second hard link
    int SetFolderTime(const char *path, uint64_t time);
    int ChangeAttributes(const char *path, uint32_t attributes);
    int Hold(const char *path, int share = FS_SHARE_READ);  // opened for reading, shared so
    int Release(const char *path);
    void SetFreeSpace(uint64_t bytes) { free_ = bytes; }
    uint64_t Now() const { return now_; }

    // Everything, keyed by the folded full path ("C:\GAME\DATA\A.BIN").
    std::map<std::string, MemFsItem> Snapshot() const;

    // The folded form of a path, by which names are compared.
    static std::string Fold(const std::string &path);

    struct Node;  // a file or folder; an open file (FsFile) holds one

  private:
    struct Place;
    int Locate(const char *path, Place *place) const;
    int Begin(const char *what, const std::string &path, const std::string &second = std::string());
    // Begin for an operation on an open file: *found is its handle, which must hold access
    // (MEMFS_READ/MEMFS_WRITE bits; 0 for none). Returns MEMFS_OK or the failure.
    int BeginOnFile(FsFile *file, const char *what, int access, FsFile **found);
    int Counted(const std::string &path, const std::string &second = std::string());
    int ShareAllows(const Node *node, int access, int share) const;
    FsFile *Find(FsFile *file);
    void Touch(Node *folder);
    void Unlink(const Place &place);
    static void Walk(const Node *node, const std::string &path, std::map<std::string, MemFsItem> *out);
    static void Lose(Node *node, MemFsCrash model, size_t block);

    size_t block_;
    std::shared_ptr<Node> root_;
    std::map<FsFile *, std::unique_ptr<FsFile>> files_;  // the program's open files
    std::vector<std::string> deleteAtRestart_;
    FileOps ops_;
    uint64_t nextId_ = 1;
    uint64_t now_;
    uint64_t used_ = 0, free_ = UINT64_MAX;
    long operations_ = 0, crashAfter_ = -1;
    bool dead_ = false;
    std::vector<std::string> changed_;
    std::set<std::shared_ptr<Node>> unflushed_;  // written since their last flush
};
