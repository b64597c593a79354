// rct_win_check.cpp -- runs LoadRctImage and the Image surfaces on real DIB sections under Wine.
// Ffopen is replaced by a plain open that counts the loads; prints "N passed, N failed".
#include "fileio/lookup.h"
#include "ui/rct.h"
#include "ui/rct_win.h"
#include "ui/surface.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

// Image files and packed pixels are kept as byte vectors.
typedef std::vector<unsigned char> Bytes;

// g_opens is reset by a check just before the load it counts.
static int g_passed, g_failed, g_opens;

// Every open goes through here, so the checks can tell a single load (1 open) from a load that is
// tried three times before giving up (3 opens).
FILE *Ffopen(const char *name, const char *mode)
{
    g_opens++;
    return fopen(name, mode);
}

static void Check(bool ok, const char *what)
{
    if (ok) {
        g_passed++;
    } else {
        g_failed++;
        printf("FAILED: %s\n", what);
    }
}

// Packed 3-byte pixels, row 0 first, in the order PaintsAsStored reads them (blue, green, red).
// Blue is 200 on the left half and x elsewhere, green is y*3, and red is a 16-pixel checkerboard
// of 40 and 220.
static Bytes Scene(int width, int height)
{
    Bytes b;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            b.push_back((unsigned char)(x < width / 2 ? 200 : x));
            b.push_back((unsigned char)(y * 3));
            b.push_back((unsigned char)((x / 16 + y / 16) % 2 ? 40 : 220));
        }
    }
    return b;
}

static Bytes Encode(const Bytes &pixels, int width, int height, int variant)
{
    // The bound's third argument is 4, and the title is the four-character "demo". A failed encode
    // returns an empty vector; otherwise the buffer is cut to the bytes written.
    Bytes file((size_t)RctEncodeBound(width, height, 4));
    size_t size = 0;
    if (EncodeRctImage(pixels.data(), width, height, variant, "demo", file.data(), file.size(),
                       &size) != RCT_OK)
        return Bytes();
    file.resize(size);
    return file;
}

// Returns the name, so a call can be passed straight to LoadRctImage.
static const char *Write(const char *name, const Bytes &file)
{
    FILE *f = fopen(name, "wb");
    if (f) {
        fwrite(file.data(), 1, file.size(), f);
        fclose(f);
    }
    return name;
}

// Surface rows are stride bytes apart, packed rows width*3 apart, and only width*3 bytes per row
// are compared, so padding is ignored. For example, at width 255 the stride is 768 but 765 bytes
// are compared.
static bool RowsMatch(const ImageSurface *s, const Bytes &pixels)
{
    for (int row = 0; row < s->height; row++)
        if (memcmp(s->bits + row * s->stride, pixels.data() + row * s->width * 3, s->width * 3))
            return false;
    return true;
}

// Paints the surface one to one as the Main window does (StretchDIBits of its bits and
// BITMAPINFO) into a second surface; GDI must see row 0 at the top and every pixel alike.
static bool PaintsAsStored(const ImageSurface *s, const unsigned char *topLeft)
{
    ImageSurface *target = CreateRgbSurface(s->width, s->height, 0);
    if (!target)
        return false;
    HDC dc = CreateCompatibleDC(NULL);
    HGDIOBJ old = SelectObject(dc, target->bitmap);
    // StretchDIBits returns the number of scan lines it copied, which must be all of them.
    int lines = StretchDIBits(dc, 0, 0, s->width, s->height, 0, 0, s->width, s->height, s->bits,
                              s->bitmapInfo, DIB_RGB_COLORS, SRCCOPY);
    // GDI may batch drawing, so it is flushed before reading the target's bits directly.
    GdiFlush();
    // If the rows were stored bottom-up, the top-left pixel would come from the last row and
    // differ.
    bool same = lines == s->height &&
                GetPixel(dc, 0, 0) == RGB(topLeft[2], topLeft[1], topLeft[0]);
    for (int row = 0; same && row < s->height; row++)
        same = memcmp(target->bits + row * s->stride, s->bits + row * s->stride, s->width * 3) == 0;
    // The original object is selected back before the DC is deleted and the target is freed.
    SelectObject(dc, old);
    DeleteDC(dc);
    FreeSurface(target, 0);
    return same;
}

static void CheckTitleImage(int width, const char *variant, int variantValue)
{
    std::string what = std::string(variant) + " " + std::to_string(width) + "x256";
    Bytes pixels = Scene(width, 256);
    // Reset here so only this load's opens are counted.
    g_opens = 0;
    ImageSurface *s = LoadRctImage(Write("image.rct", Encode(pixels, width, 256, variantValue)));
    Check(s != NULL, (what + ": loads").c_str());
    if (!s)
        return;
    const BITMAPINFOHEADER &h = s->bitmapInfo->bmiHeader;
    Check(g_opens == 1, (what + ": one open").c_str());
    // The stride is width*3 rounded up to a multiple of 4: width 255 gives 768, width 1 gives 4,
    // width 256 gives 768.
    Check(s->width == width && s->height == 256 && s->stride == (width * 3 + 3) / 4 * 4,
          (what + ": size and stride").c_str());
    Check(!s->keep && !s->paletted && !s->palette && s->bits, (what + ": fields").c_str());
    // A negative height marks a top-down DIB, so row 0 is the top line. biSizeImage may be 0 for
    // BI_RGB.
    Check(h.biSize == 40 && h.biWidth == width && h.biHeight == -256 && h.biPlanes == 1 &&
              h.biBitCount == 24 && h.biCompression == BI_RGB && h.biClrUsed == 0 &&
              h.biSizeImage == 0,
          (what + ": bitmap header").c_str());
    Check(RowsMatch(s, pixels), (what + ": pixels at their rows").c_str());
    Check(PaintsAsStored(s, pixels.data()), (what + ": paints top-down as stored").c_str());
    Check(FreeSurface(s, 0) == 0, (what + ": freed").c_str());
}

// The demonstration package's title: 256 x 256, its rows already at their stride.
static void CheckDemoTitle(const char *path)
{
    Bytes file;
    // A missing file leaves the vector empty, and the decode check below then fails.
    if (FILE *f = fopen(path, "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF)
            file.push_back((unsigned char)c);
        fclose(f);
    }
    Bytes pixels(256 * 256 * 3);
    RctHeader header;
    // dataSize must equal the file length minus the header, with nothing after the data.
    Check(DecodeRctFile(file.data(), file.size(), &header, pixels.data(), pixels.size()) ==
                  RCT_OK &&
              header.variant == RCT_TC00 && header.dataSize == file.size() - RCT_HEADER_SIZE,
          "demo title: a TC00 file whose data fill the file");
    ImageSurface *s = LoadRctImage(path);
    Check(s && s->width == 256 && s->height == 256 && s->stride == 768 && RowsMatch(s, pixels) &&
              PaintsAsStored(s, pixels.data()),
          "demo title: loads and paints");
    // s may be NULL here; FreeSurface(NULL, 0) returns 0.
    FreeSurface(s, 0);
}

static void CheckRefusedFiles()
{
    Bytes good = Encode(Scene(8, 4), 8, 4, RCT_TS00);

    Bytes badTrailer = good;
    // A broken trailer still yields a surface of the header's size, but all of its bytes are zero.
    badTrailer.back() = 'X';
    ImageSurface *s = LoadRctImage(Write("image.rct", badTrailer));
    Check(s && s->width == 8 && s->height == 4, "bad TS trailer: blank surface of header size");
    bool zero = true;
    // The s guard skips the scan when no surface was returned.
    for (int i = 0; s && i < s->stride * s->height; i++)
        zero = zero && s->bits[i] == 0;
    Check(zero, "bad TS trailer: all zero");
    FreeSurface(s, 0);

    Bytes magic = good;
    magic[7] = '2';
    g_opens = 0;
    // An unknown magic is refused after a single open, unlike the three opens for the cases below.
    Check(LoadRctImage(Write("image.rct", magic)) == NULL && g_opens == 1,
          "unknown magic: no surface, one load");

    Bytes cut = good;
    cut.resize(cut.size() - 1);
    g_opens = 0;
    Check(LoadRctImage(Write("image.rct", cut)) == NULL && g_opens == 3,
          "data cut short: no surface after 3 loads");

    Bytes huge = good;
    huge[16] = huge[17] = huge[18] = 0xF0;
    g_opens = 0;
    Check(LoadRctImage(Write("image.rct", huge)) == NULL && g_opens == 3,
          "data size beyond the file: no surface after 3 loads");

    Bytes header = good;
    header.resize(10);
    g_opens = 0;
    Check(LoadRctImage(Write("image.rct", header)) == NULL && g_opens == 3,
          "header cut short: no surface after 3 loads");

    Bytes malformed = Encode(Scene(8, 4), 8, 4, RCT_TC00);
    // The rest of the stream is left as encoded.
    malformed[RCT_HEADER_SIZE + 3] = 0x80 | (9 << 2); // a copy from the row above, on row 0
    Check(LoadRctImage(Write("image.rct", malformed)) == NULL, "malformed stream: no surface");

    Bytes zeroWidth = good;
    zeroWidth[8] = 0;
    Check(LoadRctImage(Write("image.rct", zeroWidth)) == NULL, "width 0: no surface");
}

static void CheckSurfaces()
{
    // A negative height gives height 5. One byte per pixel rounds 10 up to a stride of 12.
    ImageSurface *p = CreateSurface(10, -5, 1, 0);
    Check(p && p->width == 10 && p->height == 5 && p->stride == 12 && p->paletted,
          "paletted: size, stride");
    if (p) {
        const BITMAPINFOHEADER &h = p->bitmapInfo->bmiHeader;
        // The height stays positive here, unlike the RGB surfaces. The 256 colour entries start
        // right after the 40-byte header.
        Check(h.biBitCount == 8 && h.biHeight == 5 && h.biClrUsed == 256 &&
                  (unsigned char *)p->palette == (unsigned char *)p->bitmapInfo + 40,
              "paletted: header and colour entries");
        bool zero = true;
        for (int i = 0; i < 256; i++)
            zero = zero && p->palette[i].rgbRed == 0 && p->palette[i].rgbGreen == 0 &&
                   p->palette[i].rgbBlue == 0 && p->palette[i].rgbReserved == 0;
        Check(zero, "paletted: colour entries zero");
    }
    FreeSurface(p, 0);

    ImageSurface *a = CreateRgbSurface(2, 2, 0);
    ImageSurface *b = CreateRgbSurface(3, 3, 1);
    ImageSurface *c = CreateRgbSurface(4, 4, 0);
    // Creation links surfaces newest first: c is the head, and each surface's older/newer pointers
    // reach its neighbours.
    Check(a && b && c && c->older == b && b->older == a && a->newer == b && b->newer == c,
          "list links newest first");
    // b was made with a third argument of 1, so an unforced free returns 1 and leaves the links as
    // they were.
    Check(FreeSurface(b, 0) == 1 && a->newer == b, "kept surface refuses unless forced");
    Check(FreeSurface(b, 1) == 0 && a->newer == c && c->older == a, "forced free unlinks");
    // Once c is gone, a is the newest and has no newer surface.
    Check(FreeSurface(c, 0) == 0 && a->newer == NULL, "freeing the newest moves the head");
    ImageSurface *d = CreateRgbSurface(1, 1, 0);
    Check(d && d->older == a && a->newer == d, "next surface goes after the new head");
    FreeSurface(d, 0);
    FreeSurface(a, 0);
    Check(FreeSurface(NULL, 0) == 0, "no surface: 0");

    // Zero and negative sizes are refused. 40000 × 40000 × 3 bytes exceeds 32 bits, and the
    // negation of INT_MIN does not fit an int.
    Check(CreateRgbSurface(0, 4, 0) == NULL && CreateRgbSurface(4, 0, 0) == NULL &&
              CreateRgbSurface(-4, 4, 0) == NULL && CreateRgbSurface(40000, 40000, 0) == NULL &&
              CreateRgbSurface(4, -2147483647 - 1, 0) == NULL,
          "sizes out of range: no surface");
}

// Argument: the demonstration title file, as a Windows path.
int main(int argc, char **argv)
{
    char folder[MAX_PATH], dir[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    // One folder per process, entered so that image.rct is written and loaded there.
    snprintf(dir, sizeof dir, "%srct_win_check_%lu", folder, GetCurrentProcessId());
    CreateDirectoryA(dir, NULL);
    SetCurrentDirectoryA(dir);

    CheckTitleImage(256, "TC00", RCT_TC00);
    CheckTitleImage(255, "TS01", RCT_TS01);
    CheckTitleImage(1, "TC01", RCT_TC01);
    CheckRefusedFiles();
    CheckSurfaces();
    // Without the path the demo title cannot be checked, and that counts as a failure.
    if (argc > 1)
        CheckDemoTitle(argv[1]);
    else
        Check(false, "demo title path given");

    DeleteFileA("image.rct");
    // The folder is left before it is removed, after deleting the one file the checks write.
    SetCurrentDirectoryA(folder);
    RemoveDirectoryA(dir);
    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed ? 1 : 0;
}
