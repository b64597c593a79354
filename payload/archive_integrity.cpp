// archive_integrity.cpp -- the integrity record before the trailer: reading and checking it.
#include "payload/archive.h"

#include <string.h>
#include <zlib.h>

const char *IntegrityResultText(int result)
{
    switch (result) {
    case INTEGRITY_OK: return "ok";
    case INTEGRITY_NONE: return "no integrity record";
    case INTEGRITY_BAD: return "the integrity record does not fit the archive";
    case INTEGRITY_SHORT: return "the file ends too early";
    case INTEGRITY_MISMATCH: return "the archive does not match its checksum";
    }
    return "unknown result";
}

static uint32_t Le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int ReadIntegrityRecord(FILE *f, long end, struct IntegrityRecord *record)
{
    unsigned char tail[4 + INTEGRITY_MAX_PADDING];
    // The record's 24 bytes sit right before the 4-byte trailer; an archive shorter than both has
    // no room for one.
    long recordAt = end - ARCHIVE_TRAILER_SIZE - INTEGRITY_RECORD_SIZE;
    if (recordAt < 0)
        return INTEGRITY_NONE;
    unsigned char bytes[INTEGRITY_RECORD_SIZE + ARCHIVE_TRAILER_SIZE];
    // One read takes the record and the trailer together, so the trailer's start offset can be
    // compared without a second seek.
    if (fseek(f, recordAt, SEEK_SET) != 0 || fread(bytes, 1, sizeof bytes, f) != sizeof bytes)
        return INTEGRITY_SHORT;
    if (memcmp(bytes, INTEGRITY_MAGIC, 8) != 0)
        return INTEGRITY_NONE;
    uint32_t size = Le32(bytes + 8), first = Le32(bytes + 12), last = Le32(bytes + 16);
    uint32_t start = Le32(bytes + INTEGRITY_RECORD_SIZE);
    // Checking in this order keeps the unsigned values last - 4 and recordAt - last from wrapping:
    // e.g. last = 1000 and recordAt = 1005 pass, with 5 padding bytes.
    if (size != INTEGRITY_RECORD_SIZE || first != start || last < 4 || first > last - 4 ||
        last > (uint32_t)recordAt || (uint32_t)recordAt - last > INTEGRITY_MAX_PADDING)
        return INTEGRITY_BAD;

    // The end marker and the padding: only zero bytes from last - 4 up to the record.
    size_t gap = (size_t)((uint32_t)recordAt - (last - 4));
    // The gap covers the four end-marker bytes plus the padding, at most 11 bytes, which is the
    // size of tail; in the example it is 1005 - 996 = 9.
    if (fseek(f, (long)(last - 4), SEEK_SET) != 0 || fread(tail, 1, gap, f) != gap)
        return INTEGRITY_SHORT;
    for (size_t i = 0; i < gap; i++)
        if (tail[i] != 0)
            return INTEGRITY_BAD;
    record->first = first;
    record->last = last;
    record->crc = Le32(bytes + 20);
    record->offset = recordAt;
    return INTEGRITY_OK;
}

int CheckIntegrityRecord(FILE *f, const struct IntegrityRecord *record, unsigned char *buffer,
                         size_t bufferSize)
{
    if (fseek(f, (long)record->first, SEEK_SET) != 0)
        return INTEGRITY_SHORT;
    // crc32 with a null buffer gives zlib's initial value; the range is then folded in, in chunks
    // of at most bufferSize bytes.
    uLong crc = crc32(0L, Z_NULL, 0);
    uint32_t remaining = record->last - record->first;
    while (remaining > 0) {
        size_t chunk = remaining < bufferSize ? remaining : bufferSize;
        if (fread(buffer, 1, chunk, f) != chunk)
            return INTEGRITY_SHORT;
        crc = crc32(crc, buffer, (uInt)chunk);
        remaining -= (uint32_t)chunk;
    }
    // Only the low 32 bits of the uLong carry the CRC, so the cast compares it with the stored
    // field.
    return (uint32_t)crc == record->crc ? INTEGRITY_OK : INTEGRITY_MISMATCH;
}
