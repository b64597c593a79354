// fuzz_rct.cpp -- the RCT title image decoder over any file contents.
//
// The pixels go into a buffer of exactly the image's size, so that the sanitizer sees a write
// one byte past it; a buffer one byte short must be refused. A decoded image must encode and
// decode back to the same pixels in every variant.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "ui/rct.h"

enum { MAX_PIXEL_BYTES = 1 << 20, MAX_ROUND_TRIP_BYTES = 1 << 14 };

static void RoundTrip(const std::vector<unsigned char> &pixels, uint32_t width, uint32_t height)
{
    static const char kName[] = "title";
    for (int variant = RCT_TC00; variant <= RCT_TS01; variant++) {
        uint64_t bound = RctEncodeBound(width, height, sizeof kName - 1);
        FUZZ_CHECK(bound > 0);
        std::vector<unsigned char> file((size_t)bound);
        size_t written = 0;
        FUZZ_CHECK(EncodeRctImage(pixels.data(), width, height, variant, kName, file.data(), file.size(),
                                  &written) == RCT_OK);
        FUZZ_CHECK(written <= bound);
        file.resize(written);
        std::vector<unsigned char> back(pixels.size());
        RctHeader header;
        FUZZ_CHECK(DecodeRctFile(file.data(), file.size(), &header, back.data(), back.size()) == RCT_OK);
        FUZZ_CHECK(header.variant == variant && header.width == width && header.height == height);
        FUZZ_CHECK(back == pixels);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> file(data, data + size);
    RctHeader header;
    size_t dataOffset = 0;
    RctResult parsed = ParseRctFile(file.data(), file.size(), &header, &dataOffset);
    if (parsed != RCT_OK) {
        // The decoder gives the same verdict without touching any pixel.
        unsigned char pixel[3];
        FUZZ_CHECK(DecodeRctFile(file.data(), file.size(), &header, pixel, 0) == parsed);
        return 0;
    }
    FUZZ_CHECK(dataOffset + header.dataSize <= size);
    uint64_t bytes = (uint64_t)header.width * header.height * 3;
    if (bytes > MAX_PIXEL_BYTES)
        return 0;

    if (bytes > 1) {
        std::vector<unsigned char> copy(file), shortBuffer((size_t)bytes - 1);
        RctResult r = DecodeRctFile(copy.data(), copy.size(), &header, shortBuffer.data(), shortBuffer.size());
        FUZZ_CHECK(r != RCT_OK);
    }
    std::vector<unsigned char> pixels((size_t)bytes);
    RctResult r = DecodeRctFile(file.data(), file.size(), &header, pixels.data(), pixels.size());
    if (r != RCT_OK)
        return 0;

    // Rows spaced to a 4-byte stride, as the Windows surface holds them.
    size_t stride = ((size_t)header.width * 3 + 3) & ~(size_t)3;
    std::vector<unsigned char> spaced(stride * header.height);
    memcpy(spaced.data(), pixels.data(), pixels.size());
    FUZZ_CHECK(SpaceRctRows(spaced.data(), spaced.size(), header.width, header.height, stride) == RCT_OK);
    for (uint32_t y = 0; y < header.height; y++)
        FUZZ_CHECK(memcmp(&spaced[y * stride], &pixels[(size_t)y * header.width * 3], header.width * 3) == 0);
    if (bytes <= MAX_ROUND_TRIP_BYTES)
        RoundTrip(pixels, header.width, header.height);
    return 0;
}
