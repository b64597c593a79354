// filework.h -- the file threads of the full extraction: they look at the destinations and
// write the files while the GUI thread reads and inflates the payload.
//
// Only the GUI thread calls these functions and the FileWork they give. The threads never touch
// a window: a file that another program holds is put to the GUI thread as a question (the asker
// given to StartFileThreads), asked while the GUI thread waits for the threads or hands them work.
#pragma once
#include "payload/updaterun.h"

enum {
    FILE_THREADS = 2,               // two cores here; Wine's file calls scale with threads
    FILE_WORK_BUDGET = 128 * 1024,  // inflated bytes handed over and not yet written
    // An entry of at least this many packed bytes is inflated on a file thread, the walk going
    // on once the thread has started its file (so that while a held file is asked about, no
    // later file is started); the walk inflates the smaller ones itself while the threads make
    // the files.
    WHOLE_ENTRY = 512 * 1024,
};

// Asks whether to try the held file at path again (non-zero: retry); consumed is the payload
// position of its entry, for the Progress window. Runs on the GUI thread.
typedef int (*HeldFileAsker)(const char *path, long consumed);

// Starts the threads over tx's file operations, marking the steps they take in tx. Whole entries
// are inflated on the threads, each reading the payload through its own file from openPayload
// (null when it cannot be opened); while the GUI thread waits for them, it shows their progress
// through hooks' pace. Returns the FileWork that hands them work (its stop ends them), or null
// when they cannot be started (nothing is left running).
const FileWork *StartFileThreads(UpdateTransaction *tx, HeldFileAsker askInUse, const UpdateHooks *hooks,
                                 FILE *(*openPayload)(void));

// Stops the file threads' work as FILE_WORK_CANCELLED (unless another failure came first): what
// is queued is dropped, a thread waiting for the answer about a held file gives up, and the walk
// stops at its next hand-over. Harmless when no threads run.
void CancelFileThreads(void);

// The Windows error of the step whose failure stopped the file threads (0 when none is known):
// the number behind a failure that the file operations could only call FS_FAILED.
unsigned long FileThreadsSystemError(void);
