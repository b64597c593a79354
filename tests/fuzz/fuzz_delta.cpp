// fuzz_delta.cpp -- the delta decoder over any delta, base and target size.
//
// Input: u16 base length, u16 target size (little-endian), the base's bytes, then the delta.
// Beyond memory safety: checking a delta without its base gives the same verdict as applying
// it (the Updater checks every delta before the first write and relies on that); an applied
// delta makes exactly the target size; the piece size of the feeding changes nothing.
#include <stdint.h>
#include <string.h>

#include <string>

#include "payload/delta.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct Run {
    const unsigned char *base;
    size_t baseSize;
    std::string out;
};

int ReadBase(void *context, uint64_t offset, unsigned char *data, size_t length)
{
    Run *r = (Run *)context;
    FUZZ_CHECK(offset <= r->baseSize && length <= r->baseSize - offset);
    memcpy(data, r->base + offset, length);
    return 0;
}

int Collect(void *context, const unsigned char *data, size_t length)
{
    ((Run *)context)->out.append((const char *)data, length);
    return 0;
}

int Apply(Run *r, const unsigned char *delta, size_t size, uint64_t targetSize, size_t piece, bool check)
{
    DeltaDecoder d;
    DeltaBegin(&d, r->baseSize, targetSize, check ? NULL : ReadBase, Collect, r);
    int fed = DELTA_OK;
    for (size_t at = 0; fed == DELTA_OK && at < size; at += piece)
        fed = DeltaFeed(&d, delta + at, size - at < piece ? size - at : piece);
    int end = DeltaEnd(&d);
    FUZZ_CHECK(fed == DELTA_OK || end == fed);
    FUZZ_CHECK(DeltaResultText(end) != NULL);
    return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    size_t baseSize = data[0] | data[1] << 8;
    uint64_t targetSize = data[2] | data[3] << 8;
    if (baseSize > size - 4)
        baseSize = size - 4;
    const unsigned char *delta = data + 4 + baseSize;
    size_t deltaSize = size - 4 - baseSize;

    Run whole = {data + 4, baseSize, std::string()};
    int applied = Apply(&whole, delta, deltaSize, targetSize, deltaSize ? deltaSize : 1, false);
    Run bytewise = {data + 4, baseSize, std::string()};
    FUZZ_CHECK(Apply(&bytewise, delta, deltaSize, targetSize, 1, false) == applied);
    FUZZ_CHECK(bytewise.out == whole.out);
    Run checked = {data + 4, baseSize, std::string()};
    FUZZ_CHECK(Apply(&checked, delta, deltaSize, targetSize, 7, true) == applied);
    FUZZ_CHECK(checked.out.empty());
    if (applied == DELTA_OK)
        FUZZ_CHECK(whole.out.size() == targetSize);
    return 0;
}
