// updaterun.cpp -- the full extraction as one transaction: plan, flush, steps, kept mark or undo.
#include "payload/updaterun.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "base/path.h"
#include "base/runmode.h"
#include "payload/archive.h"
#include "payload/delta.h"
#include "payload/phaselog.h"
#include "payload/placement.h"
#include "payload/sha256.h"

const char kDamaged[] = "パッケージが壊れています";
static const char kNotReplaced[] = "ファイルを置き換えられません";
static const char kNoJournal[] = "記録を書き込めません";
static const char kNoMemory[] = "メモリが足りません";
static const char kTooLong[] = "パスが長すぎます";
const char kNotWritten[] = "書き込みに失敗しました";
const char kBaseDiffers[] = "インストールされているファイルがパッチの元の版と違います";

int FailUpdate(UpdateFailure *failure, int outcome, const char *what, const char *path, int reason)
{
    if (failure->what)
        return 1;
    failure->outcome = outcome;
    failure->what = what;
    failure->reason = reason;
    CopyPath(failure->path, sizeof failure->path, path ? path : "");
    return 1;
}

static int Fail(UpdateRun *run, int outcome, const char *what, const char *path)
{
    return FailUpdate(&run->failure, outcome, what, path, FS_OK);
}

static int Phase(UpdateRun *run, int phase) { return run->hooks->phase(run->hooks->context, phase); }

static int AddEntry(UpdateRun *run)
{
    if (run->count == run->capacity) {
        int capacity = run->capacity ? run->capacity * 2 : 1024;
        PlannedEntry *grown = (PlannedEntry *)realloc(run->plan, (size_t)capacity * sizeof *grown);
        if (!grown)
            return -1;
        run->plan = grown;
        run->capacity = capacity;
    }
    PlannedEntry skip = {PLAN_SKIP, 0, 0, 0, 0};
    run->plan[run->count++] = skip;
    return 0;
}

void FreeUpdateRun(UpdateRun *run)
{
    free(run->plan);
    run->plan = NULL;
    run->count = run->capacity = 0;
}

int ComposeDestination(char *path, const char *destination, const char *name)
{
    return CopyPath(path, 260, destination) == 0 && AppendPath(path, 260, "\\") == 0 &&
                   AppendPath(path, 260, name) == 0
               ? 0
               : -1;
}

// ---- the plan ------------------------------------------------------------------------------------

// Checks in flight while the walk goes on; their lines are written in the order they were asked.
enum { CHECKS_AHEAD = 64 };
struct PendingChecks {
    FileCheck *check[CHECKS_AHEAD];
    int entry[CHECKS_AHEAD];
    uint32_t size[CHECKS_AHEAD];
    char path[CHECKS_AHEAD][260];
    int first, count;
};

// Writes the journal line of a file's step once its destination is known (found: its look, or
// null). A small file to replace is written over in place, its old bytes kept while the files
// are written. Returns 0, or -1 (failure set) when the file may not be replaced or the journal
// cannot be written.
static int PlanFile(UpdateRun *run, int entry, const char *path, uint32_t size, int place, const FileInfo *found)
{
    PlannedEntry *p = &run->plan[entry];
    UpdateTransaction *tx = run->tx;
    // Refused by its own look (read-only, or a folder): what a replacement would be told.
    if (place == PLACE_REFUSED)
        return -FailUpdate(&run->failure, OUTCOME_WRITE_FAILED, kNotReplaced, path, FS_DENIED);
    if (place == PLACE_IDENTICAL) {
        run->hooks->note(run->hooks->context, "そのまま: ", path);
        return 0;
    }
    int journaled;
    if (place == PLACE_NEW) {
        p->step = PLAN_NEW;
        journaled = PlanNewFile(tx, path, &p->line);
    } else if (found && found->size <= tx->keepLimit && ++tx->smallReplaced > tx->keepAfter) {
        int index = 0;
        p->step = PLAN_OVERWRITE;
        p->clear = (unsigned char)(found->attributes & (FS_ATTR_READONLY | FS_ATTR_HIDDEN));
        p->shrinks = found->size > size;
        journaled = PlanBackedFile(tx, path, found, &p->line, &index);
        p->kept = (unsigned)index;
    } else {
        p->step = PLAN_REPLACE;
        journaled = PlanReplacedFile(tx, path, &p->kept, &p->line);
    }
    return journaled == TX_OK ? 0 : -Fail(run, OUTCOME_WRITE_FAILED, kNoJournal, path);
}

// Takes the oldest check and plans its file.
static int ResolveOldest(UpdateRun *run, PendingChecks *p)
{
    int i = p->first;
    p->first = (p->first + 1) % CHECKS_AHEAD;
    p->count--;
    FileInfo found;
    int looked = 0;
    int place = run->work->takeCheck(run->work->context, p->check[i], &found, &looked);
    return PlanFile(run, p->entry[i], p->path[i], p->size[i], place, looked ? &found : NULL);
}

static int ResolveAll(UpdateRun *run, PendingChecks *p)
{
    int result = 0;
    while (p->count > 0)
        if (ResolveOldest(run, p) != 0)
            result = -1;  // the rest are still taken: their checks are freed that way
    return result;
}

// Reads a file entry's time and the Adler-32 that ends its stream, leaving the archive at the
// next entry. Returns 0 or -1.
static int ReadTimeAndAdler(FILE *archive, ArchiveEntry *e, uint32_t *adler)
{
    unsigned char last4[4];
    if (ReadEntryTime(archive, e) != ARCHIVE_OK || e->packed < 4 || fseek(archive, (long)e->packed - 4, SEEK_CUR) != 0 ||
        fread(last4, 1, 4, archive) != 4)
        return -1;
    *adler = StreamAdler(last4);
    return 0;
}

// ---- the bases of a patch's deltas -----------------------------------------------------------------

// What the plan found for the delta just before: the fallback entry that may follow decides by it.
enum { DELTA_NONE, DELTA_APPLIES, DELTA_BASE_DIFFERS };

// Opens an installed file for reading, sharing share; while another program holds it, the
// transaction's asker is asked until it lets go or the user gives up. Returns a FsResult.
static int OpenInstalled(UpdateRun *run, const char *path, int share, FsFile **file)
{
    const FileOps *ops = run->tx->ops;
    for (;;) {
        int opened = ops->open(ops->context, path, FS_READ, FS_OPEN_EXISTING, share, file);
        if (opened != FS_IN_USE || !run->tx->askInUse || !run->tx->askInUse(run->tx->askContext, path))
            return opened;
    }
}

// Whether the installed file at path is the delta's base: its size, then its SHA-256.
// Returns 1 or 0, or -1 (failure set) when it is held and the user did not wait.
static int IsDeltaBase(UpdateRun *run, const char *path, const ArchiveEntry *e)
{
    const FileOps *ops = run->tx->ops;
    FileInfo info;
    FsFile *file;
    if (ops->lookUp(ops->context, path, &info) != FS_OK || (info.attributes & FS_ATTR_FOLDER) ||
        info.size != e->baseSize)
        return 0;
    int opened = OpenInstalled(run, path, FS_SHARE_READ, &file);
    if (opened == FS_IN_USE)
        return -FailUpdate(&run->failure, OUTCOME_IN_USE, "他のプログラムが使用中です", path, opened);
    if (opened != FS_OK)
        return 0;
    Sha256 sha;
    Sha256Init(&sha);
    uint64_t total = 0;
    size_t got = 0;
    int r;
    while ((r = ops->read(ops->context, file, total, run->out, ARCHIVE_BLOCK, &got)) == FS_OK && got > 0) {
        Sha256Update(&sha, run->out, got);
        total += got;
        run->hooks->pace(run->hooks->context, NULL, 0, 0, 0);
    }
    ops->close(ops->context, file);
    unsigned char digest[SHA256_SIZE];
    Sha256Final(&sha, digest);
    return r == FS_OK && total == e->baseSize && memcmp(digest, e->baseHash, SHA256_SIZE) == 0;
}

// Records a delta whose base is missing or differs and that has no fallback.
static void NoteBaseMismatch(UpdateRun *run, const char *path)
{
    run->hooks->note(run->hooks->context, "元の版と違うファイル: ", path);
    BaseMismatches *b = &run->bases;
    size_t used = strlen(b->paths), length = strlen(path);
    if (used + length + 2 <= sizeof b->paths) {
        memcpy(b->paths + used, path, length);
        memcpy(b->paths + used + length, "\n", 2);
    }
    b->count++;
}

// Plans a delta entry (its time read, the archive left at the next entry): left alone when the
// file is already the new one, made from its base when that is in place, else *state says that
// the base differs. Returns 0, or -1 (failure set).
static int PlanDelta(UpdateRun *run, PendingChecks *pending, int entry, const char *path, ArchiveEntry *e,
                     int *state)
{
    // Its journal line comes in payload order, after those of the files asked about before it.
    if (ResolveAll(run, pending) != 0)
        return -1;
    if (ReadEntryTime(run->archive, e) != ARCHIVE_OK || fseek(run->archive, (long)e->packed, SEEK_CUR) != 0)
        return -Fail(run, OUTCOME_DAMAGED, kDamaged, path);
    FileInfo found;
    int looked = 0;
    int place = NeedsLook(run->tx, path)
                    ? CheckDestination(run->tx->ops, path, e->size, e->time, e->adler, run->out, &found, &looked)
                    : PLACE_NEW;
    if (place == PLACE_IDENTICAL || place == PLACE_REFUSED) {
        *state = DELTA_APPLIES;
        return PlanFile(run, entry, path, e->size, place, NULL);
    }
    int base = place != PLACE_NEW ? IsDeltaBase(run, path, e) : 0;
    if (base < 0)
        return -1;
    if (base) {
        // Never written over in place (no look given): the delta reads its base from the kept copy.
        *state = DELTA_APPLIES;
        return PlanFile(run, entry, path, e->size, PLACE_REPLACE, NULL);
    }
    *state = DELTA_BASE_DIFFERS;
    return 0;
}

// Walks the headers and decides, per entry, what the writing pass does: the file work looks at
// the destinations; the journal gets a line for every step. Returns 0, or -1 (failure set) on a
// refused file, a damaged archive, a journal that cannot be written, or deltas without their
// bases.
static int PlanEntries(UpdateRun *run, PendingChecks *pending)
{
    int failed = 0;
    ArchiveEntry e;
    char path[260], deltaPath[260] = "";
    int deltaState = DELTA_NONE;
    while (!failed) {
        int r = ReadPatchEntryHeader(run->archive, &e);
        if (r == ARCHIVE_END)
            break;
        if (r != ARCHIVE_OK)
            return -Fail(run, OUTCOME_DAMAGED, kDamaged, NULL);
        if (ComposeDestination(path, run->destination, e.name) != 0)
            return -Fail(run, OUTCOME_WRITE_FAILED, kTooLong, e.name);
        if (AddEntry(run) != 0)
            return -Fail(run, OUTCOME_WRITE_FAILED, kNoMemory, NULL);
        int entry = run->count - 1;
        // A fallback stands in for the delta before it only where that delta's base differs.
        int differs = deltaState == DELTA_BASE_DIFFERS;
        int ownFallback = e.kind == ENTRY_FALLBACK && deltaState != DELTA_NONE && strcmp(path, deltaPath) == 0;
        if (differs && !ownFallback)
            NoteBaseMismatch(run, deltaPath);
        deltaState = DELTA_NONE;
        if (e.kind == ENTRY_FALLBACK && !(ownFallback && differs)) {
            if (SkipEntryData(run->archive, &e) != ARCHIVE_OK)
                return -Fail(run, OUTCOME_DAMAGED, kDamaged, path);
            continue;
        }
        if (e.kind == ENTRY_DELTA) {
            failed = PlanDelta(run, pending, entry, path, &e, &deltaState) != 0;
            CopyPath(deltaPath, sizeof deltaPath, path);
            continue;
        }
        if (ArchiveIsFolder(&e)) {
            // Lines in payload order: a folder's line before the lines of the files inside.
            int make = 0;
            failed = ResolveAll(run, pending) != 0;
            StripTrailingBackslash(path);  // a folder entry's name ends in one
            if (!failed && PlanFolder(run->tx, path, &make, &run->plan[entry].line) != TX_OK)
                failed = Fail(run, OUTCOME_WRITE_FAILED, kNoJournal, path);
            run->plan[entry].step = make ? PLAN_MAKE_FOLDER : PLAN_SKIP;
            continue;
        }
        uint32_t adler = 0;
        if (ReadTimeAndAdler(run->archive, &e, &adler) != 0)
            return -Fail(run, OUTCOME_DAMAGED, kDamaged, path);
        if (!NeedsLook(run->tx, path)) {
            failed = PlanFile(run, entry, path, e.size, PLACE_NEW, NULL) != 0;
            continue;
        }
        if (pending->count == CHECKS_AHEAD && ResolveOldest(run, pending) != 0)
            return -1;
        int slot = (pending->first + pending->count) % CHECKS_AHEAD;
        pending->check[slot] = run->work->queueCheck(run->work->context, path, e.size, e.time, adler);
        if (!pending->check[slot])
            return -Fail(run, OUTCOME_WRITE_FAILED, kNoMemory, NULL);
        pending->entry[slot] = entry;
        pending->size[slot] = e.size;
        CopyPath(pending->path[slot], sizeof pending->path[slot], path);
        pending->count++;
        run->hooks->pace(run->hooks->context, NULL, 0, 0, 0);
    }
    if (!failed && deltaState == DELTA_BASE_DIFFERS)
        NoteBaseMismatch(run, deltaPath);
    // Every delta was looked at: the message names every file at once.
    if (!failed && run->bases.count > 0) {
        size_t length = strcspn(run->bases.paths, "\n");  // no trail byte is a line feed
        length = length < sizeof path ? length : 0;
        memcpy(path, run->bases.paths, length);
        path[length] = '\0';
        return -Fail(run, OUTCOME_REFUSED, kBaseDiffers, path);
    }
    return failed ? -1 : 0;
}

static int PlanUpdate(UpdateRun *run)
{
    PendingChecks *pending = (PendingChecks *)calloc(1, sizeof *pending);
    if (!pending)
        return -Fail(run, OUTCOME_WRITE_FAILED, kNoMemory, NULL);
    int failed = PlanEntries(run, pending) != 0;
    if (ResolveAll(run, pending) != 0)  // every check taken, also after a failure: each is freed so
        failed = 1;
    free(pending);
    return failed ? -1 : 0;
}

// ---- the steps -----------------------------------------------------------------------------------

// One entry being handed over, for the progress of its blocks.
struct EntryPace {
    UpdateRun *run;
    const char *path;
    long consumedBefore;  // payload bytes consumed before this entry's data
    uint32_t size;
};

static int QueueBlock(void *context, const unsigned char *data, size_t length)
{
    UpdateRun *run = ((EntryPace *)context)->run;
    int phase = Phase(run, PHASE_WRITE);
    int result = run->work->queueData(run->work->context, data, length);
    Phase(run, phase);
    return result;
}

static void ShowBlock(void *context, uint32_t written, uint32_t consumed)
{
    EntryPace *p = (EntryPace *)context;
    p->run->hooks->pace(p->run->hooks->context, p->path, p->consumedBefore + (long)consumed, written, p->size);
}

// ---- applying a delta -----------------------------------------------------------------------------

struct DeltaApply {
    UpdateRun *run;
    FsFile *base;           // the old file, open for reading while it is moved to its kept copy
    DeltaDecoder decoder;
    EntryPace pace;
    uLong adler;            // of the new file's bytes, against the entry's
    uint64_t made;
};

static int ReadBase(void *context, uint64_t offset, unsigned char *data, size_t length)
{
    DeltaApply *a = (DeltaApply *)context;
    const FileOps *ops = a->run->tx->ops;
    while (length > 0) {
        size_t got = 0;
        if (ops->read(ops->context, a->base, offset, data, length, &got) != FS_OK || got == 0)
            return -1;
        offset += got;
        data += got;
        length -= got;
    }
    return 0;
}

// A window of the new file, handed to the file work in blocks.
static int WriteWindow(void *context, const unsigned char *data, size_t length)
{
    DeltaApply *a = (DeltaApply *)context;
    a->adler = adler32(a->adler, data, (uInt)length);
    for (size_t at = 0; at < length; at += ARCHIVE_BLOCK) {
        size_t n = length - at < (size_t)ARCHIVE_BLOCK ? length - at : (size_t)ARCHIVE_BLOCK;
        if (QueueBlock(&a->pace, data + at, n) != 0)
            return -1;
        a->made += n;
        ShowBlock(&a->pace, (uint32_t)a->made, 0);
    }
    return 0;
}

static int FeedDelta(void *context, const unsigned char *data, size_t length)
{
    return DeltaFeed(&((DeltaApply *)context)->decoder, data, length) == DELTA_OK ? 0 : -1;
}

// Makes the file at path from the delta entry (its time read) and the old file, which the file
// work moves to kept first. Returns 0, or -1 (failure set, unless the file work stopped).
static int ApplyDelta(UpdateRun *run, const ArchiveEntry *e, const char *path, const char *kept, unsigned line,
                      long consumed)
{
    const FileOps *ops = run->tx->ops;
    const FileWork *work = run->work;
    DeltaApply a;
    memset(&a, 0, sizeof a);
    a.run = run;
    a.pace.run = run;
    a.pace.path = path;
    a.pace.consumedBefore = consumed + 8;
    a.pace.size = e->size;
    a.adler = adler32(0L, Z_NULL, 0);
    int opened = OpenInstalled(run, path, FS_SHARE_READ | FS_SHARE_DELETE, &a.base);
    if (opened != FS_OK)
        return -FailUpdate(&run->failure, opened == FS_IN_USE ? OUTCOME_IN_USE : OUTCOME_WRITE_FAILED,
                           opened == FS_IN_USE ? "他のプログラムが使用中です" : kNotReplaced, path, opened);
    if (work->queueOpen(work->context, path, kept, NULL, line, e->time, consumed) != 0) {
        ops->close(ops->context, a.base);
        return -1;
    }
    DeltaBegin(&a.decoder, e->baseSize, e->size, ReadBase, WriteWindow, &a);
    Phase(run, PHASE_INFLATE);
    int inflated = InflateEntryData(run->archive, e, run->in, run->out, FeedDelta, NULL, &a);
    int applied = DeltaEnd(&a.decoder);
    ops->close(ops->context, a.base);
    if (work->queueClose(work->context) != 0 || applied == DELTA_WRITE_FAILED)
        return -1;
    if (applied == DELTA_READ_FAILED)
        return -Fail(run, OUTCOME_WRITE_FAILED, "元のファイルを読めません", path);
    if (applied == DELTA_NO_MEMORY)
        return -Fail(run, OUTCOME_WRITE_FAILED, kNoMemory, path);
    if (inflated != ARCHIVE_OK || applied != DELTA_OK || a.adler != e->adler)
        return -Fail(run, OUTCOME_DAMAGED, kDamaged, path);
    return 0;
}

// Takes the planned steps: folders made here, files handed to the file work as they are
// inflated (or made from their deltas), files already in place skipped. Returns 0, or -1 (failure set, unless the file work
// stopped: its failed tells then) on any failure.
static int TakeSteps(UpdateRun *run)
{
    long consumed = 0;
    ArchiveEntry e;
    char path[260], kept[260];
    const FileWork *work = run->work;
    for (int entry = 0;; entry++) {
        Phase(run, PHASE_FILES);
        int r = ReadPatchEntryHeader(run->archive, &e);
        if (r == ARCHIVE_END && entry == run->count)
            return 0;
        // The payload was checked and walked once: any change now is a damaged file.
        if (r != ARCHIVE_OK || entry >= run->count)
            return -Fail(run, OUTCOME_DAMAGED, kDamaged, NULL);
        if (ComposeDestination(path, run->destination, e.name) != 0)
            return -Fail(run, OUTCOME_WRITE_FAILED, kTooLong, e.name);
        consumed += ArchiveHeaderLength(&e);
        const PlannedEntry *p = &run->plan[entry];
        if (ArchiveIsFolder(&e)) {
            Phase(run, PHASE_CREATE);
            char folder[260];
            CopyPath(folder, sizeof folder, path);  // fits: path did
            StripTrailingBackslash(folder);          // a folder entry's name ends in one
            // A folder that cannot be made shows with a file inside.
            if (p->step == PLAN_MAKE_FOLDER && run->tx->ops->makeFolder(run->tx->ops->context, folder) == FS_OK) {
                MarkStepTaken(run->tx, p->line);
                run->hooks->note(run->hooks->context, "フォルダ作成: ", path);
            }
            continue;
        }
        if (p->step == PLAN_SKIP) {
            if (SkipEntryData(run->archive, &e) != ARCHIVE_OK)
                return -Fail(run, OUTCOME_DAMAGED, kDamaged, path);
            consumed += 8 + (long)e.packed;
            run->hooks->pace(run->hooks->context, path, consumed, 0, 0);
            continue;
        }
        if (ReadEntryTime(run->archive, &e) != ARCHIVE_OK)
            return -Fail(run, OUTCOME_DAMAGED, kDamaged, path);
        if ((p->step == PLAN_REPLACE && KeptCopyPath(run->tx, p->kept, kept, sizeof kept) != TX_OK) ||
            (p->step == PLAN_OVERWRITE && BackedCopyPath(run->tx, p->line, kept, sizeof kept) != TX_OK))
            return -Fail(run, OUTCOME_WRITE_FAILED, kTooLong, path);
        if (e.kind == ENTRY_DELTA) {
            // Planned only where its base is in place: always a replaced file.
            if (p->step != PLAN_REPLACE || ApplyDelta(run, &e, path, kept, p->line, consumed) != 0)
                return p->step != PLAN_REPLACE ? -Fail(run, OUTCOME_DAMAGED, kDamaged, path) : -1;
            consumed += 8 + (long)e.packed;
            continue;
        }
        InPlace overwrite = {(int)p->kept, p->clear, p->shrinks, NULL};
        const char *keptPath = p->step != PLAN_NEW ? kept : NULL;
        const InPlace *inPlace = p->step == PLAN_OVERWRITE ? &overwrite : NULL;
        if (e.packed >= work->wholeFrom) {
            long offset = ftell(run->archive);  // the entry's stream
            Phase(run, PHASE_WRITE);
            if (offset < 0 || work->queueEntry(work->context, run->archive, &e, offset, path, keptPath, inPlace,
                                               p->line, consumed) != 0)
                return offset < 0 ? -Fail(run, OUTCOME_DAMAGED, kDamaged, path) : -1;
            if (fseek(run->archive, offset + (long)e.packed, SEEK_SET) != 0)
                return -Fail(run, OUTCOME_DAMAGED, kDamaged, path);
            consumed += 8 + (long)e.packed;
            continue;
        }
        if (work->queueOpen(work->context, path, keptPath, inPlace, p->line, e.time, consumed) != 0)
            return -1;
        EntryPace pace = {run, path, consumed + 8, e.size};
        Phase(run, PHASE_INFLATE);
        int inflated = InflateEntryData(run->archive, &e, run->in, run->out, QueueBlock, ShowBlock, &pace);
        if (work->queueClose(work->context) != 0 || inflated == ARCHIVE_WRITE_FAILED)
            return -1;
        if (inflated != ARCHIVE_OK)
            return -Fail(run, OUTCOME_DAMAGED, kDamaged, path);
        consumed += 8 + (long)e.packed;
    }
}

// The failure of the file work, in the walk's terms.
static void TakeFileWorkFailure(UpdateRun *run)
{
    char path[260];
    int reason = FS_OK;
    int why = run->work->failed(run->work->context, path, sizeof path, &reason);
    if (why == FILE_WORK_IN_USE)
        FailUpdate(&run->failure, OUTCOME_IN_USE, "他のプログラムが使用中です", path, reason);
    else if (why == FILE_WORK_CANCELLED)
        FailUpdate(&run->failure, OUTCOME_CANCELLED, "キャンセルされました", NULL, FS_OK);
    else if (why == FILE_WORK_DAMAGED)
        FailUpdate(&run->failure, OUTCOME_DAMAGED, kDamaged, path, FS_OK);
    else if (why != FILE_WORK_OK)
        FailUpdate(&run->failure, OUTCOME_WRITE_FAILED, kNotWritten, path, reason);
}

int RunUpdate(UpdateRun *run)
{
    Phase(run, PHASE_PLACE);
    int failed = PlanUpdate(run) != 0;
    // The one flush: no step before it.
    if (!failed && FlushJournal(run->tx) != TX_OK)
        failed = Fail(run, OUTCOME_WRITE_FAILED, kNoJournal, run->destination);
    if (!failed && fseek(run->archive, run->payloadStart, SEEK_SET) != 0)
        failed = Fail(run, OUTCOME_DAMAGED, kDamaged, NULL);
    run->hooks->pace(run->hooks->context, "", 0, 0, 0);
    if (!failed) {
        failed = TakeSteps(run) != 0;
        Phase(run, PHASE_CLOSE);
        failed = run->work->finish(run->work->context) != 0 || failed;
    }
    run->work->stop(run->work->context);
    TakeFileWorkFailure(run);
    // A file found where the update was to make its new one is someone else's: it stays, also
    // when this run is cut off before its undo is done.
    if (run->failure.reason == FS_EXISTS && run->failure.path[0])
        NoteNotMade(run->tx, run->failure.path);
    if (failed) {
        // A failure with no words of its own: the file work stopped without saying why.
        if (!run->failure.what)
            Fail(run, OUTCOME_WRITE_FAILED, kNotWritten, NULL);
        return RollbackUpdateTransaction(run->tx) == TX_OK ? UPDATE_UNDONE : UPDATE_NOT_UNDONE;
    }
    Phase(run, PHASE_CLEANUP);
    MarkUpdateKept(run->tx);
    return UPDATE_KEPT;
}

// ---- the file work on the calling thread ----------------------------------------------------------

struct FileCheck {
    int place, looked;
    FileInfo found;
};

static FileCheck *SyncCheck(void *context, const char *path, uint32_t size, uint64_t time, uint32_t adler)
{
    SyncFileWork *w = (SyncFileWork *)context;
    FileCheck *check = (FileCheck *)malloc(sizeof *check);
    if (check) {
        check->looked = 0;
        check->place = w->failure == FILE_WORK_OK ? CheckDestination(w->tx->ops, path, size, time, adler, w->buffer,
                                                                     &check->found, &check->looked)
                                                  : PLACE_REFUSED;
    }
    return check;
}

static int SyncTakeCheck(void *, FileCheck *check, FileInfo *found, int *looked)
{
    int place = check->place;
    *found = check->found;
    *looked = check->looked;
    free(check);
    return place;
}

static int SyncFail(SyncFileWork *w, int failure, int reason, const char *path)
{
    if (w->failure == FILE_WORK_OK) {
        w->failure = failure;
        w->reason = reason;
        CopyPath(w->failedPath, sizeof w->failedPath, path);
    }
    CloseDestination(w->tx->ops, &w->file, 0);
    return -1;
}

static int SyncOpen(void *context, const char *path, const char *kept, const InPlace *overwrite, unsigned line,
                    uint64_t time, long)
{
    SyncFileWork *w = (SyncFileWork *)context;
    if (w->failure != FILE_WORK_OK)
        return -1;
    int taken = 0;
    UpdateTransaction *tx = w->tx;
    InPlace how;
    if (overwrite) {
        how = *overwrite;
        Keeper *k = &tx->keeper;
        while (k->flushed <= how.index) {
            int failedAt = 0, result = KeepBatch(k, tx->ops, &failedAt);
            if (result != FS_OK)
                return SyncFail(w, FILE_WORK_WRITE_FAILED, result, KeptFilePath(k, failedAt));
        }
        how.file = TakeKeptFile(k, how.index);
    }
    int opened = OpenDestination(tx->ops, &w->file, path, kept, overwrite ? &how : NULL, time, tx->askInUse,
                                 tx->askContext, &taken);
    if (taken)
        MarkStepTaken(tx, line);
    if (opened != FS_OK)
        return SyncFail(w, opened == FS_IN_USE ? FILE_WORK_IN_USE : FILE_WORK_WRITE_FAILED, opened, path);
    return 0;
}

static int SyncData(void *context, const unsigned char *data, size_t length)
{
    SyncFileWork *w = (SyncFileWork *)context;
    if (w->failure != FILE_WORK_OK)
        return -1;
    int written = WriteDestination(w->tx->ops, &w->file, data, length);
    return written == FS_OK ? 0 : SyncFail(w, FILE_WORK_WRITE_FAILED, written, w->file.path);
}

static int SyncClose(void *context)
{
    SyncFileWork *w = (SyncFileWork *)context;
    if (w->failure != FILE_WORK_OK)
        return -1;
    int closed = CloseDestination(w->tx->ops, &w->file, 1);
    return closed == FS_OK ? 0 : SyncFail(w, FILE_WORK_WRITE_FAILED, closed, w->file.path);
}

struct SyncEntry {
    SyncFileWork *w;
    const char *path;
    long consumedBefore;  // payload bytes consumed before the entry's stream
    uint32_t size;
};

static int SyncBlock(void *context, const unsigned char *data, size_t length)
{
    return SyncData(((SyncEntry *)context)->w, data, length);
}

static void SyncPace(void *context, uint32_t written, uint32_t consumed)
{
    SyncEntry *p = (SyncEntry *)context;
    const UpdateHooks *hooks = p->w->hooks;
    hooks->pace(hooks->context, p->path, p->consumedBefore + (long)consumed, written, p->size);
}

static int SyncEntryWork(void *context, FILE *archive, const ArchiveEntry *e, long offset, const char *path,
                         const char *kept, const InPlace *overwrite, unsigned line, long consumed)
{
    SyncFileWork *w = (SyncFileWork *)context;
    if (SyncOpen(w, path, kept, overwrite, line, e->time, consumed) != 0)
        return -1;
    SyncEntry entry = {w, path, consumed + 8, e->size};
    int inflated = fseek(archive, offset, SEEK_SET) == 0
                       ? InflateEntryData(archive, e, w->in, w->out, SyncBlock, SyncPace, &entry)
                       : ARCHIVE_SHORT;
    if (inflated == ARCHIVE_WRITE_FAILED)
        return -1;  // SyncData failed it
    if (inflated != ARCHIVE_OK)
        return SyncFail(w, FILE_WORK_DAMAGED, FS_OK, path);
    return SyncClose(w);
}

static int SyncFinish(void *context) { return ((SyncFileWork *)context)->failure == FILE_WORK_OK ? 0 : -1; }

static void SyncStop(void *context)
{
    SyncFileWork *w = (SyncFileWork *)context;
    CloseDestination(w->tx->ops, &w->file, 0);  // stopped inside a file: undoing removes it
}

static int SyncFailed(void *context, char *path, size_t size, int *reason)
{
    SyncFileWork *w = (SyncFileWork *)context;
    CopyPath(path, size, w->failedPath);
    *reason = w->reason;
    return w->failure;
}

void InitSyncFileWork(SyncFileWork *w, UpdateTransaction *tx, unsigned char *in, unsigned char *out,
                      const UpdateHooks *hooks)
{
    memset(w, 0, sizeof *w);
    w->tx = tx;
    w->in = in;
    w->out = out;
    w->hooks = hooks;
    FileWork work = {w,         SyncCheck,     SyncTakeCheck, SyncOpen,  SyncData,  SyncClose,
                     SyncEntryWork, SyncFinish, SyncStop,  SyncFailed, 0};
    w->work = work;
}
