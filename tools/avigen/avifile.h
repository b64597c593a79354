// avifile.h -- writing and reading a RIFF AVI file with one BI_RLE8 video stream.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

struct Rle8Video {
    int width = 0;
    int height = 0;
    uint32_t microSecPerFrame = 0;
    std::vector<uint32_t> palette;                   // 0x00RRGGBB, at most 256 entries
    std::vector<std::vector<unsigned char>> frames;  // each a complete BI_RLE8 picture
};

// Lays the video out as an AVI file: RIFF "AVI " with LIST hdrl (avih, LIST strl with
// strh for a "vids" stream with handler "RLE " and strf = BITMAPINFOHEADER BI_RLE8 with
// the palette), LIST movi with one "00dc" chunk per frame, and idx1 marking every frame
// a key frame. biSizeImage and the suggested buffer sizes are the largest frame's size,
// without which the animation control under Wine draws nothing.
std::vector<unsigned char> WriteRle8Avi(const Rle8Video &video);

// Reads a file as WriteRle8Avi lays it out and checks that its parts agree: chunk sizes
// within their parents, the headers' frame count, size and stream format, biSizeImage
// equal to the largest frame, and idx1 naming each "00dc" chunk of movi in order.
// Returns null with video filled, or a fixed text naming the first fault.
const char *ReadRle8Avi(const unsigned char *data, size_t size, Rle8Video *video);
