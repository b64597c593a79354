// oldbytes.h -- a replaced file's old bytes kept in a backup file of the keep folder, so that the
// file is overwritten in place and can still be put back exactly.
//
// On many small files this costs far less than moving each one aside, making it anew and
// deleting the kept copy afterwards (each of those is a round trip to the file system's server
// under Wine, while opening an existing file and writing into it is little more than a read).
// Large files are still moved aside: copying their bytes would cost more than one rename.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "payload/transaction.h"

// Where one file's old bytes went, and what else undo puts back.
struct OldBytes {
    int backup;           // the backup file's number (see BackupFilePath)
    uint64_t offset;      // where the bytes start in it
    uint64_t size;        // how many: the file's old size
    uint64_t time;        // its old last-write time
    unsigned attributes;  // its old FS_ATTR_READONLY and FS_ATTR_HIDDEN bits
    uint32_t crc;         // CRC-32 of the bytes: a backup cut short by a crash is never put back
};

// The path of backup file number backup (0 .. BACKUP_FILES-1) into path (size bytes). Returns
// TX_OK, or TX_FAILED when it does not fit.
int BackupFilePath(const UpdateTransaction *tx, int backup, char *path, size_t size);

enum KeepResult {
    KEEP_DONE,    // the bytes are in the backup file: *kept tells where
    KEEP_ASIDE,   // the file is not one to overwrite in place (another name links to it, it
                  // cannot be read now, its size changed since the look): move it aside instead
    KEEP_FAILED,  // the backup file cannot be made or written (a full disk): the update stops
};

// Appends the old bytes of the file at path (found: its look) to backup file number backup
// (made on first use), reading through buffer (length bytes). Only one thread uses one backup
// file. Returns a KeepResult; with KEEP_FAILED, *reason is the FsResult of the failed operation.
int KeepOldBytes(UpdateTransaction *tx, int backup, const char *path, const FileInfo *found, unsigned char *buffer,
                 size_t length, OldBytes *kept, int *reason);

// Flushes every backup file written so far: their bytes are on the disk before any file that
// they keep is overwritten. Returns TX_OK or TX_FAILED.
int FlushBackupFiles(UpdateTransaction *tx);

// Closes every backup file (they stay on the disk until the keep folder is cleared).
void CloseBackupFiles(UpdateTransaction *tx);

// Writes the journal line of a file that is to be overwritten in place, its old bytes kept as
// old says; *line is the line's number. Returns TX_OK or TX_FAILED.
int PlanOverwrittenFile(UpdateTransaction *tx, const char *path, const OldBytes *old, unsigned *line);

// Reads an old-bytes line's fields after the path: the backup file's path into *backup (points
// into the line), the rest into *old (old->backup is not set). Returns 0, or -1 when a field
// is malformed.
int ParseOldBytesLine(const char *const *fields, int count, const char **backup, OldBytes *old);

// Puts the file at path back as it was: its old bytes read from the backup file at backup, then
// its size, time and attributes. Nothing is written when the backup does not hold exactly those
// bytes (the crash came before they were on the disk, so the file was never overwritten). A
// file that another program holds is put to asker while it is held. Returns TX_OK, TX_IN_USE
// when the user did not wait, TX_FAILED when a write failed.
int PutOldBytesBack(const FileOps *ops, const char *path, const char *backup, const OldBytes *old, InUseAsker asker,
                    void *askContext);
