// rawinflate.cpp -- the benchmark's limit: inflating every stream of an Updater's payload in memory.
//
// usage: rawinflate EXE
// Reads the payload (untimed but reported), then inflates each stream whole into one buffer and
// times only the inflation. Prints one line per file entry, "name<TAB>size<TAB>time<TAB>crc32",
// so that the benchmark can check the work against the tree, then a summary line:
// "total inflate_ms=... read_ms=... crc_ms=... out_bytes=... in_bytes=..." where crc_ms is a
// CRC-32 over the archive's bytes in memory, the cost of an integrity check of the payload.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include <vector>

#include "clock.h"
#include "payload/archive.h"

struct Stream {
    ArchiveEntry entry;
    size_t at;  // offset of the stream's first byte in the payload buffer
};

static int Fail(const char *what)
{
    fprintf(stderr, "rawinflate: %s\n", what);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return Fail("usage: rawinflate EXE");
    FILE *f = fopen(argv[1], "rb");
    if (!f)
        return Fail("cannot open the file");
    long start, size, end = ArchiveEndOffset(f);
    if (end < 0 || ReadArchiveTrailer(f, end, &start, &size) != ARCHIVE_OK)
        return Fail("no payload");

    double readStart = NowMs();
    std::vector<unsigned char> payload((size_t)size);
    if (fseek(f, start, SEEK_SET) != 0 || fread(payload.data(), 1, payload.size(), f) != payload.size())
        return Fail("cannot read the payload");
    double readMs = NowMs() - readStart;

    // The walk goes over the file again for the headers; the streams are taken from memory.
    std::vector<Stream> streams;
    size_t largest = 1;
    fseek(f, start, SEEK_SET);
    for (;;) {
        Stream s;
        int r = ReadEntryHeader(f, &s.entry);
        if (r == ARCHIVE_END)
            break;
        if (r != ARCHIVE_OK)
            return Fail(ArchiveResultText(r));
        if (ArchiveIsFolder(&s.entry))
            continue;
        if (ReadEntryTime(f, &s.entry) != ARCHIVE_OK)
            return Fail("short entry");
        s.at = (size_t)(ftell(f) - start);
        if (s.at + s.entry.packed > payload.size() || fseek(f, (long)s.entry.packed, SEEK_CUR) != 0)
            return Fail("a stream runs past the payload");
        if (s.entry.size > largest)
            largest = s.entry.size;
        streams.push_back(s);
    }
    long archiveBytes = ftell(f) + 2 - start;  // up to and with the end marker's first two bytes
    fclose(f);

    std::vector<unsigned char> out(largest + 1);
    double inflateMs = 0;
    unsigned long long outBytes = 0, inBytes = 0;
    for (const Stream &s : streams) {
        z_stream z = {};
        double t = NowMs();
        if (inflateInit(&z) != Z_OK)
            return Fail("inflateInit failed");
        z.next_in = payload.data() + s.at;
        z.avail_in = s.entry.packed;
        z.next_out = out.data();
        z.avail_out = (uInt)out.size();
        int r = inflate(&z, Z_FINISH);
        unsigned long produced = z.total_out;
        inflateEnd(&z);
        inflateMs += NowMs() - t;
        if (r != Z_STREAM_END)
            return Fail("a stream does not inflate");
        outBytes += produced;
        inBytes += s.entry.packed;
        printf("%s\t%lu\t%llu\t%08lx\n", s.entry.name, produced, (unsigned long long)s.entry.time,
               crc32(0, out.data(), (uInt)produced));
    }

    double t = NowMs();
    unsigned long crc = crc32(0, payload.data(), (uInt)archiveBytes);
    double crcMs = NowMs() - t;
    printf("total inflate_ms=%.3f read_ms=%.3f crc_ms=%.3f out_bytes=%llu in_bytes=%llu crc=%08lx\n", inflateMs,
           readMs, crcMs, outBytes, inBytes, crc);
    return 0;
}
