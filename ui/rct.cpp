// rct.cpp -- RCT image header parsing, key XOR and the bounded pixel stream decoder.
#include "ui/rct.h"

#include <string.h>

// The four lead bytes shared by all variants; only the suffix that follows tells them apart.
static const unsigned char kMagicLead[4] = {0x98, 0x5A, 0x92, 0x9A};
// Listed in RctVariant order, so the index of the matching suffix is the variant itself.
static const char kMagicSuffix[4][5] = {"TC00", "TS00", "TC01", "TS01"};

// Nothing fills the key, so the XOR leaves data unchanged; it is kept for the format's sake.
static unsigned char g_rctKey[RCT_KEY_SIZE];

// dx, dy of each back-reference entry.
static const signed char kBackRefs[RCT_BACK_REFS][2] = {
    {-1, 0},  {-2, 0},  {-3, 0},  {-4, 0},  {-5, 0},  {-6, 0},  {+3, -1}, {+2, -1},
    {+1, -1}, {0, -1},  {-1, -1}, {-2, -1}, {-3, -1}, {+3, -2}, {+2, -2}, {+1, -2},
    {0, -2},  {-1, -2}, {-2, -2}, {-3, -2}, {+3, -3}, {+2, -3}, {+1, -3}, {0, -3},
    {-1, -3}, {-2, -3}, {-3, -3}, {+2, -4}, {+1, -4}, {0, -4},  {-1, -4}, {-2, -4},
};

int RctHasName(int variant) { return variant == RCT_TC01 || variant == RCT_TS01; }

int RctIsScrambled(int variant) { return variant == RCT_TS00 || variant == RCT_TS01; }

uint16_t RctReadU16(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t ReadU32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// width * height * 3 must be positive and fit in 31 bits; tested by division so that no
// product can wrap.
static int IsValidRctSize(uint32_t width, uint32_t height)
{
    // The && order rejects a zero height before it can be a divisor. Example: width 1000, height
    // 1000: 0x7FFFFFFF / 3 / 1000 = 715827, which is at least 1000, so the size passes.
    return width != 0 && height != 0 && width <= 0x7FFFFFFFu / 3 / height;
}

RctResult ParseRctHeader(const unsigned char *bytes, RctHeader *header)
{
    // The caller must supply at least RCT_HEADER_SIZE bytes; this function does not check the
    // length.
    if (memcmp(bytes, kMagicLead, 4) != 0)
        return RCT_ERR_MAGIC;
    int variant = 0;
    while (variant < 4 && memcmp(bytes + 4, kMagicSuffix[variant], 4) != 0)
        variant++;
    if (variant == 4)
        return RCT_ERR_MAGIC;
    header->variant = variant;
    // Width, height and data size follow the 8-byte magic as little-endian 32-bit fields.
    header->width = ReadU32(bytes + 8);
    header->height = ReadU32(bytes + 12);
    header->dataSize = ReadU32(bytes + 16);
    header->nameLength = 0;
    // On a size fault the header fields have already been filled.
    return IsValidRctSize(header->width, header->height) ? RCT_OK : RCT_ERR_SIZE;
}

RctResult ParseRctFile(const unsigned char *file, size_t size, RctHeader *header,
                       size_t *dataOffset)
{
    if (size < RCT_HEADER_SIZE)
        return RCT_ERR_TRUNCATED;
    RctResult result = ParseRctHeader(file, header);
    if (result != RCT_OK)
        return result;
    size_t offset = RCT_HEADER_SIZE;
    if (RctHasName(header->variant)) {
        // The code keeps offset at or below size, so these subtractions cannot wrap below zero.
        if (size - offset < RCT_NAME_LENGTH_SIZE)
            return RCT_ERR_TRUNCATED;
        header->nameLength = RctReadU16(file + offset);
        offset += RCT_NAME_LENGTH_SIZE;
        if (size - offset < header->nameLength)
            return RCT_ERR_TRUNCATED;
        offset += header->nameLength;
    }
    // Bytes after the data are allowed; only a shortfall is a fault.
    if (size - offset < header->dataSize)
        return RCT_ERR_TRUNCATED;
    *dataOffset = offset;
    return RCT_OK;
}

void XorWithRctKey(void *data, size_t size)
{
    unsigned char *bytes = (unsigned char *)data;
    // Rounds down to a multiple of 1024. Example: size 2500 gives whole 2048, and the last 452
    // bytes meet key bytes 0 to 451.
    size_t whole = size - size % RCT_KEY_SIZE;
    for (size_t block = 0; block < whole; block += RCT_KEY_SIZE) {
        for (size_t i = 0; i < RCT_KEY_SIZE; i += 4) {
            uint32_t word, key;
            // memcpy lets the word be read at any alignment without breaking aliasing rules.
            memcpy(&word, bytes + block + i, 4);
            memcpy(&key, g_rctKey + i, 4);
            word ^= key;
            memcpy(bytes + block + i, &word, 4);
        }
    }
    for (size_t i = whole; i < size; i++)
        bytes[i] ^= g_rctKey[i - whole];
}

RctResult CheckRctTrailer(int variant, const unsigned char *data, size_t size,
                          size_t *streamSize)
{
    *streamSize = size;
    if (!RctIsScrambled(variant))
        return RCT_OK;
    // Checked first so that data[size - 2] cannot index before the buffer.
    if (size < 2)
        return RCT_ERR_TS_SHORT;
    if (data[size - 2] != 'T' || data[size - 1] != 'S')
        return RCT_ERR_TRAILER;
    *streamSize = size - 2;
    return RCT_OK;
}

void BuildRctBackRefs(uint32_t width, int64_t offsets[RCT_BACK_REFS])
{
    for (int k = 0; k < RCT_BACK_REFS; k++)
        offsets[k] = 3 * ((int64_t)kBackRefs[k][0] + (int64_t)kBackRefs[k][1] * width);
}

RctResult DecodeRctStream(const unsigned char *stream, size_t streamSize, uint32_t width,
                          uint32_t height, unsigned char *pixels, size_t pixelsSize)
{
    if (!IsValidRctSize(width, height))
        return RCT_ERR_SIZE;
    size_t end = (size_t)width * height * 3;
    if (pixelsSize < end)
        return RCT_ERR_BUFFER;
    if (streamSize < 3)
        return RCT_ERR_DATA_END;
    int64_t refs[RCT_BACK_REFS];
    BuildRctBackRefs(width, refs);

    // The first pixel is stored raw, with no command before it.
    memcpy(pixels, stream, 3);
    size_t in = 3, out = 3;
    while (out < end) {
        if (in >= streamSize)
            return RCT_ERR_DATA_END;
        unsigned v = stream[in++];
        // A set high bit means a copy: bits 2 to 6 pick the entry and the low two bits give 1 to 3
        // pixels, with 3 meaning a long count. Otherwise v + 1 literal pixels follow, with 127
        // meaning a long count. Example: 0x85 copies 2 pixels from entry 1.
        int isLong = (v & 0x80) ? (v & 3) == 3 : v == 127;
        size_t count = (v & 0x80) ? (v & 3) + 1 : v + 1;
        if (isLong) {
            if (streamSize - in < 2)
                return RCT_ERR_DATA_END;
            // Long copies span 4 to 65539 pixels and long literals 128 to 65663, so count * 3
            // cannot overflow.
            count = RctReadU16(stream + in) + ((v & 0x80) ? 4 : 128);
            in += 2;
        }
        size_t bytes = count * 3;
        if (bytes > end - out)
            return RCT_ERR_RUN_PAST_END;
        if (v & 0x80) {
            int64_t offset = refs[(v >> 2) & 0x1F];
            // Happens for narrow images. Example: at width 2, entry {+3, -1} gives 3 * (3 - 2) =
            // 3, which points forward.
            if (offset >= 0)
                return RCT_ERR_REF_AHEAD;
            if ((uint64_t)-offset > out)
                return RCT_ERR_REF_BEFORE;
            // Forwards, byte by byte: an overlapping source repeats what was just written.
            const unsigned char *src = pixels + (out - (size_t)-offset);
            unsigned char *dst = pixels + out;
            for (size_t i = 0; i < bytes; i++)
                dst[i] = src[i];
        } else {
            if (bytes > streamSize - in)
                return RCT_ERR_DATA_END;
            memcpy(pixels + out, stream + in, bytes);
            in += bytes;
        }
        out += bytes;
    }
    return RCT_OK;
}

RctResult SpaceRctRows(unsigned char *pixels, size_t pixelsSize, uint32_t width,
                       uint32_t height, size_t stride)
{
    if (height == 0)
        return RCT_OK;
    uint64_t rowBytes = (uint64_t)width * 3;
    // Compared by division so that stride * height is never formed and cannot overflow.
    if (stride < rowBytes || stride > pixelsSize / height)
        return RCT_ERR_BUFFER;
    // Already packed at the requested stride, so no row needs to move.
    if (stride == rowBytes)
        return RCT_OK;
    // Bottom row first: each row's target lies at or after its packed place, and every
    // packed row above it still lies before it.
    for (size_t row = height - 1; row > 0; row--)
        memmove(pixels + row * stride, pixels + row * (size_t)rowBytes, (size_t)rowBytes);
    return RCT_OK;
}

RctResult DecodeRctFile(unsigned char *file, size_t size, RctHeader *header,
                        unsigned char *pixels, size_t pixelsSize)
{
    size_t dataOffset;
    RctResult result = ParseRctFile(file, size, header, &dataOffset);
    if (result != RCT_OK)
        return result;
    unsigned char *data = file + dataOffset;
    // The trailer is checked on the XOR-ed bytes, so the XOR must come first.
    if (RctIsScrambled(header->variant))
        XorWithRctKey(data, header->dataSize);
    size_t streamSize;
    result = CheckRctTrailer(header->variant, data, header->dataSize, &streamSize);
    if (result != RCT_OK)
        return result;
    // streamSize leaves out the trailer, so 'T' and 'S' are never read as pixel data.
    return DecodeRctStream(data, streamSize, header->width, header->height, pixels, pixelsSize);
}
