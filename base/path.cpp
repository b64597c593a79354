// path.cpp -- Shift-JIS byte classes and trailing-backslash handling of narrow paths.
#include "base/path.h"

#include <string.h>

// Bit 0: lead byte (0x81-0x9F, 0xE0-0xFC); bit 1: trail byte (0x40-0x7E, 0x80-0xFC).
static unsigned char g_byteClass[256];
// Set only after all 256 entries are filled, so the table is built once, on the first call that
// needs it.
static int g_byteClassReady;

static const unsigned char *ByteClassTable()
{
    if (!g_byteClassReady) {
        for (int b = 0; b < 256; b++) {
            unsigned char c = 0;
            // The two ranges overlap: a byte such as 0x95 gets both bits (3), since it can begin a
            // character or end one.
            if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))
                c |= 1;
            if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC))
                c |= 2;
            g_byteClass[b] = c;
        }
        g_byteClassReady = 1;
    }
    return g_byteClass;
}

int IsLeadByte(unsigned char byte) { return ByteClassTable()[byte] & 1; }

// The system's lead bytes for paths; null while the Shift-JIS rule applies.
static const unsigned char *g_pathLeadBytes;

void SetPathLeadBytes(const unsigned char *table) { g_pathLeadBytes = table; }

// Without an installed table, paths fall back to the Shift-JIS rule of IsLeadByte.
int IsPathLeadByte(unsigned char byte) { return g_pathLeadBytes ? g_pathLeadBytes[byte] != 0 : IsLeadByte(byte); }

const char *FindChar(const char *s, char c)
{
    for (const char *p = s; *p; p++) {
        if (*p == c)
            return p;
        // A lead byte's partner is skipped so that a trail byte equal to c never matches; the p[1]
        // test keeps a lead byte just before the terminator from stepping past it.
        if (IsLeadByte((unsigned char)*p) && p[1])
            p++;
    }
    return NULL;
}

const char *FindLastChar(const char *s, char c)
{
    const char *last = NULL;
    for (const char *p = s; *p; p++) {
        if (*p == c)
            last = p;
        if (IsLeadByte((unsigned char)*p) && p[1])
            p++;
    }
    return last;
}

const char *FindText(const char *s, const char *pattern)
{
    size_t n = strlen(pattern);
    for (const char *p = s; *p; p++) {
        if (strncmp(p, pattern, n) == 0)
            return p;
        if (IsLeadByte((unsigned char)*p) && p[1])
            p++;
    }
    // An empty pattern matches at s: at the first byte when s is not empty, and here when it is.
    return n == 0 ? s : NULL;
}

// True when the path's last byte is a backslash of its own (not a trail byte).
static int EndsInBackslash(const char *path, size_t len)
{
    if (len == 0 || path[len - 1] != '\\')
        return 0;
    // Decided from the one byte before the backslash: for bytes 0x95 0x5C under the Shift-JIS
    // rule, 0x95 is a lead byte, so this gives 0.
    return len < 2 || !IsPathLeadByte((unsigned char)path[len - 2]);
}

char *StripTrailingBackslash(char *path)
{
    size_t len = strlen(path);
    if (EndsInBackslash(path, len))
        path[len - 1] = '\0';
    return path;
}

char *AppendBackslash(char *path)
{
    size_t len = strlen(path);
    if (!EndsInBackslash(path, len)) {
        path[len] = '\\';
        path[len + 1] = '\0';
    }
    return path;
}

int AppendBackslashBounded(char *path, size_t size)
{
    size_t len = strlen(path);
    if (EndsInBackslash(path, len))
        return 0;
    // Room is needed for the backslash and the terminator: with size 10, len 8 fits and len 9
    // gives -1.
    if (len + 2 > size)
        return -1;
    path[len] = '\\';
    path[len + 1] = '\0';
    return 0;
}

int CopyPath(char *dst, size_t size, const char *src)
{
    size_t len = strlen(src);
    // With no byte at all, dst cannot even hold an empty string, so it is left untouched.
    if (size == 0)
        return -1;
    if (len >= size) {
        dst[0] = '\0';
        return -1;
    }
    memcpy(dst, src, len + 1);
    return 0;
}

int AppendPath(char *dst, size_t size, const char *src)
{
    size_t have = strlen(dst), add = strlen(src);
    // The result needs have + add + 1 bytes: with size 8, have 3 and add 4 just fit.
    if (have + add >= size)
        return -1;
    memcpy(dst + have, src, add + 1);
    return 0;
}
