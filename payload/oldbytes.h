// oldbytes.h -- a replaced file's old bytes kept in a backup file of the keep folder, so that the
// file is overwritten in place and can still be put back exactly.
//
// On many small files this costs far less than moving each one aside, making it anew and
// deleting the kept copy afterwards (each of those is a round trip to the file system's server
// under Wine, while opening an existing file and writing into it is little more than a read).
// Large files are still moved aside: copying their bytes would cost more than one rename.
// The keeping itself is keeper.h's; here are the backup's records and putting them back.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "payload/journal.h"
#include "payload/transaction.h"

// A record of the backup file: the old bytes, then a trailer of RECORD_TRAILER bytes: a magic
// number, the CRC-32 of the bytes and the number of the journal line that names them (each
// 4 bytes, least significant first). Undo puts bytes back only from a whole record of its line.
enum { RECORD_TRAILER = 12 };

// Writes the trailer of a record whose bytes have crc, named by journal line line.
void FormatRecordTrailer(unsigned char trailer[RECORD_TRAILER], uint32_t crc, unsigned line);

// Where one file's old bytes are, and what else undo puts back.
struct OldBytes {
    uint64_t offset;      // where the bytes start in the backup file
    uint64_t size;        // how many: the file's old size
    uint64_t time;        // its old last-write time
    unsigned attributes;  // its old FS_ATTR_READONLY and FS_ATTR_HIDDEN bits
    int trailed;          // a record with a trailer (a B line) ...
    unsigned line;        // ... of this journal line
    uint32_t crc;         // else (an O line of an earlier version) the bytes' CRC-32 from the line
};

// The path of the backup file into path (size bytes). Returns TX_OK, or TX_FAILED when it does
// not fit.
int BackupFilePath(const UpdateTransaction *tx, char *path, size_t size);

// Reads an O or B line's fields: the backup file's path into *backup (points into the line),
// for a B line the kept path into *kept (null for O), the rest into *old. Returns 0, or -1 when
// a field is malformed or the line is of another kind.
int ParseOldBytesLine(const JournalLine *line, const char **backup, const char **kept, OldBytes *old);

// Puts the file at path back as it was: its old bytes read from the backup file at backup, then
// its size, time and attributes. Nothing is written when the backup does not hold exactly those
// bytes (the crash came before they were on the disk, so the file was never overwritten). A
// file that another program holds is put to asker while it is held. Returns TX_OK, TX_IN_USE
// when the user did not wait, TX_FAILED when a write failed.
int PutOldBytesBack(const FileOps *ops, const char *path, const char *backup, const OldBytes *old, InUseAsker asker,
                    void *askContext);
