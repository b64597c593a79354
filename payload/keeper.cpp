// keeper.cpp -- keeping old bytes in batches: each old file opened once, its record written, the
// backup flushed before the batch goes to the writers.
#include "payload/keeper.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "payload/oldbytes.h"

void InitKeeper(Keeper *k)
{
    memset(k, 0, sizeof *k);
    k->batchFiles = KEEP_BATCH_FILES;
    k->batchBytes = KEEP_BATCH_BYTES;
    k->bufferSize = KEEP_BUFFER;
}

static int AddPath(Keeper *k, const char *path, unsigned *at)
{
    size_t length = strlen(path) + 1;
    if (k->pathsUsed + length > k->pathsCapacity) {
        size_t capacity = k->pathsCapacity ? k->pathsCapacity * 2 : 16384;
        while (capacity < k->pathsUsed + length)
            capacity *= 2;
        char *grown = (char *)realloc(k->paths, capacity);
        if (!grown)
            return -1;
        k->paths = grown;
        k->pathsCapacity = capacity;
    }
    memcpy(k->paths + k->pathsUsed, path, length);
    *at = (unsigned)k->pathsUsed;
    k->pathsUsed += length;
    return 0;
}

int PlanKeptFile(Keeper *k, const FileOps *ops, const char *backupPath, const char *path, uint64_t size,
                 unsigned line, uint64_t *offset)
{
    // Emptied before any line that names it can reach the disk: no record of an earlier run
    // is ever read as this run's.
    if (!k->backup) {
        int made = ops->open(ops->context, backupPath, FS_WRITE, FS_CREATE_ALWAYS, FS_SHARE_NONE, &k->backup);
        if (made != FS_OK) {
            k->backup = NULL;
            return made;
        }
    }
    if (k->count == k->capacity) {
        int capacity = k->capacity ? k->capacity * 2 : 1024;
        KeptFile *grown = (KeptFile *)realloc(k->files, (size_t)capacity * sizeof *grown);
        if (!grown)
            return FS_FAILED;
        k->files = grown;
        k->capacity = capacity;
    }
    KeptFile *f = &k->files[k->count];
    memset(f, 0, sizeof *f);
    if (AddPath(k, path, &f->pathAt) != 0)
        return FS_FAILED;
    f->offset = k->backupSize;
    f->size = size;
    f->line = line;
    k->backupSize += size + RECORD_TRAILER;
    *offset = f->offset;
    k->count++;
    return FS_OK;
}

const char *KeptFilePath(const Keeper *k, int index) { return k->paths + k->files[index].pathAt; }

// Writes the gathered records. Returns a FsResult.
static int WritePending(Keeper *k, const FileOps *ops)
{
    int written = k->pending ? ops->write(ops->context, k->backup, k->pendingAt, k->buffer, k->pending) : FS_OK;
    k->pending = 0;
    return written;
}

// Reads the old file's bytes into the buffer, to the record of f, one byte more asked for than
// looked: *total is what the file holds (up to size + 1). Returns a FsResult.
static int ReadWhole(const FileOps *ops, FsFile *file, unsigned char *to, uint64_t size, uint64_t *total)
{
    *total = 0;
    while (*total <= size) {
        size_t want = (size_t)(size + 1 - *total), got = 0;
        int read = ops->read(ops->context, file, *total, to + *total, want, &got);
        if (read != FS_OK)
            return read;
        *total += got;
        if (got < want)
            break;  // a short read is the end of the file: no second call to find it
    }
    return FS_OK;
}

// Copies a file larger than the buffer block by block straight to its record. Returns a FsResult;
// *total as ReadWhole's.
static int CopyLarge(Keeper *k, const FileOps *ops, FsFile *file, const KeptFile *f, uLong *crc, uint64_t *total)
{
    *total = 0;
    for (;;) {
        size_t got = 0;
        int read = ops->read(ops->context, file, *total, k->buffer, k->bufferSize, &got);
        if (read != FS_OK)
            return read;
        if (got == 0 || *total + got > f->size) {
            *total += got;
            return FS_OK;
        }
        int written = ops->write(ops->context, k->backup, f->offset + *total, k->buffer, got);
        if (written != FS_OK)
            return written;
        *crc = crc32(*crc, k->buffer, (uInt)got);
        *total += got;
    }
}

// Keeps one file: its record in the buffer (or written, for a large one), the file left open.
// A file that cannot be kept so is marked aside. Returns a FsResult.
static int KeepOne(Keeper *k, const FileOps *ops, KeptFile *f)
{
    FsFile *file;
    // Shared with no one: nothing changes it between its record and its new bytes. A file that
    // another program holds goes aside: its writer asks while it is held.
    if (ops->open(ops->context, KeptFilePath(k, (int)(f - k->files)), FS_READ_WRITE, FS_OPEN_EXISTING, FS_SHARE_NONE,
                  &file) != FS_OK) {
        f->aside = 1;
        return FS_OK;
    }
    unsigned links = 0;
    int result = ops->links(ops->context, file, &links);
    if (result != FS_OK || links != 1) {
        ops->close(ops->context, file);
        f->aside = 1;  // writing in place would change the file under its other names too
        return result;
    }
    uint64_t record = f->size + RECORD_TRAILER, total = 0;
    int contiguous = k->pending == 0 || k->pendingAt + k->pending == f->offset;
    if (!contiguous || k->pending + record > k->bufferSize)
        result = WritePending(k, ops);
    uLong crc = crc32(0, NULL, 0);
    unsigned char *at = NULL;
    if (result == FS_OK && record <= k->bufferSize) {
        if (k->pending == 0)
            k->pendingAt = f->offset;
        at = k->buffer + k->pending;
        result = ReadWhole(ops, file, at, f->size, &total);
        if (result == FS_OK && total == f->size)
            crc = crc32(crc, at, (uInt)total);
    } else if (result == FS_OK) {
        result = CopyLarge(k, ops, file, f, &crc, &total);
    }
    if (result == FS_OK && total != f->size) {
        ops->close(ops->context, file);  // changed since the look: the bytes written stay unnamed
        f->aside = 1;
        return FS_OK;
    }
    if (result != FS_OK) {
        ops->close(ops->context, file);
        return result;
    }
    unsigned char trailer[RECORD_TRAILER];
    FormatRecordTrailer(trailer, (uint32_t)crc, f->line);
    if (at) {
        memcpy(at + f->size, trailer, RECORD_TRAILER);
        k->pending += (size_t)record;
    } else {
        result = ops->write(ops->context, k->backup, f->offset + f->size, trailer, RECORD_TRAILER);
    }
    if (result != FS_OK) {
        ops->close(ops->context, file);
        return result;
    }
    f->file = file;
    return FS_OK;
}

int KeepBatch(Keeper *k, const FileOps *ops, int *failed)
{
    if (k->next < k->count && !k->buffer && !(k->buffer = (unsigned char *)malloc(k->bufferSize))) {
        *failed = k->next;
        return FS_FAILED;
    }
    unsigned files = 0;
    uint64_t bytes = 0;
    int result = FS_OK;
    // At least one file, whatever the batch says: every call moves the watermark while any is left.
    for (; k->next < k->count && (files == 0 || (files < k->batchFiles && bytes < k->batchBytes)); k->next++, files++) {
        KeptFile *f = &k->files[k->next];
        bytes += f->size;
        if ((result = KeepOne(k, ops, f)) != FS_OK) {
            *failed = k->next;
            k->pending = 0;
            return result;
        }
    }
    if (files > 0 && ((result = WritePending(k, ops)) != FS_OK || (result = ops->flush(ops->context, k->backup)) != FS_OK)) {
        *failed = k->next - 1;  // the batch's last file: its record did not reach the disk
        return result;
    }
    // The records are on the disk: their files may be written over.
    k->flushed = k->next;
    return FS_OK;
}

FsFile *TakeKeptFile(Keeper *k, int index)
{
    FsFile *file = k->files[index].file;
    k->files[index].file = NULL;
    return file;
}

void CloseKeptFiles(Keeper *k, const FileOps *ops)
{
    for (int i = 0; i < k->count; i++)
        if (k->files[i].file) {
            ops->close(ops->context, k->files[i].file);
            k->files[i].file = NULL;
        }
    if (k->backup)
        ops->close(ops->context, k->backup);
    k->backup = NULL;
}

void FreeKeeper(Keeper *k)
{
    Keeper sizes = *k;
    free(k->files);
    free(k->paths);
    free(k->buffer);
    memset(k, 0, sizeof *k);
    k->batchFiles = sizes.batchFiles;
    k->batchBytes = sizes.batchBytes;
    k->bufferSize = sizes.bufferSize;
}
