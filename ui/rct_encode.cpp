// rct_encode.cpp -- the RCT image encoder: greedy longest match over the 32 back-references.
#include "ui/rct.h"

#include <string.h>

#define MAX_SHORT_LITERAL 127     // command 0..126: 1..127 pixels
#define MAX_LONG_LITERAL 65663    // command 127 + count: 128..65663 pixels
#define MAX_LONG_COPY 65539       // (v & 3) = 3 + count: 4..65539 pixels
#define MIN_LONG_COPY_WORTHWHILE 7 // up to 6 pixels two short copies cost less than 3 bytes

static const char kMagic[4][9] = {"\x98\x5A\x92\x9ATC00", "\x98\x5A\x92\x9ATS00",
                                  "\x98\x5A\x92\x9ATC01", "\x98\x5A\x92\x9ATS01"};

// Bounded output: a put past the end marks the writer full instead of writing.
struct Writer {
    unsigned char *out;
    size_t size;
    size_t pos;
    int full;
};

static void Put(Writer *w, const void *bytes, size_t n)
{
    if (w->full || n > w->size - w->pos) {
        w->full = 1;
        return;
    }
    memcpy(w->out + w->pos, bytes, n);
    w->pos += n;
}

static void PutByte(Writer *w, unsigned value)
{
    unsigned char byte = (unsigned char)value;
    Put(w, &byte, 1);
}

static void PutU16(Writer *w, unsigned value)
{
    PutByte(w, value & 0xFF);
    PutByte(w, (value >> 8) & 0xFF);
}

static void PutU32At(unsigned char *p, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(value >> (8 * i));
}

static void PutLiterals(Writer *w, const unsigned char *pixels, size_t first, size_t end)
{
    while (first < end) {
        size_t count = end - first;
        if (count > MAX_SHORT_LITERAL) {
            if (count > MAX_LONG_LITERAL)
                count = MAX_LONG_LITERAL;
            PutByte(w, 127);
            PutU16(w, (unsigned)(count - 128));
        } else {
            PutByte(w, (unsigned)(count - 1));
        }
        Put(w, pixels + first * 3, count * 3);
        first += count;
    }
}

static void PutCopy(Writer *w, int k, size_t count)
{
    if (count >= MIN_LONG_COPY_WORTHWHILE) {
        PutByte(w, 0x80 | (k << 2) | 3);
        PutU16(w, (unsigned)(count - 4));
        return;
    }
    while (count > 0) {
        size_t part = count > 3 ? 3 : count;
        PutByte(w, 0x80 | (k << 2) | (unsigned)(part - 1));
        count -= part;
    }
}

// Longest run at pixel p that a copy can give, and its entry. Only entries whose source
// lies within the image and behind p count: for small widths some point before the image
// on early rows, and for widths up to 3 some point at or after p.
static size_t FindMatch(const unsigned char *pixels, size_t count, size_t p,
                        const int64_t refs[RCT_BACK_REFS], int *bestK)
{
    size_t limit = count - p < MAX_LONG_COPY ? count - p : MAX_LONG_COPY;
    size_t best = 0;
    for (int k = 0; k < RCT_BACK_REFS && best < limit; k++) {
        int64_t back = -refs[k] / 3;
        if (back <= 0 || (uint64_t)back > p)
            continue;
        const unsigned char *src = pixels + (p - (size_t)back) * 3;
        const unsigned char *dst = pixels + p * 3;
        size_t len = 0;
        while (len < limit && memcmp(src + len * 3, dst + len * 3, 3) == 0)
            len++;
        if (len > best) {
            best = len;
            *bestK = k;
        }
    }
    return best;
}

uint64_t RctEncodeBound(uint32_t width, uint32_t height, size_t nameLength)
{
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu / 3 / height || nameLength > 0xFFFF)
        return 0;
    return RCT_HEADER_SIZE + RCT_NAME_LENGTH_SIZE + (uint64_t)nameLength +
           4 * (uint64_t)width * height + 2;
}

RctResult EncodeRctImage(const unsigned char *pixels, uint32_t width, uint32_t height,
                         int variant, const char *name, unsigned char *out, size_t outSize,
                         size_t *written)
{
    if (variant < RCT_TC00 || variant > RCT_TS01)
        return RCT_ERR_MAGIC;
    size_t nameLength = (name && RctHasName(variant)) ? strlen(name) : 0;
    if (RctEncodeBound(width, height, nameLength) == 0)
        return RCT_ERR_SIZE;

    Writer w = {out, outSize, 0, 0};
    Put(&w, kMagic[variant], 8);
    Put(&w, "\0\0\0\0\0\0\0\0\0\0\0\0", 12); // width, height, data size: filled in below
    if (RctHasName(variant)) {
        PutU16(&w, (unsigned)nameLength);
        Put(&w, name, nameLength);
    }
    size_t dataStart = w.pos;

    int64_t refs[RCT_BACK_REFS];
    BuildRctBackRefs(width, refs);
    size_t count = (size_t)width * height;
    Put(&w, pixels, 3);
    size_t literalStart = 1;
    for (size_t p = 1; p < count && !w.full;) {
        int k = 0;
        size_t len = FindMatch(pixels, count, p, refs, &k);
        if (len == 0) {
            p++;
            continue;
        }
        PutLiterals(&w, pixels, literalStart, p);
        PutCopy(&w, k, len);
        p += len;
        literalStart = p;
    }
    PutLiterals(&w, pixels, literalStart, count);
    if (RctIsScrambled(variant))
        Put(&w, "TS", 2);
    if (w.full)
        return RCT_ERR_BUFFER;

    if (RctIsScrambled(variant))
        XorWithRctKey(out + dataStart, w.pos - dataStart);
    PutU32At(out + 8, width);
    PutU32At(out + 12, height);
    PutU32At(out + 16, (uint32_t)(w.pos - dataStart));
    *written = w.pos;
    return RCT_OK;
}
