// surface.h -- Image surfaces: top-down DIB sections that GDI paints directly, and their list.
#pragma once
#include <windows.h>
#include <stdint.h>

// One image; created by CreateSurface, owned by its creator, released with FreeSurface.
struct ImageSurface {
    int32_t width;           // pixels
    int32_t height;          // pixels, always positive
    int32_t stride;          // bytes per row, a multiple of 4
    uint32_t keep;           // non-zero: FreeSurface refuses unless forced
    uint32_t paletted;       // non-zero: 8 bits a pixel and 256 colour entries; else 24 bits
    BITMAPINFO *bitmapInfo;  // owned: the header, then the colour entries when paletted
    RGBQUAD *palette;        // the colour entries inside bitmapInfo, or null
    unsigned char *bits;     // first byte of the top row; the memory belongs to bitmap
    HBITMAP bitmap;          // the DIB section
    ImageSurface *newer;     // Surface list: the surface created after this one
    ImageSurface *older;     // Surface list: the surface created before this one
};

// Creates a top-down DIB section of width x |height| pixels (biHeight = -height), 24 bits a
// pixel or, when paletted, 8 bits with 256 zero colour entries; its pixels start all zero.
// Puts the surface at the head of the Surface list. Returns null, with nothing left behind,
// when the size is not positive or too large for 31 bits of pixel memory, when AllocBlock
// fails (it has shown its box) or when GDI gives no DIB section.
ImageSurface *CreateSurface(int width, int height, int paletted, int keep);

// CreateSurface (width, height, not paletted, keep).
ImageSurface *CreateRgbSurface(int width, int height, int keep);

// Unlinks the surface from the Surface list and releases its bitmap, header and record.
// Returns 0 when released or when surface is null; 1, with nothing changed, when keep is set
// and force is zero.
int FreeSurface(ImageSurface *surface, int force);
