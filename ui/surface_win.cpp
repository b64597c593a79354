// surface_win.cpp -- creation and release of Image surfaces (DIB sections) and the Surface list.
#include "ui/surface.h"

#include "base/alloc.h"

#include <stdlib.h>
#include <string.h>

// Each paletted surface gets this many RGBQUAD colour entries after its header, so the palette
// takes 1024 bytes.
#define PALETTE_ENTRIES 256

// Newest surface; each one's older link leads to the one created before it.
static ImageSurface *g_newestSurface;

ImageSurface *CreateSurface(int width, int height, int paletted, int keep)
{
    // Positive sizes and pixel memory within 31 bits, so neither the fields nor GDI wrap.
    int64_t rows = height < 0 ? -(int64_t)height : height;
    // Each row holds 1 byte a pixel when paletted, else 3, before padding.
    int64_t rowBytes = paletted ? (int64_t)width : (int64_t)width * 3;
    // Each row is rounded up to a multiple of 4 bytes: width 5 at 24 bits gives 15 bytes and
    // stride 16, and paletted width 5 gives 5 bytes and stride 8.
    int64_t stride = (rowBytes + 3) / 4 * 4;
    // Comparing with INT32_MAX / rows keeps stride * rows within INT32_MAX without multiplying;
    // with 1000 rows the stride may be at most 2147483 bytes.
    if (width <= 0 || rows == 0 || stride > INT32_MAX / rows)
        return NULL;

    ImageSurface *surface = (ImageSurface *)AllocBlock(sizeof *surface);
    if (!surface)
        return NULL;
    memset(surface, 0, sizeof *surface);
    surface->width = width;
    surface->height = (int32_t)rows;
    surface->stride = (int32_t)stride;
    surface->paletted = (uint32_t)paletted;
    surface->keep = (uint32_t)keep;

    // The colour entries share one block with the header, so bmiColors and palette point into that
    // block and FreeSurface releases both with one free.
    size_t infoSize = sizeof(BITMAPINFOHEADER) + (paletted ? PALETTE_ENTRIES * sizeof(RGBQUAD) : 0);
    surface->bitmapInfo = (BITMAPINFO *)AllocBlock(infoSize);
    if (!surface->bitmapInfo) {
        free(surface);
        return NULL;
    }
    memset(surface->bitmapInfo, 0, infoSize);
    BITMAPINFOHEADER *header = &surface->bitmapInfo->bmiHeader;
    header->biSize = sizeof *header;
    header->biWidth = width;
    header->biHeight = -height;
    header->biPlanes = 1;
    header->biBitCount = paletted ? 8 : 24;
    header->biCompression = BI_RGB;
    if (paletted) {
        header->biClrUsed = PALETTE_ENTRIES;
        surface->palette = surface->bitmapInfo->bmiColors;
    }

    GdiFlush();
    // The DC serves only the CreateDIBSection call and is deleted right after it, while the
    // section keeps its bits.
    HDC dc = CreateCompatibleDC(NULL);
    GdiFlush();
    void *bits = NULL;
    surface->bitmap = CreateDIBSection(dc, surface->bitmapInfo, DIB_RGB_COLORS, &bits, NULL, 0);
    GdiFlush();
    if (dc)
        DeleteDC(dc);
    GdiFlush();
    // Either part missing is a failure, and a bitmap without bits is deleted, so a failed call
    // leaves no surface, header or bitmap behind.
    if (!surface->bitmap || !bits) {
        if (surface->bitmap)
            DeleteObject(surface->bitmap);
        free(surface->bitmapInfo);
        free(surface);
        return NULL;
    }
    surface->bits = (unsigned char *)bits;

    // The surface becomes the list head; its newer link stays null from the memset.
    surface->older = g_newestSurface;
    if (g_newestSurface)
        g_newestSurface->newer = surface;
    g_newestSurface = surface;
    return surface;
}

ImageSurface *CreateRgbSurface(int width, int height, int keep)
{
    return CreateSurface(width, height, 0, keep);
}

int FreeSurface(ImageSurface *surface, int force)
{
    if (!surface)
        return 0;
    if (surface->keep && !force)
        return 1;
    // With A newest, then B, then C, freeing B links A to C; freeing A has no newer surface, so
    // the head moves to B.
    if (surface->newer)
        surface->newer->older = surface->older;
    else
        g_newestSurface = surface->older;
    if (surface->older)
        surface->older->newer = surface->newer;
    // GdiFlush completes the thread's batched GDI calls before the bitmap is deleted.
    GdiFlush();
    DeleteObject(surface->bitmap);
    free(surface->bitmapInfo);
    free(surface);
    return 0;
}
