// oldbytes.cpp -- the backup file's records, the lines that name them, and putting old bytes back.
#include "payload/oldbytes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "payload/journal.h"

static const size_t RESTORE_BLOCK = 32768;

static const unsigned char kTrailerMagic[4] = {'O', 'L', 'D', 0x1A};

static void Put32(unsigned char *to, uint32_t value)
{
    for (int i = 0; i < 4; i++, value >>= 8)
        to[i] = (unsigned char)value;
}

void FormatRecordTrailer(unsigned char trailer[RECORD_TRAILER], uint32_t crc, unsigned line)
{
    memcpy(trailer, kTrailerMagic, 4);
    Put32(trailer + 4, crc);
    Put32(trailer + 8, line);
}

int BackupFilePath(const UpdateTransaction *tx, char *path, size_t size)
{
    int length = snprintf(path, size, "%s\\bytes.old", tx->keepFolder);
    return length < 0 || (size_t)length >= size ? TX_FAILED : TX_OK;
}

int ParseOldBytesLine(const JournalLine *line, const char **backup, const char **kept, OldBytes *old)
{
    // O: path backup offset size time attributes crc; B: path kept backup offset size time attributes.
    int b = line->step == JOURNAL_BACKED, at = b ? 3 : 2;
    uint64_t attributes, crc = 0;
    const char *const *f = line->field;
    if ((line->step != JOURNAL_OLD_BYTES && !b) || line->count != 7 || ParseJournalHex(f[at], 16, &old->offset) != 0 ||
        ParseJournalHex(f[at + 1], 16, &old->size) != 0 || ParseJournalHex(f[at + 2], 16, &old->time) != 0 ||
        ParseJournalHex(f[at + 3], 8, &attributes) != 0 || (!b && ParseJournalHex(f[6], 8, &crc) != 0) ||
        old->offset + old->size < old->offset || old->offset + old->size + RECORD_TRAILER < old->offset)
        return -1;
    *backup = f[at - 1];
    *kept = b ? f[1] : NULL;
    old->attributes = (unsigned)attributes & (FS_ATTR_READONLY | FS_ATTR_HIDDEN);
    old->trailed = b;
    old->line = line->number;
    old->crc = (uint32_t)crc;
    return 0;
}

static size_t Block(uint64_t left) { return left < RESTORE_BLOCK ? (size_t)left : RESTORE_BLOCK; }

// Whether the backup holds the old bytes whole: their CRC-32 over exactly size bytes, and for a
// record its trailer.
static int BackupHolds(const FileOps *ops, FsFile *backup, const OldBytes *old, unsigned char *buffer)
{
    uLong crc = crc32(0, NULL, 0);
    for (uint64_t done = 0; done < old->size;) {
        size_t want = Block(old->size - done), got = 0;
        if (ops->read(ops->context, backup, old->offset + done, buffer, want, &got) != FS_OK || got != want)
            return 0;
        crc = crc32(crc, buffer, (uInt)got);
        done += got;
    }
    if (!old->trailed)
        return crc == old->crc;
    // The trailer: whole, and of this line and these bytes.
    unsigned char expected[RECORD_TRAILER];
    size_t got = 0;
    FormatRecordTrailer(expected, (uint32_t)crc, old->line);
    return ops->read(ops->context, backup, old->offset + old->size, buffer, RECORD_TRAILER, &got) == FS_OK &&
           got == RECORD_TRAILER && memcmp(buffer, expected, RECORD_TRAILER) == 0;
}

// Opens the file to put back, asking while another program holds it.
static int OpenToRestore(const FileOps *ops, const char *path, InUseAsker asker, void *askContext, FsFile **file)
{
    for (;;) {
        int opened = ops->open(ops->context, path, FS_WRITE, FS_OPEN_ALWAYS, FS_SHARE_NONE, file);
        if (opened == FS_OK)
            return TX_OK;
        if (opened != FS_IN_USE && opened != FS_DENIED)
            return TX_FAILED;
        if (!asker || !asker(askContext, path))
            return TX_IN_USE;
    }
}

int PutOldBytesBack(const FileOps *ops, const char *path, const char *backupPath, const OldBytes *old,
                    InUseAsker asker, void *askContext)
{
    FsFile *backup;
    if (ops->open(ops->context, backupPath, FS_READ, FS_OPEN_EXISTING, FS_SHARE_READ, &backup) != FS_OK)
        return TX_OK;  // never made: nothing was kept, so nothing was overwritten
    unsigned char *buffer = (unsigned char *)malloc(RESTORE_BLOCK);
    if (!buffer) {
        ops->close(ops->context, backup);
        return TX_FAILED;
    }
    int result = TX_OK;
    FsFile *file = NULL;
    if (BackupHolds(ops, backup, old, buffer) && (result = OpenToRestore(ops, path, asker, askContext, &file)) == TX_OK) {
        int written = FS_OK;
        for (uint64_t done = 0; done < old->size && written == FS_OK;) {
            size_t want = Block(old->size - done), got = 0;
            written = ops->read(ops->context, backup, old->offset + done, buffer, want, &got);
            if (written == FS_OK && got != want)
                written = FS_FAILED;
            if (written == FS_OK)
                written = ops->write(ops->context, file, done, buffer, got);
            done += got;
        }
        // The bytes on the disk before the journal that names them can go.
        if (written != FS_OK || ops->setSize(ops->context, file, old->size) != FS_OK ||
            ops->setTime(ops->context, file, old->time) != FS_OK || ops->flush(ops->context, file) != FS_OK)
            result = TX_FAILED;
        if (ops->close(ops->context, file) != FS_OK)
            result = TX_FAILED;
        if (result == TX_OK && old->attributes && ops->setAttributes(ops->context, path, old->attributes) != FS_OK)
            result = TX_FAILED;
    }
    free(buffer);
    ops->close(ops->context, backup);
    return result;
}
