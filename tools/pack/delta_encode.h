// delta_encode.h -- making a binary delta (VCDIFF, RFC 3284, default code table) that turns an
// old file into a new one: hash-matched copies from anywhere in the old file, the rest added.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

// What a delta holds, for the plan that pack prints.
struct DeltaStats {
    uint64_t copied = 0;   // bytes of the new file copied from the old one
    uint64_t added = 0;    // bytes carried in the delta itself
    uint32_t windows = 0;
};

// The target is cut into windows of this many bytes (the last one shorter); each is matched
// against the whole base on its own, so windows run on several threads and the delta is the
// same for any thread count.
static const size_t DELTA_ENCODE_WINDOW = 1u << 20;

// Appends v to out as a VCDIFF integer: 7 bits a byte, most significant first, the high bit set on
// all but the last.
void PutDeltaInteger(std::string *out, uint64_t v);

// Makes the delta from base to target on jobs threads (at least 1). Both sizes must be below
// 4 GiB. Throws std::bad_alloc when memory runs out.
std::string EncodeDelta(const unsigned char *base, size_t baseSize, const unsigned char *target, size_t targetSize,
                        unsigned jobs, DeltaStats *stats);
