// verify.cpp -- checking a whole Payload archive before anything of it is written.
#include "payload/verify.h"

#include "payload/archive.h"

struct VerifyState {
    VerifyProgress progress;
    void *context;
    long entryData;  // offset of the current entry's data
};

static void OnStreamProgress(void *context, uint32_t written, uint32_t consumed)
{
    VerifyState *s = (VerifyState *)context;
    if (s->progress)
        s->progress(s->context, s->entryData + (long)consumed);
}

int VerifyArchive(FILE *f, long start, long end, int inflateStreams, unsigned char *in, unsigned char *out,
                  VerifyProgress progress, void *context, long *endMarker)
{
    if (fseek(f, start, SEEK_SET) != 0)
        return ARCHIVE_SHORT;
    VerifyState state = {progress, context, 0};
    ArchiveEntry e;
    for (;;) {
        int r = ReadEntryHeader(f, &e);
        if (r == ARCHIVE_END) {
            *endMarker = e.offset;
            return e.offset + 2 <= end ? ARCHIVE_OK : ARCHIVE_SHORT;
        }
        if (r != ARCHIVE_OK)
            return r;
        long here = ftell(f);
        if (here < 0 || here > end)
            return ARCHIVE_SHORT;
        if (ArchiveIsFolder(&e))
            continue;
        // The time and the whole stream must lie before the archive's end.
        if ((uint64_t)here + 8 + e.packed > (uint64_t)end)
            return ARCHIVE_SHORT;
        if ((r = ReadEntryTime(f, &e)) != ARCHIVE_OK)
            return r;
        state.entryData = here + 8 - start;
        if (inflateStreams) {
            r = InflateEntryData(f, &e, in, out, NULL, OnStreamProgress, &state);
            if (r != ARCHIVE_OK)
                return r;
        } else if (fseek(f, (long)e.packed, SEEK_CUR) != 0) {
            return ARCHIVE_SHORT;
        }
        if (progress)
            progress(context, here + 8 + (long)e.packed - start);
    }
}
