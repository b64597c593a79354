// rle8.cpp -- 8-bit run-length coding of DIB pictures (BI_RLE8).
#include "tools/avigen/rle8.h"

#include <string.h>

// An encoded run's count is one byte, so 255 is the most; absolute runs start at 3 because counts
// 0, 1 and 2 after a zero byte are escapes.
enum { MAX_RUN = 255, MIN_ABSOLUTE = 3 };

// Number of pixels equal to row[x] from x on, at most MAX_RUN.
static int RunLength(const unsigned char *row, int x, int width)
{
    int n = 1;
    // The count stops at the row's end, so a run never spans two rows.
    while (x + n < width && n < MAX_RUN && row[x + n] == row[x])
        n++;
    return n;
}

static void EncodeRow(const unsigned char *row, int width, std::vector<unsigned char> &out)
{
    int x = 0;
    while (x < width) {
        int run = RunLength(row, x, width);
        // A run of one pixel is not coded on its own; it goes to the literal scan below.
        if (run >= 2) {
            out.push_back((unsigned char)run);
            out.push_back(row[x]);
            x += run;
            continue;
        }
        // Literal pixels up to the next run worth coding as one.
        int end = x + 1;
        // The literal grows until a run of at least 3 begins: for A B C C C, the scan stops at the
        // first C, giving n = 2, so A and B go as runs of one and C C C as a run of 3.
        while (end < width && end - x < MAX_RUN && RunLength(row, end, width) < 3)
            end++;
        int n = end - x;
        if (n < MIN_ABSOLUTE) {
            // Absolute counts 1 and 2 are escape codes, so short literals go as runs of one.
            for (; x < end; x++) {
                out.push_back(1);
                out.push_back(row[x]);
            }
            continue;
        }
        out.push_back(0);
        out.push_back((unsigned char)n);
        out.insert(out.end(), row + x, row + end);
        // An odd-length absolute run gets one zero byte so the next code starts on a 16-bit
        // boundary.
        if (n & 1)
            out.push_back(0);
        x = end;
    }
}

std::vector<unsigned char> EncodeRle8(const unsigned char *pixels, int width, int height)
{
    std::vector<unsigned char> out;
    // Rows go bottom-up; each ends with 0 0 (end of line), and the top row with 0 1 (end of
    // bitmap) in its place.
    for (int y = height - 1; y >= 0; y--) {
        EncodeRow(pixels + (size_t)y * width, width, out);
        out.push_back(0);
        out.push_back(y > 0 ? 0 : 1);
    }
    return out;
}

const char *DecodeRle8(const unsigned char *data, size_t size, int width, int height,
                       unsigned char *pixels)
{
    int x = 0, line = 0;  // line counts from the bottom row
    size_t at = 0;
    // A trailing single byte is ignored, so a stream without end-of-bitmap ends in the last
    // return.
    while (at + 2 <= size) {
        int count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            if (line >= height)
                return "run above the top";
            if (count > width - x)
                return "run past the right edge";
            // line counts from the bottom, so in a top-down buffer it is row height - 1 - line.
            memset(pixels + (size_t)(height - 1 - line) * width + x, value, (size_t)count);
            x += count;
        } else if (value == 0) {
            x = 0;
            line++;
        } else if (value == 1) {
            return NULL;
        } else if (value == 2) {
            if (at + 2 > size)
                return "stream ends inside a delta";
            x += data[at];
            line += data[at + 1];
            at += 2;
            // x may reach width and line may reach height; a run that follows is still rejected by
            // the checks above.
            if (x > width || line > height)
                return "delta past the picture";
        } else {
            // The data is padded to an even length, so padded, not value, is how far the reading
            // position moves.
            size_t padded = (size_t)value + (value & 1);
            if (at + padded > size)
                return "stream ends inside an absolute run";
            if (line >= height)
                return "run above the top";
            if (value > width - x)
                return "run past the right edge";
            memcpy(pixels + (size_t)(height - 1 - line) * width + x, data + at, (size_t)value);
            x += value;
            at += padded;
        }
    }
    return "no end of bitmap";
}
