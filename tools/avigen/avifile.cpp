// avifile.cpp -- writing and reading a RIFF AVI file with one BI_RLE8 video stream.
#include "tools/avigen/avifile.h"

#include <string.h>

// The main and stream headers must be exactly 56 bytes, the bitmap header 40 and each index entry
// 16; ReadRle8Avi rejects other sizes. Both flags are 0x10 but sit in different fields.
enum {
    AVIF_HASINDEX = 0x10,
    AVIIF_KEYFRAME = 0x10,
    BI_RLE8 = 1,
    MAIN_HEADER_SIZE = 56,
    STREAM_HEADER_SIZE = 56,
    BITMAP_HEADER_SIZE = 40,
    INDEX_ENTRY_SIZE = 16,
};

// ---- writing ----

static void Put32(std::vector<unsigned char> &out, uint32_t v)
{
    // Little-endian, low byte first, as RIFF stores every number.
    for (int i = 0; i < 4; i++)
        out.push_back((unsigned char)(v >> (8 * i)));
}

static void Put16(std::vector<unsigned char> &out, uint16_t v)
{
    out.push_back((unsigned char)v);
    out.push_back((unsigned char)(v >> 8));
}

// Byte by byte, as Put32: GCC 12 at -O3 takes a range insert into a still empty vector for an
// overflow (stringop-overflow), which a Release build would stop on.
static void PutFourcc(std::vector<unsigned char> &out, const char *id)
{
    // Copies exactly four bytes and no terminator, so id must have at least four characters.
    for (int i = 0; i < 4; i++)
        out.push_back((unsigned char)id[i]);
}

// Starts a chunk (or a list, when type is given) and returns where its size goes.
static size_t Open(std::vector<unsigned char> &out, const char *id, const char *type = NULL)
{
    // The size is written as 0 for now; Close fills it in later. A list's type word follows the
    // size, so it counts as part of the list's size.
    PutFourcc(out, id);
    size_t sizeAt = out.size();
    Put32(out, 0);
    if (type)
        PutFourcc(out, type);
    return sizeAt;
}

// Ends the chunk begun at sizeAt: records its size and pads it to an even length.
static void Close(std::vector<unsigned char> &out, size_t sizeAt)
{
    // The size counts every byte after the size field. For a list that is its type word and all
    // its children, each child already padded. The pad byte goes after the chunk and is not
    // counted: a 5-byte frame gets size 5 and 6 bytes of room. Inner chunks must be closed before
    // their parent.
    uint32_t size = (uint32_t)(out.size() - sizeAt - 4);
    for (int i = 0; i < 4; i++)
        out[sizeAt + i] = (unsigned char)(size >> (8 * i));
    if (size & 1)
        out.push_back(0);
}

std::vector<unsigned char> WriteRle8Avi(const Rle8Video &video)
{
    // The largest frame becomes the suggested buffer size and biSizeImage; the reader requires
    // biSizeImage to equal it exactly.
    uint32_t frameCount = (uint32_t)video.frames.size(), largest = 0;
    for (const auto &frame : video.frames)
        if (frame.size() > largest)
            largest = (uint32_t)frame.size();
    // Integer frames per second, 0 when the frame time is 0, which keeps the division from
    // dividing by zero. At 66666 microseconds a frame it is 15, so dwMaxBytesPerSec is 15 times
    // the largest frame.
    uint32_t framesPerSecond = video.microSecPerFrame ? 1000000 / video.microSecPerFrame : 0;

    std::vector<unsigned char> out;
    size_t riff = Open(out, "RIFF", "AVI ");
    size_t hdrl = Open(out, "LIST", "hdrl");

    // Ten fields plus four reserved zero words make 14 words, the 56 bytes the reader demands.
    size_t avih = Open(out, "avih");
    Put32(out, video.microSecPerFrame);
    Put32(out, largest * framesPerSecond);  // dwMaxBytesPerSec
    Put32(out, 0);                          // dwPaddingGranularity
    Put32(out, AVIF_HASINDEX);
    Put32(out, frameCount);
    Put32(out, 0);  // dwInitialFrames
    Put32(out, 1);  // dwStreams
    Put32(out, largest);
    Put32(out, (uint32_t)video.width);
    Put32(out, (uint32_t)video.height);
    for (int i = 0; i < 4; i++)
        Put32(out, 0);
    Close(out, avih);

    size_t strl = Open(out, "LIST", "strl");
    // Type, handler, flags, priority, language and the fields below add up to 56 bytes with the
    // frame rectangle at the end.
    size_t strh = Open(out, "strh");
    PutFourcc(out, "vids");
    PutFourcc(out, "RLE ");
    Put32(out, 0);  // dwFlags
    Put16(out, 0);  // wPriority
    Put16(out, 0);  // wLanguage
    Put32(out, 0);  // dwInitialFrames
    Put32(out, video.microSecPerFrame);  // dwScale / dwRate: seconds per frame
    Put32(out, 1000000);
    Put32(out, 0);  // dwStart
    Put32(out, frameCount);
    Put32(out, largest);
    Put32(out, 0xFFFFFFFF);  // dwQuality: the default
    Put32(out, 0);           // dwSampleSize: frames vary in size
    // The frame rectangle as 16-bit left, top, right and bottom: it starts at 0, 0 and reaches
    // width, height.
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, (uint16_t)video.width);
    Put16(out, (uint16_t)video.height);
    Close(out, strh);

    // 40 header bytes followed by one 4-byte entry per palette colour. The reader wants strf to be
    // exactly that long, so 256 colours make it 1064 bytes.
    size_t strf = Open(out, "strf");
    Put32(out, BITMAP_HEADER_SIZE);
    Put32(out, (uint32_t)video.width);
    Put32(out, (uint32_t)video.height);  // positive: bottom-up rows
    Put16(out, 1);                       // biPlanes
    Put16(out, 8);                       // biBitCount
    Put32(out, BI_RLE8);
    Put32(out, largest);  // biSizeImage
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, (uint32_t)video.palette.size());  // biClrUsed
    Put32(out, 0);                               // biClrImportant: all
    for (uint32_t rgb : video.palette)
        Put32(out, rgb & 0xFFFFFF);  // RGBQUAD: blue, green, red, 0
    Close(out, strf);
    // Closed innermost first, so each list's size includes its padded children.
    Close(out, strl);
    Close(out, hdrl);

    // idx1 offsets count from the "movi" type word, as usual.
    std::vector<uint32_t> offsets;
    // movi is where the list size goes, so movi + 4 is the "movi" type word. The first frame chunk
    // starts right after it, at offset 4.
    size_t movi = Open(out, "LIST", "movi");
    size_t moviType = movi + 4;
    for (const auto &frame : video.frames) {
        // Recorded before Open, so the offset points at the chunk's "00dc" id, which is what the
        // reader checks.
        offsets.push_back((uint32_t)(out.size() - moviType));
        size_t chunk = Open(out, "00dc");
        out.insert(out.end(), frame.begin(), frame.end());
        Close(out, chunk);
    }
    Close(out, movi);

    size_t idx1 = Open(out, "idx1");
    // One key-frame entry per frame. The size is the frame's own size without its pad byte.
    for (size_t i = 0; i < video.frames.size(); i++) {
        PutFourcc(out, "00dc");
        Put32(out, AVIIF_KEYFRAME);
        Put32(out, offsets[i]);
        Put32(out, (uint32_t)video.frames[i].size());
    }
    Close(out, idx1);
    // Every child is padded to an even length and "AVI " is 4 bytes, so the RIFF size is even and
    // no pad follows. The file is then exactly the RIFF size plus 8, as ReadRle8Avi requires.
    Close(out, riff);
    return out;
}

// ---- reading ----

namespace {

// A view into the caller's bytes; it owns nothing, so the data must outlive it.
struct Span {
    const unsigned char *data;
    size_t size;
};

// The top byte is widened to uint32_t before shifting by 24, so a byte of 0x80 or more does not
// overflow int.
uint32_t Get32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t Get16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }
bool Is(const unsigned char *p, const char *id) { return memcmp(p, id, 4) == 0; }

// Walks the chunks of a list body one after another.
struct ChunkWalker {
    Span body;
    size_t at = 0;

    // Gives the next chunk's id and data; false at the end. A chunk that overruns the
    // body, its pad byte included, sets broken.
    bool Next(const unsigned char **id, Span *chunk, bool *broken)
    {
        // Ending exactly at the body's end is the normal end and does not set broken.
        if (at == body.size)
            return false;
        // Fewer than 8 bytes left cannot hold an id and a size.
        if (body.size - at < 8) {
            *broken = true;
            return false;
        }
        uint32_t size = Get32(body.data + at + 4);
        // Done in 64 bits so size plus pad cannot wrap: a size of 0xFFFFFFFF needs 2^32 bytes and
        // is rejected instead of becoming 0.
        if ((uint64_t)size + (size & 1) > body.size - at - 8) {
            *broken = true;
            return false;
        }
        *id = body.data + at;
        *chunk = {body.data + at + 8, size};
        at += 8 + (size_t)size + (size & 1);
        return true;
    }
};

// Finds the first chunk with the id (and, for a "LIST", the list type) in a list body;
// a list's span then starts after its type.
bool Find(Span body, const char *id, const char *type, Span *found, const char **fault)
{
    ChunkWalker walker{body};
    const unsigned char *chunkId;
    Span chunk;
    bool broken = false;
    while (walker.Next(&chunkId, &chunk, &broken)) {
        if (!Is(chunkId, id))
            continue;
        if (!type) {
            *found = chunk;
            return true;
        }
        // A list needs at least 4 bytes to hold its type word.
        if (chunk.size >= 4 && Is(chunk.data, type)) {
            *found = {chunk.data + 4, chunk.size - 4};
            return true;
        }
    }
    *fault = broken ? "a chunk runs past its parent" : NULL;
    return false;
}

}  // namespace

// Returns text from the enclosing function on failure; the do-while makes it a single statement
// even after an unbraced if.
#define REQUIRE(condition, text) \
    do {                         \
        if (!(condition))        \
            return text;         \
    } while (0)

// Returns NULL on success, or a message naming the first check that failed. A failure in the frame
// checks comes after video already holds the size, palette and the frames read so far.
const char *ReadRle8Avi(const unsigned char *data, size_t size, Rle8Video *video)
{
    const char *fault = NULL;
    REQUIRE(size >= 12 && Is(data, "RIFF") && Is(data + 8, "AVI "), "not a RIFF AVI file");
    // size is at least 12 here, so size - 8 cannot wrap. Bytes after the RIFF chunk, or a short
    // file, are rejected.
    REQUIRE(Get32(data + 4) == size - 8, "RIFF size does not match the file size");
    Span riff = {data + 12, size - 12};

    Span hdrl, avih, strl, strh, strf, movi, idx1;
    // Each lookup sets fault afresh, so a broken chunk is reported instead of a plain "no ..."
    // message.
    REQUIRE(Find(riff, "LIST", "hdrl", &hdrl, &fault), fault ? fault : "no hdrl list");
    REQUIRE(Find(hdrl, "avih", NULL, &avih, &fault), fault ? fault : "no avih header");
    REQUIRE(avih.size == MAIN_HEADER_SIZE, "avih has the wrong size");
    REQUIRE(Find(hdrl, "LIST", "strl", &strl, &fault), fault ? fault : "no strl list");
    REQUIRE(Find(strl, "strh", NULL, &strh, &fault), fault ? fault : "no strh header");
    REQUIRE(strh.size == STREAM_HEADER_SIZE, "strh has the wrong size");
    REQUIRE(Find(strl, "strf", NULL, &strf, &fault), fault ? fault : "no strf format");
    REQUIRE(strf.size >= BITMAP_HEADER_SIZE, "strf is too short");
    // movi and idx1 sit in the RIFF body beside hdrl, not inside it.
    REQUIRE(Find(riff, "LIST", "movi", &movi, &fault), fault ? fault : "no movi list");
    REQUIRE(Find(riff, "idx1", NULL, &idx1, &fault), fault ? fault : "no idx1 index");

    const unsigned char *a = avih.data, *h = strh.data, *f = strf.data;
    // avih offsets as the writer lays them out: 0 frame time, 12 flags, 16 frames, 24 streams, 28
    // suggested buffer, 32 width, 36 height. In strh, 32 is the length and 36 the suggested
    // buffer.
    uint32_t frameCount = Get32(a + 16);
    REQUIRE(Get32(a + 12) & AVIF_HASINDEX, "avih does not announce the index");
    REQUIRE(Get32(a + 24) == 1, "not exactly one stream");
    REQUIRE(Is(h, "vids") && Is(h + 4, "RLE "), "stream is not vids with handler RLE");
    REQUIRE(Get32(h + 32) == frameCount, "strh and avih disagree on the frame count");
    REQUIRE(Get32(f) == BITMAP_HEADER_SIZE, "strf is not a BITMAPINFOHEADER");
    // In the bitmap header, 12 is planes, 14 bit count and 16 compression.
    REQUIRE(Get16(f + 12) == 1 && Get16(f + 14) == 8 && Get32(f + 16) == BI_RLE8, "format is not 8-bit BI_RLE8");
    int32_t width = (int32_t)Get32(f + 4), height = (int32_t)Get32(f + 8);
    // A negative height (top-down rows) is rejected, as is anything above 4096 either way.
    REQUIRE(width > 0 && height > 0 && width <= 4096 && height <= 4096, "picture size out of range");
    REQUIRE(Get32(a + 32) == (uint32_t)width && Get32(a + 36) == (uint32_t)height,
            "avih and strf disagree on the picture size");
    uint32_t colours = Get32(f + 32);
    // The palette must fill strf exactly: biClrUsed of 256 needs 40 + 1024 bytes.
    REQUIRE(colours >= 1 && colours <= 256 && strf.size == BITMAP_HEADER_SIZE + 4 * colours,
            "palette size does not match biClrUsed");

    video->width = width;
    video->height = height;
    video->microSecPerFrame = Get32(a);
    video->palette.clear();
    for (uint32_t i = 0; i < colours; i++)
        video->palette.push_back(Get32(f + BITMAP_HEADER_SIZE + 4 * i) & 0xFFFFFF);
    video->frames.clear();

    // Every chunk of movi is a frame, as the animation control counts them.
    REQUIRE(idx1.size == (size_t)frameCount * INDEX_ENTRY_SIZE, "idx1 does not hold one entry per frame");
    ChunkWalker walker{movi};
    const unsigned char *id;
    Span chunk;
    bool broken = false;
    uint32_t largest = 0;
    // movi starts after its type word, and index offsets count from that word, as the writer set
    // them.
    const unsigned char *moviType = movi.data - 4;
    while (walker.Next(&id, &chunk, &broken)) {
        REQUIRE(Is(id, "00dc"), "movi holds a chunk that is not a frame");
        size_t n = video->frames.size();
        // Checked before the entry is read, so n * 16 stays inside idx1, whose size is already
        // frameCount * 16.
        REQUIRE(n < frameCount, "movi holds more frames than the headers say");
        const unsigned char *entry = idx1.data + n * INDEX_ENTRY_SIZE;
        REQUIRE(Is(entry, "00dc") && (Get32(entry + 4) & AVIIF_KEYFRAME), "idx1 entry is not a 00dc key frame");
        // The offset must lead to this chunk's id and the size must be the chunk's size without
        // its pad.
        REQUIRE(Get32(entry + 8) == (uint32_t)(id - moviType) && Get32(entry + 12) == chunk.size,
                "idx1 entry does not point at its frame");
        // Copies the frame bytes, so video does not point into data.
        video->frames.emplace_back(chunk.data, chunk.data + chunk.size);
        if (chunk.size > largest)
            largest = (uint32_t)chunk.size;
    }
    // Next returns false both at the end and on an overrun, so broken has to be checked after the
    // loop.
    REQUIRE(!broken, "a chunk runs past its parent");
    REQUIRE(video->frames.size() == frameCount, "movi holds fewer frames than the headers say");
    // biSizeImage must equal the largest frame exactly, as WriteRle8Avi writes it. The two
    // suggested buffer sizes only need to be at least that large.
    REQUIRE(Get32(f + 20) == largest, "biSizeImage is not the largest frame's size");
    REQUIRE(Get32(h + 36) >= largest && Get32(a + 28) >= largest, "suggested buffer smaller than a frame");
    return NULL;
}
