// transaction.h -- all or nothing: an update that fails or is cut off leaves the folder as it was.
//
// Replaced files are moved aside (renamed) into a keep folder inside the Install folder, or, when
// small, written over in place once their old bytes are in its backup file (keeper.h), next to
// a journal of every step; a failure undoes the steps from the journal, and a
// run that finds a journal left by an interrupted one undoes it before anything else. The
// steps are planned first: their lines are written, the journal is flushed to the disk once,
// and only then are the steps taken. Everything goes through FileOps; the state of one update
// is an UpdateTransaction.
#pragma once
#include <stddef.h>

#include "payload/fileops.h"
#include "payload/keeper.h"

enum {
    TX_OK = 0,
    TX_FAILED = -1,
    TX_IN_USE = -2,  // the user chose not to wait for a file held by another program
};

// Replaced files are kept in numbered subfolders of this many: a name that does not exist yet
// costs a look through its whole folder on some file systems (Wine's case-blind lookup), and
// one folder of every replaced file would make that cost grow with the square of their number;
// small subfolders keep each look short at the price of a few more folders.
enum { KEPT_PER_FOLDER = 32 };

// Asks whether to try again the file at path that another program holds (non-zero: retry);
// the same question as the update's own. context is the asker's.
typedef int (*InUseAsker)(void *context, const char *path);

// Lines wait here until a batch is written: one write (and one flush) for many steps.
enum { JOURNAL_BATCH = 16384 };

// Folders this update made, without a trailing backslash: nothing of the user's can be inside
// them, so a file there needs no look before it is written (a look for a missing name searches
// its whole folder on some file systems). Files come folder by folder, so the last folder found
// is tried first.
struct PathList {
    char **paths;
    int count, capacity, last;
};

// The folder times an undo puts back once everything else is done (removing the keep folder
// changes the Install folder's time too).
struct FolderTime {
    char path[260];
    uint64_t time;
};
struct FolderTimes {
    FolderTime *list;  // in the order of the undo: the journal's last line first
    int count, capacity;
};

// Small replaced files keep their old bytes in the keep folder's backup file (keeper.h) and are
// written over in place; a file of more than keepLimit bytes (KEEP_IN_BACKUP_LIMIT unless a test
// sets another) is moved aside: the limit is where copying the old bytes starts to cost more than
// moving the file aside and deleting it afterwards (measured: scripts/bench.py --only threshold).
// The backup file costs a create, flushes and a delete of its own, which a handful of files does
// not pay back: the first keepAfter small files (KEEP_IN_BACKUP_AFTER) are moved aside too.
enum { KEEP_IN_BACKUP_LIMIT = 1 << 20, KEEP_IN_BACKUP_AFTER = 16 };

// One update of one Install folder. Zero it (or InitUpdateTransaction) before the first use;
// FreeUpdateTransaction when done.
struct UpdateTransaction {
    const FileOps *ops;
    InUseAsker askInUse;  // null: a held file is not waited for
    void *askContext;
    char installFolder[260];
    char keepFolder[260];
    char journalPath[260];
    FsFile *journal;                  // open from BeginUpdateTransaction to the kept mark
    uint64_t journalSize;             // bytes written to it
    char lines[JOURNAL_BATCH];        // lines not yet written
    size_t lineLength;
    unsigned lineCount;               // lines planned so far: the next line's number
    unsigned char *taken;             // per line: its step was taken (see MarkStepTaken)
    unsigned takenCapacity;
    unsigned keptCount;               // kept copies planned
    unsigned bucketBase;              // the first subfolder of this update's copies
    unsigned bucketsMade;             // subfolders of the keep folder made so far
    char lastTimedFolder[260];        // the folder of the last time line: files come folder by folder
    PathList made;
    FolderTimes times;                // read back from a journal being undone
    uint64_t keepLimit;               // files of at most this many bytes keep their old bytes ...
    unsigned keepAfter;               // ... once this many of them were moved aside
    unsigned smallReplaced;           // small files planned to replace so far
    Keeper keeper;                    // the files written over in place, and their old bytes
};

// Adds a journal line of the kind step with its count fields; *line (may be null) gets its
// number. Returns TX_OK or TX_FAILED.
int WriteJournalStep(UpdateTransaction *tx, char step, const char *const *fields, int count, unsigned *line);

// Starts an empty transaction over ops; asker (may be null) is asked about files held by another
// program while an earlier update is undone.
void InitUpdateTransaction(UpdateTransaction *tx, const FileOps *ops, InUseAsker asker, void *askContext);

// Frees what the transaction holds (its journal is closed, not deleted).
void FreeUpdateTransaction(UpdateTransaction *tx);

// Restores the folder from what an interrupted update left in it (or, when that update was
// complete, only deletes its kept copies), then starts a new journal. Returns TX_OK; TX_IN_USE
// when a file to restore is held and the user did not wait (the journal stays for the next run);
// TX_FAILED when the earlier update cannot be undone, or the keep folder or the journal cannot
// be made (the folder is then as it was).
int BeginUpdateTransaction(UpdateTransaction *tx, const char *installFolder);

// Plans a folder of the update: when it does not exist, its line is written and *make set (the
// caller makes it once the journal is flushed; *line is the line's number for MarkStepTaken).
// Returns TX_OK or TX_FAILED (journal not written).
int PlanFolder(UpdateTransaction *tx, const char *path, int *make, unsigned *line);

// Whether a file's destination needs a look: not when it lies in a folder the update makes.
int NeedsLook(const UpdateTransaction *tx, const char *path);

// Plans a file written where none is (what the update makes there is deleted on undo); *line is
// the line's number. Returns TX_OK or TX_FAILED.
int PlanNewFile(UpdateTransaction *tx, const char *path, unsigned *line);

// Plans a file that replaces the one at path: the old one is to be moved aside to the next kept
// copy (*number; the first planned is 1, see KeptCopyPath), from where undo brings it back;
// *line is the line's number. Returns TX_OK or TX_FAILED.
int PlanReplacedFile(UpdateTransaction *tx, const char *path, unsigned *number, unsigned *line);

// The path of the kept copy with this number into kept (size bytes). Returns TX_OK, or
// TX_FAILED when it does not fit.
int KeptCopyPath(const UpdateTransaction *tx, unsigned number, char *kept, size_t size);

// Plans a small file (found: its look) that replaces the one at path, written over in place
// once the keeper has its old bytes in a record of the backup file (or, where it cannot have
// them, moved aside to BackedCopyPath); *line is the line's number, *index the file's in
// tx->keeper. Returns TX_OK or TX_FAILED.
int PlanBackedFile(UpdateTransaction *tx, const char *path, const FileInfo *found, unsigned *line, int *index);

// Where the file of journal line line goes when it is moved aside after all: a name of its own
// in the first subfolder of this update's copies (made only then). Returns TX_OK or TX_FAILED.
int BackedCopyPath(const UpdateTransaction *tx, unsigned line, char *kept, size_t size);

// Writes the planned lines to the disk (flushed) and makes the subfolders for the kept copies.
// No step may be taken before. Returns TX_OK or TX_FAILED.
int FlushJournal(UpdateTransaction *tx);

// Records that the step of the line was taken (a folder made, a file moved aside or made): undo
// in this run touches only such steps, so a file that someone else made after the plan stays.
// Safe from the file threads while the GUI thread waits for them: each line is marked by one
// thread, and read only once they are stopped.
void MarkStepTaken(UpdateTransaction *tx, unsigned line);

// Records, flushed, that the new file at path was not made because something that is not the
// update's was found there: no undo, in this run or after a crash, deletes it. Returns TX_OK or
// TX_FAILED.
int NoteNotMade(UpdateTransaction *tx, const char *path);

// Undoes every step taken so far, in reverse, puts the folder times back and ends the
// transaction. Returns TX_OK, or TX_FAILED / TX_IN_USE when a step could not be undone (the
// journal then stays for the next run to finish).
int RollbackUpdateTransaction(UpdateTransaction *tx);

// Keeps every step: the disk's written data flushed (FileOps::flushAll), then the journal marked
// so (flushed; never undone from then on) and closed.
// Without the mark written, the journal is deleted at once. The kept copies are left for
// ClearKeepFolder.
void MarkUpdateKept(UpdateTransaction *tx);

// Deletes what a finished or undone update left in the keep folder (kept copies, or ones that
// another program holds marked for deletion at the next restart), then the journal (kept while a
// copy cannot be deleted yet) and the folder, the Install folder's time put back as it was just
// before. Only reads the transaction's paths and ops: may run on a thread of its own after
// MarkUpdateKept. Returns the first subfolder number above every one still there.
unsigned ClearKeepFolder(const UpdateTransaction *tx);
