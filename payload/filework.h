// filework.h -- the file threads of the full extraction: they look at the destinations and
// write the files while the GUI thread reads and inflates the payload.
//
// Only the GUI thread calls these functions. The threads never touch a window: a file that
// another program holds is put to the GUI thread as a question (the asker given to
// StartFileWork), asked while the GUI thread waits for the threads or hands them work.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
    FILE_THREADS = 2,               // two cores here; Wine's file calls scale with threads
    FILE_WORK_BUDGET = 256 * 1024,  // inflated bytes handed over and not yet written
};

// Why the file work stopped: a write that failed (full disk, ...), a file held by another
// program that the user chose not to wait for, or the user's cancel (CancelFileWork).
enum FileWorkFailure { FILE_WORK_OK = 0, FILE_WORK_WRITE_FAILED, FILE_WORK_IN_USE, FILE_WORK_CANCELLED };

// Asks whether to try the held file at path again (non-zero: retry); consumed is the payload
// position of its entry, for the Progress window. Runs on the GUI thread.
typedef int (*InUseAsker)(const char *path, long consumed);

// Writes all length bytes to the file (a Windows handle), going on after a short write, so that
// a failure comes with the system's error: a full disk says so. Returns non-zero when all were
// written, else 0 with the last error set by the write that failed (0 when none said why).
int WriteWhole(void *file, const void *data, size_t length);

// Starts the threads. Returns 0, or -1 when they cannot be started (nothing is left running).
int StartFileWork(InUseAsker askInUse);

// Looks at a file's destination on a thread: whether it is missing, already the entry's file
// (same size, time and Adler-32 of its content, read in fixed blocks), different, or refused.
// Returns a ticket for TakeFileCheck, or null without memory.
struct FileCheck *QueueFileCheck(const char *path, uint32_t size, uint64_t time, uint32_t adler);

// Waits for a check (serving questions, pumping messages) and frees it. Returns its Placement.
int TakeFileCheck(struct FileCheck *check);

// Hands one file to a thread: the old file at path moved aside to kept first (kept null: none
// is there), then path created (never over an existing file), the data written, the time set,
// the file closed. Each returns 0, or -1 when the file work has stopped (FileWorkFailed says
// why) or memory ran out; the caller then stops the extraction. The data is copied: the caller
// may reuse its block at once; it waits while the budget of unwritten bytes is spent.
int QueueFileOpen(const char *path, const char *kept, uint64_t time, long consumed);
int QueueFileData(const unsigned char *data, size_t length);
int QueueFileClose(void);

// Waits until every file handed over is written and closed. Returns 0, or -1 on a failure.
int FinishFileWork(void);

// The failure that stopped the file work (FILE_WORK_OK while none did); copies the path of the
// failed file into path (size bytes) when one is known, and puts the Windows error of the step
// that failed into *error (0 when none is known; error may be null).
int FileWorkFailed(char *path, size_t size, unsigned long *error);

// Stops the file work as a failure FILE_WORK_CANCELLED (unless another one came first): what is
// queued is dropped, a question waiting for its answer is given up. Any thread may call it;
// harmless when no file work runs.
void CancelFileWork(void);

// Ends the threads, dropping what is still queued (after a failure) and closing what they
// hold; harmless when none runs. Returns when no thread runs.
void StopFileWork(void);
