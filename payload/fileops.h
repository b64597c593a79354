// fileops.h -- the file operations of the update core, as a table of functions: the system's in
// the Windows program, an in-memory file system in the tests.
//
// Paths are narrow strings in the system's ANSI code page, absolute ("C:\Game\data\a.dat"),
// backslashes between parts, no trailing backslash, at most 259 bytes; names compare without
// regard to the case of ASCII letters, as the system's do. Every function returns an FsResult.
// The Windows table may be called from several threads at once; one open file is used by one
// thread at a time. Nothing here shows a window or waits for a user.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Why an operation failed, as far as the update tells its user or acts on it.
enum FsResult {
    FS_OK = 0,
    FS_NOT_FOUND,   // the path, or a folder on the way, does not exist
    FS_EXISTS,      // something is already there (a new file, a folder, a rename without replace)
    FS_IN_USE,      // another program holds it open without sharing what the operation needs
    FS_DENIED,      // read-only, or no access right
    FS_DISK_FULL,   // no room left on the disk
    FS_NOT_EMPTY,   // a folder that still holds entries was to be removed
    FS_FAILED,      // anything else
};

// Attribute bits, as FileInfo carries them and FileOps::setAttributes takes them.
enum {
    FS_ATTR_READONLY = 0x01,
    FS_ATTR_HIDDEN = 0x02,
    FS_ATTR_FOLDER = 0x10,  // looked up only; never set
};

// How a file is opened: what this caller does with it ...
enum FsAccess { FS_READ = 1, FS_WRITE = 2, FS_READ_WRITE = 3 };

// ... what must be there ...
enum FsCreation {
    FS_OPEN_EXISTING,  // an existing file; FS_NOT_FOUND when none
    FS_CREATE_NEW,     // a new empty file; FS_EXISTS when a file or folder is there
    FS_CREATE_ALWAYS,  // a new empty file, or the existing one cut to 0 bytes
    FS_OPEN_ALWAYS,    // the existing file as it is, or a new empty one
};

// ... and what others may do with it meanwhile (bits). An open by anyone that asks for an access
// another open does not share, or does not share an access that another open holds, fails with
// FS_IN_USE; so does a rename or delete of a file open without FS_SHARE_DELETE.
enum { FS_SHARE_NONE = 0, FS_SHARE_READ = 1, FS_SHARE_WRITE = 2, FS_SHARE_DELETE = 4 };

// What a look-up tells of a file or folder.
struct FileInfo {
    unsigned attributes;  // FS_ATTR_* bits
    uint64_t size;        // bytes; 0 for a folder
    uint64_t time;        // last-write time, a FILETIME (100 ns since 1601, UTC)
};

// An open file; what it is belongs to the implementation.
typedef struct FsFile FsFile;

// Called by FileOps::list for each entry of a folder; return 0 to go on, non-zero to stop.
typedef int (*FileListEntry)(void *context, const char *name, unsigned attributes);

struct FileOps {
    void *context;  // the implementation's own state: the first argument of every call

    // Opens or creates the file at path (never a folder: FS_DENIED). A created file has no
    // attributes and the current time; a file opened for writing whose content changes gets
    // the current time at that change, unless setTime put another time on the open file (then
    // that time stays). Sets *file on FS_OK, else leaves it alone.
    int (*open)(void *context, const char *path, int access, int creation, int share, FsFile **file);

    // Reads up to length bytes from offset into data; *got is the count read, less than length
    // only at the end of the file (0 at or past it). Needs FS_READ.
    int (*read)(void *context, FsFile *file, uint64_t offset, void *data, size_t length, size_t *got);

    // Writes length bytes at offset, growing the file (with zeros between its end and offset)
    // as needed: all of them, or a failure (FS_DISK_FULL when the room ran out). Needs
    // FS_WRITE. The bytes may be lost by a power cut until flush.
    int (*write)(void *context, FsFile *file, uint64_t offset, const void *data, size_t length);

    // Cuts or grows (with zeros) the file to size bytes. Needs FS_WRITE.
    int (*setSize)(void *context, FsFile *file, uint64_t size);

    // Puts time as the open file's last-write time; it stays on the file through later writes
    // on this open and its close. Needs FS_WRITE.
    int (*setTime)(void *context, FsFile *file, uint64_t time);

    // Makes the bytes written so far survive a power cut: returns once they are on the disk.
    int (*flush)(void *context, FsFile *file);

    // Makes every byte written so far to any file on the disk that holds path survive a power
    // cut, as flush does for one open file. FS_FAILED where the system offers no such flush
    // (nothing is promised then).
    int (*flushAll)(void *context, const char *path);

    // Closes the file; file is gone afterwards, whatever the result (a failure means that
    // written bytes may not have reached the file).
    int (*close)(void *context, FsFile *file);

    // Looks up the file or folder at path. FS_NOT_FOUND when nothing is there.
    int (*lookUp)(void *context, const char *path, FileInfo *info);

    // Puts time as the last-write time of the file or folder at path (a folder's time changes
    // by itself whenever an entry is made, removed or renamed in it).
    int (*setPathTime)(void *context, const char *path, uint64_t time);

    // Sets the FS_ATTR_READONLY and FS_ATTR_HIDDEN bits of the file or folder at path to
    // those of attributes (other bits ignored).
    int (*setAttributes)(void *context, const char *path, unsigned attributes);

    // Renames (moves) the file or folder from to the path to, within one disk; the last-write
    // times of both stay. Without replace, FS_EXISTS when something is at to; with replace,
    // a file at to is replaced (FS_DENIED when it is read-only or a folder). FS_IN_USE when
    // either file is open without FS_SHARE_DELETE. A file that is read-only may be renamed.
    int (*rename)(void *context, const char *from, const char *to, int replace);

    // Deletes the file at path: FS_DENIED when it is read-only or a folder, FS_IN_USE when
    // it is open without FS_SHARE_DELETE.
    int (*remove)(void *context, const char *path);

    // Asks the system to delete the file at path when it next starts, for a file that another
    // program still holds. The in-memory file system may do nothing and return FS_OK.
    int (*removeAtRestart)(void *context, const char *path);

    // Makes the folder path (its parent must exist: else FS_NOT_FOUND); FS_EXISTS when a
    // file or folder is there already.
    int (*makeFolder)(void *context, const char *path);

    // Removes the empty folder path: FS_NOT_EMPTY while it holds entries.
    int (*removeFolder)(void *context, const char *path);

    // Calls onEntry with the name (no path) and attributes of each entry of the folder, "." and
    // ".." left out, in no fixed order. onEntry may delete or rename the entry that it is given;
    // entries made during the listing may or may not be given. FS_NOT_FOUND when the folder
    // does not exist.
    int (*list)(void *context, const char *folder, FileListEntry onEntry, void *entryContext);
};

// The system's file operations (Windows only).
const FileOps *SystemFileOps(void);
