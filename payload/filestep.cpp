// filestep.cpp -- the look at a destination and the making of one file, over FileOps.
#include "payload/filestep.h"

#include <zlib.h>

#include "base/path.h"
#include "payload/placement.h"

static int SameContent(const FileOps *ops, const char *path, uint32_t size, uint32_t adler, unsigned char *buffer)
{
    FsFile *file;
    if (ops->open(ops->context, path, FS_READ, FS_OPEN_EXISTING, FS_SHARE_READ, &file) != FS_OK)
        return 0;  // held by another program: replaced as usual, which asks
    uLong sum = adler32(0, NULL, 0);
    uint64_t total = 0;
    size_t got = 0;
    // A short read is the end of the file: no read after it to find that out.
    while (total <= size && ops->read(ops->context, file, total, buffer, COMPARE_BLOCK, &got) == FS_OK) {
        sum = adler32(sum, buffer, (uInt)got);
        total += got;
        if (got < COMPARE_BLOCK)
            break;
    }
    ops->close(ops->context, file);
    return total == size && sum == adler;
}

int CheckDestination(const FileOps *ops, const char *path, uint32_t size, uint64_t time, uint32_t adler,
                     unsigned char *buffer, FileInfo *found, int *looked)
{
    InstalledFile installed = {0, 0, 0, 0, 0};
    int look = ops->lookUp(ops->context, path, found);
    *looked = look == FS_OK;
    if (look == FS_OK) {
        installed.exists = 1;
        installed.folder = (found->attributes & FS_ATTR_FOLDER) != 0;
        installed.readOnly = (found->attributes & FS_ATTR_READONLY) != 0;
        installed.size = found->size;
        installed.time = found->time;
    } else if (look != FS_NOT_FOUND) {
        return PLACE_REPLACE;  // something there that cannot be looked at: moving it aside tells
    }
    int place = PlaceByLook(&installed, size, time);
    if (place == PLACE_COMPARE)
        place = PlaceAfterCompare(&installed, SameContent(ops, path, size, adler, buffer));
    return place;
}

// Moves the old file aside, asking while another program holds it.
static int MoveAside(const FileOps *ops, const char *path, const char *kept, InUseAsker asker, void *askContext)
{
    for (;;) {
        int result = ops->rename(ops->context, path, kept, 0);
        if (result != FS_IN_USE && result != FS_DENIED)
            return result;
        if (!asker || !asker(askContext, path))
            return FS_IN_USE;
    }
}

int OpenDestination(const FileOps *ops, DestinationFile *d, const char *path, const char *kept,
                    const InPlace *overwrite, uint64_t time, InUseAsker asker, void *askContext, int *taken)
{
    *taken = 0;
    d->file = NULL;
    d->written = 0;
    d->time = time;
    d->movedAside = 0;
    d->inPlace = overwrite && overwrite->file;
    d->how = overwrite ? *overwrite : InPlace{0, 0, 0, NULL};
    if (d->inPlace) {
        d->file = overwrite->file;  // ours from here on, whatever happens
        *taken = 1;
    }
    if (CopyPath(d->path, sizeof d->path, path) != 0)
        return FS_FAILED;
    if (d->inPlace)
        return FS_OK;
    if (kept && overwrite) {
        // Its copy's folder is made only now: the keeper left few files aside, if any.
        char folder[260];
        char *slash = CopyPath(folder, sizeof folder, kept) == 0 ? (char *)FindLastChar(folder, '\\') : NULL;
        if (slash) {
            *slash = '\0';
            ops->makeFolder(ops->context, folder);
        }
    }
    if (kept) {
        int moved = MoveAside(ops, path, kept, asker, askContext);
        if (moved != FS_OK)
            return moved;
        d->movedAside = *taken = 1;
    }
    // Never over a file: the plan found none there, or it was just moved aside.
    int made = ops->open(ops->context, path, FS_WRITE, FS_CREATE_NEW, FS_SHARE_NONE, &d->file);
    if (made != FS_OK) {
        d->file = NULL;
        return made;
    }
    *taken = 1;
    return FS_OK;
}

int WriteDestination(const FileOps *ops, DestinationFile *d, const unsigned char *data, size_t length)
{
    int result = ops->write(ops->context, d->file, d->written, data, length);
    if (result == FS_OK)
        d->written += length;
    return result;
}

int CloseDestination(const FileOps *ops, DestinationFile *d, int complete)
{
    if (!d->file)
        return FS_OK;
    int result = complete && d->inPlace && d->how.shrinks ? ops->setSize(ops->context, d->file, d->written) : FS_OK;
    if (complete && result == FS_OK)
        result = ops->setTime(ops->context, d->file, d->time);
    int closed = ops->close(ops->context, d->file);
    d->file = NULL;
    if (result == FS_OK && closed == FS_OK && complete && d->inPlace && d->how.clear)
        result = ops->setAttributes(ops->context, d->path, 0);  // as a file made anew
    return result != FS_OK ? result : closed;
}
