// rct_win.cpp -- LoadRctImage: reads an RCT file and decodes it straight into a DIB section.
#include "ui/rct_win.h"

#include "base/alloc.h"
#include "fileio/lookup.h"
#include "ui/rct.h"

#include <stdio.h>
#include <stdlib.h>

// A file that keeps failing to read in full is given up after this many loads.
#define LOAD_ATTEMPTS 3

enum LoadOutcome { LOAD_DONE, LOAD_AGAIN };

static int ReadFull(FILE *file, void *buffer, size_t size)
{
    return fread(buffer, 1, size, file) == size;
}

// Reads past the name so that a file cut inside it shows as a short read.
static int SkipBytes(FILE *file, size_t size)
{
    unsigned char chunk[256];
    while (size > 0) {
        size_t part = size < sizeof chunk ? size : sizeof chunk;
        if (!ReadFull(file, chunk, part))
            return 0;
        size -= part;
    }
    return 1;
}

// False when the file ends before size more bytes: a data size beyond the file would only
// end in a short read, so it is found before a block of that size is asked for.
static int HasBytesLeft(FILE *file, uint32_t size)
{
    long here = ftell(file);
    if (here < 0 || fseek(file, 0, SEEK_END) != 0)
        return 1;
    long end = ftell(file);
    if (fseek(file, here, SEEK_SET) != 0)
        return 0;
    return end < here || (unsigned long)(end - here) >= size;
}

// Decodes the read data into a new surface; a "TS" file without its trailer gives the blank
// surface. Null for a malformed stream or when no surface could be made.
static ImageSurface *DecodeIntoSurface(const RctHeader *header, unsigned char *data)
{
    if (RctIsScrambled(header->variant))
        XorWithRctKey(data, header->dataSize);
    size_t streamSize;
    RctResult trailer = CheckRctTrailer(header->variant, data, header->dataSize, &streamSize);
    // The header's sizes were checked to fit 31 bits, so they fit an int.
    ImageSurface *surface = CreateRgbSurface((int)header->width, (int)header->height, 0);
    if (!surface || trailer != RCT_OK)
        return surface;
    size_t size = (size_t)surface->stride * (size_t)surface->height;
    if (DecodeRctStream(data, streamSize, header->width, header->height, surface->bits, size) !=
            RCT_OK ||
        SpaceRctRows(surface->bits, size, header->width, header->height,
                     (size_t)surface->stride) != RCT_OK) {
        FreeSurface(surface, 1);
        return NULL;
    }
    return surface;
}

// One load from the open on; sets *surface (null when the file is refused).
static LoadOutcome LoadOnce(const char *name, ImageSurface **surface)
{
    *surface = NULL;
    FILE *file = Ffopen(name, "rb");
    if (!file)
        return LOAD_DONE;
    unsigned char bytes[RCT_HEADER_SIZE];
    if (!ReadFull(file, bytes, sizeof bytes)) {
        fclose(file);
        return LOAD_AGAIN;
    }
    RctHeader header;
    if (ParseRctHeader(bytes, &header) != RCT_OK) {
        fclose(file);
        return LOAD_DONE;
    }
    if (RctHasName(header.variant)) {
        unsigned char length[RCT_NAME_LENGTH_SIZE];
        if (!ReadFull(file, length, sizeof length) || !SkipBytes(file, RctReadU16(length))) {
            fclose(file);
            return LOAD_AGAIN;
        }
    }
    if (!HasBytesLeft(file, header.dataSize)) {
        fclose(file);
        return LOAD_AGAIN;
    }
    unsigned char *data = (unsigned char *)AllocBlock(header.dataSize);
    if (!data) {
        fclose(file);
        return LOAD_DONE;
    }
    int complete = ReadFull(file, data, header.dataSize);
    fclose(file);
    if (complete)
        *surface = DecodeIntoSurface(&header, data);
    free(data);
    return complete ? LOAD_DONE : LOAD_AGAIN;
}

ImageSurface *LoadRctImage(const char *name)
{
    ImageSurface *surface = NULL;
    for (int attempt = 0; attempt < LOAD_ATTEMPTS; attempt++) {
        if (LoadOnce(name, &surface) == LOAD_DONE)
            break;
    }
    return surface;
}
