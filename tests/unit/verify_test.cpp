// verify_test.cpp -- checking a whole archive before anything of it is written.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "payload/archive.h"
#include "payload/verify.h"
#include "tests/unit/archive_fixture.h"

namespace {
using namespace fixture;

// endMarker stays -1 unless VerifyArchive reports the end marker's offset.
struct Verdict {
    int result;
    long endMarker;
};

// Checks the archive between the start the trailer gives and the start of the trailer itself.
// inflateStreams picks whether the streams are inflated during the check. A bad trailer skips the
// check and returns the trailer's error.
Verdict Verify(const std::string &image, int inflateStreams)
{
    FILE *f = Open(image);
    std::vector<unsigned char> in(ARCHIVE_BLOCK), out(ARCHIVE_BLOCK);
    long start = 0, size = 0, endMarker = -1;
    long end = ArchiveEndOffset(f);
    int r = ReadArchiveTrailer(f, end, &start, &size);
    if (r == ARCHIVE_OK)
        r = VerifyArchive(f, start, end - ARCHIVE_TRAILER_SIZE, inflateStreams, in.data(), out.data(), nullptr,
                          nullptr, &endMarker);
    fclose(f);
    return {r, endMarker};
}

// A directory entry with no data, and a file 99 bytes longer than ARCHIVE_BLOCK, so its data
// cannot fit in a single block.
const std::vector<FileSpec> kFiles = {
    {"install.env", "TITLEBAR x\r\n", 1},
    {"data\\", "", 0},
    {"data\\a.bin", Bytes(ARCHIVE_BLOCK + 99, 4), 2},
};

TEST(Verify, SoundArchivePassesBothWays)
{
    std::string image = BuildImage(kFiles);
    for (int inflate : {0, 1}) {
        Verdict v = Verify(image, inflate);
        EXPECT_EQ(ARCHIVE_OK, v.result) << inflate;
        // In both modes the end marker must be found 8 bytes before the end of the image.
        EXPECT_EQ((long)image.size() - 8, v.endMarker);
    }
}

TEST(Verify, DamageIsFoundBeforeAnythingIsWritten)
{
    const std::string good = BuildImage(kFiles);
    // 200 bytes before the end marker, which lies 8 bytes before the end of the image.
    const size_t lastData = good.size() - 8 - 200;  // inside the last stream
    struct Case {
        const char *what;
        std::string image;
        int inflate;
        int expected;
    };
    std::string flipped = good;
    flipped[lastData] ^= 0x20;
    std::string unsafe = good;
    unsafe.replace(300 + 2, 4, "..\\x");  // "inst" of install.env becomes "..\x"
    std::string noEnd = good;
    Put16(noEnd, noEnd.size() - 8, 0x0101);  // the end marker now announces a 257-byte name
    // The flipped byte is checked only in the inflating mode, where the stream is actually
    // decoded; the name and the end marker are checked without inflating.
    std::vector<Case> cases = {
        {"a flipped stream byte, inflated", flipped, 1, ARCHIVE_BAD_STREAM},
        {"an unsafe name", unsafe, 0, ARCHIVE_UNSAFE_NAME},
        {"no end marker before the trailer", noEnd, 0, ARCHIVE_SHORT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Verify(c.image, c.inflate).result) << c.what;
}

// ---- patches -----------------------------------------------------------------------------------

struct PatchItem {
    const char *name;
    uint32_t kind;
    std::string data;  // the stream's bytes before compression
};

// Writes a 300-byte stub and then one patch entry per item, with each item's data deflated first.
// baseSize 10 is the base size the delta expects. EndImage is given the stub size, so the archive
// is taken to begin right after the stub.
std::string PatchImage(const std::vector<PatchItem> &entries, uint32_t targetSize)
{
    FILE *f = tmpfile();
    std::string stub(300, 'X');
    fwrite(stub.data(), 1, stub.size(), f);
    for (const PatchItem &p : entries) {
        std::string packed = Deflate(p.data);
        ArchiveEntry patch;
        memset(&patch, 0, sizeof patch);
        patch.kind = p.kind;
        // 10 is the size of the base the delta copies from.
        patch.baseSize = 10;
        EXPECT_EQ(0, WritePatchEntry(f, p.name, targetSize, 1, &patch, (const unsigned char *)packed.data(),
                                     (uint32_t)packed.size()));
    }
    return EndImage(f, (uint32_t)stub.size());
}

// A delta of 4 bytes: a copy of 4 bytes from offset 2 of a 10-byte base.
const std::string kDelta("\xD6\xC3\xC4\x00\x00\x01\x0a\x00\x07\x04\x00\x00\x01\x01\x14\x02", 16);

TEST(Verify, PatchEntriesAreCheckedBeforeAnythingIsWritten)
{
    std::string pastBase = kDelta;
    pastBase[15] = 0x08;  // the copy reads 8, 9 and then its own output: still sound
    std::string outside = kDelta;
    outside[15] = 0x0A;   // an address past the segment and the output made so far
    struct Case {
        const char *what;
        std::vector<PatchItem> entries;
        uint32_t targetSize;
        int expected;
    } cases[] = {
        {"a delta and its fallback", {{"a.pak", ENTRY_DELTA, kDelta}, {"a.pak", ENTRY_FALLBACK, "2345"}}, 4,
         ARCHIVE_OK},
        {"a copy running into its own output", {{"a.pak", ENTRY_DELTA, pastBase}}, 4, ARCHIVE_OK},
        {"an address outside", {{"a.pak", ENTRY_DELTA, outside}}, 4, ARCHIVE_BAD_DELTA},
        {"a delta short of the new size", {{"a.pak", ENTRY_DELTA, kDelta}}, 5, ARCHIVE_BAD_DELTA},
        {"a delta cut short", {{"a.pak", ENTRY_DELTA, kDelta.substr(0, 12)}}, 4, ARCHIVE_BAD_DELTA},
        {"not a delta at all", {{"a.pak", ENTRY_DELTA, "plain bytes"}}, 4, ARCHIVE_BAD_DELTA},
        {"a fallback alone", {{"a.pak", ENTRY_FALLBACK, "2345"}}, 4, ARCHIVE_BAD_KIND},
        {"a fallback of another name", {{"a.pak", ENTRY_DELTA, kDelta}, {"b.pak", ENTRY_FALLBACK, "2345"}}, 4,
         ARCHIVE_BAD_KIND},
    };
    for (const Case &c : cases)
        for (int inflate : {0, 1})
            EXPECT_EQ(c.expected, Verify(PatchImage(c.entries, c.targetSize), inflate).result) << c.what;
}

}  // namespace
