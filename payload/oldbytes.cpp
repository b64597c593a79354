// oldbytes.cpp -- keeping old bytes in the keep folder's backup files, and putting them back.
#include "payload/oldbytes.h"

#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include "payload/journal.h"

static const size_t RESTORE_BLOCK = 32768;

int BackupFilePath(const UpdateTransaction *tx, int backup, char *path, size_t size)
{
    int length = snprintf(path, size, "%s\\bytes%d.old", tx->keepFolder, backup + 1);
    return length < 0 || (size_t)length >= size ? TX_FAILED : TX_OK;
}

int KeepOldBytes(UpdateTransaction *tx, int backup, const char *path, const FileInfo *found, unsigned char *buffer,
                 size_t length, OldBytes *kept, int *reason)
{
    const FileOps *ops = tx->ops;
    FsFile *old;
    // Shared for reading only: a program that writes into the file meanwhile makes it one to
    // move aside (which asks while it is held).
    if (ops->open(ops->context, path, FS_READ, FS_OPEN_EXISTING, FS_SHARE_READ, &old) != FS_OK)
        return KEEP_ASIDE;
    unsigned links = 0;
    if (ops->links(ops->context, old, &links) != FS_OK || links != 1) {
        ops->close(ops->context, old);
        return KEEP_ASIDE;  // writing in place would change the file under its other names too
    }
    BackupFile *b = &tx->backups[backup];
    *reason = FS_OK;
    if (!b->file) {
        char backupPath[260];
        *reason = BackupFilePath(tx, backup, backupPath, sizeof backupPath) != TX_OK
                      ? FS_FAILED
                      : ops->open(ops->context, backupPath, FS_WRITE, FS_CREATE_ALWAYS, FS_SHARE_NONE, &b->file);
        if (*reason != FS_OK) {
            b->file = NULL;
            ops->close(ops->context, old);
            return KEEP_FAILED;
        }
        b->size = 0;
    }
    uLong crc = crc32(0, NULL, 0);
    uint64_t total = 0;
    int read, changed = 0;
    for (;;) {
        size_t got = 0;
        read = ops->read(ops->context, old, total, buffer, length, &got);
        if (read != FS_OK || got == 0)
            break;
        if (total + got > found->size) {
            changed = 1;
            break;
        }
        *reason = ops->write(ops->context, b->file, b->size + total, buffer, got);
        if (*reason != FS_OK)
            break;
        crc = crc32(crc, buffer, (uInt)got);
        total += got;
        if (got < length && total == found->size)
            break;  // a short read is the end of the file
    }
    ops->close(ops->context, old);
    if (*reason != FS_OK)
        return KEEP_FAILED;
    if (read != FS_OK || changed || total != found->size)
        return KEEP_ASIDE;  // changed since the look: the bytes written stay unnamed
    kept->backup = backup;
    kept->offset = b->size;
    kept->size = total;
    kept->time = found->time;
    kept->attributes = found->attributes & (FS_ATTR_READONLY | FS_ATTR_HIDDEN);
    kept->crc = (uint32_t)crc;
    b->size += total;
    return KEEP_DONE;
}

int FlushBackupFiles(UpdateTransaction *tx)
{
    for (BackupFile &b : tx->backups)
        if (b.file && tx->ops->flush(tx->ops->context, b.file) != FS_OK)
            return TX_FAILED;
    return TX_OK;
}

void CloseBackupFiles(UpdateTransaction *tx)
{
    for (BackupFile &b : tx->backups) {
        if (b.file)
            tx->ops->close(tx->ops->context, b.file);
        b.file = NULL;
        b.size = 0;
    }
}

int PlanOverwrittenFile(UpdateTransaction *tx, const char *path, const OldBytes *old, unsigned *line)
{
    char backup[260], offset[17], size[17], time[17], attributes[9], crc[9];
    if (BackupFilePath(tx, old->backup, backup, sizeof backup) != TX_OK)
        return TX_FAILED;
    FormatJournalHex(offset, old->offset, 16);
    FormatJournalHex(size, old->size, 16);
    FormatJournalHex(time, old->time, 16);
    FormatJournalHex(attributes, old->attributes, 8);
    FormatJournalHex(crc, old->crc, 8);
    // No folder time: writing into a file changes nothing of its folder.
    const char *fields[7] = {path, backup, offset, size, time, attributes, crc};
    return WriteJournalStep(tx, JOURNAL_OLD_BYTES, fields, 7, line);
}

int ParseOldBytesLine(const char *const *fields, int count, const char **backup, OldBytes *old)
{
    uint64_t attributes, crc;
    if (count != 7 || ParseJournalHex(fields[2], 16, &old->offset) != 0 ||
        ParseJournalHex(fields[3], 16, &old->size) != 0 || ParseJournalHex(fields[4], 16, &old->time) != 0 ||
        ParseJournalHex(fields[5], 8, &attributes) != 0 || ParseJournalHex(fields[6], 8, &crc) != 0 ||
        old->offset + old->size < old->offset)
        return -1;
    *backup = fields[1];
    old->attributes = (unsigned)attributes & (FS_ATTR_READONLY | FS_ATTR_HIDDEN);
    old->crc = (uint32_t)crc;
    return 0;
}

static size_t Block(uint64_t left) { return left < RESTORE_BLOCK ? (size_t)left : RESTORE_BLOCK; }

// Whether the backup holds the old bytes whole: their CRC-32 over exactly size bytes.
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
    return crc == old->crc;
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
