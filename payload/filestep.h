// filestep.h -- what happens to one file of the update: a look at its destination, then the old
// file moved aside, the new one made, written, its time put on it, closed.
//
// Over FileOps, on whichever thread the caller is: the file threads of the Windows program, or
// the one thread of a test. Nothing here shows anything; a held file goes to the given asker.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "payload/fileops.h"
#include "payload/transaction.h"

enum { COMPARE_BLOCK = 131072 };  // bytes of an installed file read at a time for the comparison

// Looks at a file's destination: whether it is missing, already the entry's file (same size,
// time and Adler-32 of its content, read through buffer of COMPARE_BLOCK bytes), different, or
// refused. Reads nothing of a file whose look tells. *found gets the look and *looked is set
// when something was looked at (else *found is not set). Returns a Placement.
int CheckDestination(const FileOps *ops, const char *path, uint32_t size, uint64_t time, uint32_t adler,
                     unsigned char *buffer, FileInfo *found, int *looked);

// A file written over in place: which of the keeper's files it is, and what else changes of it.
struct InPlace {
    int index;       // in the transaction's keeper
    unsigned clear;  // its attributes to clear when it is closed: a file made anew has none
    int shrinks;     // it is longer than the new file: its end is set
    FsFile *file;    // the old file as the keeper left it open; null when it was not kept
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
// With overwrite and its file (the keeper's, its old bytes kept) that file is written over in
// place instead; with overwrite but no file it is moved aside to kept after all, kept's folder
// made first. *taken is set once a step happened that undo must reverse. Returns FS_OK;
// FS_IN_USE when the user gave up on a held file; FS_EXISTS when something that is not the
// update's appeared at path after the plan; another FsResult when a step failed.
int OpenDestination(const FileOps *ops, DestinationFile *d, const char *path, const char *kept,
                    const InPlace *overwrite, uint64_t time, InUseAsker asker, void *askContext, int *taken);

// Appends length bytes to the open destination. Returns a FsResult.
int WriteDestination(const FileOps *ops, DestinationFile *d, const unsigned char *data, size_t length);

// Closes the destination, its end (when overwritten in place) and time put on it first and its
// old attributes cleared after, unless complete is 0 (a file cut short by a failure: undo
// removes it or puts its old bytes back). Harmless when none is open. Returns a FsResult.
int CloseDestination(const FileOps *ops, DestinationFile *d, int complete);
