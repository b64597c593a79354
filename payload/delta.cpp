// delta.cpp -- the VCDIFF decoder: fields parsed as the bytes come, each window run in memory.
#include "payload/delta.h"

#include <stdlib.h>
#include <string.h>

// Input passes through these stages in order: the 5-byte file header, then each window's fields
// gathered into header[], then its sections gathered into sections. After each window, the stage
// returns to the window fields.
enum { STAGE_FILE_HEADER, STAGE_WINDOW_FIELDS, STAGE_SECTIONS };
// INST_NOOP is 0, so any half that the zeroed table leaves unset is skipped.
enum { INST_NOOP = 0, INST_ADD = 1, INST_RUN = 2, INST_COPY = 3 };
// This gives 9 address modes: 0 is self, 1 is here, 2 to 5 are the near slots and 6 to 8 are the
// same blocks.
enum { NEAR_SLOTS = 4, SAME_SLOTS = 3, MODES = 2 + NEAR_SLOTS + SAME_SLOTS };
enum { WIN_SOURCE = 0x01, WIN_TARGET = 0x02 };

// DeltaFeed compares these bytes one by one with the first four bytes fed.
static const unsigned char kMagic[4] = {0xD6, 0xC3, 0xC4, 0x00};

const char *DeltaResultText(int result)
{
    switch (result) {
    case DELTA_OK: return "ok";
    case DELTA_BAD_HEADER: return "not a VCDIFF delta";
    case DELTA_UNSUPPORTED: return "a VCDIFF feature that is not taken";
    case DELTA_BAD_WINDOW: return "a delta window whose fields do not add up";
    case DELTA_WINDOW_TOO_LARGE: return "a delta window is too large";
    case DELTA_OUTSIDE_BASE: return "a copy reaches past the old file's end";
    case DELTA_PAST_TARGET: return "the delta makes more than the new file";
    case DELTA_BAD_INSTRUCTION: return "a damaged delta instruction";
    case DELTA_TRUNCATED: return "the delta ends too early";
    case DELTA_READ_FAILED: return "the old file cannot be read";
    case DELTA_WRITE_FAILED: return "the new file cannot be written";
    case DELTA_NO_MEMORY: return "out of memory";
    }
    return "unknown result";
}

// One half of a code-table entry.
struct Half {
    unsigned char type, size, mode;
};

// The default code table of RFC 3284, section 5.6: entry i holds two halves.
struct CodeTable {
    struct Half half[256][2];
};

// Fills the indices in order: 1 run, 1 add read-size and 17 fixed adds make 19; copies take 9
// modes × 16 = 144, reaching 163; add-copy pairs take 6 × 12 + 3 × 4 = 84, reaching 247; copy-add
// pairs take 9, so i ends at exactly 256.
static struct CodeTable DefaultCodeTable(void)
{
    struct CodeTable t;
    // Zeroing leaves the second half of every single-instruction entry as a no-op.
    memset(&t, 0, sizeof t);
    struct Half (*table)[2] = t.half;
    int i = 0;
    // A size of 0 in an entry means that the size is read from the instruction section.
    table[i++][0] = {INST_RUN, 0, 0};
    table[i++][0] = {INST_ADD, 0, 0};
    for (int size = 1; size <= 17; size++)
        table[i++][0] = {INST_ADD, (unsigned char)size, 0};
    for (int mode = 0; mode < MODES; mode++) {
        table[i++][0] = {INST_COPY, 0, (unsigned char)mode};
        for (int size = 4; size <= 18; size++)
            table[i++][0] = {INST_COPY, (unsigned char)size, (unsigned char)mode};
    }
    for (int mode = 0; mode < MODES; mode++)
        for (int add = 1; add <= 4; add++)
            for (int copy = 4; copy <= (mode < 6 ? 6 : 4); copy++) {
                table[i][0] = {INST_ADD, (unsigned char)add, 0};
                table[i++][1] = {INST_COPY, (unsigned char)copy, (unsigned char)mode};
            }
    for (int mode = 0; mode < MODES; mode++) {
        table[i][0] = {INST_COPY, 4, (unsigned char)mode};
        table[i++][1] = {INST_ADD, 1, 0};
    }
    return t;
}

// A cursor over one section.
struct Cursor {
    const unsigned char *p, *end;
};

// Reads a VCDIFF integer (7 bits a byte, most significant first). Returns 0, or -1 when the
// cursor ends inside it or it passes 2^62.
static int ReadInteger(struct Cursor *c, uint64_t *value)
{
    uint64_t v = 0;
    while (c->p < c->end) {
        unsigned char b = *c->p++;
        // Shifting by 7 once v reaches 2^55 would pass 2^62, so such a value is refused before its
        // next byte is added.
        if (v >> 55)
            return -1;
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            *value = v;
            return 0;
        }
    }
    // The cursor ended inside the integer. Callers tell this case from an overflow by checking c.p
    // == c.end.
    return -1;
}

// Parses a window's fields from the bytes gathered so far. Returns 1 when they are complete
// (sets the window's fields and *used), 0 when more bytes are needed, or a negative DeltaResult.
static int ParseWindowFields(struct DeltaDecoder *d, size_t *used)
{
    // The fields are re-parsed from their first byte each time a byte is added. At most
    // DELTA_HEADER_MAX bytes are ever gathered.
    struct Cursor c = {d->header, d->header + d->headerUsed};
    if (c.p == c.end)
        return 0;
    unsigned char indicator = *c.p++;
    if (indicator & ~(WIN_SOURCE | WIN_TARGET))
        return -DELTA_UNSUPPORTED;
    if (indicator & WIN_TARGET)
        return -DELTA_UNSUPPORTED;
    uint64_t segmentSize = 0, segmentPosition = 0, encoding, windowSize, data, inst, addr;
    if ((indicator & WIN_SOURCE) && (ReadInteger(&c, &segmentSize) != 0 || ReadInteger(&c, &segmentPosition) != 0))
        return c.p == c.end ? 0 : -DELTA_BAD_WINDOW;
    if (ReadInteger(&c, &encoding) != 0)
        return c.p == c.end ? 0 : -DELTA_BAD_WINDOW;
    // The encoding length counts the bytes after itself: the window size, the delta indicator, the
    // three lengths and the sections.
    const unsigned char *encodingStart = c.p;
    if (ReadInteger(&c, &windowSize) != 0 || c.p == c.end)
        return c.p == c.end ? 0 : -DELTA_BAD_WINDOW;
    unsigned char deltaIndicator = *c.p++;
    if (deltaIndicator != 0)
        return -DELTA_UNSUPPORTED;
    if (ReadInteger(&c, &data) != 0 || ReadInteger(&c, &inst) != 0 || ReadInteger(&c, &addr) != 0)
        return c.p == c.end ? 0 : -DELTA_BAD_WINDOW;

    // The test is written so that nothing overflows. With baseSize 100 and segmentSize 40,
    // position 70 fails because 70 > 60.
    if (segmentSize > d->baseSize || segmentPosition > d->baseSize - segmentSize)
        return -DELTA_OUTSIDE_BASE;
    if (windowSize > DELTA_WINDOW_MAX || encoding > DELTA_ENCODING_MAX)
        return -DELTA_WINDOW_TOO_LARGE;
    // Every window is checked here before produced grows, so produced never passes targetSize and
    // the subtraction cannot wrap.
    if (windowSize > d->targetSize - d->produced)
        return -DELTA_PAST_TARGET;
    // If the window size takes 2 bytes, the indicator 1 byte and each length 1 byte, then fields
    // is 6. With data 10, inst 5 and addr 2, encoding must be 23.
    uint64_t fields = (uint64_t)(c.p - encodingStart);
    // Each length is at most encoding, which is at most DELTA_ENCODING_MAX, so the sum cannot
    // overflow.
    if (data > encoding || inst > encoding || addr > encoding || fields + data + inst + addr != encoding)
        return -DELTA_BAD_WINDOW;
    d->segmentSize = segmentSize;
    d->segmentPosition = segmentPosition;
    d->windowSize = windowSize;
    d->dataLength = (size_t)data;
    d->instLength = (size_t)inst;
    d->addrLength = (size_t)addr;
    *used = (size_t)(c.p - d->header);
    return 1;
}

// Grows *buffer to hold at least need bytes. Returns 0, or -1 without memory.
static int Reserve(unsigned char **buffer, size_t *capacity, size_t need)
{
    // The buffer grows to exactly need and never shrinks; it is kept across windows until
    // DeltaEnd.
    if (need <= *capacity)
        return 0;
    // On failure, realloc leaves the old buffer and capacity as they were.
    unsigned char *grown = (unsigned char *)realloc(*buffer, need);
    if (!grown)
        return -1;
    *buffer = grown;
    *capacity = need;
    return 0;
}

// The address cache of RFC 3284, section 5.3.
struct AddressCache {
    uint64_t near[NEAR_SLOTS];
    int nextSlot;
    // This makes 768 slots, each indexed by the address modulo 768.
    uint64_t same[SAME_SLOTS * 256];
};

// Every decoded copy address updates both caches: the next near slot in turn, and its same slot.
static void Remember(struct AddressCache *cache, uint64_t address)
{
    cache->near[cache->nextSlot] = address;
    cache->nextSlot = (cache->nextSlot + 1) % NEAR_SLOTS;
    cache->same[address % (SAME_SLOTS * 256)] = address;
}

// Decodes a copy's address at position here of the window's address space. Returns 0, or -1.
static int DecodeAddress(struct AddressCache *cache, struct Cursor *addresses, int mode, uint64_t here,
                         uint64_t *address)
{
    uint64_t value;
    // Modes 0 to 5 read an integer, and the same modes read a single byte.
    if (mode < 2 + NEAR_SLOTS) {
        if (ReadInteger(addresses, &value) != 0)
            return -1;
        if (mode == 0)
            *address = value;
        else if (mode == 1)
            *address = value <= here ? here - value : here;  // here itself is refused below
        else
            *address = cache->near[mode - 2] + value;
    } else {
        if (addresses->p == addresses->end)
            return -1;
        *address = cache->same[(mode - 2 - NEAR_SLOTS) * 256 + *addresses->p++];
    }
    // An address must lie before here, so a copy starts only on bytes that are already present, in
    // the segment or in the window made so far.
    if (*address >= here)
        return -1;
    Remember(cache, *address);
    return 0;
}

// Runs the instructions of the gathered window into d->window (when applying). Returns a
// DeltaResult.
static int RunWindow(struct DeltaDecoder *d)
{
    static const struct CodeTable kTable = DefaultCodeTable();  // made once, safely across threads
    // With readBase null, out stays null and nothing is read, copied or sent. Only the counts and
    // bounds are checked.
    int applying = d->readBase != NULL;
    if (applying && Reserve(&d->window, &d->windowCapacity, (size_t)d->windowSize ? (size_t)d->windowSize : 1) != 0)
        return DELTA_NO_MEMORY;
    struct Cursor data = {d->sections, d->sections + d->dataLength};
    struct Cursor inst = {data.end, data.end + d->instLength};
    struct Cursor addresses = {inst.end, inst.end + d->addrLength};
    struct AddressCache cache;
    memset(&cache, 0, sizeof cache);
    // In the address space, the segment comes first (0 to segment - 1), followed by the window
    // bytes as they are made.
    uint64_t made = 0, window = d->windowSize, segment = d->segmentSize;
    unsigned char *out = d->window;

    while (inst.p < inst.end) {
        unsigned char index = *inst.p++;
        for (int h = 0; h < 2; h++) {
            const struct Half *half = &kTable.half[index][h];
            if (half->type == INST_NOOP)
                continue;
            uint64_t size = half->size;
            if (size == 0 && ReadInteger(&inst, &size) != 0)
                return DELTA_BAD_INSTRUCTION;
            // made never passes window, so window - made cannot wrap.
            if (size > window - made)
                return DELTA_PAST_TARGET;
            if (half->type == INST_ADD) {
                if (size > (uint64_t)(data.end - data.p))
                    return DELTA_BAD_INSTRUCTION;
                if (applying)
                    memcpy(out + made, data.p, (size_t)size);
                data.p += size;
            } else if (half->type == INST_RUN) {
                if (data.p == data.end)
                    return DELTA_BAD_INSTRUCTION;
                if (applying)
                    memset(out + made, *data.p, (size_t)size);
                // A run uses exactly one data byte, whatever its size.
                data.p++;
            } else {
                uint64_t address;
                // here is segment + made: the position of the copy's first output byte.
                if (DecodeAddress(&cache, &addresses, half->mode, segment + made, &address) != 0)
                    return DELTA_BAD_INSTRUCTION;
                uint64_t fromBase = 0;
                // A copy may straddle the segment's end. With segment 100, address 90 and size 30,
                // 10 bytes are read from the base at segmentPosition + 90, and the other 20 come
                // from the window starting at from = 0.
                if (address < segment) {
                    fromBase = segment - address < size ? segment - address : size;
                    if (applying && d->readBase(d->context, d->segmentPosition + address, out + made, (size_t)fromBase) != 0)
                        return DELTA_READ_FAILED;
                }
                // The rest comes from the window made so far, byte by byte: it may overlap itself.
                if (applying) {
                    uint64_t from = address + fromBase - segment;
                    // With made 10, from 8 and size 6, the copy writes the bytes 8, 9, 8, 9, 8, 9,
                    // repeating the 2-byte pattern.
                    for (uint64_t k = fromBase; k < size; k++)
                        out[made + k] = out[from++];
                }
            }
            made += size;
        }
    }
    // The window must be filled exactly, and every data and address byte used.
    if (made != window || data.p != data.end || addresses.p != addresses.end)
        return DELTA_BAD_WINDOW;
    // The sink sees a window only after all of it has been made and checked. A zero-sized window
    // sends nothing.
    if (applying && window && d->sink && d->sink(d->context, out, (size_t)window) != 0)
        return DELTA_WRITE_FAILED;
    // produced also grows when only checking, so that DeltaEnd can compare it with targetSize.
    d->produced += window;
    return DELTA_OK;
}

void DeltaBegin(struct DeltaDecoder *d, uint64_t baseSize, uint64_t targetSize, DeltaReadBase readBase,
                DeltaSink sink, void *context)
{
    // Zeroing sets result to DELTA_OK and the buffers to null, so the first Reserve allocates
    // them.
    memset(d, 0, sizeof *d);
    d->baseSize = baseSize;
    d->targetSize = targetSize;
    d->readBase = readBase;
    d->sink = sink;
    d->context = context;
    d->stage = STAGE_FILE_HEADER;
}

int DeltaFeed(struct DeltaDecoder *d, const unsigned char *data, size_t length)
{
    while (d->result == DELTA_OK && length > 0) {
        if (d->stage == STAGE_FILE_HEADER) {
            d->header[d->headerUsed++] = *data++;
            length--;
            // Each magic byte is checked as it arrives, so a wrong first byte fails at once.
            if (d->headerUsed <= 4 && d->header[d->headerUsed - 1] != kMagic[d->headerUsed - 1])
                d->result = DELTA_BAD_HEADER;
            else if (d->headerUsed == 5) {
                // A non-zero header indicator (a compressor, a code table or application data) is
                // refused.
                d->result = d->header[4] == 0 ? DELTA_OK : DELTA_UNSUPPORTED;
                d->headerUsed = 0;
                d->stage = STAGE_WINDOW_FIELDS;
            }
        } else if (d->stage == STAGE_WINDOW_FIELDS) {
            // The fields are few bytes: gather them one at a time until they parse.
            d->header[d->headerUsed++] = *data++;
            length--;
            size_t used = 0;
            int parsed = ParseWindowFields(d, &used);
            if (parsed < 0) {
                d->result = -parsed;
            } else if (parsed == 0) {
                // A window whose fields do not parse within DELTA_HEADER_MAX bytes is refused;
                // this also keeps header[] from overflowing.
                if (d->headerUsed == DELTA_HEADER_MAX)
                    d->result = DELTA_BAD_WINDOW;
            } else {
                size_t sections = d->dataLength + d->instLength + d->addrLength;
                // At least 1 byte is reserved, so an empty window still has a buffer.
                if (Reserve(&d->sections, &d->sectionsCapacity, sections ? sections : 1) != 0) {
                    d->result = DELTA_NO_MEMORY;
                    break;
                }
                d->sectionsUsed = 0;
                d->headerUsed = 0;
                d->stage = STAGE_SECTIONS;
            }
        }
        // The stage is tested after it may have just changed. A window whose fields ended on this
        // byte takes its sections in the same pass, and a window with no sections at all runs even
        // when length is now 0.
        size_t need = d->dataLength + d->instLength + d->addrLength;
        if (d->result == DELTA_OK && d->stage == STAGE_SECTIONS) {
            size_t take = need - d->sectionsUsed < length ? need - d->sectionsUsed : length;
            if (take) {
                memcpy(d->sections + d->sectionsUsed, data, take);
                d->sectionsUsed += take;
                data += take;
                length -= take;
            }
            if (d->sectionsUsed == need) {
                d->result = RunWindow(d);
                // The decoder returns to the fields whatever RunWindow returned; a failure already
                // stops the loop.
                d->stage = STAGE_WINDOW_FIELDS;
                d->dataLength = d->instLength = d->addrLength = 0;
            }
        }
    }
    return d->result;
}

int DeltaEnd(struct DeltaDecoder *d)
{
    int result = d->result;
    // The delta counts as whole only when it stopped between windows, with no field bytes
    // gathered, and produced exactly targetSize.
    if (result == DELTA_OK && (d->stage != STAGE_WINDOW_FIELDS || d->headerUsed != 0 || d->produced != d->targetSize))
        result = DELTA_TRUNCATED;
    free(d->sections);
    free(d->window);
    d->sections = NULL;
    d->window = NULL;
    d->sectionsCapacity = d->windowCapacity = 0;
    d->result = result == DELTA_OK ? DELTA_TRUNCATED : result;  // nothing more may be fed
    return result;
}
