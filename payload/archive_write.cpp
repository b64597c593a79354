// archive_write.cpp -- the Payload archive's writer: entry headers, data and the trailer.
#include "payload/archive.h"

#include <string.h>

static void PutLe32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static int WriteHeader(FILE *f, const char *name, uint32_t size, uint32_t packed)
{
    size_t nameLength = strlen(name) + 1;
    if (nameLength > ARCHIVE_NAME_MAX)
        return -1;
    unsigned char fixed[8];
    unsigned char length[2] = {(unsigned char)nameLength, (unsigned char)(nameLength >> 8)};
    PutLe32(fixed, size);
    PutLe32(fixed + 4, packed);
    if (fwrite(length, 1, 2, f) != 2 || fwrite(name, 1, nameLength, f) != nameLength ||
        fwrite(fixed, 1, 8, f) != 8)
        return -1;
    return 0;
}

int WriteFolderEntry(FILE *f, const char *name)
{
    return WriteHeader(f, name, ARCHIVE_FOLDER, 0);
}

int WriteFileEntry(FILE *f, const char *name, uint32_t size, uint64_t time,
                   const unsigned char *packed, uint32_t packedSize)
{
    if (packedSize > ARCHIVE_MAX_PACKED || size == ARCHIVE_FOLDER || WriteHeader(f, name, size, packedSize) != 0)
        return -1;
    unsigned char t[8];
    PutLe32(t, (uint32_t)time);
    PutLe32(t + 4, (uint32_t)(time >> 32));
    if (fwrite(t, 1, 8, f) != 8 || fwrite(packed, 1, packedSize, f) != packedSize)
        return -1;
    return 0;
}

int WriteEndMarker(FILE *f)
{
    static const unsigned char end[4] = {0, 0, 0, 0};
    return fwrite(end, 1, 4, f) == 4 ? 0 : -1;
}

int WriteTrailer(FILE *f, uint32_t start)
{
    unsigned char trailer[4];
    PutLe32(trailer, start);
    return fwrite(trailer, 1, 4, f) == 4 ? 0 : -1;
}

int WriteArchiveTail(FILE *f, uint32_t first, uint32_t last, uint32_t crc)
{
    // The trailer ends the unsigned file on an 8-byte boundary, where a signature goes.
    static const unsigned char zeros[8] = {0};
    size_t pad = (size_t)((8 - (last + INTEGRITY_RECORD_SIZE + ARCHIVE_TRAILER_SIZE) % 8) % 8);
    unsigned char record[INTEGRITY_RECORD_SIZE];
    memcpy(record, INTEGRITY_MAGIC, 8);
    PutLe32(record + 8, INTEGRITY_RECORD_SIZE);
    PutLe32(record + 12, first);
    PutLe32(record + 16, last);
    PutLe32(record + 20, crc);
    if (fwrite(zeros, 1, pad, f) != pad || fwrite(record, 1, sizeof record, f) != sizeof record)
        return -1;
    return WriteTrailer(f, first);
}
