// delta_encode.cpp -- the delta encoder: an index of the old file's blocks, a rolling hash over
// the new one, matches grown both ways, each window written as VCDIFF with the address cache.
#include "tools/pack/delta_encode.h"

#include <string.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

void PutDeltaInteger(std::string *out, uint64_t v)
{
    unsigned char bytes[10];
    int n = 0;
    do {
        bytes[n++] = (unsigned char)(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1)
        out->push_back((char)(bytes[--n] | 0x80));
    out->push_back((char)bytes[0]);
}

namespace {

const uint32_t kMultiplier = 0x01000193u;  // of the rolling hash (odd, so no bit is lost)
enum { NEAR_SLOTS = 4, SAME_SLOTS = 3, MODE_SAME = 2 + NEAR_SLOTS };

// The old file's blocks at multiples of the block size, one per slot (the first one wins).
struct BaseIndex {
    const unsigned char *base = nullptr;
    size_t size = 0;
    size_t block = 16;
    int bits = 10;
    uint32_t power = 1;               // kMultiplier to the block size less one
    std::vector<uint32_t> slots;      // offset + 1, or 0

    uint32_t Slot(uint32_t hash) const { return (hash * 0x9E3779B1u) >> (32 - bits); }
};

uint32_t HashOf(const unsigned char *p, size_t n)
{
    uint32_t h = 0;
    for (size_t i = 0; i < n; i++)
        h = h * kMultiplier + p[i];
    return h;
}

void BuildIndex(BaseIndex *x, const unsigned char *base, size_t size)
{
    x->base = base;
    x->size = size;
    // Larger blocks for large files keep the index small; 16 bytes still finds changes a
    // few dozen bytes apart.
    x->block = size > (64u << 20) ? 32 : 16;
    size_t blocks = size / x->block;
    x->bits = 10;
    while (x->bits < 30 && ((size_t)1 << x->bits) < blocks * 2)
        x->bits++;
    x->power = 1;
    for (size_t i = 1; i < x->block; i++)
        x->power *= kMultiplier;
    x->slots.assign((size_t)1 << x->bits, 0);
    for (size_t b = 0; b < blocks; b++) {
        uint32_t &slot = x->slots[x->Slot(HashOf(base + b * x->block, x->block))];
        if (!slot)
            slot = (uint32_t)(b * x->block + 1);
    }
}

int IntegerLength(uint64_t v)
{
    int n = 1;
    while (v >>= 7)
        n++;
    return n;
}

struct Op {
    bool copy;
    uint64_t from;    // copy: offset in the base; add: offset in the target
    uint64_t length;
};

// Matches one window of the target against the base.
void MatchWindow(const BaseIndex &x, const unsigned char *target, size_t start, size_t end, std::vector<Op> *ops)
{
    const size_t B = x.block;
    size_t t = start, literal = start;
    bool haveExpected = false;
    uint64_t expected = 0;  // where the base would go on after the last copy, for target position t
    uint32_t hash = 0;
    bool hashValid = false;
    auto flush = [&](size_t upTo) {
        if (upTo > literal)
            ops->push_back({false, literal, upTo - literal});
    };
    while (t + B <= end) {
        uint64_t found = 0;
        bool match = false;
        if (haveExpected && expected + B <= x.size && memcmp(x.base + expected, target + t, B) == 0) {
            found = expected;
            match = true;
        } else {
            if (!hashValid) {
                hash = HashOf(target + t, B);
                hashValid = true;
            }
            uint32_t slot = x.slots[x.Slot(hash)];
            if (slot && memcmp(x.base + slot - 1, target + t, B) == 0) {
                found = slot - 1;
                match = true;
            }
        }
        if (!match) {
            if (t + B < end)
                hash = (hash - target[t] * x.power) * kMultiplier + target[t + B];
            t++;
            if (haveExpected)
                expected++;
            continue;
        }
        // Grow the match forwards, then backwards into the bytes not yet covered.
        size_t length = B;
        while (t + length < end && found + length < x.size && target[t + length] == x.base[found + length])
            length++;
        size_t back = 0;
        while (t - back > literal && found - back > 0 && target[t - back - 1] == x.base[found - back - 1])
            back++;
        flush(t - back);
        ops->push_back({true, found - back, length + back});
        t += length;
        literal = t;
        expected = found + length;
        haveExpected = true;
        hashValid = false;
    }
    flush(end);
}

// The address cache of RFC 3284, section 5.3, as the decoder keeps it.
struct AddressCache {
    uint64_t nearAddress[NEAR_SLOTS] = {0, 0, 0, 0};
    int nextSlot = 0;
    std::vector<uint64_t> same = std::vector<uint64_t>(SAME_SLOTS * 256, 0);

    // The cheapest mode for the address at here, its operand written to out.
    int Encode(uint64_t address, uint64_t here, std::string *out)
    {
        int best = 0, bestLength = IntegerLength(address);
        uint64_t bestValue = address;
        if (IntegerLength(here - address) < bestLength) {
            best = 1;
            bestLength = IntegerLength(here - address);
            bestValue = here - address;
        }
        for (int i = 0; i < NEAR_SLOTS; i++)
            if (address >= nearAddress[i] && IntegerLength(address - nearAddress[i]) < bestLength) {
                best = 2 + i;
                bestLength = IntegerLength(address - nearAddress[i]);
                bestValue = address - nearAddress[i];
            }
        size_t sameSlot = address % (SAME_SLOTS * 256);
        if (same[sameSlot] == address && bestLength > 1) {
            best = MODE_SAME + (int)(sameSlot / 256);
            out->push_back((char)(sameSlot % 256));
        } else {
            PutDeltaInteger(out, bestValue);
        }
        nearAddress[nextSlot] = address;
        nextSlot = (nextSlot + 1) % NEAR_SLOTS;
        same[sameSlot] = address;
        return best;
    }
};

// One window in VCDIFF: its indicator and segment, then the delta encoding.
std::string EncodeWindow(const unsigned char *target, size_t start, size_t end, const std::vector<Op> &ops)
{
    uint64_t segmentStart = UINT64_MAX, segmentEnd = 0;
    for (const Op &op : ops)
        if (op.copy) {
            segmentStart = op.from < segmentStart ? op.from : segmentStart;
            segmentEnd = op.from + op.length > segmentEnd ? op.from + op.length : segmentEnd;
        }
    bool source = segmentEnd > 0;
    uint64_t segment = source ? segmentEnd - segmentStart : 0;
    std::string data, inst, addresses;
    AddressCache cache;
    uint64_t made = 0;
    for (const Op &op : ops) {
        if (!op.copy) {
            data.append((const char *)target + op.from, (size_t)op.length);
            if (op.length <= 17) {
                inst.push_back((char)(1 + op.length));
            } else {
                inst.push_back(1);
                PutDeltaInteger(&inst, op.length);
            }
        } else {
            int mode = cache.Encode(op.from - segmentStart, segment + made, &addresses);
            if (op.length >= 4 && op.length <= 18) {
                inst.push_back((char)(19 + mode * 16 + (op.length - 3)));
            } else {
                inst.push_back((char)(19 + mode * 16));
                PutDeltaInteger(&inst, op.length);
            }
        }
        made += op.length;
    }
    std::string encoding;
    PutDeltaInteger(&encoding, end - start);
    encoding.push_back(0);  // no secondary compression
    PutDeltaInteger(&encoding, data.size());
    PutDeltaInteger(&encoding, inst.size());
    PutDeltaInteger(&encoding, addresses.size());
    encoding += data;
    encoding += inst;
    encoding += addresses;
    std::string window;
    window.push_back(source ? 1 : 0);  // VCD_SOURCE
    if (source) {
        PutDeltaInteger(&window, segment);
        PutDeltaInteger(&window, segmentStart);
    }
    PutDeltaInteger(&window, encoding.size());
    window += encoding;
    return window;
}

}  // namespace

std::string EncodeDelta(const unsigned char *base, size_t baseSize, const unsigned char *target, size_t targetSize,
                        unsigned jobs, DeltaStats *stats)
{
    BaseIndex index;
    BuildIndex(&index, base, baseSize);
    size_t count = (targetSize + DELTA_ENCODE_WINDOW - 1) / DELTA_ENCODE_WINDOW;
    std::vector<std::string> windows(count);
    std::vector<uint64_t> copied(count, 0);
    std::atomic<size_t> next(0);
    std::atomic<bool> outOfMemory(false);
    auto work = [&]() {
        try {
            std::vector<Op> ops;
            for (size_t w; !outOfMemory && (w = next++) < count;) {
            size_t start = w * DELTA_ENCODE_WINDOW;
            size_t end = start + DELTA_ENCODE_WINDOW < targetSize ? start + DELTA_ENCODE_WINDOW : targetSize;
            ops.clear();
            MatchWindow(index, target, start, end, &ops);
            for (const Op &op : ops)
                copied[w] += op.copy ? op.length : 0;
            windows[w] = EncodeWindow(target, start, end, ops);
            }
        } catch (const std::bad_alloc &) {
            outOfMemory = true;
        }
    };
    unsigned threads = jobs < 1 ? 1 : jobs > count ? (unsigned)(count ? count : 1) : jobs;
    std::vector<std::thread> pool;
    for (unsigned k = 1; k < threads; k++)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    if (outOfMemory)
        throw std::bad_alloc();

    std::string delta("\xD6\xC3\xC4\x00\x00", 5);
    DeltaStats s;
    for (size_t w = 0; w < count; w++) {
        delta += windows[w];
        std::string().swap(windows[w]);
        s.copied += copied[w];
    }
    s.added = targetSize - s.copied;
    s.windows = (uint32_t)count;
    if (stats)
        *stats = s;
    return delta;
}
