// placement_test.cpp -- per file: written, replaced, left alone or refused, from what is installed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "payload/placement.h"

namespace {

// An arbitrary installed time. The cases either match it exactly or differ by one, so only
// equality with the time passed to PlaceByLook matters.
const uint64_t T = 0x01d0c1a2b3c4d5e6ull;

TEST(Placement, LookThenContentDecide)
{
    struct Case {
        const char *what;
        InstalledFile installed;
        // The expected result of PlaceByLook, then of PlaceAfterCompare with matching and with
        // differing content. The last two are checked only in rows whose look result is
        // PLACE_COMPARE.
        int byLook, sameContent, otherContent;
    } cases[] = {
        {"nothing there", {0, 0, 0, 0, 0}, PLACE_NEW, PLACE_NEW, PLACE_NEW},
        {"a folder in the way", {1, 1, 0, 100, T}, PLACE_REFUSED, PLACE_REFUSED, PLACE_REFUSED},
        {"same size and time", {1, 0, 0, 100, T}, PLACE_COMPARE, PLACE_IDENTICAL, PLACE_REPLACE},
        {"read-only, same size and time", {1, 0, 1, 100, T}, PLACE_COMPARE, PLACE_IDENTICAL, PLACE_REFUSED},
        {"other size", {1, 0, 0, 101, T}, PLACE_REPLACE, PLACE_REPLACE, PLACE_REPLACE},
        {"other time", {1, 0, 0, 100, T + 1}, PLACE_REPLACE, PLACE_REPLACE, PLACE_REPLACE},
        {"read-only, other time", {1, 0, 1, 100, T + 1}, PLACE_REFUSED, PLACE_REFUSED, PLACE_REFUSED},
        {"a size past 4 GiB that cuts to the entry's", {1, 0, 0, (1ull << 32) + 100, T}, PLACE_REPLACE, PLACE_REPLACE,
         PLACE_REPLACE},
    };
    for (const Case &c : cases) {
        int look = PlaceByLook(&c.installed, 100, T);
        EXPECT_EQ(c.byLook, look) << c.what;
        // PlaceAfterCompare is consulted only when the look alone cannot decide. The 4 GiB row
        // shows that a size of 2^32 + 100 is not cut to 32 bits, so it does not match 100.
        if (look == PLACE_COMPARE) {
            EXPECT_EQ(c.sameContent, PlaceAfterCompare(&c.installed, 1)) << c.what;
            EXPECT_EQ(c.otherContent, PlaceAfterCompare(&c.installed, 0)) << c.what;
        }
    }
}

TEST(Placement, StreamAdlerIsTheContentsChecksum)
{
    for (std::string content : {std::string(), std::string("x"), std::string(300000, '\x83')}) {
        uLongf packedSize = compressBound((uLong)content.size());
        std::vector<unsigned char> packed(packedSize);
        ASSERT_EQ(Z_OK, compress(packed.data(), &packedSize, (const Bytef *)content.data(), (uLong)content.size()));
        uLong sum = adler32(adler32(0, nullptr, 0), (const Bytef *)content.data(), (uInt)content.size());
        // zlib's compress ends its stream with the Adler-32 of the uncompressed bytes. StreamAdler
        // reads those last four bytes. adler32(0, nullptr, 0) supplies the checksum's starting
        // value, so the empty string is covered too.
        EXPECT_EQ(sum, StreamAdler(&packed[packedSize - 4])) << content.size();
    }
}

}  // namespace
