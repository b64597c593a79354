// fileops_win.cpp -- the update core's file operations on the system's ANSI file functions.
#include "payload/fileops.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

// Turns the thread's last system error into an FsResult, so it must run right after the failing
// call, before any other call can change that error. Lock violations count as FS_IN_USE, like
// sharing violations.
static int Why(void)
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return FS_NOT_FOUND;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return FS_EXISTS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return FS_IN_USE;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return FS_DENIED;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return FS_DISK_FULL;
    case ERROR_DIR_NOT_EMPTY:
        return FS_NOT_EMPTY;
    default:
        return FS_FAILED;
    }
}

static int Done(BOOL ok) { return ok ? FS_OK : Why(); }

// An FsFile pointer is the system HANDLE itself: nothing is allocated, so closing the handle is
// all a close needs.
static HANDLE H(FsFile *file) { return (HANDLE)file; }

// Splits a 64-bit offset for a positioned read or write; 0x100000010 gives Offset 0x10 and
// OffsetHigh 1. Reads and writes therefore never depend on the handle's file pointer.
static OVERLAPPED At(uint64_t offset)
{
    OVERLAPPED at = {};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    return at;
}

static FILETIME Time(uint64_t time) { return FILETIME{(DWORD)time, (DWORD)(time >> 32)}; }

static int Open(void *, const char *path, int access, int creation, int share, FsFile **file)
{
    // Indexed by FsCreation, whose four values 0 to 3 are in this same order.
    static const DWORD kCreation[] = {OPEN_EXISTING, CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS};
    DWORD rights = (access & FS_READ ? GENERIC_READ : 0) | (access & FS_WRITE ? GENERIC_WRITE : 0);
    DWORD sharing = (share & FS_SHARE_READ ? (DWORD)FILE_SHARE_READ : 0) |
                    (share & FS_SHARE_WRITE ? (DWORD)FILE_SHARE_WRITE : 0) |
                    (share & FS_SHARE_DELETE ? (DWORD)FILE_SHARE_DELETE : 0);
    // A file only read is read front to back (the comparison, the journal).
    DWORD flags = access == FS_READ ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL;
    HANDLE h = CreateFileA(path, rights, sharing, NULL, kCreation[creation], flags, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return Why();
    *file = (FsFile *)h;
    return FS_OK;
}

static int Read(void *, FsFile *file, uint64_t offset, void *data, size_t length, size_t *got)
{
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    *got = 0;
    // With an explicit offset at or past the end, ReadFile fails with ERROR_HANDLE_EOF; that is
    // reported as FS_OK with *got left at 0.
    if (!ReadFile(H(file), data, (DWORD)length, &n, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? FS_OK : Why();
    *got = n;
    return FS_OK;
}

static int Write(void *, FsFile *file, uint64_t offset, const void *data, size_t length)
{
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    if (!WriteFile(H(file), data, (DWORD)length, &n, &at))
        return Why();
    // A write that succeeds but takes fewer bytes than asked is reported as out of room.
    return n == length ? FS_OK : FS_DISK_FULL;
}

static int SetSize(void *, FsFile *file, uint64_t size)
{
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)size;
    // Moves the handle's file pointer to size and cuts or grows the file there. The moved pointer
    // does not affect Read and Write, which carry their own offsets.
    return Done(SetFilePointerEx(H(file), to, NULL, FILE_BEGIN) && SetEndOfFile(H(file)));
}

static int SetTime(void *, FsFile *file, uint64_t time)
{
    FILETIME t = Time(time);
    // Only the last-write time is set; the NULL creation and access times are left as they are.
    return Done(SetFileTime(H(file), NULL, NULL, &t));
}

static int Flush(void *, FsFile *file) { return Done(FlushFileBuffers(H(file))); }

// The whole volume's write-back, through a handle of the volume itself (administrators only; not
// offered by every system: Wine refuses it).
static int FlushAll(void *, const char *path)
{
    // The volume root is turned into a device path: "C:\" becomes "\\.\C:". A root without a drive
    // letter, such as a "\\server\share\" root, gets FS_FAILED.
    char volume[MAX_PATH], device[MAX_PATH + 8];
    if (!GetVolumePathNameA(path, volume, sizeof volume))
        return Why();
    size_t length = strlen(volume);
    if (length < 2 || volume[1] != ':' ||
        snprintf(device, sizeof device, "\\\\.\\%c:", volume[0]) >= (int)sizeof device)
        return FS_FAILED;
    HANDLE h = CreateFileA(device, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return Why();
    int result = Done(FlushFileBuffers(h));
    CloseHandle(h);
    return result;
}

static int Close(void *, FsFile *file) { return Done(CloseHandle(H(file))); }

static int LookUp(void *, const char *path, FileInfo *info)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return Why();
    // The FS_ATTR_* bits have the system's own values (read-only 0x01, hidden 0x02, directory
    // 0x10), so masking the system bits gives them directly.
    info->attributes = data.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
    info->size = info->attributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    info->time = (uint64_t)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
    return FS_OK;
}

static int SetPathTime(void *, const char *path, uint64_t time)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened as well as a file. FILE_WRITE_ATTRIBUTES
    // is all SetFileTime needs, and full sharing keeps the open from failing against other open
    // handles.
    HANDLE h = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return Why();
    FILETIME t = Time(time);
    int result = Done(SetFileTime(h, NULL, NULL, &t));
    CloseHandle(h);
    return result;
}

static int SetAttributes(void *, const char *path, unsigned attributes)
{
    const DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    DWORD now = GetFileAttributesA(path);
    if (now == INVALID_FILE_ATTRIBUTES)
        return Why();
    // Bits other than read-only and hidden, such as archive, are kept; the directory bit is
    // dropped. When nothing remains, FILE_ATTRIBUTE_NORMAL is passed, because 0 is not taken.
    // Example: a read-only file with archive (0x21) cleared to 0 becomes 0x20; a file with only
    // 0x01 becomes NORMAL.
    DWORD wanted = (now & ~kSettable & ~(DWORD)FILE_ATTRIBUTE_DIRECTORY) | (attributes & kSettable);
    return Done(SetFileAttributesA(path, wanted ? wanted : FILE_ATTRIBUTE_NORMAL));
}

static int Rename(void *, const char *from, const char *to, int replace)
{
    return Done(MoveFileExA(from, to, replace ? MOVEFILE_REPLACE_EXISTING : 0));
}

static int Remove(void *, const char *path) { return Done(DeleteFileA(path)); }

// A NULL target with MOVEFILE_DELAY_UNTIL_REBOOT queues the file for deletion at the next system
// start.
static int RemoveAtRestart(void *, const char *path) { return Done(MoveFileExA(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT)); }

static int MakeFolder(void *, const char *path) { return Done(CreateDirectoryA(path, NULL)); }

static int RemoveFolder(void *, const char *path) { return Done(RemoveDirectoryA(path)); }

static int List(void *, const char *folder, FileListEntry onEntry, void *entryContext)
{
    // The longest path, 259 bytes, plus "\*" and the terminating NUL fills exactly 262 bytes.
    char pattern[262];
    if (snprintf(pattern, sizeof pattern, "%s\\*", folder) >= (int)sizeof pattern)
        return FS_FAILED;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return Why();
    do {
        const char *name = found.cFileName;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        unsigned attributes =
            found.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
        // A non-zero answer from onEntry ends the listing early, still with FS_OK.
        if (onEntry(entryContext, name, attributes) != 0)
            break;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return FS_OK;
}

const FileOps *SystemFileOps(void)
{
    // The entries follow the order of FileOps' members. The context is NULL because every function
    // here ignores it.
    static const FileOps kOps = {NULL,   Open,        Read,          Write,  SetSize,         SetTime,
                                 Flush,  FlushAll,    Close,         LookUp, SetPathTime,     SetAttributes,
                                 Rename, Remove,      RemoveAtRestart, MakeFolder, RemoveFolder, List};
    return &kOps;
}
