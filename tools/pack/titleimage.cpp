// titleimage.cpp -- title pictures: telling the kinds apart, BMP by hand, RCT through the codec.
#include "tools/pack/titleimage.h"

#include <string.h>

#include "ui/rct.h"

// This is the largest width or height accepted from any of the decoders.
enum { PICTURE_MAX_SIDE = 16384 };

// Gives a message for each codec result. A value not listed in the switch falls through to
// "unknown error".
static const char *RctText(RctResult result)
{
    switch (result) {
    case RCT_OK: return "no error";
    case RCT_ERR_MAGIC: return "not an RCT image (unknown magic)";
    case RCT_ERR_TRUNCATED: return "the file ends inside its header, name or data";
    case RCT_ERR_SIZE: return "width or height is 0, or the image is too large";
    case RCT_ERR_TS_SHORT: return "scrambled data too short for their trailer";
    case RCT_ERR_TRAILER: return "scrambled data do not end in 'T', 'S'";
    case RCT_ERR_DATA_END: return "the pixel stream ends before the image is complete";
    case RCT_ERR_RUN_PAST_END: return "a run passes the end of the image";
    case RCT_ERR_REF_BEFORE: return "a copy refers to a place before the first pixel";
    case RCT_ERR_REF_AHEAD: return "a copy refers to a pixel not yet written";
    case RCT_ERR_BUFFER: return "output buffer too small";
    }
    return "unknown error";
}

// PNG and "BM" signatures are tested first. Any other input of at least RCT_HEADER_SIZE bytes
// counts as RCT unless the header parser reports a bad magic, so a header with other faults still
// goes to DecodeRct, which gives the precise error.
PictureKind DetectPicture(const std::string &bytes)
{
    // Input shorter than 8 bytes compares unequal, since compare clips the substring to what the
    // string holds.
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0)
        return PICTURE_PNG;
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return PICTURE_BMP;
    RctHeader header;
    if (bytes.size() >= RCT_HEADER_SIZE &&
        ParseRctHeader((const unsigned char *)bytes.data(), &header) != RCT_ERR_MAGIC)
        return PICTURE_RCT;
    return PICTURE_UNKNOWN;
}

static int DecodeRct(const std::string &bytes, Picture *picture, std::string *error)
{
    std::vector<unsigned char> file(bytes.begin(), bytes.end());
    RctHeader header;
    size_t dataOffset;
    RctResult r = ParseRctFile(file.data(), file.size(), &header, &dataOffset);
    // On top of the codec's own checks, either side over 16384 becomes RCT_ERR_SIZE before
    // anything is allocated.
    if (r == RCT_OK && (header.width > PICTURE_MAX_SIDE || header.height > PICTURE_MAX_SIDE))
        r = RCT_ERR_SIZE;
    if (r == RCT_OK) {
        picture->width = header.width;
        picture->height = header.height;
        // The buffer is zero-filled and exactly width * height * 3 bytes. Its size is passed along
        // with it to DecodeRctFile.
        picture->bgr.assign((size_t)header.width * header.height * 3, 0);
        r = DecodeRctFile(file.data(), file.size(), &header, picture->bgr.data(), picture->bgr.size());
    }
    if (r != RCT_OK) {
        *error = RctText(r);
        return -1;
    }
    return 0;
}

// Dispatches on the detected kind, then applies one size rule to every decoder's result. Whichever
// decoder ran, an empty or oversize picture is still refused.
int DecodePicture(const std::string &bytes, Picture *picture, std::string *error)
{
    int r;
    switch (DetectPicture(bytes)) {
    case PICTURE_PNG: r = DecodePng(bytes, picture, error); break;
    case PICTURE_BMP: r = DecodeBmp(bytes, picture, error); break;
    case PICTURE_RCT: r = DecodeRct(bytes, picture, error); break;
    default:
        *error = "not a PNG, BMP or RCT picture";
        return -1;
    }
    if (r == 0 && (picture->width == 0 || picture->height == 0 || picture->width > PICTURE_MAX_SIDE ||
                   picture->height > PICTURE_MAX_SIDE)) {
        *error = "the picture is empty or larger than 16384 pixels a side";
        return -1;
    }
    return r;
}

// These are little-endian readers. Le32 joins two 16-bit halves, so bytes 01 02 03 04 give
// 0x04030201.
static uint32_t Le16(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static uint32_t Le32(const unsigned char *p) { return Le16(p) | Le16(p + 2) << 16; }

// The value of one channel of a bit-field pixel, scaled to 0-255.
static unsigned char Channel(uint32_t pixel, uint32_t mask)
{
    // A zero mask would never end the shift loop below, so it yields 0 instead.
    if (mask == 0)
        return 0;
    // The mask is shifted down to its lowest set bit, and the field is then scaled to 0-255 with
    // rounding. A 5-bit field (mask 0x1F) holding 16 gives (16*255 + 15) / 31 = 132; an 8-bit
    // field is taken as it is.
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        shift++;
    }
    uint32_t v = (pixel >> shift) & mask;
    return (unsigned char)(mask == 255 ? v : (v * 255 + mask / 2) / mask);
}

// Reads the pixel offset and the DIB header size, then takes the size and depth from a 12-byte
// core header or a 40-byte-plus info header. Rows stored bottom-up or top-down are converted into
// Picture's top-row-first BGR order.
int DecodeBmp(const std::string &bytes, Picture *picture, std::string *error)
{
    const unsigned char *p = (const unsigned char *)bytes.data();
    size_t size = bytes.size();
    // The 14-byte file header and the smallest DIB header (12 bytes) must both be present before
    // any field is read.
    if (size < 14 + 12 || p[0] != 'B' || p[1] != 'M') {
        *error = "not a BMP file";
        return -1;
    }
    uint32_t pixelsAt = Le32(p + 10), headerSize = Le32(p + 14);
    // The uint64_t cast keeps 14 + headerSize from wrapping.
    if (headerSize < 12 || 14 + (uint64_t)headerSize > size) {
        *error = "the BMP header is cut short";
        return -1;
    }
    int64_t width, height;
    uint32_t bits, compression = 0, colours = 0;
    if (headerSize == 12) {  // the old core header
        // The core header stores signed 16-bit sizes and the info header signed 32-bit ones. Both
        // are widened to int64_t, so negating a height of INT32_MIN cannot overflow.
        width = (int16_t)Le16(p + 18);
        height = (int16_t)Le16(p + 20);
        bits = Le16(p + 24);
    } else {
        if (headerSize < 40) {
            *error = "unsupported BMP header";
            return -1;
        }
        width = (int32_t)Le32(p + 18);
        height = (int32_t)Le32(p + 22);
        bits = Le16(p + 28);
        compression = Le32(p + 30);
        // A count of 0 here means the full table of 2^bits entries, as worked out below.
        colours = Le32(p + 46);
    }
    // A negative height marks rows stored top row first.
    bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width <= 0 || height <= 0 || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE) {
        *error = "the BMP is empty or larger than 16384 pixels a side";
        return -1;
    }
    uint32_t masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};  // red, green, blue
    // Without bit fields, 16-bit pixels are read as 5-5-5. 32-bit pixels use the 8-8-8 masks above
    // and ignore the top byte.
    if (bits == 16)
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    if (compression == 3 && (bits == 16 || bits == 32)) {  // BI_BITFIELDS
        // For headers of 52 bytes and up, the masks are read 40 bytes into the header. Either way,
        // for a 40-byte header or larger ones, they come from file offset 54.
        size_t at = 14 + (headerSize >= 52 ? 40 : headerSize);
        if (at + 12 > size) {
            *error = "the BMP bit fields are cut short";
            return -1;
        }
        for (int i = 0; i < 3; i++)
            masks[i] = Le32(p + at + 4 * i);
    } else if (compression != 0) {
        *error = "compressed BMP files are not supported (save it uncompressed)";
        return -1;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        *error = "unsupported BMP depth of " + std::to_string(bits) + " bits";
        return -1;
    }
    // The colour table of a paletted picture follows the header (after the masks, if any).
    std::vector<unsigned char> palette;
    if (bits <= 8) {
        // With 4 bits and no count given, the table has 16 entries. Core headers store 3-byte
        // entries, and the other headers 4-byte entries with a fourth byte that is skipped.
        uint32_t count = colours ? colours : 1u << bits;
        size_t entry = headerSize == 12 ? 3 : 4;
        size_t at = 14 + headerSize;
        if (count > 256 || at + (uint64_t)count * entry > size) {
            *error = "the BMP colour table is damaged";
            return -1;
        }
        // The table always holds 256 entries, zero past count. Any index an 8-bit-or-smaller pixel
        // can hold stays inside it, and entries that were not given read as black.
        palette.assign((size_t)256 * 3, 0);
        for (uint32_t i = 0; i < count; i++)
            memcpy(&palette[i * 3], p + at + i * entry, 3);
    }
    // Each row is padded to a multiple of 4 bytes. A width of 3 at 24 bits gives (72 + 31) / 32 *
    // 4 = 12 bytes.
    uint64_t stride = ((uint64_t)width * bits + 31) / 32 * 4;
    // The check is written as a subtraction, so it cannot overflow itself.
    if (pixelsAt > size || stride * (uint64_t)height > size - pixelsAt) {
        *error = "the BMP pixel data are cut short";
        return -1;
    }
    picture->width = (uint32_t)width;
    picture->height = (uint32_t)height;
    picture->bgr.assign((size_t)width * (size_t)height * 3, 0);
    for (int64_t row = 0; row < height; row++) {
        // A bottom-up file stores the last row first, so output row 0 reads file row height-1.
        const unsigned char *src = p + pixelsAt + stride * (uint64_t)(topDown ? row : height - 1 - row);
        unsigned char *dst = &picture->bgr[(size_t)row * (size_t)width * 3];
        for (int64_t x = 0; x < width; x++, dst += 3) {
            if (bits <= 8) {
                uint32_t bitAt = (uint32_t)x * bits;
                // Indexed pixels are packed from the high bits down. At 4 bits, x = 1 gives bitAt
                // 4 and a shift of 8 - 4 - 4 = 0, which is the low nibble of byte 0.
                uint32_t index = (src[bitAt / 8] >> (8 - bits - bitAt % 8)) & ((1u << bits) - 1);
                memcpy(dst, &palette[index * 3], 3);
            } else if (bits == 24) {
                // 24-bit BMP pixels are already in blue, green, red order.
                memcpy(dst, src + x * 3, 3);
            } else {
                uint32_t pixel = bits == 16 ? Le16(src + x * 2) : Le32(src + x * 4);
                // masks holds red, green and blue in that order, so masks[2] fills the first byte,
                // blue.
                dst[0] = Channel(pixel, masks[2]);
                dst[1] = Channel(pixel, masks[1]);
                dst[2] = Channel(pixel, masks[0]);
            }
        }
    }
    return 0;
}

// Sizes the output with RctEncodeBound, encodes into that buffer and keeps only the bytes actually
// written.
int EncodeRct(const Picture &picture, int variant, const std::string &name, std::string *bytes,
              std::string *error)
{
    uint64_t bound = RctEncodeBound(picture.width, picture.height, name.size());
    // A zero bound, a bound over 2^31 and a name over 65535 bytes all give the same size message.
    if (bound == 0 || bound > ((uint64_t)1 << 31) || name.size() > 0xFFFF) {
        *error = RctText(RCT_ERR_SIZE);
        return -1;
    }
    std::vector<unsigned char> file((size_t)bound);
    size_t written = 0;
    RctResult r = EncodeRctImage(picture.bgr.data(), picture.width, picture.height, variant, name.c_str(),
                                 file.data(), file.size(), &written);
    if (r != RCT_OK) {
        *error = RctText(r);
        return -1;
    }
    bytes->assign((const char *)file.data(), written);
    return 0;
}

// kNames is indexed by the variant value itself, so its order must match RctVariant from RCT_TC00
// to RCT_TS01. The comparison is exact and case-sensitive.
int ParseRctVariant(const std::string &text)
{
    static const char *const kNames[] = {"TC00", "TS00", "TC01", "TS01"};
    for (int v = RCT_TC00; v <= RCT_TS01; v++)
        if (text == kNames[v])
            return v;
    return -1;
}
