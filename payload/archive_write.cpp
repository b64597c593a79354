// archive_write.cpp -- the Payload archive's writer: entry headers, data and the trailer.
#include "payload/archive.h"

#include <string.h>

// Stores v as four bytes, least significant first: 0x11223344 becomes 44 33 22 11.
static void PutLe32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// Lays out the name's length (two bytes, low first, counting the terminating zero), the name with
// its zero, the size and the packed size, then the 64-bit time as two little-endian halves, low
// half first. Returns the bytes used, or 0 for a name over ARCHIVE_NAME_MAX. For a 5-character
// name, a file header takes 2 + 6 + 16 = 24 bytes.
size_t FormatEntryHeader(unsigned char *out, const char *name, uint32_t size, uint32_t packed, uint64_t time)
{
    size_t nameLength = strlen(name) + 1;
    if (nameLength > ARCHIVE_NAME_MAX)
        return 0;
    out[0] = (unsigned char)nameLength;
    out[1] = (unsigned char)(nameLength >> 8);
    memcpy(out + 2, name, nameLength);
    unsigned char *p = out + 2 + nameLength;
    PutLe32(p, size);
    PutLe32(p + 4, packed);
    // A folder's header stops after the two sizes and carries no time, so it takes 2 + nameLength
    // + 8 bytes.
    if (size == ARCHIVE_FOLDER)
        return 2 + nameLength + 8;
    PutLe32(p + 8, (uint32_t)time);
    PutLe32(p + 12, (uint32_t)(time >> 32));
    return 2 + nameLength + 16;
}

int WriteFolderEntry(FILE *f, const char *name)
{
    unsigned char header[ARCHIVE_HEADER_MAX];
    size_t n = FormatEntryHeader(header, name, ARCHIVE_FOLDER, 0, 0);
    // A zero length from the formatter, as for a name that is too long, fails the same way as a
    // short write.
    return n && fwrite(header, 1, n, f) == n ? 0 : -1;
}

int WriteFileEntry(FILE *f, const char *name, uint32_t size, uint64_t time,
                   const unsigned char *packed, uint32_t packedSize)
{
    unsigned char header[ARCHIVE_HEADER_MAX];
    // A size equal to ARCHIVE_FOLDER is refused here, since the header would then be laid out as a
    // folder's, without its time.
    size_t n = packedSize > ARCHIVE_MAX_PACKED || size == ARCHIVE_FOLDER
                   ? 0
                   : FormatEntryHeader(header, name, size, packedSize, time);
    if (!n || fwrite(header, 1, n, f) != n || fwrite(packed, 1, packedSize, f) != packedSize)
        return -1;
    return 0;
}

size_t FormatPatchEntryHeader(unsigned char *out, const char *name, uint32_t size, uint32_t packed, uint64_t time,
                              const struct ArchiveEntry *patch)
{
    if (packed > ARCHIVE_MAX_PACKED || size == ARCHIVE_FOLDER ||
        (patch->kind != ENTRY_DELTA && patch->kind != ENTRY_FALLBACK))
        return 0;
    unsigned char plain[ARCHIVE_HEADER_MAX];
    // The plain header is formatted first, with the patch flag set in the packed size. The size is
    // never the folder value here, so that header ends in the 8 time bytes.
    size_t n = FormatEntryHeader(plain, name, size, packed | ARCHIVE_PATCH_FLAG, time);
    if (!n)
        return 0;
    // The patch fields go between the sizes and the time.
    size_t sizesEnd = n - 8;
    memcpy(out, plain, sizesEnd);
    unsigned char *p = out + sizesEnd;
    PutLe32(p, patch->kind);
    PutLe32(p + 4, patch->baseSize);
    memcpy(p + 8, patch->baseHash, ARCHIVE_HASH_SIZE);
    PutLe32(p + 8 + ARCHIVE_HASH_SIZE, patch->adler);
    // The time moves to just after the patch fields. With a 5-character name, the sizes end at
    // byte 16, so the patch fields start there and the time sits at 16 + ARCHIVE_PATCH_FIELDS.
    memcpy(p + ARCHIVE_PATCH_FIELDS, plain + sizesEnd, 8);
    return n + ARCHIVE_PATCH_FIELDS;
}

int WritePatchEntry(FILE *f, const char *name, uint32_t size, uint64_t time, const struct ArchiveEntry *patch,
                    const unsigned char *packed, uint32_t packedSize)
{
    unsigned char header[ARCHIVE_HEADER_MAX];
    size_t n = FormatPatchEntryHeader(header, name, size, packedSize, time, patch);
    if (!n || fwrite(header, 1, n, f) != n || fwrite(packed, 1, packedSize, f) != packedSize)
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
    // Pads so that last, the padding, the record and the trailer add up to a multiple of 8. If
    // last plus both sizes is 61, pad is 3 and the file ends at 64; if it is 64, pad is 0.
    size_t pad = (size_t)((8 - (last + INTEGRITY_RECORD_SIZE + ARCHIVE_TRAILER_SIZE) % 8) % 8);
    unsigned char record[INTEGRITY_RECORD_SIZE];
    // The record holds the magic, then its own size, first, last and the checksum, at offsets 8,
    // 12, 16 and 20.
    memcpy(record, INTEGRITY_MAGIC, 8);
    PutLe32(record + 8, INTEGRITY_RECORD_SIZE);
    PutLe32(record + 12, first);
    PutLe32(record + 16, last);
    PutLe32(record + 20, crc);
    if (fwrite(zeros, 1, pad, f) != pad || fwrite(record, 1, sizeof record, f) != sizeof record)
        return -1;
    // The trailer comes last, so the file's final four bytes hold the offset first.
    return WriteTrailer(f, first);
}
