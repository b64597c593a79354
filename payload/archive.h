// archive.h -- the Payload archive's layout, and its reader and writer (shared by the Updater
// and the packer).
//
// The archive is appended to the executable image:
//
//   start         entries, one after another
//                 end marker: four zero bytes (the reader reads the first two)
//                 free space that the reader never looks at: zero padding, so that the
//                 unsigned file ends on an 8-byte boundary (a signature is appended there),
//                 then the integrity record, if any (below)
//   length - 4    trailer: u32, the file offset `start` of the first entry
//
// An entry (all integers little-endian):
//
//   u16  N        name length, terminating zero included; 0 is the end marker
//   N    name     Shift-JIS path relative to the destination, backslash-separated, NUL-ended
//   u32  size     uncompressed size; 0xFFFFFFFF marks a folder entry, which ends here
//   u32  Z        compressed size, below 2^31 (the top bit marks a patch entry, below)
//   u64  time     last-write FILETIME (100-ns intervals since 1601-01-01 UTC)
//   Z    data     a zlib stream (RFC 1950, 32 KiB window)
//
// A folder's entry comes before the entries inside it; a folder entry's name holds a backslash.
//
// A patch entry changes a file that the installed application already has. Its compressed-size
// field has the top bit set (so a reader that knows no patches refuses it as damaged, never
// writes it); the low 31 bits are Z as above, and between that field and the time lie:
//
//   u32  kind      1: delta -- the stream inflates to a VCDIFF delta (RFC 3284, default code
//                     table, segments of the old file only) that makes the new file from the
//                     installed one, its base;
//                  2: fallback -- the stream is the new file whole, for where the base of the
//                     delta entry right before it (same name) is not in place
//   u32  base size the installed file's size that the delta applies to
//   32   base hash its SHA-256
//   u32  adler     Adler-32 of the new file's content (which a plain entry's stream ends with)
//
// `size` is the new file's size in both kinds.
//
// The integrity record (24 bytes, right before the trailer; all integers little-endian):
//
//   8    magic     "PKINTEG1"
//   u32  size      24, the record's own size
//   u32  first     file offset of the first entry (equal to the trailer's value)
//   u32  last      file offset just past the end marker's four bytes
//   u32  crc       CRC-32 (zlib's crc32) of the bytes from `first` up to `last`
//
// Between `last` and the record lie only zero bytes (the padding). The "length" above is the
// archive's end: the file's length, or where a signature's certificate table begins.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum {
    ARCHIVE_NAME_MAX = 260,             // name buffer, terminator included
    ARCHIVE_BLOCK = 131072,             // the extraction's input and output block (128 KiB)
    ARCHIVE_HEADER_FIXED = 10,          // length field + sizes, without the name
    ARCHIVE_TRAILER_SIZE = 4,
    ARCHIVE_PATCH_FIELDS = 44,          // a patch entry's fields between the sizes and the time
    ARCHIVE_HEADER_MAX = 2 + ARCHIVE_NAME_MAX + 16 + ARCHIVE_PATCH_FIELDS,  // the longest header, time included
    ARCHIVE_HASH_SIZE = 32,
};
static const uint32_t ARCHIVE_FOLDER = 0xFFFFFFFFu;
static const uint32_t ARCHIVE_MAX_PACKED = 0x7FFFFFFFu;
static const uint32_t ARCHIVE_PATCH_FLAG = 0x80000000u;  // in the compressed-size field

// What an entry holds: a folder or file entry is ENTRY_PLAIN (ArchiveIsFolder tells them apart).
enum ArchiveEntryKind { ENTRY_PLAIN = 0, ENTRY_DELTA = 1, ENTRY_FALLBACK = 2 };

// Results of the reader; every failure but ARCHIVE_OK and ARCHIVE_END is a damaged archive.
enum ArchiveResult {
    ARCHIVE_OK = 0,
    ARCHIVE_END,            // the end marker was read
    ARCHIVE_SHORT,          // the file ended inside a header, a name or a stream
    ARCHIVE_BAD_TRAILER,    // the trailer points outside the file
    ARCHIVE_BAD_NAME,       // no terminator inside the name, or a name over 259 bytes
    ARCHIVE_UNSAFE_NAME,    // a name that would leave the destination folder
    ARCHIVE_PATCH_ENTRY,    // a compressed size with the top bit set: a patch entry, met by a
                            // walk that takes none
    ARCHIVE_BAD_STREAM,     // a zlib stream that is damaged or does not end within its size
    ARCHIVE_PATH_TOO_LONG,  // destination folder + backslash + name over 259 bytes
    ARCHIVE_WRITE_FAILED,   // the consumer of the inflated bytes refused them
    ARCHIVE_NO_MEMORY,
    ARCHIVE_BAD_KIND,       // a patch entry of an unknown kind, or a fallback without its delta
    ARCHIVE_BAD_DELTA,      // a delta that does not make its file (checked without its base)
};

// A short English description of a result, for tools and logs.
const char *ArchiveResultText(int result);

struct ArchiveEntry {
    char name[ARCHIVE_NAME_MAX];  // NUL-terminated
    uint32_t size;                // ARCHIVE_FOLDER for a folder entry
    uint32_t packed;              // compressed size; 0 for a folder entry
    uint64_t time;                // FILETIME; 0 for a folder entry
    long offset;                  // file offset of the entry's length field
    uint32_t kind;                // ArchiveEntryKind
    uint32_t baseSize;            // patch entries: the installed file that the delta applies to,
    unsigned char baseHash[ARCHIVE_HASH_SIZE];  // by size and SHA-256
    uint32_t adler;               // patch entries: Adler-32 of the new file's content
};

static inline int ArchiveIsFolder(const struct ArchiveEntry *e) { return e->size == ARCHIVE_FOLDER; }

// Reads the trailer of an open archive file whose archive ends at file offset `end` (the file
// length, or where a signature's certificate table begins). Sets *start to the first entry's
// offset and *payloadSize to end - 4 - start, and positions the file at *start.
// Returns ARCHIVE_OK, ARCHIVE_SHORT or ARCHIVE_BAD_TRAILER.
int ReadArchiveTrailer(FILE *f, long end, long *start, long *payloadSize);

// Returns the offset at which the archive of an executable file ends: the file's length, or,
// for a PE file whose certificate table (its signature) ends the file, that table's offset.
// Returns -1 when the length cannot be had. The file position is left undefined.
long ArchiveEndOffset(FILE *f);

// Reads the next entry header at the current position. For a file entry the position is
// left at its time field; for a folder entry at the next entry.
// Returns ARCHIVE_OK, ARCHIVE_END, ARCHIVE_SHORT, ARCHIVE_BAD_NAME, ARCHIVE_UNSAFE_NAME or
// ARCHIVE_PATCH_ENTRY. The time is read by ReadEntryTime.
int ReadEntryHeader(FILE *f, struct ArchiveEntry *e);

// As ReadEntryHeader, but takes patch entries too (their fields read into e, the position left
// at the time field). Returns what ReadEntryHeader does, ARCHIVE_BAD_KIND instead of
// ARCHIVE_PATCH_ENTRY.
int ReadPatchEntryHeader(FILE *f, struct ArchiveEntry *e);

// The bytes of an entry's header before its time: the length field, the name, the sizes and,
// for a patch entry, its fields.
static inline long ArchiveHeaderLength(const struct ArchiveEntry *e)
{
    return (long)(strlen(e->name) + 1 + ARCHIVE_HEADER_FIXED + (e->kind != ENTRY_PLAIN ? ARCHIVE_PATCH_FIELDS : 0));
}

// Reads the file time of a file entry whose header was just read. Returns ARCHIVE_OK or
// ARCHIVE_SHORT.
int ReadEntryTime(FILE *f, struct ArchiveEntry *e);

// Skips the time and data of a file entry whose header was just read.
// Returns ARCHIVE_OK or ARCHIVE_SHORT.
int SkipEntryData(FILE *f, const struct ArchiveEntry *e);

// True when the name stays inside the destination folder: no empty name, no leading
// backslash or slash, no drive colon, no `..` component. Trail bytes 0x5C are not separators.
int IsSafeEntryName(const char *name);

// Receives inflated bytes; returns 0 to go on or non-zero to stop with ARCHIVE_WRITE_FAILED.
typedef int (*ArchiveSink)(void *context, const unsigned char *data, size_t length);

// Receives progress after each full output block and after the last one:
// the bytes written so far of this entry and the compressed bytes consumed so far.
typedef void (*ArchiveProgress)(void *context, uint32_t written, uint32_t consumed);

// Inflates the data of a file entry whose time has been read, in 128 KiB blocks from the two
// given buffers of ARCHIVE_BLOCK bytes each, passing each full block and the last part to the
// sink (null to inflate without writing). The stream must end exactly at the end of its packed
// size, neither before nor after (the recorded size is not compared with the inflated length).
// Returns ARCHIVE_OK, ARCHIVE_SHORT, ARCHIVE_BAD_STREAM, ARCHIVE_NO_MEMORY or
// ARCHIVE_WRITE_FAILED.
int InflateEntryData(FILE *f, const struct ArchiveEntry *e, unsigned char *in, unsigned char *out,
                     ArchiveSink sink, ArchiveProgress progress, void *context);

// As InflateEntryData, through buffers of inSize and outSize bytes (both above 0): the stream
// read inSize bytes at a time, the sink given blocks of outSize bytes and the last part.
int InflateEntryBlocks(FILE *f, const struct ArchiveEntry *e, unsigned char *in, size_t inSize, unsigned char *out,
                       size_t outSize, ArchiveSink sink, ArchiveProgress progress, void *context);

// --- the integrity record ----------------------------------------------------------------

enum {
    INTEGRITY_RECORD_SIZE = 24,
    INTEGRITY_MAX_PADDING = 7,   // zero bytes between the end marker and the record
};
#define INTEGRITY_MAGIC "PKINTEG1"  // 8 bytes, no terminator in the file

enum IntegrityResult {
    INTEGRITY_OK = 0,
    INTEGRITY_NONE,       // no record before the trailer (an archive written without one)
    INTEGRITY_BAD,        // a record whose size, range or padding does not fit the archive
    INTEGRITY_SHORT,      // the file could not be read where the record or range lies
    INTEGRITY_MISMATCH,   // the archive bytes do not give the recorded checksum
};

struct IntegrityRecord {
    uint32_t first;   // offset of the first entry
    uint32_t last;    // offset just past the end marker
    uint32_t crc;     // CRC-32 of the bytes first..last-1
    long offset;      // file offset of the record itself
};

// A short English description of an IntegrityResult, for tools and logs.
const char *IntegrityResultText(int result);

// Reads the integrity record of an open archive file whose archive ends at file offset `end`
// (as ArchiveEndOffset gives it). Checks that the record's first offset equals the trailer's,
// that first <= last - 4, that the four bytes before last are the end marker and that only
// zero padding (at most 7 bytes) lies between last and the record.
// Returns INTEGRITY_OK with *record filled, INTEGRITY_NONE (no magic where the record would
// lie), INTEGRITY_BAD or INTEGRITY_SHORT. The file position is left undefined.
int ReadIntegrityRecord(FILE *f, long end, struct IntegrityRecord *record);

// Computes the CRC-32 of the record's range, reading through buffer (bufferSize bytes), and
// compares it. Returns INTEGRITY_OK, INTEGRITY_MISMATCH or INTEGRITY_SHORT. The file
// position is left undefined.
int CheckIntegrityRecord(FILE *f, const struct IntegrityRecord *record, unsigned char *buffer,
                         size_t bufferSize);

// --- writing -------------------------------------------------------------------------------

// Puts an entry's header into out (at least ARCHIVE_HEADER_MAX bytes): the name length, the
// name, the sizes and, for a file entry (size other than ARCHIVE_FOLDER), the time. Returns
// its length, or 0 for a name that does not fit.
size_t FormatEntryHeader(unsigned char *out, const char *name, uint32_t size, uint32_t packed, uint64_t time);

// Writes an entry header for a folder (a name ending in a backslash).
// Returns 0, or -1 on a write failure or a name that does not fit.
int WriteFolderEntry(FILE *f, const char *name);

// Writes a file entry: header, time and the already compressed zlib stream.
// Returns 0, or -1 on a write failure, a name that does not fit or a stream of 2^31 bytes.
int WriteFileEntry(FILE *f, const char *name, uint32_t size, uint64_t time,
                   const unsigned char *packed, uint32_t packedSize);

// Puts a patch entry's header into out (at least ARCHIVE_HEADER_MAX bytes), time included;
// patch gives the kind, the base and the Adler-32 (its name, offset and sizes are not used).
// Returns its length, or 0 for a name that does not fit, a stream of 2^31 bytes or a kind
// that is not a patch.
size_t FormatPatchEntryHeader(unsigned char *out, const char *name, uint32_t size, uint32_t packed, uint64_t time,
                              const struct ArchiveEntry *patch);

// Writes a patch entry: header (as FormatPatchEntryHeader), time and the compressed stream.
// Returns 0 or -1.
int WritePatchEntry(FILE *f, const char *name, uint32_t size, uint64_t time, const struct ArchiveEntry *patch,
                    const unsigned char *packed, uint32_t packedSize);

// Writes the end marker (four zero bytes). Returns 0 or -1.
int WriteEndMarker(FILE *f);

// Writes the trailer pointing at `start`; it must be the last four bytes of the archive.
// Returns 0 or -1.
int WriteTrailer(FILE *f, uint32_t start);

// Writes the end of an archive whose entries and end marker are written, the file being
// positioned just past the end marker at `last`: zero padding, the integrity record with the
// given CRC-32 of first..last-1, and the trailer, so that the file ends on an 8-byte boundary.
// Returns 0 or -1.
int WriteArchiveTail(FILE *f, uint32_t first, uint32_t last, uint32_t crc);
