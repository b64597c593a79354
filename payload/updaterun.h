// updaterun.h -- one update of the Install folder from the Payload archive: the plan, the journal
// flushed once, the steps, the kept mark; undone on any failure.
//
// The life of an update, for any caller (the Windows program, or a test over an in-memory file
// system): InitUpdateTransaction and BeginUpdateTransaction (an interrupted run's journal
// undone or finished first), RunUpdate, and after UPDATE_KEPT, ClearKeepFolder (the Windows
// program runs it on a thread of its own). The file steps go through a FileWork: the file
// threads of the Windows program, or SyncFileWork on the calling thread.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "payload/filestep.h"
#include "payload/transaction.h"

// Why the file work stopped: a write that failed (full disk, ...), a file held by another
// program that the user chose not to wait for, the user's cancel, or a file entry's stream that
// did not inflate (the payload changed since it was checked).
enum FileWorkFailure {
    FILE_WORK_OK = 0,
    FILE_WORK_WRITE_FAILED,
    FILE_WORK_IN_USE,
    FILE_WORK_CANCELLED,
    FILE_WORK_DAMAGED
};

struct FileCheck;
struct ArchiveEntry;

// How the file steps are carried out. The walk calls these in payload order from one thread; the
// data of a file follows its open, then its close. A check or an open may run later on another
// thread, but every open follows every check and the journal's flush.
struct FileWork {
    void *context;
    // Starts CheckDestination for path; returns a ticket for takeCheck, or null without memory.
    FileCheck *(*queueCheck)(void *context, const char *path, uint32_t size, uint64_t time, uint32_t adler);
    // Waits for the check and frees the ticket. Returns its Placement, *found and *looked as
    // CheckDestination gives them.
    int (*takeCheck)(void *context, FileCheck *check, FileInfo *found, int *looked);
    // Starts the file at path (OpenDestination with kept, null for none, and overwrite, null
    // unless the file is the keeper's: its batch is kept first, a failure there stopping the
    // work), the step of journal line marked taken (MarkStepTaken) once it happened; consumed is
    // the entry's payload position, for the in-use question. Then its data, then its close. Each
    // returns 0, or -1 once the file work has stopped (failed tells why); the data (and
    // *overwrite) may be reused at once.
    int (*queueOpen)(void *context, const char *path, const char *kept, const InPlace *overwrite, unsigned line,
                     uint64_t time, long consumed);
    int (*queueData)(void *context, const unsigned char *data, size_t length);
    int (*queueClose)(void *context);
    // Starts the file at path as queueOpen does and writes the whole entry e (its time read), for
    // entries of at least wholeFrom packed bytes (the walk inflates the smaller ones itself):
    // its stream lies at offset of the payload, read through archive (position left anywhere)
    // or the work's own opening of the same payload file, inflated where the work sees fit
    // (each file's stream stands alone). Returns 0, or -1 once the work has stopped.
    int (*queueEntry)(void *context, FILE *archive, const ArchiveEntry *e, long offset, const char *path,
                      const char *kept, const InPlace *overwrite, unsigned line, long consumed);
    // Waits until every file handed over is written and closed. Returns 0, or -1 on a failure.
    int (*finish)(void *context);
    // Ends the work, dropping what is queued and closing what is open. Harmless twice.
    void (*stop)(void *context);
    // The FileWorkFailure that stopped the work (FILE_WORK_OK while none did), with the path
    // of the file (into path, size bytes) and the FsResult of the failed operation.
    int (*failed)(void *context, char *path, size_t size, int *reason);
    uint32_t wholeFrom;  // the packed size from which an entry goes to queueEntry
};

// What the platform adds to the walk: the windows kept alive, the phase log, the log.
struct UpdateHooks {
    void *context;
    // The walk is at the entry at path (null while planning; empty once, when the plan is done
    // and nothing is to be shown): written of its size bytes out, consumed bytes of the payload
    // read. Called often; shows what it sees fit and keeps the windows alive.
    void (*pace)(void *context, const char *path, long consumed, uint32_t written, uint32_t size);
    // Makes phase (a Phase of phaselog.h) the current one; returns the one before.
    int (*phase)(void *context, int phase);
    // A line for the log: label and the path concerned.
    void (*note)(void *context, const char *label, const char *path);
};

// Why an update failed, for the message and the log.
struct UpdateFailure {
    int outcome;        // an Outcome (runmode.h)
    const char *what;   // the log's words; null while nothing failed
    char path[260];     // the file concerned, or empty
    int reason;         // the FsResult of the failed file operation, FS_OK when none
};

// The installed files that a patch's deltas were not made from (missing or different), for
// the message: the first ones' paths, each ended by a line feed, as many as fit, and the count.
// The walk logs every one of them.
enum { UPDATE_BASE_LIST = 1024 };
struct BaseMismatches {
    int count;
    char paths[UPDATE_BASE_LIST];
};

// The log's words for a patch refused for its bases (outcome OUTCOME_REFUSED), for a damaged
// package, and for a write that failed: shared with the Windows side's stops.
extern const char kBaseDiffers[];
extern const char kDamaged[];
extern const char kNotWritten[];

// One step per entry of the payload, decided by the plan. A delta entry's PLAN_REPLACE makes the
// new file from the delta and the old file, read from its kept copy.
enum PlanStep { PLAN_SKIP, PLAN_NEW, PLAN_REPLACE, PLAN_MAKE_FOLDER, PLAN_OVERWRITE };
struct PlannedEntry {
    unsigned char step;    // a PlanStep
    unsigned char shrinks; // PLAN_OVERWRITE: the old file is longer than the new one
    unsigned char clear;   // PLAN_OVERWRITE: its old attributes
    unsigned line;         // its journal line, for every step but PLAN_SKIP
    unsigned kept;         // its kept copy's number, for PLAN_REPLACE; its index in the
                           // transaction's keeper, for PLAN_OVERWRITE
};

struct UpdateRun {
    UpdateTransaction *tx;       // begun
    FILE *archive;               // at the first entry
    long payloadStart;           // the first entry's offset, to walk the archive a second time
    const char *destination;     // the Install folder
    unsigned char *in, *out;     // ARCHIVE_BLOCK bytes each
    const FileWork *work;
    const UpdateHooks *hooks;
    UpdateFailure failure;
    PlannedEntry *plan;          // one per entry, in payload order
    int count, capacity;
    BaseMismatches bases;        // the plan's findings about the deltas' bases
};

enum {
    UPDATE_KEPT = 0,         // the update is in place and marked kept: ClearKeepFolder is left
    UPDATE_UNDONE = -1,      // it failed (run->failure) and the folder is as it was
    UPDATE_NOT_UNDONE = -2,  // it failed and could not be undone whole: the journal stays
};

// Plans every entry (the file work's checks of the destinations, the journal's lines), flushes
// the journal, takes the steps (folders made here, files through the file work), waits for
// the file work and stops it, then marks the update kept, or on any failure undoes it. The
// archive is left open. Returns UPDATE_KEPT, UPDATE_UNDONE or UPDATE_NOT_UNDONE.
//
// A patch: before the journal is flushed, the base of every delta is looked at (size and
// SHA-256 of the installed file). A file already in its new state is left alone; where the
// base is missing or differs, the fallback entry that follows the delta is written instead,
// and without one the update fails with OUTCOME_REFUSED (kBaseDiffers) once every delta is
// looked at, each such file in run->bases and the log. A delta is applied on the walk's thread:
// the old file is opened for reading (sharing its move aside) before the file work moves it to
// its kept copy and makes the new one; its windows go to the file work as they are made.
int RunUpdate(UpdateRun *run);

// Frees the plan.
void FreeUpdateRun(UpdateRun *run);

// Composes destination\name into path (260 bytes). Returns 0, or -1 when it does not fit: a cut
// path would write somewhere else.
int ComposeDestination(char *path, const char *destination, const char *name);

// Records the failure (the first one only: later ones follow from it); returns 1, for
// "failed = FailUpdate(...)".
int FailUpdate(UpdateFailure *failure, int outcome, const char *what, const char *path, int reason);

// The file work done at once on the calling thread: the keeper keeps a batch when a file of it
// is to be written.
struct SyncFileWork {
    FileWork work;              // points at this struct
    UpdateTransaction *tx;
    DestinationFile file;
    int failure;                // a FileWorkFailure
    int reason;
    char failedPath[260];
    unsigned char buffer[COMPARE_BLOCK];
    unsigned char *in, *out;    // ARCHIVE_BLOCK bytes each, for queueEntry (the walk's own)
    const UpdateHooks *hooks;   // paced while an entry is inflated
};

// Sets up w over tx's file operations; held files go to tx's asker. queueEntry inflates through
// in and out (ARCHIVE_BLOCK bytes each: the walk's serve) and paces through hooks.
void InitSyncFileWork(SyncFileWork *w, UpdateTransaction *tx, unsigned char *in, unsigned char *out,
                      const UpdateHooks *hooks);
