// heldfolder.h -- a folder kept open from its making to its removal, worked on through its handle.
#pragma once
#include <windows.h>

enum { HELD_OK = 0, HELD_EXISTS = 1, HELD_FAILED = -1 };

// Makes the folder name (a plain name, no backslash) inside the open folder parent, with the
// descriptor sd, and keeps it open without delete sharing, so that no other program can rename,
// remove or replace it while *folder is open; the handle may list the folder's entries. Never
// uses an existing folder or link of that name.
// Returns HELD_OK with *folder set, HELD_EXISTS when the name is taken, HELD_FAILED otherwise.
int MakeHeldFolder(HANDLE parent, const wchar_t *name, PSECURITY_DESCRIPTOR sd, HANDLE *folder);

// Deletes every file and every link (reparse point) in the held folder, each opened relative to
// the folder's handle and the link itself never followed; real subfolders are passed over.
// Entries that cannot be deleted stay; nothing is reported.
void DeleteHeldFolderFiles(HANDLE folder);

// Closes the held folder and removes it when it is empty: the path is opened anew without
// following a link, and only the very folder that was held is removed. *folder becomes
// INVALID_HANDLE_VALUE; harmless when it already is. Nothing is reported.
void RemoveHeldFolder(HANDLE *folder, const char *path);
