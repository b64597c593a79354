// keeper.h -- the old bytes of the small files that the update writes over, copied into records
// of one backup file ahead of the writers, in batches, each old file opened only once.
//
// The plan lists the files and gives each its record's place (a running sum of the looked
// sizes). KeepBatch then opens the next files (read and write, shared with no one), copies each
// one's bytes and trailer into its record, flushes the backup file, and only then lets the
// writers have the batch: a writer writes the new bytes into the same open file. Over FileOps
// alone, so that the test's one thread and the Windows program's keeper thread run the same code.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "payload/fileops.h"

// A batch: this many files, or about this many bytes, whichever comes first.
enum { KEEP_BATCH_FILES = 256, KEEP_BATCH_BYTES = 4 << 20 };

// Records are gathered in a buffer of this many bytes and written with one call: a few small
// files at a time, for little memory.
enum { KEEP_BUFFER = 64 * 1024 };

// One file to write over, and what became of its old bytes.
struct KeptFile {
    uint64_t offset;     // its record's place in the backup file
    uint64_t size;       // its looked size: the record's bytes
    unsigned line;       // its journal line, written into the record's trailer
    unsigned pathAt;     // its path, in Keeper::paths
    FsFile *file;        // open from its record until a writer takes it (TakeKeptFile)
    unsigned char aside; // no record: it changed since the look, has a second name, or is held
};

// The files of one update, in the plan's order. Zeroed is empty (InitKeeper sets the batch).
struct Keeper {
    KeptFile *files;
    int count, capacity;
    char *paths;                 // their paths, each ended by a NUL
    size_t pathsUsed, pathsCapacity;
    FsFile *backup;              // made empty (CREATE_ALWAYS) by the plan's first file
    uint64_t backupSize;         // the records planned so far, trailers included
    int next;                    // the first file not yet kept
    int flushed;                 // the watermark: the files below it are kept, records on the disk
    unsigned batchFiles;         // a batch's files (KEEP_BATCH_FILES unless a test sets fewer) ...
    uint64_t batchBytes;         // ... or bytes (KEEP_BATCH_BYTES)
    size_t bufferSize;           // KEEP_BUFFER unless a test sets less
    unsigned char *buffer;       // bufferSize bytes, while keeping
    uint64_t pendingAt;          // where the buffer's records go
    size_t pending;              // bytes of them in the buffer
};

// Empties the keeper and sets the batch and buffer to the program's own values.
void InitKeeper(Keeper *k);

// Adds the file at path (size bytes looked, journal line line) to keep, after the backup file is
// made empty at backupPath when this is the first one. *offset gets its record's place. Returns
// FS_OK, or the FsResult of the backup's creation (FS_FAILED without memory).
int PlanKeptFile(Keeper *k, const FileOps *ops, const char *backupPath, const char *path, uint64_t size,
                 unsigned line, uint64_t *offset);

// Keeps the next batch of files and flushes the backup file; k->flushed moves past them. Only one
// thread keeps at a time. Returns FS_OK (also when nothing is left), or the FsResult of a failed
// read, write or flush, *failed then the index of the file concerned.
int KeepBatch(Keeper *k, const FileOps *ops, int *failed);

// The path of file index.
const char *KeptFilePath(const Keeper *k, int index);

// Hands the open old file of index (below k->flushed) to its writer: null when it was not kept
// (aside), else the caller closes it.
FsFile *TakeKeptFile(Keeper *k, int index);

// Closes every old file still open and the backup file: before any undo, which must open them.
void CloseKeptFiles(Keeper *k, const FileOps *ops);

// Frees the list (closes nothing: CloseKeptFiles first) and empties it; the batch and buffer sizes
// stay.
void FreeKeeper(Keeper *k);
