// heldfolder_win.cpp -- making, emptying and removing a folder through its handle, never a link.
#include "base/heldfolder.h"

#include <winternl.h>
#include <string.h>

// Only opens relative to a folder handle reach what lies in that very folder, wherever it is now
// and whatever its path leads to: the system's native calls, present since the first NT.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc, PVOID apcContext,
                                               PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS infoClass, BOOLEAN single,
                                               PUNICODE_STRING mask, BOOLEAN restart);
extern "C" BOOLEAN NTAPI RtlEqualUnicodeString(const UNICODE_STRING *a, const UNICODE_STRING *b, BOOLEAN ignoreCase);

static const NTSTATUS kNameCollision = (NTSTATUS)0xC0000035L;

#ifndef FILE_ATTRIBUTE_REPARSE_POINT
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#endif

static void InitName(UNICODE_STRING *u, const wchar_t *name, size_t bytes)
{
    u->Buffer = (PWSTR)name;
    u->Length = (USHORT)bytes;
    u->MaximumLength = (USHORT)bytes;
}

int MakeHeldFolder(HANDLE parent, const wchar_t *name, PSECURITY_DESCRIPTOR sd, HANDLE *folder)
{
    UNICODE_STRING u;
    InitName(&u, name, wcslen(name) * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &u, OBJ_CASE_INSENSITIVE, parent, sd);
    IO_STATUS_BLOCK io;
    HANDLE made;
    // Made and opened in one step: no moment in which the new folder could be swapped unseen.
    // Without FILE_SHARE_DELETE no one else may open it for renaming or deleting; without
    // DELETE access of its own the handle lets the process make the folder current.
    NTSTATUS status = NtCreateFile(&made, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   &attributes, &io, NULL, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   FILE_CREATE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
    if (status == kNameCollision)
        return HELD_EXISTS;
    if (!NT_SUCCESS(status))
        return HELD_FAILED;
    *folder = made;
    return HELD_OK;
}

// A handle's path on its volume, as the system names the object it reaches.
typedef union {
    FILE_NAME_INFORMATION info;
    BYTE bytes[sizeof(FILE_NAME_INFORMATION) + 2048 * sizeof(wchar_t)];
} ObjectName;

static int QueryObjectName(HANDLE handle, ObjectName *name)
{
    IO_STATUS_BLOCK io;
    return NT_SUCCESS(NtQueryInformationFile(handle, &io, name, sizeof *name - sizeof(wchar_t), FileNameInformation)) &&
           name->info.FileNameLength < sizeof *name - sizeof(FILE_NAME_INFORMATION);
}

// Whether the opened entry is the folder's own entry of that name, not what a link leads to: a
// system that follows a link despite FILE_OPEN_REPARSE_POINT (Wine does) names its target here.
static int IsOwnEntry(HANDLE entry, const ObjectName *folder, const wchar_t *name, ULONG bytes)
{
    static ObjectName found, expected;
    ULONG folderBytes = folder->info.FileNameLength;
    if (!QueryObjectName(entry, &found) || folderBytes + sizeof(wchar_t) + bytes > sizeof expected.bytes - sizeof(FILE_NAME_INFORMATION))
        return 0;
    wchar_t *path = expected.info.FileName;
    memcpy(path, folder->info.FileName, folderBytes);
    path[folderBytes / sizeof(wchar_t)] = L'\\';
    memcpy(path + folderBytes / sizeof(wchar_t) + 1, name, bytes);
    UNICODE_STRING a, b;
    InitName(&a, path, folderBytes + sizeof(wchar_t) + bytes);
    InitName(&b, found.info.FileName, found.info.FileNameLength);
    return RtlEqualUnicodeString(&a, &b, TRUE);
}

// Deletes one entry of the folder: opened relative to the folder's handle, a link as itself.
static void DeleteEntry(HANDLE folder, const ObjectName *folderName, const wchar_t *name, ULONG bytes)
{
    UNICODE_STRING u;
    InitName(&u, name, bytes);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &u, OBJ_CASE_INSENSITIVE, folder, NULL);
    IO_STATUS_BLOCK io;
    HANDLE entry;
    if (!NT_SUCCESS(NtOpenFile(&entry, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT)))
        return;
    if (IsOwnEntry(entry, folderName, name, bytes)) {
        FILE_DISPOSITION_INFORMATION disposition;
        disposition.DoDeleteFile = TRUE;
        NtSetInformationFile(entry, &io, &disposition, sizeof disposition, FileDispositionInformation);
    }
    NtClose(entry);
}

static int IsDotName(const wchar_t *name, ULONG bytes)
{
    return (bytes == 2 && name[0] == L'.') || (bytes == 4 && name[0] == L'.' && name[1] == L'.');
}

void DeleteHeldFolderFiles(HANDLE folder)
{
    static ObjectName folderName;
    if (folder == INVALID_HANDLE_VALUE || !QueryObjectName(folder, &folderName))
        return;
    static LONGLONG buffer[2048];  // 16 KiB of entries a call, aligned as the entries need
    BOOLEAN restart = TRUE;
    for (;;) {
        IO_STATUS_BLOCK io;
        NTSTATUS status = NtQueryDirectoryFile(folder, NULL, NULL, NULL, &io, buffer, sizeof buffer,
                                               FileDirectoryInformation, FALSE, NULL, restart);
        restart = FALSE;
        if (!NT_SUCCESS(status))  // the end of the list, or a failure
            return;
        const unsigned char *at = (const unsigned char *)buffer;
        for (;;) {
            const FILE_DIRECTORY_INFORMATION *entry = (const FILE_DIRECTORY_INFORMATION *)at;
            ULONG attributes = entry->FileAttributes;
            int folderItself = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
            if (!folderItself && !IsDotName(entry->FileName, entry->FileNameLength))
                DeleteEntry(folder, &folderName, entry->FileName, entry->FileNameLength);
            if (!entry->NextEntryOffset)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

static int SameFile(const BY_HANDLE_FILE_INFORMATION *a, const BY_HANDLE_FILE_INFORMATION *b)
{
    return a->dwVolumeSerialNumber == b->dwVolumeSerialNumber && a->nFileIndexHigh == b->nFileIndexHigh &&
           a->nFileIndexLow == b->nFileIndexLow;
}

void RemoveHeldFolder(HANDLE *folder, const char *path)
{
    if (*folder == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION held;
    int known = GetFileInformationByHandle(*folder, &held);
    CloseHandle(*folder);
    *folder = INVALID_HANDLE_VALUE;
    if (!known)
        return;
    // Removing needs a handle with DELETE access, which the held one leaves out (see above). The
    // path may lead elsewhere by now: only the very folder that was held is removed.
    HANDLE again = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (again == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION found;
    if (GetFileInformationByHandle(again, &found) && SameFile(&found, &held) &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        IO_STATUS_BLOCK io;
        FILE_DISPOSITION_INFORMATION disposition;
        disposition.DoDeleteFile = TRUE;  // refused while the folder still holds a subfolder
        NtSetInformationFile(again, &io, &disposition, sizeof disposition, FileDispositionInformation);
    }
    CloseHandle(again);
}
