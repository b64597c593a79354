// verify.cpp -- checking a whole Payload archive before anything of it is written.
#include "payload/verify.h"

#include <string.h>

#include "payload/archive.h"
#include "payload/delta.h"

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

struct DeltaCheck {
    VerifyState *state;
    DeltaDecoder decoder;
};

// Any decoder status other than DELTA_OK returns -1, which ends the inflation early; CheckDelta
// then treats the resulting ARCHIVE_WRITE_FAILED as a delta failure.
static int CheckDeltaBytes(void *context, const unsigned char *data, size_t length)
{
    return DeltaFeed(&((DeltaCheck *)context)->decoder, data, length) == DELTA_OK ? 0 : -1;
}

static void OnDeltaProgress(void *context, uint32_t written, uint32_t consumed)
{
    OnStreamProgress(((DeltaCheck *)context)->state, written, consumed);
}

// Inflates a delta entry's stream into a decoder that checks it without its base.
static int CheckDelta(FILE *f, const ArchiveEntry *e, unsigned char *in, unsigned char *out, VerifyState *state)
{
    DeltaCheck check;
    check.state = state;
    DeltaBegin(&check.decoder, e->baseSize, e->size, NULL, NULL, NULL);
    int r = InflateEntryData(f, e, in, out, CheckDeltaBytes, OnDeltaProgress, &check);
    // DeltaEnd runs even after a failed inflation, so the decoder is always ended.
    int checked = DeltaEnd(&check.decoder);
    // A refused feed, or a stream that inflated whole but left an unsound delta, becomes
    // ARCHIVE_NO_MEMORY or ARCHIVE_BAD_DELTA; other inflation failures pass through unchanged.
    if (r == ARCHIVE_WRITE_FAILED || (r == ARCHIVE_OK && checked != DELTA_OK))
        return checked == DELTA_NO_MEMORY ? ARCHIVE_NO_MEMORY : ARCHIVE_BAD_DELTA;
    return r;
}

int VerifyArchive(FILE *f, long start, long end, int inflateStreams, unsigned char *in, unsigned char *out,
                  VerifyProgress progress, void *context, long *endMarker)
{
    if (fseek(f, start, SEEK_SET) != 0)
        return ARCHIVE_SHORT;
    VerifyState state = {progress, context, 0};
    ArchiveEntry e;
    // Any non-delta entry clears this, so a fallback is accepted only directly after the delta of
    // the same name.
    char lastDelta[ARCHIVE_NAME_MAX] = "";  // the delta entry just before, whose fallback may follow
    for (;;) {
        int r = ReadPatchEntryHeader(f, &e);
        if (r == ARCHIVE_END) {
            *endMarker = e.offset;
            // The end marker's two bytes must fit before end: with end 1000, a marker at 998
            // passes and one at 999 does not.
            return e.offset + 2 <= end ? ARCHIVE_OK : ARCHIVE_SHORT;
        }
        if (r != ARCHIVE_OK)
            return r;
        long here = ftell(f);
        if (here < 0 || here > end)
            return ARCHIVE_SHORT;
        // Taken before lastDelta is updated, so it compares with the previous entry.
        int fallbackFits = e.kind == ENTRY_FALLBACK && strcmp(lastDelta, e.name) == 0;
        if (e.kind == ENTRY_DELTA)
            memcpy(lastDelta, e.name, sizeof lastDelta);
        else
            lastDelta[0] = '\0';
        if (e.kind == ENTRY_FALLBACK && !fallbackFits)
            return ARCHIVE_BAD_KIND;
        if (ArchiveIsFolder(&e))
            continue;
        // The time and the whole stream must lie before the archive's end.
        if ((uint64_t)here + 8 + e.packed > (uint64_t)end)
            return ARCHIVE_SHORT;
        if ((r = ReadEntryTime(f, &e)) != ARCHIVE_OK)
            return r;
        // The stream's offset from the first entry, just past the time, so callbacks report from
        // start.
        state.entryData = here + 8 - start;
        if (e.kind == ENTRY_DELTA) {
            r = CheckDelta(f, &e, in, out, &state);
            if (r != ARCHIVE_OK)
                return r;
        } else if (inflateStreams) {
            r = InflateEntryData(f, &e, in, out, NULL, OnStreamProgress, &state);
            if (r != ARCHIVE_OK)
                return r;
        } else if (fseek(f, (long)e.packed, SEEK_CUR) != 0) {
            return ARCHIVE_SHORT;
        }
        // Reported again at the entry's end, covering folders skipped and streams that were only
        // sought over.
        if (progress)
            progress(context, here + 8 + (long)e.packed - start);
    }
}
