// compress.cpp -- a file's zlib stream, made whole or in fixed chunks joined into one stream.
#include "tools/pack/compress.h"

#include <string.h>
#include <zlib.h>

#include "payload/archive.h"
#include "tools/pack/host.h"

namespace {

const size_t kReadChunk = 1 << 20;
const size_t kWindow = 32768;               // deflate's window: what a chunk may refer back to
const uint64_t kLargestFile = 0xFFFFFFFEull;  // 0xFFFFFFFF marks a folder entry

// Runs deflate over the input in z, appending to out, until the input is taken (and, for
// Z_SYNC_FLUSH and Z_FINISH, until the flush is complete). Returns 0 or -1.
int DeflateInto(z_stream *z, std::vector<unsigned char> *out, int flush)
{
    // Output grows by a quarter of kReadChunk (256 KiB) per pass; after deflate the vector is cut
    // back by what it left unused, so out ends holding only produced bytes.
    const size_t step = kReadChunk / 4;
    int status;
    do {
        size_t used = out->size();
        out->resize(used + step);
        z->next_out = out->data() + used;
        z->avail_out = (uInt)step;
        status = deflate(z, flush);
        out->resize(out->size() - z->avail_out);
        if (status == Z_STREAM_ERROR)
            return -1;
    } while (z->avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    return 0;
}

// A whole file (or an item in memory) as one zlib stream, read to its end.
void CompressWhole(const PackItem &item, PackedPiece *p)
{
    // Zeroing leaves zalloc, zfree and opaque as Z_NULL, so zlib uses its default allocator.
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
        p->error = "out of memory";
        return;
    }
    // The checksums start from zlib's initial values and run over the raw bytes beside deflate;
    // JoinPieces needs the Adler-32 only for chunked files.
    uLong crc = crc32(0L, Z_NULL, 0), adler = adler32(0L, Z_NULL, 0);
    uint64_t total = 0;
    int failed = 0;
    if (item.inMemory) {
        const Bytef *bytes = (const Bytef *)item.content.data();
        z.next_in = (Bytef *)bytes;
        z.avail_in = (uInt)item.content.size();
        crc = crc32(crc, bytes, (uInt)item.content.size());
        adler = adler32(adler, bytes, (uInt)item.content.size());
        total = item.content.size();
        failed = DeflateInto(&z, &p->data, Z_NO_FLUSH);
    } else {
        FILE *f = OpenHostFile(item.source, "rb");
        if (!f) {
            p->error = "cannot read " + item.source + ": " + HostError();
            deflateEnd(&z);
            return;
        }
        std::vector<unsigned char> chunk(kReadChunk);
        size_t got;
        while (!failed && (got = fread(chunk.data(), 1, chunk.size(), f)) > 0) {
            total += got;
            if (total > kLargestFile)
                break;
            crc = crc32(crc, chunk.data(), (uInt)got);
            adler = adler32(adler, chunk.data(), (uInt)got);
            z.next_in = chunk.data();
            z.avail_in = (uInt)got;
            failed = DeflateInto(&z, &p->data, Z_NO_FLUSH);
        }
        // fread returns 0 both at the end and on an error, so ferror tells them apart.
        bool readError = ferror(f) != 0;
        fclose(f);
        if (readError) {
            p->error = "cannot read " + item.source;
            deflateEnd(&z);
            return;
        }
    }
    // Growth is reported first; Z_FINISH runs only when nothing failed before it.
    if (total > kLargestFile)
        p->error = item.source + " grew past 4 GiB while it was read";
    else if (failed || DeflateInto(&z, &p->data, Z_FINISH) != 0)
        p->error = "cannot compress " + item.source;
    deflateEnd(&z);
    p->size = (uint32_t)total;
    p->crc = (uint32_t)crc;
    p->adler = (uint32_t)adler;
    // Swapping in a fresh vector releases the memory, not just the size.
    if (!p->error.empty())
        p->data = std::vector<unsigned char>();
}

// Chunk k of a file: its bytes read after the window before them, deflated raw with that
// window as the dictionary.
void CompressChunk(const PackItem &item, uint32_t k, uint32_t count, PackedPiece *p)
{
    // For a 2.5 MiB file, count is 3; chunk 2 has offset 2 MiB, length 0.5 MiB and a 32768-byte
    // window, while chunk 0 has no window.
    uint64_t offset = (uint64_t)k * PACK_CHUNK;
    size_t length = (size_t)(k + 1 < count ? PACK_CHUNK : item.size - offset);
    size_t window = offset < kWindow ? (size_t)offset : kWindow;
    std::vector<unsigned char> bytes(window + length + 1);
    FILE *f = OpenHostFile(item.source, "rb");
    if (!f) {
        p->error = "cannot read " + item.source + ": " + HostError();
        return;
    }
    // The last chunk reads one byte more: a file that grew since it was listed is refused.
    size_t want = window + length + (k + 1 == count);
    // The window bytes land ahead of the chunk in the buffer; a failed seek gives got 0, which
    // counts as a read error.
    size_t got = SeekHostFile(f, offset - window) == 0 ? fread(bytes.data(), 1, want, f) : 0;
    bool readError = ferror(f) != 0 || got < window + length;
    fclose(f);
    if (readError) {
        p->error = "cannot read " + item.source + (got < window + length ? ": it changed while it was read" : "");
        return;
    }
    if (got > window + length) {
        p->error = "cannot read " + item.source + ": it changed while it was read";
        return;
    }
    z_stream z;
    memset(&z, 0, sizeof z);
    // Raw deflate (-15) has no header or trailer, and its settings match deflateInit's, so the
    // joined stream agrees with the 78 9C header JoinPieces writes.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        p->error = "out of memory";
        return;
    }
    const unsigned char *data = bytes.data() + window;
    bool failed = window && deflateSetDictionary(&z, bytes.data(), (uInt)window) != Z_OK;
    z.next_in = (Bytef *)data;
    z.avail_in = (uInt)length;
    // A sync flush ends a non-final block on a byte boundary, so the next chunk's data can follow
    // directly; only the last chunk sets the final block.
    failed = failed || DeflateInto(&z, &p->data, k + 1 == count ? Z_FINISH : Z_SYNC_FLUSH) != 0;
    deflateEnd(&z);
    if (failed) {
        p->error = "cannot compress " + item.source;
        p->data = std::vector<unsigned char>();
        return;
    }
    p->size = (uint32_t)length;
    // Each chunk's checksums start fresh; JoinPieces combines them.
    p->crc = (uint32_t)crc32(crc32(0L, Z_NULL, 0), data, (uInt)length);
    p->adler = (uint32_t)adler32(adler32(0L, Z_NULL, 0), data, (uInt)length);
}

}  // namespace

uint32_t PieceCount(const PackItem &item)
{
    // A file of exactly PACK_CHUNK bytes is one piece, one byte more makes two; a file over
    // kLargestFile stays whole so CompressWhole reports it.
    if (item.folder || item.inMemory || item.size <= PACK_CHUNK || item.size > kLargestFile)
        return 1;
    return (uint32_t)((item.size + PACK_CHUNK - 1) / PACK_CHUNK);
}

void CompressPiece(const PackItem &item, uint32_t k, PackedPiece *piece)
{
    // k must be below this count, which comes from the same item.size the caller used.
    uint32_t count = PieceCount(item);
    if (count == 1)
        CompressWhole(item, piece);
    else
        CompressChunk(item, k, count, piece);
}

int JoinPieces(std::vector<PackedPiece> *pieces, const PackItem &item, std::vector<unsigned char> *stream,
               uint32_t *size, uint32_t *crc, std::string *error)
{
    // Cleared first, so every failure leaves the stream empty.
    stream->clear();
    for (const PackedPiece &p : *pieces)
        if (!p.error.empty()) {
            *error = p.error;
            return -1;
        }
    // A single piece is already a complete zlib stream with its trailer.
    if (pieces->size() == 1) {
        PackedPiece &p = pieces->front();
        stream->swap(p.data);
        *size = p.size;
        *crc = p.crc;
    } else {
        // Level 6, 32 KiB window: the header that deflateInit writes.
        uint64_t total = 0, packed = 2 + 4;
        for (const PackedPiece &p : *pieces)
            packed += p.data.size();
        // A stream that will exceed the limit is refused below, so no space is reserved for it.
        stream->reserve(packed < ARCHIVE_MAX_PACKED ? (size_t)packed : 0);
        stream->push_back(0x78);
        stream->push_back(0x9C);
        uLong c = crc32(0L, Z_NULL, 0), a = adler32(0L, Z_NULL, 0);
        for (PackedPiece &p : *pieces) {
            stream->insert(stream->end(), p.data.begin(), p.data.end());
            // Each chunk's data is freed once copied, so memory holds about one copy.
            p.data = std::vector<unsigned char>();
            // Combining with the second part's length gives the checksum of the concatenation,
            // e.g. two 1 MiB chunks give the 2 MiB file's CRC.
            c = crc32_combine(c, p.crc, (z_off_t)p.size);
            a = adler32_combine(a, p.adler, (z_off_t)p.size);
            total += p.size;
        }
        // The Adler-32 trailer is big-endian, as zlib writes it.
        for (int shift = 24; shift >= 0; shift -= 8)
            stream->push_back((unsigned char)(a >> shift));
        *size = (uint32_t)total;
        *crc = (uint32_t)c;
    }
    // The limit applies to whole and joined streams alike.
    if (stream->size() > ARCHIVE_MAX_PACKED) {
        *error = item.source + " is over 2 GiB after compression";
        stream->clear();
        return -1;
    }
    return 0;
}
