// archive_read.cpp -- the Payload archive's reader: trailer, entry headers, stream inflation.
#include "payload/archive.h"

#include <string.h>
#include <zlib.h>

#include "base/path.h"

const char *ArchiveResultText(int result)
{
    switch (result) {
    case ARCHIVE_OK: return "ok";
    case ARCHIVE_END: return "end of archive";
    case ARCHIVE_SHORT: return "the file ends too early";
    case ARCHIVE_BAD_TRAILER: return "the trailer points outside the file";
    case ARCHIVE_BAD_NAME: return "an entry name is too long or not terminated";
    case ARCHIVE_UNSAFE_NAME: return "an entry name leaves the destination folder";
    case ARCHIVE_PATCH_ENTRY: return "a patch entry (a newer Updater applies it)";
    case ARCHIVE_BAD_STREAM: return "a compressed stream is damaged";
    case ARCHIVE_PATH_TOO_LONG: return "a destination path is too long";
    case ARCHIVE_WRITE_FAILED: return "the output could not be written";
    case ARCHIVE_NO_MEMORY: return "out of memory";
    case ARCHIVE_BAD_KIND: return "a patch entry of an unknown kind, or a fallback without its delta";
    case ARCHIVE_BAD_DELTA: return "a delta that does not make its file";
    }
    return "unknown result";
}

static uint32_t Le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// True only when all length bytes were read; callers cannot tell a short read at end of file from
// a read error.
static int ReadExact(FILE *f, void *buffer, size_t length)
{
    return fread(buffer, 1, length, f) == length;
}

long ArchiveEndOffset(FILE *f)
{
    if (fseek(f, 0, SEEK_END) != 0)
        return -1;
    long length = ftell(f);
    if (length < 0)
        return -1;

    // A signed executable carries its certificate table at the very end, after the archive.
    unsigned char dos[64], pe[24 + 2];
    // Anything that is not an MZ image with a readable header keeps the whole file length as the
    // archive's end.
    if (fseek(f, 0, SEEK_SET) != 0 || !ReadExact(f, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return length;
    uint32_t peOffset = Le32(dos + 0x3C);
    if (peOffset > (uint32_t)length || fseek(f, (long)peOffset, SEEK_SET) != 0 || !ReadExact(f, pe, sizeof pe) ||
        memcmp(pe, "PE\0\0", 4) != 0)
        return length;
    // The optional header starts 24 bytes past the PE signature; its first two bytes tell PE32
    // (0x10B) from PE32+ (0x20B).
    unsigned magic = pe[24] | pe[25] << 8;
    // Data directories begin 96 bytes into a PE32 optional header and 112 bytes into a PE32+ one;
    // each is 8 bytes, and entry 4, the certificate table, holds a file offset.
    uint32_t dirOffset = peOffset + 24 + (magic == 0x20B ? 112 : 96) + 4 * 8;  // entry 4: security
    unsigned char dir[8];
    if (magic != 0x10B && magic != 0x20B)
        return length;
    if (dirOffset > (uint32_t)length || fseek(f, (long)dirOffset, SEEK_SET) != 0 || !ReadExact(f, dir, sizeof dir))
        return length;
    uint32_t certOffset = Le32(dir), certSize = Le32(dir + 4);
    // The table counts only when it reaches exactly to the file's end: e.g. length 100000, offset
    // 99000 and size 1000 give 99000; a table anywhere else leaves the length.
    if (certOffset != 0 && certSize != 0 && certOffset <= (uint32_t)length &&
        (uint64_t)certOffset + certSize == (uint64_t)length)
        return (long)certOffset;
    return length;
}

int ReadArchiveTrailer(FILE *f, long end, long *start, long *payloadSize)
{
    unsigned char trailer[ARCHIVE_TRAILER_SIZE];
    if (end < ARCHIVE_TRAILER_SIZE || fseek(f, end - ARCHIVE_TRAILER_SIZE, SEEK_SET) != 0 ||
        !ReadExact(f, trailer, sizeof trailer))
        return ARCHIVE_SHORT;
    uint32_t first = Le32(trailer);
    // The first entry may lie anywhere up to the trailer itself: e.g. end 5000 with trailer value
    // 4000 gives start 4000 and a payload of 996 bytes.
    if (first > (uint32_t)(end - ARCHIVE_TRAILER_SIZE) || fseek(f, (long)first, SEEK_SET) != 0)
        return ARCHIVE_BAD_TRAILER;
    *start = (long)first;
    *payloadSize = end - ARCHIVE_TRAILER_SIZE - (long)first;
    return ARCHIVE_OK;
}

int IsSafeEntryName(const char *name)
{
    // Empty, rooted and drive-qualified names are refused outright, as is any name in which
    // FindChar finds a colon.
    if (!name[0] || name[0] == '\\' || name[0] == '/' || FindChar(name, ':'))
        return 0;
    // Walk the components; a trail byte 0x5C belongs to its character, not to the path.
    const char *component = name;
    for (const char *p = name;; p++) {
        int end = *p == '\0';
        if (end || *p == '\\' || *p == '/') {
            // Only a component of exactly two dots is refused; a single dot, or a component such
            // as "..a", passes.
            if (p - component == 2 && component[0] == '.' && component[1] == '.')
                return 0;
            if (end)
                return 1;
            component = p + 1;
        } else if (IsLeadByte((unsigned char)*p) && p[1]) {
            p++;
        }
    }
}

static int ReadHeader(FILE *f, struct ArchiveEntry *e, int takePatches)
{
    unsigned char field[8];
    // Clearing e first leaves kind ENTRY_PLAIN and the patch fields zero for plain and folder
    // entries, and the name zero-filled.
    memset(e, 0, sizeof *e);
    e->offset = ftell(f);
    if (!ReadExact(f, field, 2))
        return ARCHIVE_SHORT;
    unsigned nameLength = field[0] | field[1] << 8;
    if (nameLength == 0)
        return ARCHIVE_END;
    // A length up to 260 fits e->name, terminator included; the memchr check below only needs a
    // zero somewhere in those bytes, so the name may be shorter than its field.
    if (nameLength > ARCHIVE_NAME_MAX)
        return ARCHIVE_BAD_NAME;
    if (!ReadExact(f, e->name, nameLength))
        return ARCHIVE_SHORT;
    if (memchr(e->name, '\0', nameLength) == NULL)
        return ARCHIVE_BAD_NAME;
    if (!ReadExact(f, field, 8))
        return ARCHIVE_SHORT;
    e->size = Le32(field);
    e->packed = Le32(field + 4);
    // A folder entry's compressed size is ignored and zeroed, and no time or data follows it.
    if (ArchiveIsFolder(e)) {
        e->packed = 0;
    } else if (e->packed & ARCHIVE_PATCH_FLAG) {
        if (!takePatches)
            return ARCHIVE_PATCH_ENTRY;
        unsigned char patch[ARCHIVE_PATCH_FIELDS];
        if (!ReadExact(f, patch, sizeof patch))
            return ARCHIVE_SHORT;
        // The flag is stripped only after the 44 patch bytes are read: the kind, the base size,
        // the 32-byte hash, then the Adler-32.
        e->packed &= ARCHIVE_MAX_PACKED;
        e->kind = Le32(patch);
        e->baseSize = Le32(patch + 4);
        memcpy(e->baseHash, patch + 8, ARCHIVE_HASH_SIZE);
        e->adler = Le32(patch + 8 + ARCHIVE_HASH_SIZE);
        // The kind is checked after the fields are stored, so e holds them even when
        // ARCHIVE_BAD_KIND is returned.
        if (e->kind != ENTRY_DELTA && e->kind != ENTRY_FALLBACK)
            return ARCHIVE_BAD_KIND;
    }
    if (!IsSafeEntryName(e->name))
        return ARCHIVE_UNSAFE_NAME;
    return ARCHIVE_OK;
}

int ReadEntryHeader(FILE *f, struct ArchiveEntry *e) { return ReadHeader(f, e, 0); }

int ReadPatchEntryHeader(FILE *f, struct ArchiveEntry *e) { return ReadHeader(f, e, 1); }

int ReadEntryTime(FILE *f, struct ArchiveEntry *e)
{
    unsigned char t[8];
    if (!ReadExact(f, t, 8))
        return ARCHIVE_SHORT;
    e->time = (uint64_t)Le32(t) | (uint64_t)Le32(t + 4) << 32;
    return ARCHIVE_OK;
}

int SkipEntryData(FILE *f, const struct ArchiveEntry *e)
{
    // Seeking past the end succeeds, so check against the file's length as well.
    long here = ftell(f);
    if (here < 0 || fseek(f, 0, SEEK_END) != 0)
        return ARCHIVE_SHORT;
    long length = ftell(f);
    // The 8 covers the time field still ahead of the data; the sum is taken in 64 bits so that a
    // large packed size cannot wrap.
    if (length < 0 || (uint64_t)here + 8 + e->packed > (uint64_t)length)
        return ARCHIVE_SHORT;
    return fseek(f, here + 8 + (long)e->packed, SEEK_SET) == 0 ? ARCHIVE_OK : ARCHIVE_SHORT;
}

int InflateEntryBlocks(FILE *f, const struct ArchiveEntry *e, unsigned char *in, size_t inSize, unsigned char *out,
                       size_t outSize, ArchiveSink sink, ArchiveProgress progress, void *context)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    // The default inflateInit expects a zlib header and allows the full 32 KiB window; any failure
    // of it is reported as lack of memory.
    if (inflateInit(&z) != Z_OK)
        return ARCHIVE_NO_MEMORY;

    // consumed counts the compressed bytes requested from the file; written counts the inflated
    // bytes handed on.
    uint32_t remaining = e->packed, consumed = 0, written = 0;
    int result = ARCHIVE_OK;
    z.next_out = out;
    z.avail_out = (uInt)outSize;
    for (;;) {
        // New input is read only once inflate has taken every byte, and never past the entry's
        // packed size.
        if (z.avail_in == 0 && remaining > 0) {
            size_t chunk = remaining < inSize ? remaining : inSize;
            size_t got = fread(in, 1, chunk, f);
            remaining -= (uint32_t)chunk;
            consumed += (uint32_t)chunk;
            if (got != chunk) {
                result = ARCHIVE_SHORT;
                break;
            }
            z.next_in = in;
            z.avail_in = (uInt)got;
        }
        int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            // The final partial block goes to the sink; an empty one is skipped, so a stream
            // ending on a block boundary does not report progress twice.
            size_t k = outSize - z.avail_out;
            if (k > 0) {
                if (sink && sink(context, out, k) != 0) {
                    result = ARCHIVE_WRITE_FAILED;
                    break;
                }
                written += (uint32_t)k;
                if (progress)
                    progress(context, written, consumed);
            }
            // The stream must fill its compressed size exactly: bytes left over, read or not,
            // mean a wrong size, and the walk would go on from inside this entry. The recorded
            // uncompressed size is not compared: it only scales the progress bar.
            if (remaining != 0 || z.avail_in != 0)
                result = ARCHIVE_BAD_STREAM;
            break;
        }
        // Z_BUF_ERROR also lands here: with all packed bytes read and no stream end, inflate
        // cannot make progress.
        if (status != Z_OK) {
            result = ARCHIVE_BAD_STREAM;  // damaged, or not ended within its compressed size
            break;
        }
        if (z.avail_out == 0) {
            if (sink && sink(context, out, outSize) != 0) {
                result = ARCHIVE_WRITE_FAILED;
                break;
            }
            written += (uint32_t)outSize;
            z.next_out = out;
            z.avail_out = (uInt)outSize;
            if (progress)
                progress(context, written, consumed);
        }
    }
    // Every path after a successful init passes here, so the stream's memory is freed whatever the
    // result.
    inflateEnd(&z);
    return result;
}

int InflateEntryData(FILE *f, const struct ArchiveEntry *e, unsigned char *in, unsigned char *out,
                     ArchiveSink sink, ArchiveProgress progress, void *context)
{
    return InflateEntryBlocks(f, e, in, ARCHIVE_BLOCK, out, ARCHIVE_BLOCK, sink, progress, context);
}
