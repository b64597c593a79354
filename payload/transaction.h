// transaction.h -- all or nothing: an update that fails or is cut off leaves the folder as it was.
//
// Replaced files are moved aside (renamed, never copied) into a keep folder inside the Install
// folder, next to a journal of every step; a failure undoes the steps from the journal, and a
// run that finds a journal left by an interrupted one undoes it before anything else. The
// steps are planned first: their lines are written, the journal is flushed to the disk once,
// and only then are the steps taken.
#pragma once
#include <stddef.h>

enum { TX_OK = 0, TX_FAILED = -1 };

// Replaced files are kept in numbered subfolders of this many: a name that does not exist yet
// costs a look through its whole folder on some file systems (Wine's case-blind lookup), and
// one folder of every replaced file would make that cost grow with the square of their number;
// small subfolders keep each look short at the price of a few more folders.
enum { KEPT_PER_FOLDER = 32 };

// Restores the folder from what an interrupted update left in it (or, when that update was
// complete, only deletes its kept copies), then starts a new journal. Returns TX_OK, or
// TX_FAILED when the keep folder or the journal cannot be made (the folder is then as it was).
int BeginUpdateTransaction(const char *installFolder);

// Plans a folder of the update: when it does not exist, its line is written and *make set (the
// caller makes it once the journal is flushed). Returns TX_OK or TX_FAILED (journal not written).
int PlanFolder(const char *path, int *make);

// Whether a file's destination needs a look: not when it lies in a folder the update makes.
int NeedsLook(const char *path);

// Plans a file written where none is (what is written there is deleted on undo). Returns TX_OK
// or TX_FAILED.
int PlanNewFile(const char *path);

// Plans a file that replaces the one at path: the old one is to be moved aside to the next kept
// copy (the first planned is number 1, see KeptCopyPath), from where undo brings it back.
// Returns TX_OK or TX_FAILED.
int PlanReplacedFile(const char *path);

// The path of the kept copy with this number into kept (size bytes). Returns TX_OK, or
// TX_FAILED when it does not fit.
int KeptCopyPath(unsigned number, char *kept, size_t size);

// Writes the planned lines to the disk (flushed) and makes the subfolders for the kept copies.
// No step may be taken before. Returns TX_OK or TX_FAILED.
int FlushJournal(void);

// Undoes every step so far, in reverse, puts the folder times back and ends the transaction.
// Returns TX_OK, or TX_FAILED when a step could not be undone (the journal then stays for the
// next run to finish).
int RollbackUpdateTransaction(void);

// Keeps every step: marks the journal so (flushed; never undone from then on) and deletes the
// kept copies, the journal and the keep folder on a background thread (or at once without one).
// The process waits for that thread before it ends.
void KeepUpdateTransaction(void);

// Waits until the kept copies of the last kept update are deleted; at once when none are.
void WaitForKeptClearing(void);
