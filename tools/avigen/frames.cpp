// frames.cpp -- the pictures of the progress window's file-copy animation.
#include "tools/avigen/frames.h"

#include <string.h>

#include "tools/avigen/rle8.h"

enum {
    FOLDER_OUTLINE = 1,
    FOLDER_BACK,
    FOLDER_FRONT,
    FOLDER_LIGHT,
    PAPER,
    PAPER_OUTLINE,
    PAPER_TEXT,
};

const uint32_t kFileCopyPalette[PALETTE_SIZE] = {
    0xFF00FF,  // background, made transparent by the control
    0x7A5200,  // folder outline
    0xE0A800,  // folder back
    0xFFD23C,  // folder front
    0xFFEC9C,  // folder front highlight
    0xFFFFFF,  // paper
    0x6E6E6E,  // paper outline
    0xA8B4D0,  // text lines on the paper
    // the rest is unused
};

enum {
    FOLDER_WIDTH = 46,
    LEFT_FOLDER_X = 8,
    RIGHT_FOLDER_X = FRAME_WIDTH - 8 - FOLDER_WIDTH,
    FOLDER_TOP = 16,    // top of the back panel; the tab stands above it
    FRONT_TOP = 23,     // top of the front panel, which hides the lower part of the paper
    FOLDER_BOTTOM = 37,
    PAPER_WIDTH = 16,
    PAPER_HEIGHT = 19,
    PAPER_REST_TOP = 18,  // the paper's top edge while it sits in a folder
    ARC_HEIGHT = 17,
};

static void Fill(unsigned char *pixels, int left, int top, int right, int bottom, unsigned char colour)
{
    for (int y = top; y < bottom; y++)
        for (int x = left; x < right; x++)
            if (x >= 0 && x < FRAME_WIDTH && y >= 0 && y < FRAME_HEIGHT)
                pixels[y * FRAME_WIDTH + x] = colour;
}

// A filled rectangle with a one-pixel outline; right and bottom are exclusive.
static void Box(unsigned char *pixels, int left, int top, int right, int bottom, unsigned char fill,
                unsigned char outline)
{
    Fill(pixels, left, top, right, bottom, outline);
    Fill(pixels, left + 1, top + 1, right - 1, bottom - 1, fill);
}

static void DrawFolderBack(unsigned char *pixels, int left)
{
    Box(pixels, left + 2, FOLDER_TOP - 4, left + 20, FOLDER_TOP + 1, FOLDER_BACK, FOLDER_OUTLINE);
    Fill(pixels, left + 2, FOLDER_TOP - 4, left + 3, FOLDER_TOP - 3, BACKGROUND);  // round corners
    Fill(pixels, left + 19, FOLDER_TOP - 4, left + 20, FOLDER_TOP - 3, BACKGROUND);
    Box(pixels, left, FOLDER_TOP, left + FOLDER_WIDTH, FOLDER_BOTTOM + 1, FOLDER_BACK, FOLDER_OUTLINE);
    Fill(pixels, left + 3, FOLDER_TOP, left + 19, FOLDER_TOP + 1, FOLDER_BACK);  // tab joins the back
}

static void DrawFolderFront(unsigned char *pixels, int left)
{
    // The front leans back a little, as an open folder's does.
    for (int y = FRONT_TOP; y <= FOLDER_BOTTOM; y++) {
        int inset = (FOLDER_BOTTOM - y) / 5;
        int border = y == FRONT_TOP || y == FOLDER_BOTTOM;
        Fill(pixels, left + inset, y, left + FOLDER_WIDTH + inset, y + 1,
             border ? FOLDER_OUTLINE : FOLDER_FRONT);
        if (!border) {
            Fill(pixels, left + inset, y, left + inset + 1, y + 1, FOLDER_OUTLINE);
            Fill(pixels, left + FOLDER_WIDTH + inset - 1, y, left + FOLDER_WIDTH + inset, y + 1,
                 FOLDER_OUTLINE);
        }
    }
    Fill(pixels, left + 4, FRONT_TOP + 1, left + FOLDER_WIDTH, FRONT_TOP + 2, FOLDER_LIGHT);
}

static void DrawPaper(unsigned char *pixels, int left, int top)
{
    const int fold = 4;  // the top-right corner is folded over
    for (int v = 0; v < PAPER_HEIGHT; v++)
        for (int u = 0; u < PAPER_WIDTH; u++) {
            int corner = u - (PAPER_WIDTH - 1 - fold);  // 0 to fold across the corner's columns
            if (v < fold && corner > v)
                continue;  // cut off: what lies behind shows through
            bool border = u == 0 || v == 0 || u == PAPER_WIDTH - 1 || v == PAPER_HEIGHT - 1;
            bool flap = v <= fold && (corner == v || corner == 0 || (v == fold && corner >= 0));
            Fill(pixels, left + u, top + v, left + u + 1, top + v + 1, border || flap ? PAPER_OUTLINE : PAPER);
        }
    for (int line = 0; line < 4; line++)
        Fill(pixels, left + 3, top + 7 + 3 * line, left + PAPER_WIDTH - 3 - (line == 3 ? 4 : 0),
             top + 8 + 3 * line, PAPER_TEXT);
}

void DrawFileCopyFrame(int index, unsigned char *pixels)
{
    memset(pixels, BACKGROUND, FRAME_WIDTH * FRAME_HEIGHT);
    DrawFolderBack(pixels, LEFT_FOLDER_X);
    DrawFolderBack(pixels, RIGHT_FOLDER_X);

    // The paper flies from the middle of one folder to the other along a parabola.
    const int last = FRAME_COUNT - 1;
    const int fromX = LEFT_FOLDER_X + (FOLDER_WIDTH - PAPER_WIDTH) / 2;
    const int toX = RIGHT_FOLDER_X + (FOLDER_WIDTH - PAPER_WIDTH) / 2;
    int x = fromX + ((toX - fromX) * index + last / 2) / last;
    int rise = (4 * ARC_HEIGHT * index * (last - index) + last * last / 2) / (last * last);
    DrawPaper(pixels, x, PAPER_REST_TOP - rise);

    DrawFolderFront(pixels, LEFT_FOLDER_X);
    DrawFolderFront(pixels, RIGHT_FOLDER_X);
}

Rle8Video FileCopyAnimation()
{
    Rle8Video video;
    video.width = FRAME_WIDTH;
    video.height = FRAME_HEIGHT;
    video.microSecPerFrame = 100000;
    video.palette.assign(kFileCopyPalette, kFileCopyPalette + PALETTE_SIZE);
    unsigned char pixels[FRAME_WIDTH * FRAME_HEIGHT];
    for (int i = 0; i < FRAME_COUNT; i++) {
        DrawFileCopyFrame(i, pixels);
        video.frames.push_back(EncodeRle8(pixels, FRAME_WIDTH, FRAME_HEIGHT));
    }
    return video;
}
