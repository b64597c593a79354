// avigen_test.cpp -- the run-length coder and the AVI layout of the file-copy animation.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/avigen/avifile.h"
#include "tools/avigen/frames.h"
#include "tools/avigen/rle8.h"

namespace {

typedef std::vector<unsigned char> Bytes;

const unsigned char UNSET = 0xEE;

// Decodes into a picture whose pixels start as UNSET, so that gaps show.
Bytes Decode(const Bytes &stream, int width, int height, const char **fault)
{
    // The size is computed in size_t so that width times height cannot overflow int before the
    // buffer is made.
    Bytes picture((size_t)width * height, UNSET);
    *fault = DecodeRle8(stream.data(), stream.size(), width, height, picture.data());
    return picture;
}

TEST(Rle8, EncodesRunsAbsoluteRunsAndLineEnds)
{
    // Trace of the first case: 3,5 is a run of three 5s; 0,5 opens an absolute run of five bytes
    // (1,2,3,4,4), padded with one 0 to an even length; 0,1 ends the bitmap. The third case shows
    // rows going out bottom-up, with 0,0 ending a line only between rows.
    struct Case {
        const char *what;
        int width, height;
        Bytes pixels;  // rows top-down
        Bytes stream;
    } cases[] = {
        {"run, then an odd absolute run padded to a word", 8, 1, {5, 5, 5, 1, 2, 3, 4, 4},
         {3, 5, 0, 5, 1, 2, 3, 4, 4, 0, 0, 1}},
        {"absolute run up to the next run of three", 8, 1, {1, 2, 3, 3, 4, 4, 4, 4},
         {0, 4, 1, 2, 3, 3, 4, 4, 0, 1}},
        {"bottom row first, even absolute run unpadded", 4, 2, {1, 2, 3, 4, 7, 7, 7, 7},
         {4, 7, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1}},
        {"one or two literals go as runs of one", 5, 1, {1, 2, 7, 7, 7}, {1, 1, 1, 2, 3, 7, 0, 1}},
        {"two literals", 2, 1, {1, 2}, {1, 1, 1, 2, 0, 1}},
        {"single pixel", 1, 1, {9}, {1, 9, 0, 1}},
        {"a run longer than 255 is split", 300, 1, Bytes(300, 6), {255, 6, 45, 6, 0, 1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.stream, EncodeRle8(c.pixels.data(), c.width, c.height)) << c.what;
}

// Pictures with long and short runs and long stretches without any.
Bytes Pattern(int width, int height, unsigned seed)
{
    Bytes pixels((size_t)width * height);
    for (size_t i = 0; i < pixels.size(); i++) {
        // A linear congruential step whose wraparound is defined for unsigned arithmetic; a fixed
        // seed gives the same picture on every run. Only the high half (seed >> 16) is used.
        seed = seed * 1103515245u + 12345u;
        unsigned r = seed >> 16;
        // Of every 97 pixels, 40 are noise, 30 are 0 or 1 and 27 are 3. None of the widths tested
        // is a multiple of 97, so these stretches cross row ends at shifting columns.
        if (i % 97 < 40)
            pixels[i] = (unsigned char)(r & 0xFF);  // noise: absolute runs
        else if (i % 97 < 70)
            pixels[i] = (unsigned char)((r >> 8) & 1);  // short runs
        else
            pixels[i] = 3;
    }
    return pixels;
}

// Each picture must survive encoding and decoding unchanged. The 511-pixel rows of zeros need runs
// split at the 255 limit (255 + 255 + 1).
TEST(Rle8, DecodesWhatItEncodes)
{
    struct Case {
        int width, height;
        Bytes pixels;
    } cases[] = {
        {1, 1, {0}},
        {3, 2, {1, 2, 3, 3, 2, 1}},
        {260, 40, Pattern(260, 40, 1)},
        {259, 7, Pattern(259, 7, 2)},
        {600, 3, Pattern(600, 3, 3)},
        {511, 2, Bytes(1022, 0)},
    };
    // Alternating pixels: absolute runs of 255 (padded) and of the rest.
    Bytes alternating(261);
    for (size_t i = 0; i < alternating.size(); i++)
        alternating[i] = (unsigned char)(i & 1);
    for (Case &c : cases) {
        const char *fault;
        EXPECT_EQ(c.pixels, Decode(EncodeRle8(c.pixels.data(), c.width, c.height), c.width, c.height, &fault))
            << c.width << "x" << c.height;
        EXPECT_EQ(nullptr, fault);
    }
    const char *fault;
    EXPECT_EQ(alternating, Decode(EncodeRle8(alternating.data(), 261, 1), 261, 1, &fault));
    EXPECT_EQ(nullptr, fault);
}

TEST(Rle8, RejectsBrokenStreams)
{
    // Examples: {3,1,2,1} draws five pixels into a row of four; {0,0,1,1} ends a line on the only
    // row and climbs above it; {0,2,5,0} is a delta moving five columns in a picture four wide.
    struct Case {
        Bytes stream;
        int width, height;
        const char *fault;
    } cases[] = {
        {{}, 4, 1, "no end of bitmap"},
        {{2, 1, 0, 0}, 4, 1, "no end of bitmap"},
        {{2, 1, 0}, 4, 1, "no end of bitmap"},
        {{5, 1, 0, 1}, 4, 1, "run past the right edge"},
        {{3, 1, 2, 1, 0, 1}, 4, 1, "run past the right edge"},
        {{0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, 4, 1, "run past the right edge"},
        {{0, 3, 1, 2, 3}, 4, 1, "stream ends inside an absolute run"},
        {{0, 0, 1, 1, 0, 1}, 4, 1, "run above the top"},
        {{0, 0, 0, 3, 1, 2, 3, 0, 0, 1}, 4, 1, "run above the top"},
        {{0, 2, 1}, 4, 1, "stream ends inside a delta"},
        {{0, 2, 5, 0, 0, 1}, 4, 1, "delta past the picture"},
        {{0, 2, 0, 2, 0, 1}, 4, 1, "delta past the picture"},
    };
    for (const Case &c : cases) {
        const char *fault;
        Decode(c.stream, c.width, c.height, &fault);
        // ASSERT stops the case here, so EXPECT_STREQ is never given a null fault.
        ASSERT_NE(nullptr, fault) << c.fault;
        EXPECT_STREQ(c.fault, fault);
    }
}

uint32_t Get32(const Bytes &file, size_t at)
{
    // The top byte is widened to uint32_t first; shifting an int-promoted byte of 0x80 or more
    // left by 24 would reach the sign bit.
    return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | (uint32_t)file[at + 3] << 24;
}

std::string FourccAt(const Bytes &file, size_t at) { return std::string(file.begin() + at, file.begin() + at + 4); }

class FileCopyAvi : public ::testing::Test {
protected:
    void SetUp() override
    {
        video = FileCopyAnimation();
        file = WriteRle8Avi(video);
        // biSizeImage is checked against the largest encoded frame, so SetUp keeps that size.
        for (const Bytes &frame : video.frames)
            largest = frame.size() > largest ? frame.size() : largest;
    }
    Rle8Video video;
    Bytes file;
    size_t largest = 0;
};

// The layout is checked at fixed offsets, independently of the reader.
TEST_F(FileCopyAvi, HasTheHeadersTheAnimationControlReads)
{
    ASSERT_GT(file.size(), 600u);
    EXPECT_EQ("RIFF", FourccAt(file, 0));
    // The RIFF size counts everything after its own 8-byte header of fourcc and size.
    EXPECT_EQ(file.size() - 8, Get32(file, 4));
    EXPECT_EQ("AVI ", FourccAt(file, 8));
    EXPECT_EQ("LIST", FourccAt(file, 12));
    // The hdrl list's data starts at 20, so 20 + 256 = 276, where the movi LIST is expected.
    EXPECT_EQ(256u, Get32(file, 16));
    EXPECT_EQ("hdrl", FourccAt(file, 20));
    EXPECT_EQ("avih", FourccAt(file, 24));
    EXPECT_EQ(56u, Get32(file, 28));
    EXPECT_EQ(100000u, Get32(file, 32));
    EXPECT_EQ(0x10u, Get32(file, 44));  // AVIF_HASINDEX
    EXPECT_EQ(17u, Get32(file, 48));
    EXPECT_EQ(1u, Get32(file, 56));
    EXPECT_EQ(260u, Get32(file, 64));
    EXPECT_EQ(40u, Get32(file, 68));
    // The avih chunk runs 24 + 8 + 56 = 88, where the strl LIST header begins; its fourcc follows
    // at 96.
    EXPECT_EQ("strl", FourccAt(file, 96));
    EXPECT_EQ("strh", FourccAt(file, 100));
    EXPECT_EQ("vids", FourccAt(file, 108));
    EXPECT_EQ("RLE ", FourccAt(file, 112));
    EXPECT_EQ(10u, Get32(file, 132) / Get32(file, 128));  // dwRate / dwScale: 10 per second
    EXPECT_EQ(17u, Get32(file, 140));
    EXPECT_EQ("strf", FourccAt(file, 164));
    // A 40-byte bitmap header and 16 palette entries of 4 bytes. The header's fields run 172 to
    // 211 and the palette 212 to 275, ending where the movi LIST starts.
    EXPECT_EQ(40u + 64u, Get32(file, 168));
    EXPECT_EQ(260u, Get32(file, 176));
    EXPECT_EQ(40u, Get32(file, 180));
    // Two little-endian 16-bit fields: planes = 1 in the low half and bit count = 8 in the high
    // half.
    EXPECT_EQ(0x00080001u, Get32(file, 184));  // one plane, 8 bits
    EXPECT_EQ(1u, Get32(file, 188));           // BI_RLE8
    EXPECT_EQ(largest, Get32(file, 192));      // biSizeImage: Wine draws nothing when it is 0
    EXPECT_EQ(16u, Get32(file, 204));
    EXPECT_EQ(0x00FF00FFu, Get32(file, 212));  // entry 0, blue-green-red: magenta
    EXPECT_EQ("LIST", FourccAt(file, 276));
    EXPECT_EQ("movi", FourccAt(file, 284));
    EXPECT_EQ("00dc", FourccAt(file, 288));
    EXPECT_EQ(video.frames[0].size(), Get32(file, 292));

    // The index is the file's last chunk: an 8-byte header and then one 16-byte entry for each of
    // the 17 frames.
    size_t idx1 = file.size() - 8 - 17 * 16;
    EXPECT_EQ("idx1", FourccAt(file, idx1));
    EXPECT_EQ(17u * 16u, Get32(file, idx1 + 4));
    size_t movi = 284;
    for (size_t i = 0; i < 17; i++) {
        size_t entry = idx1 + 8 + 16 * i;
        EXPECT_EQ("00dc", FourccAt(file, entry));
        EXPECT_EQ(0x10u, Get32(file, entry + 4));  // key frame
        // Index offsets count from the "movi" fourcc at 284, not from the file's start.
        size_t chunk = movi + Get32(file, entry + 8);
        EXPECT_EQ("00dc", FourccAt(file, chunk)) << i;
        EXPECT_EQ(video.frames[i].size(), Get32(file, entry + 12));
        EXPECT_EQ(video.frames[i].size(), Get32(file, chunk + 4));
    }
}

// Each frame is decoded into a picture that starts entirely UNSET, so a frame must draw every
// pixel on its own and cannot rely on the previous one.
TEST_F(FileCopyAvi, ReadsBackFramesThatAreCompletePictures)
{
    Rle8Video read;
    ASSERT_EQ(nullptr, ReadRle8Avi(file.data(), file.size(), &read));
    EXPECT_EQ(260, read.width);
    EXPECT_EQ(40, read.height);
    EXPECT_EQ(100000u, read.microSecPerFrame);
    EXPECT_EQ(video.palette, read.palette);
    ASSERT_EQ(17u, read.frames.size());
    for (int i = 0; i < FRAME_COUNT; i++) {
        Bytes drawn(FRAME_WIDTH * FRAME_HEIGHT);
        DrawFileCopyFrame(i, drawn.data());
        const char *fault;
        EXPECT_EQ(drawn, Decode(read.frames[i], FRAME_WIDTH, FRAME_HEIGHT, &fault)) << "frame " << i;
        EXPECT_EQ(nullptr, fault);
    }
}

// Each case writes one little-endian 32-bit value over a good file and expects the reader's one
// matching fault. Adding 1 to a fourcc's value changes its first byte. Setting avih's size to 1000
// exceeds hdrl's 256, and that is reported before the wrong-size check. The last case sets the
// offset of the first index entry to 0.
TEST_F(FileCopyAvi, ReaderNamesEachFault)
{
    struct Case {
        size_t at;
        uint32_t value;
        const char *fault;
    } cases[] = {
        {0, 0x46464952 + 1, "not a RIFF AVI file"},
        {4, 0, "RIFF size does not match the file size"},
        {20, 0x6C726468 + 1, "no hdrl list"},
        {28, 60, "avih has the wrong size"},
        {28, 1000, "a chunk runs past its parent"},
        {44, 0, "avih does not announce the index"},
        {48, 16, "strh and avih disagree on the frame count"},
        {112, 0x20424944, "stream is not vids with handler RLE"},
        {188, 0, "format is not 8-bit BI_RLE8"},
        {192, 0, "biSizeImage is not the largest frame's size"},
        {204, 15, "palette size does not match biClrUsed"},
        {288, 0x4B4E554A, "movi holds a chunk that is not a frame"},
        {file.size() - 8 - 17 * 16 + 8 + 8, 0, "idx1 entry does not point at its frame"},
    };
    for (const Case &c : cases) {
        Bytes broken = file;
        for (int i = 0; i < 4; i++)
            broken[c.at + i] = (unsigned char)(c.value >> (8 * i));
        Rle8Video read;
        const char *fault = ReadRle8Avi(broken.data(), broken.size(), &read);
        ASSERT_NE(nullptr, fault) << c.fault;
        EXPECT_STREQ(c.fault, fault);
    }
    Rle8Video read;
    // The file is one byte short of what its RIFF size claims.
    EXPECT_STREQ("RIFF size does not match the file size", ReadRle8Avi(file.data(), file.size() - 1, &read));
    // The data is too short to hold even the 12-byte RIFF header.
    EXPECT_STREQ("not a RIFF AVI file", ReadRle8Avi(file.data(), 11, &read));
}

// Bounding box of the white paper in a frame: left, top, right, bottom (exclusive).
struct Box {
    // The box starts inverted, so the first white pixel sets all four sides; with no paper, left
    // stays at or above right.
    int left = FRAME_WIDTH, top = FRAME_HEIGHT, right = 0, bottom = 0;
};

Box PaperIn(const Bytes &pixels)
{
    Box box;
    for (int y = 0; y < FRAME_HEIGHT; y++)
        for (int x = 0; x < FRAME_WIDTH; x++)
            if (kFileCopyPalette[pixels[y * FRAME_WIDTH + x]] == 0xFFFFFF) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

TEST(FileCopyFrames, PaperFliesInAnArcOverATransparentBackground)
{
    EXPECT_EQ(0xFF00FFu, kFileCopyPalette[BACKGROUND]);
    std::vector<Box> paper;
    for (int i = 0; i < FRAME_COUNT; i++) {
        Bytes pixels(FRAME_WIDTH * FRAME_HEIGHT);
        DrawFileCopyFrame(i, pixels.data());
        // The control takes a corner pixel's colour as the transparent one.
        for (int corner : {0, FRAME_WIDTH - 1, (FRAME_HEIGHT - 1) * FRAME_WIDTH, FRAME_HEIGHT * FRAME_WIDTH - 1})
            EXPECT_EQ(BACKGROUND, pixels[corner]) << "frame " << i;
        paper.push_back(PaperIn(pixels));
        ASSERT_LT(paper[i].left, paper[i].right) << "no paper in frame " << i;
    }
    // Left grows strictly with every frame, so the paper moves right without stopping.
    for (int i = 1; i < FRAME_COUNT; i++)
        EXPECT_GT(paper[i].left, paper[i - 1].left) << "frame " << i;
    // Rising to the middle frame, falling after it, starting and ending in the folders.
    for (int i = 1; i <= FRAME_COUNT / 2; i++) {
        EXPECT_LE(paper[i].top, paper[i - 1].top) << "frame " << i;
        EXPECT_EQ(paper[i].top, paper[FRAME_COUNT - 1 - i].top) << "frame " << i;
    }
    // The highest point must be more than 10 pixels above the start.
    EXPECT_LT(paper[FRAME_COUNT / 2].top, paper[0].top - 10);
    // The flight starts wholly inside the left quarter of the frame and ends wholly inside the
    // right quarter.
    EXPECT_LT(paper[0].right, FRAME_WIDTH / 4);
    EXPECT_GT(paper[FRAME_COUNT - 1].left, FRAME_WIDTH * 3 / 4);
}

}  // namespace
