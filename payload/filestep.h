// filestep.h -- what happens to one file of the update: a look at its destination, then the old
// file moved aside, the new one made, written, its time put on it, closed.
//
// Over FileOps, on whichever thread the caller is: the file threads of the Windows program, or
// the one thread of a test. Nothing here shows anything; a held file goes to the given asker.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "payload/fileops.h"
#include "payload/oldbytes.h"
#include "payload/transaction.h"

enum { COMPARE_BLOCK = 131072 };  // bytes of an installed file read at a time for the comparison

// Looks at a file's destination: whether it is missing, already the entry's file (same size,
// time and Adler-32 of its content, read through buffer of COMPARE_BLOCK bytes), different, or
// refused. A different file of at most tx->keepLimit bytes has its old bytes kept in backup file
// number backup first (KeepOldBytes; one thread per backup file): PLACE_OVERWRITE, *kept telling
// where; PLACE_NOT_KEPT when they could not be written (*reason: the FsResult, a full disk...).
// With backup KEEP_NO_BYTES the file is only looked at. Returns a Placement.
enum { KEEP_NO_BYTES = -1 };
int CheckDestination(UpdateTransaction *tx, int backup, const char *path, uint32_t size, uint64_t time,
                     uint32_t adler, unsigned char *buffer, OldBytes *kept, int *reason);

// What writing over an old file in place changes of it besides its bytes, when it is closed.
struct InPlace {
    unsigned clear;  // its attributes to clear: a file made anew has none
    int shrinks;     // it is longer than the new file: its end is set
};

// The file being written by one thread.
struct DestinationFile {
    FsFile *file;       // null while none is open
    uint64_t written;   // bytes written so far
    uint64_t time;      // the last-write time to put on it when it is closed
    char path[260];
    int movedAside;     // the old file went to its kept copy
    int inPlace;        // the old file is being written over
    InPlace how;        // what else changes of it when it is closed
};

// Opens the destination path of a file entry with last-write time: the old file moved aside to
// kept first (kept null: none was there; while another program holds it, asker is asked until
// it lets go or the user gives up), then the new file made where nothing is (never over a file).
// With overwrite (its old bytes kept so; kept is then null) the old file is opened and written
// over in place instead, asking likewise while it is held. *taken is set once a step happened
// that undo must reverse. Returns FS_OK; FS_IN_USE when the user gave up on a held file;
// FS_EXISTS when something that is not the update's appeared at path after the plan; another
// FsResult when a step failed.
int OpenDestination(const FileOps *ops, DestinationFile *d, const char *path, const char *kept,
                    const InPlace *overwrite, uint64_t time, InUseAsker asker, void *askContext, int *taken);

// Appends length bytes to the open destination. Returns a FsResult.
int WriteDestination(const FileOps *ops, DestinationFile *d, const unsigned char *data, size_t length);

// Closes the destination, its end (when overwritten in place) and time put on it first and its
// old attributes cleared after, unless complete is 0 (a file cut short by a failure: undo
// removes it or puts its old bytes back). Harmless when none is open. Returns a FsResult.
int CloseDestination(const FileOps *ops, DestinationFile *d, int complete);
