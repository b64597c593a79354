// demo_title.cpp -- draws the demonstration title: evening sky, sun, mountains, pines, a title.
#include "tools/pack/demo_title.h"

#include <stdint.h>

namespace {

const int N = DEMO_TITLE_SIZE;

struct Rgb {
    int r, g, b;
};

Rgb Mix(Rgb a, Rgb b, int t, int range)
{
    return {a.r + (b.r - a.r) * t / range, a.g + (b.g - a.g) * t / range,
            a.b + (b.b - a.b) * t / range};
}

void Put(unsigned char *bgr, int x, int y, Rgb c)
{
    if (x < 0 || y < 0 || x >= N || y >= N)
        return;
    unsigned char *p = bgr + (y * N + x) * 3;
    p[0] = (unsigned char)c.b;
    p[1] = (unsigned char)c.g;
    p[2] = (unsigned char)c.r;
}

// 5 x 7 glyphs, one row a byte, bit 4 the leftmost column.
struct Glyph {
    char letter;
    uint8_t rows[7];
};
const Glyph kGlyphs[] = {
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
};

void DrawText(unsigned char *bgr, const char *text, int x, int y, int scale, Rgb c)
{
    for (; *text; text++, x += 6 * scale) {
        for (const Glyph &g : kGlyphs) {
            if (g.letter != *text)
                continue;
            for (int row = 0; row < 7; row++)
                for (int col = 0; col < 5; col++)
                    if (g.rows[row] & (0x10 >> col))
                        for (int dy = 0; dy < scale; dy++)
                            for (int dx = 0; dx < scale; dx++)
                                Put(bgr, x + col * scale + dx, y + row * scale + dy, c);
        }
    }
}

// A sine-like wave of a / 1024 turns, scaled by 1024: a parabola per half turn, in integers so
// that the picture comes out the same on every machine.
int Wave(int a)
{
    int h = a & 511;
    int v = 4 * h * (512 - h) / 256;
    return (a & 512) ? -v : v;
}

int FarRidge(int x) { return 128 + (18 * Wave(x * 7) + 9 * Wave(x * 21 + 160)) / 1024; }

int NearRidge(int x) { return 170 + (12 * Wave(x * 4 + 326) + 4 * Wave(x * 15)) / 1024; }

} // namespace

void DrawDemoTitle(unsigned char *bgr)
{
    const Rgb skyTop = {24, 40, 110}, skyLow = {250, 160, 100};
    const Rgb sun = {255, 226, 140}, halo = {255, 196, 120};
    const Rgb far = {104, 82, 138}, nearTop = {40, 96, 64}, nearLow = {18, 52, 40};
    const Rgb pine = {14, 40, 30}, band = {16, 20, 52}, title = {255, 244, 214};
    const Rgb shadow = {6, 8, 24};

    for (int y = 0; y < N; y++) {
        for (int x = 0; x < N; x++) {
            Rgb c = Mix(skyTop, skyLow, y < 160 ? y : 160, 160);
            int dx = x - 186, dy = y - 112;
            int d2 = dx * dx + dy * dy;
            if (d2 < 30 * 30)
                c = halo;
            if (d2 < 24 * 24)
                c = sun;
            if (y >= FarRidge(x))
                c = Mix(far, skyLow, y - FarRidge(x) < 40 ? y - FarRidge(x) : 40, 80);
            if (y >= NearRidge(x))
                c = Mix(nearTop, nearLow, y - 150, N - 150);
            Put(bgr, x, y, c);
        }
    }

    // A few stars in the dark upper sky, at fixed pseudo-random places outside the band.
    uint32_t seed = 2024;
    for (int i = 0; i < 40; i++) {
        seed = seed * 1103515245u + 12345u;
        int x = (int)((seed >> 8) % N);
        seed = seed * 1103515245u + 12345u;
        int y = (int)((seed >> 8) % 96);
        if (y < 20 || y > 72)
            Put(bgr, x, y, {230, 230, 255});
    }

    // Pines along the near ridge.
    const int pines[] = {22, 40, 53, 208, 226, 240};
    for (int px : pines) {
        int base = NearRidge(px) + 6, height = 26 + px % 11;
        for (int row = 0; row < height; row++) {
            int half = row / 3 + 1;
            for (int x = px - half; x <= px + half; x++)
                Put(bgr, x, base - height + row, pine);
        }
    }

    // The title band and its lettering with a shadow.
    for (int y = 22; y < 70; y++)
        for (int x = 0; x < N; x++)
            Put(bgr, x, y, y == 22 || y == 69 ? title : band);
    const int scale = 4, width = 6 * 6 * scale - scale;
    int x0 = (N - width) / 2, y0 = 46 - 7 * scale / 2;
    DrawText(bgr, "UPDATE", x0 + 2, y0 + 2, scale, shadow);
    DrawText(bgr, "UPDATE", x0, y0, scale, title);
}
