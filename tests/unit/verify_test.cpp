// verify_test.cpp -- checking a whole archive before anything of it is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/archive.h"
#include "payload/verify.h"
#include "tests/unit/archive_fixture.h"

namespace {
using namespace fixture;

struct Verdict {
    int result;
    long endMarker;
};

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
        EXPECT_EQ((long)image.size() - 8, v.endMarker);
    }
}

TEST(Verify, DamageIsFoundBeforeAnythingIsWritten)
{
    const std::string good = BuildImage(kFiles);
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
    std::vector<Case> cases = {
        {"a flipped stream byte, inflated", flipped, 1, ARCHIVE_BAD_STREAM},
        {"an unsafe name", unsafe, 0, ARCHIVE_UNSAFE_NAME},
        {"no end marker before the trailer", noEnd, 0, ARCHIVE_SHORT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Verify(c.image, c.inflate).result) << c.what;
}

}  // namespace
