// rct.h -- the RCT image format: header, key XOR, pixel stream decoder and encoder, on byte buffers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define RCT_HEADER_SIZE 20     // magic, width, height, data size
#define RCT_NAME_LENGTH_SIZE 2 // the name length field of the "01" variants
#define RCT_KEY_SIZE 1024      // the key table that the "TS" variants are XOR-ed with
#define RCT_BACK_REFS 32       // entries of the Back-reference table

// The four variants, in the order their magics are compared.
enum RctVariant { RCT_TC00 = 0, RCT_TS00 = 1, RCT_TC01 = 2, RCT_TS01 = 3 };

// One value per kind of fault, so that callers and tests can tell them apart.
enum RctResult {
    RCT_OK = 0,
    RCT_ERR_MAGIC,        // not one of the four magics
    RCT_ERR_TRUNCATED,    // header, name or data reach past the end of the file bytes
    RCT_ERR_SIZE,         // width or height 0, or width * height * 3 beyond 31 bits
    RCT_ERR_TS_SHORT,     // a "TS" variant whose data are shorter than the 2-byte trailer
    RCT_ERR_TRAILER,      // a "TS" variant whose data do not end in 'T', 'S'
    RCT_ERR_DATA_END,     // the first pixel, a command, its count or its pixels past the stream's end
    RCT_ERR_RUN_PAST_END, // a literal run or copy that would pass the end of the image
    RCT_ERR_REF_BEFORE,   // a copy whose source lies before the first pixel
    RCT_ERR_REF_AHEAD,    // a copy whose source lies at or after the write position
    RCT_ERR_BUFFER,       // the caller's buffer is too small for the image or the stride
};

// What the fixed header (and, for the "01" variants, the name length) says.
struct RctHeader {
    int variant;         // an RctVariant
    uint32_t width;      // pixels, checked to be at least 1
    uint32_t height;     // pixels, checked to be at least 1
    uint32_t dataSize;   // bytes of pixel stream (with the trailer in the "TS" variants)
    uint32_t nameLength; // bytes of name; 0 for the "00" variants
};

// Non-zero for "TC01" and "TS01", whose header is followed by a name length and a name.
int RctHasName(int variant);

// Non-zero for "TS00" and "TS01", whose data are XOR-ed with the key and end in 'T', 'S'.
int RctIsScrambled(int variant);

// Returns the little-endian 16-bit value at p (the name length field and the long counts).
uint16_t RctReadU16(const unsigned char *p);

// Parses the 20-byte fixed header; nameLength is set to 0.
// Returns RCT_OK, RCT_ERR_MAGIC (header untouched) or RCT_ERR_SIZE (header filled).
RctResult ParseRctHeader(const unsigned char *bytes, RctHeader *header);

// Parses a whole file held in memory: the fixed header, the name length, and checks that name
// and data lie within the size bytes. Sets *dataOffset to where the data begin.
// Returns RCT_OK, or RCT_ERR_TRUNCATED, RCT_ERR_MAGIC or RCT_ERR_SIZE.
RctResult ParseRctFile(const unsigned char *file, size_t size, RctHeader *header,
                       size_t *dataOffset);

// XORs size bytes in place with the 1024-byte key table of module state (all zero bytes):
// data byte i meets key byte i mod 1024; whole blocks go as 32-bit words.
void XorWithRctKey(void *data, size_t size);

// For a "TS" variant checks the trailer of the (already XOR-ed) data; the other variants pass.
// Sets *streamSize to the length of the pixel stream: the data without the trailer.
// Returns RCT_OK, RCT_ERR_TS_SHORT (data below 2 bytes) or RCT_ERR_TRAILER.
RctResult CheckRctTrailer(int variant, const unsigned char *data, size_t size,
                          size_t *streamSize);

// Fills offsets with the byte offset 3 * (dx + dy * width) of each back-reference entry.
void BuildRctBackRefs(uint32_t width, int64_t offsets[RCT_BACK_REFS]);

// Decodes the pixel stream into packed rows of width * 3 bytes (blue, green, red) at pixels,
// which holds pixelsSize bytes. Reads only within the stream's streamSize bytes and writes
// only within the first width * height * 3 bytes of pixels; bytes left over after the image
// is full are ignored. On failure the pixels hold what was decoded up to the fault.
// Returns RCT_OK, RCT_ERR_SIZE, RCT_ERR_BUFFER, RCT_ERR_DATA_END, RCT_ERR_RUN_PAST_END,
// RCT_ERR_REF_BEFORE or RCT_ERR_REF_AHEAD.
RctResult DecodeRctStream(const unsigned char *stream, size_t streamSize, uint32_t width,
                          uint32_t height, unsigned char *pixels, size_t pixelsSize);

// Moves packed rows (width * 3 bytes each, from row * width * 3) to row * stride in place,
// last row first, so no packed row is overwritten before it moves. Padding keeps old bytes.
// Returns RCT_OK, or RCT_ERR_BUFFER (nothing moved) when stride is below width * 3 or
// stride * height exceeds pixelsSize.
RctResult SpaceRctRows(unsigned char *pixels, size_t pixelsSize, uint32_t width,
                       uint32_t height, size_t stride);

// Decodes a whole file held in memory into packed rows at pixels (pixelsSize bytes): parses,
// XORs the data of a "TS" variant in place (so file is changed), checks the trailer, decodes.
// header is filled whenever the header parsed (also on later faults); on a trailer fault the
// pixels are untouched. Returns RCT_OK or any fault above.
RctResult DecodeRctFile(unsigned char *file, size_t size, RctHeader *header,
                        unsigned char *pixels, size_t pixelsSize);

// The largest file EncodeRctImage can produce for the image and a name of nameLength bytes
// (at most 4 bytes a pixel plus header, name and trailer), or 0 when the size is invalid.
uint64_t RctEncodeBound(uint32_t width, uint32_t height, size_t nameLength);

// Encodes packed rows (width * 3 bytes each, blue, green, red) into a complete RCT file of
// the variant at out (outSize bytes, RctEncodeBound is always enough) with literal runs and
// copies (the longest match among the references that lie within the image behind the
// write position). name (may be null for an empty one) is stored by the "01" variants.
// Sets *written to the file's size. Returns RCT_OK, RCT_ERR_MAGIC for an unknown variant,
// RCT_ERR_SIZE for a bad size or a name over 65535 bytes, or RCT_ERR_BUFFER (out too small).
RctResult EncodeRctImage(const unsigned char *pixels, uint32_t width, uint32_t height,
                         int variant, const char *name, unsigned char *out, size_t outSize,
                         size_t *written);
