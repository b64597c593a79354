// rle8.h -- 8-bit run-length coding of DIB pictures (BI_RLE8).
#pragma once
#include <stddef.h>

#include <vector>

// Encodes a picture of width x height palette indices, rows top-down, as one complete
// BI_RLE8 picture: rows bottom-up as a DIB stores them, each row fully coded (encoded runs
// of 1-255 equal pixels, absolute runs of 3-255 pixels padded to a 16-bit boundary) and
// ended by end-of-line, the last by end-of-bitmap. width and height must be positive.
std::vector<unsigned char> EncodeRle8(const unsigned char *pixels, int width, int height);

// Decodes a BI_RLE8 stream into pixels (width x height, rows top-down). Pixels that the
// stream does not set are left as they were, so a caller can see what a picture covers.
// Returns null, or a fixed text naming the fault: the stream ends before end-of-bitmap,
// or a run, absolute run or delta goes past the right edge or the top of the picture.
const char *DecodeRle8(const unsigned char *data, size_t size, int width, int height,
                       unsigned char *pixels);
