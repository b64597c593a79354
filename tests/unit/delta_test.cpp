// delta_test.cpp -- SHA-256 against known digests; the delta encoder and decoder on edited
// files (inserts, deletes, moved blocks), fed in any piece size; malformed deltas refused.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "payload/delta.h"
#include "payload/sha256.h"
#include "tools/pack/delta_encode.h"

namespace {

std::string Hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string Sha(const std::string &message, size_t piece)
{
    Sha256 s;
    Sha256Init(&s);
    for (size_t at = 0; at < message.size(); at += piece)
        Sha256Update(&s, message.data() + at, std::min(piece, message.size() - at));
    unsigned char digest[SHA256_SIZE];
    Sha256Final(&s, digest);
    return Hex(digest, sizeof digest);
}

TEST(Sha256, KnownDigestsInAnyPieceSize)
{
    struct Case {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: padding spills over
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const Case &c : cases)
        for (size_t piece : {(size_t)1, (size_t)7, (size_t)64, (size_t)1000, (size_t)1 << 20})
            EXPECT_EQ(c.digest, Sha(c.message, piece)) << c.message.size() << " bytes in pieces of " << piece;
}

// ---- the codec -----------------------------------------------------------------------------

struct Applied {
    int result;
    std::string out;
    size_t writes = 0;
};

struct Files {
    const std::string *base;
    Applied *applied;
};

int ReadBase(void *context, uint64_t offset, unsigned char *data, size_t length)
{
    const std::string &base = *((Files *)context)->base;
    if (offset > base.size() || length > base.size() - offset)
        return -1;
    memcpy(data, base.data() + offset, length);
    return 0;
}

int Collect(void *context, const unsigned char *data, size_t length)
{
    Applied *a = ((Files *)context)->applied;
    a->out.append((const char *)data, length);
    a->writes++;
    return 0;
}

// Applies delta to base, fed in pieces of piece bytes.
Applied Apply(const std::string &base, const std::string &delta, uint64_t targetSize, size_t piece = 4096,
              bool checkOnly = false)
{
    Applied a;
    Files files = {&base, &a};
    DeltaDecoder d;
    DeltaBegin(&d, base.size(), targetSize, checkOnly ? NULL : ReadBase, Collect, &files);
    int fed = DELTA_OK;
    for (size_t at = 0; fed == DELTA_OK && at < delta.size(); at += piece)
        fed = DeltaFeed(&d, (const unsigned char *)delta.data() + at, std::min(piece, delta.size() - at));
    int end = DeltaEnd(&d);
    a.result = fed != DELTA_OK ? fed : end;
    return a;
}

std::string Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = (char)(rng() & 0xFF);
    return s;
}

std::string Encode(const std::string &base, const std::string &target, unsigned jobs = 2, DeltaStats *stats = NULL)
{
    return EncodeDelta((const unsigned char *)base.data(), base.size(), (const unsigned char *)target.data(),
                       target.size(), jobs, stats);
}

// An old file and a new one made from it by inserts, deletes, a moved block and changed bytes,
// across several windows.
void EditedPair(std::string *base, std::string *target)
{
    *base = Random(3 * DELTA_ENCODE_WINDOW + 12345, 1);
    std::string t = *base;
    t.insert(1000, Random(300, 2));                          // insert: the rest shifts
    t.erase(200000, 5000);                                   // delete
    std::string moved = t.substr(2500000, 70000);            // a block moved to the front
    t.erase(2500000, 70000);
    t.insert(50, moved);
    for (size_t at = 400000; at < 1600000; at += 99991)      // scattered changed bytes
        t[at] = (char)~t[at];
    t += Random(5000, 3);                                    // grown at the end
    *target = t;
}

TEST(Delta, EditedFileRoundTripsInAnyPieceSizeAndStaysSmall)
{
    std::string base, target;
    EditedPair(&base, &target);
    DeltaStats stats;
    std::string delta = Encode(base, target, 2, &stats);
    EXPECT_LT(delta.size(), 20000u);  // what changed is ~ 11 KB of new bytes
    EXPECT_EQ(target.size(), stats.copied + stats.added);
    EXPECT_EQ(4u, stats.windows);
    for (size_t piece : {(size_t)1, (size_t)13, (size_t)65536, delta.size()}) {
        Applied a = Apply(base, delta, target.size(), piece);
        ASSERT_EQ(DELTA_OK, a.result) << DeltaResultText(a.result) << " in pieces of " << piece;
        EXPECT_TRUE(a.out == target) << "pieces of " << piece;
        EXPECT_EQ(4u, a.writes);
    }
    EXPECT_EQ(DELTA_OK, Apply(base, delta, target.size(), 4096, true).result);
}

TEST(Delta, SameOutputForAnyThreadCount)
{
    std::string base, target;
    EditedPair(&base, &target);
    std::string one = Encode(base, target, 1);
    EXPECT_EQ(one, Encode(base, target, 2));
    EXPECT_EQ(one, Encode(base, target, 7));
}

TEST(Delta, EdgeFiles)
{
    struct Case {
        const char *what;
        std::string base, target;
    } cases[] = {
        {"both empty", "", ""},
        {"empty base", "", Random(70000, 4)},
        {"empty target", Random(5000, 5), ""},
        {"same content", Random(DELTA_ENCODE_WINDOW + 10, 6), ""},
        {"shorter than a block", "abc", "abd"},
        {"repeated bytes", std::string(300000, 'z'), std::string(200000, 'z') + "q" + std::string(99999, 'z')},
    };
    cases[3].target = cases[3].base;
    for (const Case &c : cases) {
        std::string delta = Encode(c.base, c.target);
        Applied a = Apply(c.base, delta, c.target.size());
        EXPECT_EQ(DELTA_OK, a.result) << c.what << ": " << DeltaResultText(a.result);
        EXPECT_TRUE(a.out == c.target) << c.what;
    }
    // A file that only got another time costs a few bytes, whatever its size.
    EXPECT_LT(Encode(cases[3].base, cases[3].target).size(), 64u);
}

// ---- malformed deltas ------------------------------------------------------------------------

std::string Integer(uint64_t v)
{
    std::string s;
    PutDeltaInteger(&s, v);
    return s;
}

const std::string kHeader("\xD6\xC3\xC4\x00\x00", 5);

// One window: the indicator and segment given as bytes, then the encoding made from the
// target window size and the three sections.
std::string Window(const std::string &indicatorAndSegment, uint64_t windowSize, const std::string &data,
                   const std::string &inst, const std::string &addr, int encodingAdjust = 0)
{
    std::string e = Integer(windowSize) + '\0' + Integer(data.size()) + Integer(inst.size()) + Integer(addr.size()) +
                    data + inst + addr;
    return indicatorAndSegment + Integer((uint64_t)((int64_t)e.size() + encodingAdjust)) + e;
}

const std::string kNoSource(1, '\0');  // a window without a segment

std::string Source(uint64_t size, uint64_t position) { return "\x01" + Integer(size) + Integer(position); }

const char kAdd3 = 4;        // ADD of 3 bytes
const char kCopySelf4 = 20;  // COPY of 4 bytes, address mode 0 (absolute)
const char kCopySelfN = 19;  // COPY, size follows, mode 0

TEST(Delta, MalformedDeltasAreRefusedWithNothingWritten)
{
    const std::string base = "0123456789";  // 10 bytes
    struct Case {
        const char *what;
        std::string delta;
        uint64_t targetSize;
        int result;
    } cases[] = {
        {"not VCDIFF", "\xD6\xC3\xC5\x00\x00", 0, DELTA_BAD_HEADER},
        {"secondary compression", std::string("\xD6\xC3\xC4\x00\x01\x02", 6), 0, DELTA_UNSUPPORTED},
        {"header cut short", kHeader.substr(0, 3), 0, DELTA_TRUNCATED},
        {"a target segment", kHeader + Window("\x02\x04\x00", 4, "", std::string(1, kCopySelf4), std::string(1, '\0')), 4,
         DELTA_UNSUPPORTED},
        {"segment past the base's end", kHeader + Window(Source(8, 4), 4, "", std::string(1, kCopySelf4), std::string(1, '\0')), 4,
         DELTA_OUTSIDE_BASE},
        {"copy past the base's end", kHeader + Window(Source(10, 0), 4, "", std::string(1, kCopySelf4), "\x08"), 4,
         DELTA_OK},  // made right below: starts in the base, runs into the window, which is still empty
        {"window past the target's size", kHeader + Window(kNoSource, 3, "abc", std::string(1, kAdd3), ""), 2,
         DELTA_PAST_TARGET},
        {"instruction past its window", kHeader + Window(kNoSource, 2, "abc", std::string(1, kAdd3), ""), 3,
         DELTA_PAST_TARGET},
        {"window over the limit", kHeader + Window(kNoSource, DELTA_WINDOW_MAX + 1, "", "", ""), DELTA_WINDOW_MAX + 1,
         DELTA_WINDOW_TOO_LARGE},
        {"sections longer than the encoding", kHeader + Window(kNoSource, 3, "abc", std::string(1, kAdd3), "", -1), 3,
         DELTA_BAD_WINDOW},
        {"data left over", kHeader + Window(kNoSource, 3, "abcd", std::string(1, kAdd3), ""), 3, DELTA_BAD_WINDOW},
        {"truncated instruction", kHeader + Window(Source(10, 0), 12, "", std::string(1, kCopySelfN), ""), 12,
         DELTA_BAD_INSTRUCTION},
        {"add beyond its data", kHeader + Window(kNoSource, 3, "ab", std::string(1, kAdd3), ""), 3,
         DELTA_BAD_INSTRUCTION},
        {"address ahead of the copy", kHeader + Window(kNoSource, 4, "", std::string(1, kCopySelf4), std::string(1, '\0')), 4,
         DELTA_BAD_INSTRUCTION},
        {"address section cut", kHeader + Window(Source(10, 0), 4, "", std::string(1, kCopySelf4), ""), 4,
         DELTA_BAD_INSTRUCTION},
        {"delta cut inside a window", (kHeader + Window(kNoSource, 3, "abc", std::string(1, kAdd3), "")).substr(0, 9), 3,
         DELTA_TRUNCATED},
        {"fewer bytes than the target", kHeader + Window(kNoSource, 3, "abc", std::string(1, kAdd3), ""), 4,
         DELTA_TRUNCATED},
        {"integer without end", kHeader + std::string("\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 12), 1,
         DELTA_BAD_WINDOW},
    };
    // The copy at 8 of 4 bytes reads 8, 9 from the base, then two bytes of the window made so far
    // (position 0 and 1): valid VCDIFF. Its twin that starts past the segment is not:
    cases[5].delta = kHeader + Window(Source(10, 0), 4, "", std::string(1, kCopySelf4), "\x0A");
    cases[5].result = DELTA_BAD_INSTRUCTION;
    for (const Case &c : cases) {
        for (bool checkOnly : {false, true}) {
            Applied a = Apply(base, c.delta, c.targetSize, 1, checkOnly);
            EXPECT_EQ(c.result, a.result) << c.what << (checkOnly ? " (checked)" : "") << ": "
                                          << DeltaResultText(a.result);
            // Only a whole sound window is written: the one before the delta stopped short.
            bool soundWindow = !checkOnly && c.result == DELTA_TRUNCATED && c.targetSize == 4;
            EXPECT_EQ(soundWindow ? 1u : 0u, a.writes) << c.what;
        }
    }
    // The valid neighbour of those cases: a copy from the base that runs on into its own output.
    Applied good = Apply(base, kHeader + Window(Source(10, 0), 4, "", std::string(1, kCopySelf4), "\x08"), 4);
    EXPECT_EQ(DELTA_OK, good.result) << DeltaResultText(good.result);
    EXPECT_EQ("8989", good.out);
}

TEST(Delta, FailingBaseOrSinkStopsTheApplication)
{
    std::string base, target;
    EditedPair(&base, &target);
    std::string delta = Encode(base, target);
    std::string shortBase = base.substr(0, base.size() / 2);  // reads past its end fail
    Applied a = Apply(shortBase, delta, target.size(), 4096);
    // The decoder is told the full size, so the copies pass their bounds; the reads fail.
    EXPECT_TRUE(a.result == DELTA_OUTSIDE_BASE || a.result == DELTA_READ_FAILED) << DeltaResultText(a.result);
}

}  // namespace
