// delta.h -- applying a binary delta: VCDIFF (RFC 3284) with the default code table, read in
// pieces as it is inflated, the old file (the base) read by offset, the new file written window
// by window. Memory is bounded by one target window and its encoding, whatever the file sizes.
//
// Accepted: the header without secondary compression, custom code table or application data
// (indicator 0); windows without a segment or with a segment of the base (VCD_SOURCE), never
// one of the target (VCD_TARGET); no Delta_Indicator bits. Everything else is refused.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
    DELTA_WINDOW_MAX = 8 << 20,                      // the largest target window taken
    DELTA_ENCODING_MAX = 2 * DELTA_WINDOW_MAX + 256, // the largest encoding of one window
    DELTA_HEADER_MAX = 80,                           // a window's fields before its sections
};

enum DeltaResult {
    DELTA_OK = 0,
    DELTA_BAD_HEADER,        // not a VCDIFF delta
    DELTA_UNSUPPORTED,       // secondary compression, a code table, a target segment, ...
    DELTA_BAD_WINDOW,        // window fields that do not add up, sections not used exactly
    DELTA_WINDOW_TOO_LARGE,  // a window over DELTA_WINDOW_MAX
    DELTA_OUTSIDE_BASE,      // a segment or copy past the base's end
    DELTA_PAST_TARGET,       // more bytes than the new file's size, or an instruction past its window
    DELTA_BAD_INSTRUCTION,   // an address ahead of the copy, a section that ends inside an instruction
    DELTA_TRUNCATED,         // the delta ended inside a window, or before the new file was whole
    DELTA_READ_FAILED,       // the base could not be read
    DELTA_WRITE_FAILED,      // the sink refused the bytes
    DELTA_NO_MEMORY,
};

// A short English description of a result, for tools and logs.
const char *DeltaResultText(int result);

// Reads exactly length bytes of the base at offset into data. Returns 0, or non-zero on failure.
typedef int (*DeltaReadBase)(void *context, uint64_t offset, unsigned char *data, size_t length);

// Receives the new file's bytes in order. Returns 0 to go on, non-zero to stop.
typedef int (*DeltaSink)(void *context, const unsigned char *data, size_t length);

// The state of one application. Its fields belong to delta.cpp.
struct DeltaDecoder {
    uint64_t baseSize, targetSize, produced;
    DeltaReadBase readBase;   // null: the delta is only checked (nothing read or written)
    DeltaSink sink;
    void *context;
    int result;               // the first failure, kept
    int stage;                // file header, window fields, sections
    unsigned char header[DELTA_HEADER_MAX];
    size_t headerUsed;
    // the window being read
    uint64_t segmentSize, segmentPosition, windowSize;
    size_t dataLength, instLength, addrLength;
    unsigned char *sections;  // data, instructions and addresses, back to back
    size_t sectionsUsed, sectionsCapacity;
    unsigned char *window;    // the target window being made
    size_t windowCapacity;
};

// Starts applying a delta that makes a file of targetSize bytes from a base of baseSize bytes.
// With readBase null, the delta is checked only: every field, instruction and bound, as far as
// it can be without the base's bytes; nothing is read or written.
void DeltaBegin(struct DeltaDecoder *d, uint64_t baseSize, uint64_t targetSize, DeltaReadBase readBase,
                DeltaSink sink, void *context);

// Takes the next length bytes of the delta. Each window is made whole in memory before any of
// it goes to the sink, so a malformed window writes nothing. Returns DELTA_OK, or the first
// failure (and every later call returns it again).
int DeltaFeed(struct DeltaDecoder *d, const unsigned char *data, size_t length);

// Ends the application and frees its memory; call it on every path after DeltaBegin. Returns
// DELTA_OK when the delta ended after a whole window and made exactly targetSize bytes, else
// the first failure (DELTA_TRUNCATED when it stopped short).
int DeltaEnd(struct DeltaDecoder *d);
