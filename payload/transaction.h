// transaction.h -- all or nothing: an update that fails or is cut off leaves the folder as it was.
//
// Replaced files are moved aside (renamed, never copied) into a keep folder inside the Install
// folder, next to a journal of every step; a failure undoes the steps from the journal, and a
// run that finds a journal left by an interrupted one undoes it before anything else.
#pragma once

enum { TX_OK = 0, TX_FAILED = -1, TX_IN_USE = -2 };

// Replaced files are kept in numbered subfolders of this many: a name that does not exist yet
// costs a look through its whole folder on some file systems (Wine's case-blind lookup), and
// one folder of every replaced file would make that cost grow with the square of their number;
// small subfolders keep each look short at the price of a few more folders.
enum { KEPT_PER_FOLDER = 32 };

// Restores the folder from what an interrupted update left in it, then starts a new journal.
// Returns TX_OK, or TX_FAILED when the keep folder or the journal cannot be made (the folder is
// then as it was).
int BeginUpdateTransaction(const char *installFolder);

// Makes a folder (noted when it did not exist). Returns TX_OK or TX_FAILED (the journal could
// not be written); a folder that cannot be made is left to show when a file inside fails.
int MakeUpdateFolder(const char *path);

// Makes way for a file of the update that the caller then writes at path: an existing file is
// moved aside (it comes back on undo), a missing one is noted (what is written there is deleted
// on undo). Returns TX_OK; TX_IN_USE when another program holds the file (it is unchanged, the
// caller may try again); TX_FAILED when it cannot be replaced (read-only, a folder, ...) or the
// journal cannot be written.
int MakeWayForFile(const char *path);

// Undoes every step so far, in reverse, and ends the transaction. Returns TX_OK, or TX_FAILED
// when a step could not be undone (the journal then stays for the next run to finish).
int RollbackUpdateTransaction(void);

// Keeps every step: removes the journal, then the kept files and the keep folder.
void CommitUpdateTransaction(void);
