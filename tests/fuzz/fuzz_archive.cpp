// fuzz_archive.cpp -- the archive reader and the whole-archive check over any file contents.
//
// Beyond memory safety: what VerifyArchive accepts, the extraction walk (header, time, stream,
// as the Updater writes them) reads to the end marker without a failure, with every name safe
// and inside its buffer. The Updater relies on that: nothing is written before the check.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "payload/archive.h"
#include "payload/delta.h"
#include "payload/verify.h"
#include "tests/fuzz/fuzz_check.h"

static int CountBytes(void *context, const unsigned char *data, size_t length)
{
    *(uint64_t *)context += length;
    return 0;
}

static int FeedDelta(void *context, const unsigned char *data, size_t length)
{
    return DeltaFeed((DeltaDecoder *)context, data, length) == DELTA_OK ? 0 : -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::vector<unsigned char> in(ARCHIVE_BLOCK), out(ARCHIVE_BLOCK);
    if (size == 0)
        return 0;  // fmemopen refuses an empty buffer
    std::vector<unsigned char> bytes(data, data + size);
    FILE *f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f)
        return 0;
    long start = 0, payloadSize = 0, endMarker = -1;
    long end = ArchiveEndOffset(f);
    FUZZ_CHECK(end >= 0 && end <= (long)size);
    const int trailer = ReadArchiveTrailer(f, end, &start, &payloadSize);
    int r = trailer;
    if (trailer == ARCHIVE_OK) {
        FUZZ_CHECK(start >= 0 && payloadSize >= 0 && start + payloadSize + ARCHIVE_TRAILER_SIZE == end);
        r = VerifyArchive(f, start, start + payloadSize, 1, in.data(), out.data(), NULL, NULL, &endMarker);
    }
    if (r == ARCHIVE_OK) {
        FUZZ_CHECK(endMarker >= start && endMarker + 2 <= start + payloadSize);
        FUZZ_CHECK(fseek(f, start, SEEK_SET) == 0);
        ArchiveEntry e;
        int walk;
        while ((walk = ReadPatchEntryHeader(f, &e)) == ARCHIVE_OK) {
            FUZZ_CHECK(memchr(e.name, '\0', sizeof e.name) != NULL);
            FUZZ_CHECK(IsSafeEntryName(e.name));
            if (ArchiveIsFolder(&e))
                continue;
            FUZZ_CHECK(ReadEntryTime(f, &e) == ARCHIVE_OK);
            uint64_t written = 0;
            if (e.kind == ENTRY_DELTA) {
                // A delta that the check accepted makes its file: nothing is left to fail but the base.
                DeltaDecoder d;
                DeltaBegin(&d, e.baseSize, e.size, NULL, NULL, NULL);
                walk = InflateEntryData(f, &e, in.data(), out.data(), FeedDelta, NULL, &d);
                FUZZ_CHECK(DeltaEnd(&d) == DELTA_OK);
            } else {
                walk = InflateEntryData(f, &e, in.data(), out.data(), CountBytes, NULL, &written);
            }
            FUZZ_CHECK(walk == ARCHIVE_OK);
        }
        FUZZ_CHECK(walk == ARCHIVE_END);
        FUZZ_CHECK(e.offset == endMarker);
    }
    FUZZ_CHECK(ArchiveResultText(r) != NULL);

    // The start-up walk meets unchecked data: it skips some entries and inflates others.
    if (trailer == ARCHIVE_OK && fseek(f, start, SEEK_SET) == 0) {
        ArchiveEntry e;
        for (int i = 0; ReadPatchEntryHeader(f, &e) == ARCHIVE_OK; i++) {
            if (ArchiveIsFolder(&e))
                continue;
            int step = i % 2 ? SkipEntryData(f, &e)
                             : ReadEntryTime(f, &e) == ARCHIVE_OK
                                   ? InflateEntryData(f, &e, in.data(), out.data(), NULL, NULL, NULL)
                                   : ARCHIVE_SHORT;
            if (step != ARCHIVE_OK)
                break;
        }
    }
    fclose(f);
    return 0;
}
