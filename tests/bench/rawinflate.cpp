// rawinflate.cpp -- the benchmark's limit: inflating every stream of an Updater's payload in memory.
//
// usage: rawinflate EXE [THREADS]
// Reads the payload (untimed but reported), then inflates each stream whole into one buffer and
// times only the inflation; with THREADS (more than 1), that many threads take the streams in
// turn, each into its own buffer, and the time is that of the busiest thread's inflations. Prints one line per file entry, "name<TAB>size<TAB>time<TAB>crc32",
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
    size_t at;                // offset of the stream's first byte in the payload buffer
    unsigned long produced;   // bytes inflated, and their CRC-32
    unsigned long crc;
    double ms;                // the inflation's own time
    int ok;
};

// What the inflating threads share: the streams, the next one to take.
struct Work {
    const std::vector<unsigned char> *payload;
    std::vector<Stream> *streams;
    size_t largest;
    volatile LONG next;
};

// One inflating thread, and the time of its inflations.
struct Inflating {
    Work *work;
    double ms;
};

// Inflates streams in turn until none is left; the CRC-32 of each is taken untimed.
static DWORD WINAPI Inflater(void *parameter)
{
    Inflating *me = (Inflating *)parameter;
    Work *w = me->work;
    std::vector<unsigned char> out(w->largest + 1);
    for (;;) {
        LONG i = InterlockedIncrement(&w->next) - 1;
        if (i >= (LONG)w->streams->size())
            return 0;
        Stream &s = (*w->streams)[i];
        z_stream z = {};
        double t = NowMs();
        if (inflateInit(&z) != Z_OK)
            return 0;
        z.next_in = (Bytef *)w->payload->data() + s.at;
        z.avail_in = s.entry.packed;
        z.next_out = out.data();
        z.avail_out = (uInt)out.size();
        int r = inflate(&z, Z_FINISH);
        s.produced = z.total_out;
        inflateEnd(&z);
        s.ms = NowMs() - t;
        me->ms += s.ms;
        s.ok = r == Z_STREAM_END;
        s.crc = crc32(0, out.data(), (uInt)s.produced);
    }
}

static int Fail(const char *what)
{
    fprintf(stderr, "rawinflate: %s\n", what);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3)
        return Fail("usage: rawinflate EXE [THREADS]");
    int threads = argc == 3 ? atoi(argv[2]) : 1;
    if (threads < 1 || threads > 16)
        return Fail("THREADS: 1 to 16");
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
        Stream s = {};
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

    Work work = {&payload, &streams, largest, 0};
    std::vector<Inflating> inflating(threads, Inflating{&work, 0});
    std::vector<HANDLE> running;
    for (Inflating &i : inflating) {
        HANDLE h = CreateThread(NULL, 0, Inflater, &i, 0, NULL);
        if (!h)
            return Fail("cannot start a thread");
        running.push_back(h);
    }
    WaitForMultipleObjects((DWORD)running.size(), running.data(), TRUE, INFINITE);
    double inflateMs = 0;
    for (size_t i = 0; i < running.size(); i++) {
        CloseHandle(running[i]);
        inflateMs = inflating[i].ms > inflateMs ? inflating[i].ms : inflateMs;
    }
    unsigned long long outBytes = 0, inBytes = 0;
    for (const Stream &s : streams) {
        if (!s.ok)
            return Fail("a stream does not inflate");
        outBytes += s.produced;
        inBytes += s.entry.packed;
        printf("%s\t%lu\t%llu\t%08lx\n", s.entry.name, s.produced, (unsigned long long)s.entry.time, s.crc);
    }

    double t = NowMs();
    unsigned long crc = crc32(0, payload.data(), (uInt)archiveBytes);
    double crcMs = NowMs() - t;
    printf("total inflate_ms=%.3f read_ms=%.3f crc_ms=%.3f out_bytes=%llu in_bytes=%llu crc=%08lx\n", inflateMs,
           readMs, crcMs, outBytes, inBytes, crc);
    return 0;
}
