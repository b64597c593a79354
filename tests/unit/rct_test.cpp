// rct_test.cpp -- RCT image format: hand-made streams, malformed files, encoder round trips.
#include "ui/rct.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// Every output buffer gets kGuard extra bytes filled with kGuardByte. Any change there reveals a
// write past the size the code under test was given.
const size_t kGuard = 64;
const uint8_t kGuardByte = 0xCD;

// A distinct, easily recognised pixel for each index.
void PixelOf(uint32_t i, uint8_t out[3])
{
    // The multipliers differ per channel so that decoded pixels can be matched back to the index
    // they came from. For example, i = 2 gives 75, 27 and 3.
    out[0] = (uint8_t)(i * 37 + 1);
    out[1] = (uint8_t)(i * 11 + 5);
    out[2] = (uint8_t)((i >> 3) * 7 + 3);
}

// Builds a raw RCT data stream by hand. Each method returns *this, so a case reads as a chain such
// as Pixel(0).Byte(cmd).U16(n).
struct Stream {
    Bytes bytes;
    Stream &Byte(unsigned v)
    {
        bytes.push_back((uint8_t)v);
        return *this;
    }
    // Little-endian: 0x1234 is written as 0x34 then 0x12.
    Stream &U16(unsigned v) { return Byte(v & 0xFF).Byte(v >> 8); }
    Stream &Pixel(uint32_t i)
    {
        uint8_t p[3];
        PixelOf(i, p);
        bytes.insert(bytes.end(), p, p + 3);
        return *this;
    }
    // Pixels first .. first + count - 1 as literal data (the command is written separately).
    Stream &Pixels(uint32_t first, uint32_t count)
    {
        for (uint32_t i = 0; i < count; i++)
            Pixel(first + i);
        return *this;
    }
};

// Little-endian, low byte first, like every 32-bit header field.
void PutU32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

// Builds a file as 4 lead bytes, the 4-character variant, then width, height and data size as
// 32-bit fields: 20 bytes in all. Only variants ending in '1' add a 16-bit name length and the
// name, before the data. A non-negative dataSize replaces the real length, so a header can claim
// more data than follows.
Bytes MakeFile(const char *suffix, uint32_t width, uint32_t height, const Bytes &data,
               const std::string &name = "", int64_t dataSize = -1)
{
    Bytes f = {0x98, 0x5A, 0x92, 0x9A};
    for (int i = 0; i < 4; i++)
        f.push_back((uint8_t)suffix[i]);
    PutU32(f, width);
    PutU32(f, height);
    PutU32(f, dataSize < 0 ? (uint32_t)data.size() : (uint32_t)dataSize);
    if (suffix[3] == '1') {
        f.push_back((uint8_t)(name.size() & 0xFF));
        f.push_back((uint8_t)(name.size() >> 8));
        f.insert(f.end(), name.begin(), name.end());
    }
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// Appends the two-byte 'T','S' trailer that the TS variants' data is expected to end with.
Bytes WithTrailer(Bytes data)
{
    data.push_back('T');
    data.push_back('S');
    return data;
}

// Decodes into a buffer of `size` bytes (default: exactly the image) followed by guard bytes,
// and checks that nothing touched the guard.
struct Decoded {
    RctResult result;
    RctHeader header;
    Bytes pixels;
};

// Clears the header, and gives the decoder exactly `size` bytes followed by the guard. The vector
// is trimmed afterwards, so later comparisons see only the image bytes.
Decoded DecodeFile(Bytes file, size_t size)
{
    Decoded d;
    memset(&d.header, 0, sizeof d.header);
    d.pixels.assign(size + kGuard, 0);
    memset(d.pixels.data() + size, kGuardByte, kGuard);
    d.result = DecodeRctFile(file.data(), file.size(), &d.header, d.pixels.data(), size);
    for (size_t i = size; i < size + kGuard; i++)
        EXPECT_EQ(d.pixels[i], kGuardByte) << "guard byte " << i - size << " overwritten";
    d.pixels.resize(size);
    return d;
}

// The cast happens before the multiplication, so width * height * 3 is computed in size_t and not
// in 32 bits.
Decoded DecodeFile(const Bytes &file, uint32_t width, uint32_t height)
{
    return DecodeFile(file, (size_t)width * height * 3);
}

// Each value from `pixel` is written low byte first, then the middle byte, then the high byte.
Bytes Picture(uint32_t count, uint32_t (*pixel)(uint32_t))
{
    Bytes b;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t bgr = pixel(i);
        b.push_back((uint8_t)bgr);
        b.push_back((uint8_t)(bgr >> 8));
        b.push_back((uint8_t)(bgr >> 16));
    }
    return b;
}

// The decoded image expected when pixels 0 .. count - 1 are all sent as literal data.
Bytes DistinctPixels(uint32_t count)
{
    Stream s;
    s.Pixels(0, count);
    return s.bytes;
}

} // namespace

TEST(RctDecode, OneByOneImageReadsNoCommandByte)
{
    Stream s;
    s.Pixel(0);
    Decoded d = DecodeFile(MakeFile("TC00", 1, 1, s.bytes), 1, 1);
    ASSERT_EQ(d.result, RCT_OK);
    EXPECT_EQ(d.pixels, s.bytes);

    // The same with the stream ending exactly at the first pixel of a bare buffer.
    uint8_t out[3] = {0, 0, 0};
    // Only the three pixel bytes are passed. Success shows that a 1x1 image is complete after its
    // first pixel, with no command byte after it.
    EXPECT_EQ(DecodeRctStream(s.bytes.data(), 3, 1, 1, out, 3), RCT_OK);
    EXPECT_EQ(memcmp(out, s.bytes.data(), 3), 0);
}

TEST(RctDecode, LongFormsCountFromTheirBase)
{
    struct Case {
        const char *what;
        uint32_t width;
        Bytes stream;
        Bytes expected;
    };
    // Six copies of pixel 0 (18 bytes). The second case uses the first 15, and the third case uses
    // all six.
    Bytes p0 = DistinctPixels(1);
    Bytes repeated;
    for (int i = 0; i < 6; i++)
        repeated.insert(repeated.end(), p0.begin(), p0.end());
    // These cases show the long forms. Literal byte 127 plus a 16-bit count n gives 128 + n
    // pixels. A copy whose low two bits are 3, plus a count n, gives 4 + n pixels. For example,
    // 0x83 with count 0 after pixel 0 fills a width of 1 + 4 = 5.
    const Case cases[] = {
        {"literal 127 + count 0 is 128 pixels", 129,
         Stream().Pixel(0).Byte(127).U16(0).Pixels(1, 128).bytes, DistinctPixels(129)},
        {"copy (v&3)=3 + count 0 is 4 pixels", 5, Stream().Pixel(0).Byte(0x83).U16(0).bytes,
         Bytes(repeated.begin(), repeated.begin() + 15)},
        {"k=0 long with count 1 after one pixel gives five copies", 6,
         Stream().Pixel(0).Byte(0x80 | (0 << 2) | 3).U16(1).bytes, repeated},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = DecodeFile(MakeFile("TC00", c.width, 1, c.stream), c.width, 1);
        ASSERT_EQ(d.result, RCT_OK);
        EXPECT_EQ(d.pixels, c.expected);
    }
}

// Each entry, used once at row 4, column 8 of a 16-pixel-wide image of distinct pixels,
// copies the pixel dx, dy away, counted linearly in the packed rows.
TEST(RctDecode, EveryBackReferenceCopiesFromItsPlace)
{
    // Index k is bits 2..6 of a copy command. The row gives the source offset as (dx, dy), and the
    // expected source is at + dx + dy * width.
    static const int kDxDy[32][2] = {
        {-1, 0},  {-2, 0},  {-3, 0},  {-4, 0},  {-5, 0},  {-6, 0},  {3, -1},  {2, -1},
        {1, -1},  {0, -1},  {-1, -1}, {-2, -1}, {-3, -1}, {3, -2},  {2, -2},  {1, -2},
        {0, -2},  {-1, -2}, {-2, -2}, {-3, -2}, {3, -3},  {2, -3},  {1, -3},  {0, -3},
        {-1, -3}, {-2, -3}, {-3, -3}, {2, -4},  {1, -4},  {0, -4},  {-1, -4}, {-2, -4},
    };
    // at = 72 (row 4, column 8). The farthest entries (-6, 0) and (-2, -4) still reach indices 66
    // and 6, both inside the already-written image.
    const uint32_t width = 16, at = 4 * 16 + 8;
    for (int k = 0; k < 32; k++) {
        SCOPED_TRACE(k);
        Stream s;
        // A literal byte of n sends n + 1 pixels, so byte at - 2 sends pixels 1 .. at - 1 and
        // leaves the write position at `at`.
        s.Pixel(0).Byte(at - 2).Pixels(1, at - 1);
        // A copy command whose low bits are 0 copies a single pixel.
        s.Byte(0x80 | (k << 2));
        // Finishes the 80-pixel image. Byte 80 - 72 - 2 = 6 sends seven literal pixels, 73..79.
        s.Byte(width * 5 - at - 2).Pixels(at + 1, width * 5 - at - 1);
        Decoded d = DecodeFile(MakeFile("TC00", width, 5, s.bytes), width, 5);
        ASSERT_EQ(d.result, RCT_OK);
        uint8_t expected[3];
        // For example, k = 9 is (0, -1), so the pixel at 72 must equal pixel 72 - 16 = 56.
        PixelOf(at + kDxDy[k][0] + kDxDy[k][1] * (int)width, expected);
        EXPECT_EQ(memcmp(d.pixels.data() + at * 3, expected, 3), 0);
    }
}

TEST(RctDecode, CopyAtLastColumnReachesAcrossTheRowEdge)
{
    // Width 8: row 0 and row 1 up to column 6 literal; then k=6 (+3,-1) for 2 pixels at row 1
    // column 7, which takes row 1 columns 2 and 3 into row 1 column 7 and row 2 column 0.
    Stream s;
    // Pixel 0, then a literal of 14 pixels, 1..14, leaves the write position at 15: row 1, column
    // 7.
    s.Pixel(0).Byte(13).Pixels(1, 14);
    // k = 6 with low bits 1 copies two pixels. The offset +3 - 8 = -5 takes pixels 10 and 11 into
    // 15 and 16.
    s.Byte(0x80 | (6 << 2) | 1);
    // Seven literal pixels, 17..23, complete the 8 x 3 = 24 pixels.
    s.Byte(6).Pixels(17, 7);
    Decoded d = DecodeFile(MakeFile("TC00", 8, 3, s.bytes), 8, 3);
    ASSERT_EQ(d.result, RCT_OK);
    uint8_t p[3];
    PixelOf(10, p);
    EXPECT_EQ(memcmp(d.pixels.data() + 15 * 3, p, 3), 0) << "row 1 column 7";
    PixelOf(11, p);
    EXPECT_EQ(memcmp(d.pixels.data() + 16 * 3, p, 3), 0) << "row 2 column 0";
}

TEST(RctDecode, Width255RowsMoveToStride768BottomRowFirst)
{
    const uint32_t width = 255, height = 5;
    Stream s;
    // Row 0 is pixel 0 plus a long literal of count 126, giving 128 + 126 = 254 more pixels. Every
    // later row is one long literal of count 127, which is 255 pixels.
    s.Pixel(0).Byte(127).U16(width - 1 - 128).Pixels(1, width - 1);
    for (uint32_t row = 1; row < height; row++)
        s.Byte(127).U16(width - 128).Pixels(row * width, width);
    // The buffer is sized for the spaced layout (768 * 5 = 3840 bytes). The decoder fills only the
    // packed front 255 * 5 * 3 = 3825 bytes.
    Decoded d = DecodeFile(MakeFile("TC00", width, height, s.bytes), 768 * height);
    ASSERT_EQ(d.result, RCT_OK);
    // The destinations lie at or after the sources, so the rows must be moved from the bottom up.
    // Otherwise a row would be overwritten before it has been moved.
    ASSERT_EQ(SpaceRctRows(d.pixels.data(), d.pixels.size(), width, height, 768), RCT_OK);
    Bytes all = DistinctPixels(width * height);
    for (uint32_t row = 0; row < height; row++)
        EXPECT_EQ(memcmp(d.pixels.data() + row * 768, all.data() + row * 765, 765), 0) << row;

    // Rows already at their stride stay; a stride below the row or beyond the buffer moves
    // nothing.
    Bytes packed = all;
    EXPECT_EQ(SpaceRctRows(packed.data(), packed.size(), width, height, 765), RCT_OK);
    EXPECT_EQ(packed, all);
    // A stride of 764 is below the 765-byte row. A stride of 768 needs 3840 bytes, but packed
    // holds only 3825. Both must fail without moving anything, as the comparison after them
    // checks.
    EXPECT_EQ(SpaceRctRows(packed.data(), packed.size(), width, height, 764), RCT_ERR_BUFFER);
    EXPECT_EQ(SpaceRctRows(packed.data(), packed.size(), width, height, 768), RCT_ERR_BUFFER);
    EXPECT_EQ(packed, all);
}

TEST(RctFile, TsTrailerDecidesBetweenImageAndBlank)
{
    const uint32_t width = 4, height = 2;
    // Pixel 0, then a copy of k = 0 with low bits 2 that repeats pixel 0 three times, then a
    // literal of four pixels (4..7). Together they fill 4 x 2.
    Bytes stream = Stream().Pixel(0).Byte(0x80 | (0 << 2) | 2).Byte(3).Pixels(4, 4).bytes;
    Decoded plain = DecodeFile(MakeFile("TC00", width, height, stream), width, height);
    ASSERT_EQ(plain.result, RCT_OK);

    for (const char *suffix : {"TS00", "TS01"}) {
        SCOPED_TRACE(suffix);
        Decoded good = DecodeFile(MakeFile(suffix, width, height, WithTrailer(stream), "pic"),
                                  width, height);
        ASSERT_EQ(good.result, RCT_OK);
        EXPECT_EQ(good.pixels, plain.pixels);

        // With the trailer spelled 'T','C', the decoder must report RCT_ERR_TRAILER. It must still
        // fill in width and height and leave an all-zero image, which a caller can show blank.
        Bytes bad = stream;
        bad.push_back('T');
        bad.push_back('C');
        Decoded blank = DecodeFile(MakeFile(suffix, width, height, bad, "pic"), width, height);
        EXPECT_EQ(blank.result, RCT_ERR_TRAILER);
        EXPECT_EQ(blank.header.width, width);
        EXPECT_EQ(blank.header.height, height);
        EXPECT_EQ(blank.pixels, Bytes(width * height * 3, 0));
    }
}

TEST(RctFile, NameOfThe01VariantsIsSkipped)
{
    // Pixel 0 plus a literal of two more fills the 3 x 1 image.
    Bytes stream = Stream().Pixel(0).Byte(1).Pixels(1, 2).bytes;
    // The names include an empty one and a two-byte non-ASCII one. nameLength is compared against
    // the byte count.
    for (const char *name : {"", "title", "\x83\x5C"}) {
        SCOPED_TRACE(name);
        Decoded d = DecodeFile(MakeFile("TC01", 3, 1, stream, name), 3, 1);
        ASSERT_EQ(d.result, RCT_OK);
        EXPECT_EQ(d.header.variant, RCT_TC01);
        EXPECT_EQ(d.header.nameLength, strlen(name));
        EXPECT_EQ(d.pixels, DistinctPixels(3));
    }
}

TEST(RctFile, MalformedInputsGiveTheirError)
{
    const Bytes one = Stream().Pixel(0).bytes;
    struct Case {
        const char *what;
        Bytes file;
        size_t pixelsSize;
        RctResult expected;
    };
    Bytes wrongLead = MakeFile("TC00", 1, 1, one);
    wrongLead[0] = 0x99;
    Bytes shortHeader = MakeFile("TC00", 1, 1, one);
    // The header is 20 bytes, so 19 bytes cut its data-size field.
    shortHeader.resize(19);
    Bytes noNameLength = MakeFile("TC01", 1, 1, Bytes());
    // A TC01 file needs 22 bytes to hold the name length, so 21 cuts it.
    noNameLength.resize(21);
    Bytes nameTooLong = MakeFile("TC01", 1, 1, Bytes(), "abc");
    // The name "abc" ends at byte 25, so 24 leaves it unfinished.
    nameTooLong.resize(24);

    // The size cases are worked out as follows. 0x10000 * 0x2AAB * 3 = 0x80010000, one step past
    // 31 bits. 0xFFFFFFFF squared wraps 32 bits, and times 3 it wraps 64 bits. The reference cases
    // all use the copy table: k = 1 is (-2, 0) and reads index -1 from index 1. k = 9 is (0, -1)
    // and reads -7 at width 8. k = 6 (+3, -1) reads 3 from write position 3 at width 3, and 3 from
    // write position 2 at width 2. k = 8 (+1, -1) reads 1 from write position 1 at width 1.
    const Case cases[] = {
        {"unknown magic lead", wrongLead, 3, RCT_ERR_MAGIC},
        {"unknown variant", MakeFile("TC02", 1, 1, one), 3, RCT_ERR_MAGIC},
        {"lower-case variant", MakeFile("tc00", 1, 1, one), 3, RCT_ERR_MAGIC},
        {"header cut short", shortHeader, 3, RCT_ERR_TRUNCATED},
        {"name length cut short", noNameLength, 3, RCT_ERR_TRUNCATED},
        {"name past the end", nameTooLong, 3, RCT_ERR_TRUNCATED},
        {"data size past the end", MakeFile("TC00", 1, 1, one, "", 4), 3, RCT_ERR_TRUNCATED},
        {"width 0", MakeFile("TC00", 0, 1, one), 3, RCT_ERR_SIZE},
        {"height 0", MakeFile("TC00", 1, 0, one), 3, RCT_ERR_SIZE},
        {"3 * w * h just beyond 31 bits", MakeFile("TC00", 0x10000, 0x2AAB, one), 3,
         RCT_ERR_SIZE},
        {"w * h wraps 32 and 64 bits", MakeFile("TC00", 0xFFFFFFFF, 0xFFFFFFFF, one), 3,
         RCT_ERR_SIZE},
        {"TS data of 0 bytes", MakeFile("TS00", 1, 1, Bytes()), 3, RCT_ERR_TS_SHORT},
        {"TS data of 1 byte", MakeFile("TS01", 1, 1, Bytes(1, 'S')), 3, RCT_ERR_TS_SHORT},
        {"TS data ending S T", MakeFile("TS00", 1, 1, Stream().Pixel(0).Byte('S').Byte('T').bytes),
         3, RCT_ERR_TRAILER},
        {"no first pixel", MakeFile("TC00", 1, 1, Bytes(2, 0)), 3, RCT_ERR_DATA_END},
        {"no command byte", MakeFile("TC00", 2, 1, one), 6, RCT_ERR_DATA_END},
        {"TS stream needing the trailer as a command", MakeFile("TS00", 2, 1, WithTrailer(one)),
         6, RCT_ERR_DATA_END},
        {"long literal count cut short",
         MakeFile("TC00", 200, 1, Stream().Pixel(0).Byte(127).Byte(0).bytes), 600,
         RCT_ERR_DATA_END},
        {"long copy count cut short",
         MakeFile("TC00", 9, 1, Stream().Pixel(0).Byte(0x83).Byte(0).bytes), 27,
         RCT_ERR_DATA_END},
        {"literal pixels cut short",
         MakeFile("TC00", 3, 1, Stream().Pixel(0).Byte(1).Pixel(1).Byte(0).Byte(0).bytes), 9,
         RCT_ERR_DATA_END},
        {"literal run past the image end",
         MakeFile("TC00", 3, 1, Stream().Pixel(0).Byte(2).Pixels(1, 3).bytes), 9,
         RCT_ERR_RUN_PAST_END},
        {"long literal run past the image end",
         MakeFile("TC00", 128, 1, Stream().Pixel(0).Byte(127).U16(0).Pixels(1, 128).bytes),
         384, RCT_ERR_RUN_PAST_END},
        {"copy past the image end",
         MakeFile("TC00", 3, 1, Stream().Pixel(0).Byte(0x82).bytes), 9, RCT_ERR_RUN_PAST_END},
        {"long copy past the image end",
         MakeFile("TC00", 6, 1, Stream().Pixel(0).Byte(0x83).U16(2).bytes), 18,
         RCT_ERR_RUN_PAST_END},
        {"copy 2 pixels left at pixel 1",
         MakeFile("TC00", 3, 1, Stream().Pixel(0).Byte(0x80 | (1 << 2)).Byte(0).Pixel(2).bytes),
         9, RCT_ERR_REF_BEFORE},
        {"copy from the row above on row 0",
         MakeFile("TC00", 8, 2, Stream().Pixel(0).Byte(0x80 | (9 << 2)).bytes), 48,
         RCT_ERR_REF_BEFORE},
        {"width 3, +3 one row up is the write position",
         MakeFile("TC00", 3, 2, Stream().Pixel(0).Byte(1).Pixels(1, 2).Byte(0x80 | (6 << 2)).bytes),
         18, RCT_ERR_REF_AHEAD},
        {"width 2, +3 one row up is after the write position",
         MakeFile("TC00", 2, 2, Stream().Pixel(0).Byte(0).Pixel(1).Byte(0x80 | (6 << 2)).bytes),
         12, RCT_ERR_REF_AHEAD},
        {"width 1, +1 one row up is the write position",
         MakeFile("TC00", 1, 2, Stream().Pixel(0).Byte(0x80 | (8 << 2)).bytes), 6,
         RCT_ERR_REF_AHEAD},
        {"pixel buffer smaller than the image", MakeFile("TC00", 2, 1, one), 5, RCT_ERR_BUFFER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeFile(c.file, c.pixelsSize).result, c.expected);
    }
}

// Randomly damaged and cut versions of a real file decode or fail, but always inside their
// buffers (the guard check in DecodeFile).
TEST(RctFile, DamagedFilesStayInsideTheirBuffers)
{
    const uint32_t width = 21, height = 13;
    // The left 9 columns of each row share one colour and the rest take scattered low-bit values.
    // The encoded file therefore holds both uniform and varied spans.
    Bytes pixels = Picture(width * height, [](uint32_t i) -> uint32_t {
        return (i % 21 < 9) ? 0x204060u : (i * 2654435761u) & 0x030303u;
    });
    // RctEncodeBound gives the largest file the encoder may write for this size and name length.
    Bytes file(RctEncodeBound(width, height, 0));
    size_t size = 0;
    ASSERT_EQ(EncodeRctImage(pixels.data(), width, height, RCT_TS00, nullptr, file.data(),
                             file.size(), &size),
              RCT_OK);
    file.resize(size);
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; round++) {
        Bytes damaged = file;
        // Each round overwrites 1 to 4 random bytes. Every third round also cuts the file to a
        // random length below its size, which may be 0. The fixed seed makes any failure repeat.
        int hits = 1 + (int)(random() % 4);
        for (int i = 0; i < hits; i++)
            damaged[random() % size] = (uint8_t)random();
        if (round % 3 == 0)
            damaged.resize(random() % size);
        Decoded d = DecodeFile(damaged, width, height);
        // Any return inside the result codes from RCT_OK to RCT_ERR_BUFFER is accepted. The guard
        // check in DecodeFile is what catches a write outside the buffer.
        ASSERT_GE(d.result, RCT_OK);
        ASSERT_LE(d.result, RCT_ERR_BUFFER);
    }
}

TEST(RctKey, XorLeavesDataAndItsNeighboursUnchanged)
{
    // The sizes include 0 and lengths on either side of 1024 and 2048.
    for (size_t size : {0, 1, 3, 1023, 1024, 1025, 2048, 3000}) {
        SCOPED_TRACE(size);
        // The vector extends kGuard bytes past `size`. Comparing the whole vector therefore also
        // shows that nothing beyond `size` was written.
        Bytes data(size + kGuard);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (uint8_t)(i * 13);
        Bytes before = data;
        XorWithRctKey(data.data(), size);
        EXPECT_EQ(data, before);
    }
}

namespace {

uint32_t Gradient(uint32_t x, uint32_t y, uint32_t width)
{
    // The low byte runs from 0 to 255 across the row. With width 5, x = 4 gives 4 * 255 / 4 = 255.
    // A width of 1 divides by 1 instead of 0. The middle byte steps by 3 per row and wraps at 256,
    // and the high byte is fixed.
    return ((x * 255 / (width > 1 ? width - 1 : 1)) & 0xFF) | (((y * 3) & 0xFF) << 8) | 0x400000;
}

// A picture of the kind a title image holds: sky gradient, sun, hills, a band and a few
// speckles of noise.
Bytes Scene(uint32_t width, uint32_t height)
{
    Bytes b;
    uint32_t seed = 7;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // The sky's middle byte grows with the row, from 0 up to just under 160.
            uint32_t bgr = 0xF0A000u | ((y * 160 / height) << 8);
            int dx = (int)x - (int)width * 3 / 4, dy = (int)y - (int)height / 4;
            // A disc of radius about width / 8, centred at three quarters of the width and a
            // quarter of the height. At width 1 the bound is 0, so there is no disc.
            if (dx * dx + dy * dy < (int)(width * width / 64))
                bgr = 0x30E0FF;
            // The hill line rises and falls by up to 20 rows above two thirds of the height,
            // repeating as x * 7 % 40 cycles.
            uint32_t hill = height * 2 / 3 + (uint32_t)((x * 7 % 40) < 20 ? x * 7 % 40 : 40 - x * 7 % 40);
            if (y > hill)
                bgr = 0x20A040u + ((y - hill) << 8);
            // The band overrides sky, disc and hill for rows strictly between 3/8 and 1/2 of the
            // height.
            if (y > height * 3 / 8 && y < height / 2)
                bgr = 0x402010;
            // A fixed-seed generator keeps the picture the same on every run. Roughly one pixel in
            // 97 gets its channels flipped.
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) % 97 == 0)
                bgr ^= 0x101010;
            b.push_back((uint8_t)bgr);
            b.push_back((uint8_t)(bgr >> 8));
            b.push_back((uint8_t)(bgr >> 16));
        }
    }
    return b;
}

Bytes EncodePicture(const Bytes &pixels, uint32_t width, uint32_t height, int variant,
                    const char *name = nullptr)
{
    // The encoder is told only the RctEncodeBound size. The guard behind it therefore shows
    // whether the encoder ever writes past its own bound.
    Bytes file(RctEncodeBound(width, height, name ? strlen(name) : 0) + kGuard, kGuardByte);
    size_t size = 0;
    RctResult result = EncodeRctImage(pixels.data(), width, height, variant, name, file.data(),
                                      file.size() - kGuard, &size);
    EXPECT_EQ(result, RCT_OK);
    for (size_t i = file.size() - kGuard; i < file.size(); i++)
        EXPECT_EQ(file[i], kGuardByte);
    // Trimmed to the encoder's reported size, so the decoder sees exactly the file.
    file.resize(size);
    return file;
}

} // namespace

TEST(RctEncode, RoundTripsPicturesOfEveryWidth)
{
    std::mt19937 random(99);
    // Widths 1 to 5 exercise copy offsets that reach across very short rows. Widths 255 and 256
    // exercise wide rows.
    for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 255u, 256u}) {
        for (uint32_t height : {1u, 2u, 7u, 64u}) {
            const uint32_t n = width * height;
            std::vector<std::pair<const char *, Bytes>> pictures;
            Bytes gradient, noise, flat, stripes;
            for (uint32_t i = 0; i < n; i++) {
                uint32_t g = Gradient(i % width, i / width, width);
                uint32_t r = (uint32_t)random();
                // Columns alternate between two colours in groups of three.
                uint32_t s = ((i % width) / 3 % 2) ? 0x0000FF : 0xFFFFFF;
                for (int c = 0; c < 3; c++) {
                    gradient.push_back((uint8_t)(g >> (8 * c)));
                    noise.push_back((uint8_t)(r >> (8 * c)));
                    flat.push_back(0x5A);
                    stripes.push_back((uint8_t)(s >> (8 * c)));
                }
            }
            pictures.push_back({"gradient", gradient});
            pictures.push_back({"noise", noise});
            pictures.push_back({"flat", flat});
            pictures.push_back({"stripes", stripes});
            pictures.push_back({"scene", Scene(width, height)});
            for (auto &picture : pictures) {
                // The loop runs over every variant code from RCT_TC00 to RCT_TS01. Each one is
                // encoded with the name "name" and must decode to the same pixels and variant.
                for (int variant = RCT_TC00; variant <= RCT_TS01; variant++) {
                    SCOPED_TRACE(std::string(picture.first) + " " + std::to_string(width) + "x" +
                                 std::to_string(height) + " variant " + std::to_string(variant));
                    Bytes file = EncodePicture(picture.second, width, height, variant, "name");
                    Decoded d = DecodeFile(file, width, height);
                    ASSERT_EQ(d.result, RCT_OK);
                    EXPECT_EQ(d.header.variant, variant);
                    EXPECT_EQ(d.pixels, picture.second);
                }
            }
        }
    }
}

TEST(RctEncode, LongRunsAreSplitAtTheCountLimits)
{
    // 300 x 300 flat then 300 x 300 noise: copies and literal runs beyond 65539 and 65663
    // pixels.
    const uint32_t width = 300, height = 600;
    std::mt19937 random(5);
    Bytes pixels;
    for (uint32_t i = 0; i < width * height; i++)
        for (int c = 0; c < 3; c++)
            pixels.push_back(i < width * 300 ? 0x11 : (uint8_t)random());
    Bytes file = EncodePicture(pixels, width, height, RCT_TC00);
    Decoded d = DecodeFile(file, width, height);
    ASSERT_EQ(d.result, RCT_OK);
    EXPECT_EQ(d.pixels, pixels);
}

TEST(RctEncode, TitleSizedPictureIsClearlySmallerThanRaw)
{
    Bytes pixels = Scene(256, 256);
    Bytes file = EncodePicture(pixels, 256, 256, RCT_TC00);
    EXPECT_LT(file.size(), pixels.size() / 4) << file.size() << " of " << pixels.size();
    Decoded d = DecodeFile(file, 256, 256);
    ASSERT_EQ(d.result, RCT_OK);
    EXPECT_EQ(d.pixels, pixels);
    // The whole data is consumed by the stream.
    EXPECT_EQ(d.header.dataSize, file.size() - RCT_HEADER_SIZE);
}

TEST(RctEncode, RefusesWhatItCannotWrite)
{
    Bytes pixels = DistinctPixels(16);
    // Only 40 bytes are offered. The 16 distinct pixels alone need 48 literal bytes.
    Bytes out(40 + kGuard, kGuardByte);
    size_t size = 0;
    EXPECT_EQ(EncodeRctImage(pixels.data(), 4, 4, RCT_TC00, nullptr, out.data(), 40, &size),
              RCT_ERR_BUFFER);
    for (size_t i = 40; i < out.size(); i++)
        EXPECT_EQ(out[i], kGuardByte);
    EXPECT_EQ(EncodeRctImage(pixels.data(), 0, 4, RCT_TC00, nullptr, out.data(), 40, &size),
              RCT_ERR_SIZE);
    // 4 is not a variant code.
    EXPECT_EQ(EncodeRctImage(pixels.data(), 4, 4, 4, nullptr, out.data(), 40, &size),
              RCT_ERR_MAGIC);
    std::string longName(65536, 'n');
    // A name of 65536 bytes cannot fit the 16-bit length field. Getting RCT_ERR_SIZE here,
    // although 40 bytes would also be too small, shows the name is checked first.
    EXPECT_EQ(EncodeRctImage(pixels.data(), 4, 4, RCT_TC01, longName.c_str(), out.data(), 40,
                             &size),
              RCT_ERR_SIZE);
}
