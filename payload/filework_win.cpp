// filework_win.cpp -- the file threads: queues of checks and file writes, and their questions.
#include "payload/filework.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "base/appstate.h"
#include "base/log.h"
#include "base/path.h"
#include "payload/archive.h"
#include "payload/placement.h"

enum JobKind { JOB_CHECK, JOB_OPEN, JOB_DATA, JOB_CLOSE, JOB_ENTRY };
enum {
    WORKER_STACK = 256 * 1024,
    // A whole entry counts as its packed bytes plus what making a file costs beside them (the
    // creation, the time, the close: about a 64 KiB stream's inflation under Wine). The walk
    // hands a thread more entries only while the thread has at most ENTRIES_AHEAD of such load,
    // so the two threads stay busy to the end and the big entries spread over both.
    ENTRY_COST = 64 * 1024,
    ENTRIES_AHEAD = 1024 * 1024,
    // A thread reads and writes a whole entry in blocks smaller than the walk's: each write is a
    // call into the system, so not too small, and with the walk's smaller budget the whole
    // update's peak memory stays about where it was when only the walk inflated.
    ENTRY_IN_BLOCK = 16 * 1024,
    ENTRY_OUT_BLOCK = 64 * 1024,
};
enum Answer { ANSWER_NONE, ANSWER_RETRY, ANSWER_CANCEL };

// One piece of work. Its tail holds the path (and the kept path) or the data.
struct FileJob {
    FileJob *next;
    int kind;
    uint32_t size, adler;
    uint64_t time;
    long consumed;          // JOB_OPEN: the entry's payload position, for the question
    unsigned line;          // JOB_OPEN: the journal line of its step
    size_t length;          // JOB_DATA: the bytes in the tail
    size_t cost;            // what it adds to its thread's load
    const char *kept;       // JOB_OPEN: in the tail, or null
    int overwrite;          // JOB_OPEN: written over in place, as how says
    InPlace how;
    int result;             // JOB_CHECK: the Placement once done, -1 before (under the lock)
    int looked;             // JOB_CHECK: found holds the destination's look
    FileInfo found;
    ArchiveEntry entry;     // JOB_ENTRY: its sizes and time
    long offset;            // JOB_ENTRY: where its stream lies in the payload
};

struct FileCheck : FileJob {};

static char *Tail(FileJob *job) { return (char *)(job + 1); }

struct Worker {
    HANDLE thread;
    CONDITION_VARIABLE ready;
    FileJob *head, *tail;
    size_t load;            // queued bytes and jobs: new files go to the least loaded thread
    int sleeping;
    DestinationFile file;   // the file being written
    int dropping;           // the current file is not written (the work stopped)
    long consumed;          // the current file's payload position, for the question
    unsigned char *buffer;  // COMPARE_BLOCK bytes for reading installed files
    // Whole entries: this thread's own opening of the payload, its inflation buffers
    // (ENTRY_IN_BLOCK and ENTRY_OUT_BLOCK bytes), the entry it inflates (under the lock) and how
    // far it got.
    FILE *payload;
    unsigned char *in, *out;
    FileJob *entry;
    uint32_t entryRead;
    std::atomic<uint32_t> entryWritten;
    int writeResult;        // the FsResult of the block that could not be written
    DWORD writeError;       // and its Windows error
    int damaged;            // the entry's stream did not inflate
};

// The threads of one full extraction and what they share with the GUI thread. Counts and queues
// are guarded by lock; the failure and the question are also read without it.
struct FileThreads {
    Worker workers[FILE_THREADS];
    int workerCount;
    // The keeper's thread keeps the old bytes of the files written over in place, at most
    // KEEP_AHEAD files ahead of the writers (each one an open file); started with the first such
    // file.
    HANDLE keeper;
    CONDITION_VARIABLE keptReady;   // writers wait here for their file's batch
    CONDITION_VARIABLE keeperReady; // the keeper waits here for the writers to catch up
    int keeperSleeping;
    int keptUpTo;                   // the keeper's watermark, as the writers may read it
    int takenUpTo;                  // the files below it were handed to a writer
    CRITICAL_SECTION lock;
    int lockMade;
    // The GUI thread waits on guiReady (a futex under Wine, no round trip to its server) until
    // its condition holds, which the threads test before they wake it.
    CONDITION_VARIABLE guiReady;
    int guiWaiting;
    int (*waitFor)(const FileThreads *t, const void *context);
    const void *waitContext;
    int started;
    size_t inFlight;            // data bytes queued, not yet written
    int busy;                   // jobs queued or running
    int stopping;
    std::atomic<int> failure;   // a FileWorkFailure
    int reason;                 // the FsResult of the failure
    DWORD systemError;          // the Windows error of the failed step, 0 when none
    char failedPath[260];
    UpdateTransaction *tx;
    HeldFileAsker askInUse;
    const UpdateHooks *hooks;   // the progress of whole entries goes to its pace
    FILE *(*openPayload)(void);
    int openWorker;             // the thread of the file opened last
    long walked;                // the payload position past the whole entry handed over last, 0
                                // once the walk inflates one itself
    std::atomic<long> unread;   // packed bytes of whole entries handed over and not yet read
    unsigned entriesQueued;     // whole entries handed over, and those whose file was started
    unsigned entriesOpened;     // (or dropped)
    // The one question at a time: a thread's held file, and the GUI thread's answer.
    std::atomic<const char *> question;
    long questionAt;
    int answer;
    CONDITION_VARIABLE answered;
};

static FileThreads g_threads;
enum { KEEP_AHEAD = KEEP_BATCH_FILES };

// Wakes the GUI thread if it waits. Under the lock.
static void WakeGui(FileThreads *t)
{
    if (t->guiWaiting) {
        t->guiWaiting = 0;
        WakeConditionVariable(&t->guiReady);
    }
}

// Wakes the GUI thread once what it waits for holds: a finished job wakes it only then. Under the
// lock.
static void WakeGuiIfReady(FileThreads *t)
{
    if (t->guiWaiting && t->waitFor(t, t->waitContext))
        WakeGui(t);
}

// Records the first failure, its FsResult and the Windows error of its step. Under the lock.
static void Fail(FileThreads *t, int failure, int reason, const char *path, DWORD systemError = ERROR_SUCCESS)
{
    if (t->failure == FILE_WORK_OK) {
        CopyPath(t->failedPath, sizeof t->failedPath, path);
        t->reason = reason;
        t->systemError = systemError;
        t->failure = failure;
    }
    WakeGui(t);
    WakeAllConditionVariable(&t->keptReady);
    WakeConditionVariable(&t->keeperReady);
}

// ---- on the threads ------------------------------------------------------------------------------

// Asks the GUI thread about the held file at path; returns non-zero for Retry. Not under the lock.
static int AskGui(void *context, const char *path)
{
    FileThreads *t = &g_threads;
    Worker *w = (Worker *)context;
    EnterCriticalSection(&t->lock);
    while (t->question && t->failure == FILE_WORK_OK)
        SleepConditionVariableCS(&t->answered, &t->lock, INFINITE);  // another thread asks first
    int answer = ANSWER_CANCEL;
    if (t->failure == FILE_WORK_OK) {
        t->answer = ANSWER_NONE;
        t->questionAt = w->consumed;
        t->question = path;
        WakeGui(t);  // the GUI thread looks at the question before it sleeps again
        while (t->answer == ANSWER_NONE && t->failure == FILE_WORK_OK)
            SleepConditionVariableCS(&t->answered, &t->lock, INFINITE);
        answer = t->answer == ANSWER_RETRY ? ANSWER_RETRY : ANSWER_CANCEL;
        t->question = NULL;
        WakeAllConditionVariable(&t->answered);
    }
    LeaveCriticalSection(&t->lock);
    return answer == ANSWER_RETRY;
}

// Waits until the keeper has kept the file of index (its record on the disk), and tells the
// keeper that the writers are there. Returns 0, or -1 once the work stopped.
static int WaitForKept(FileThreads *t, int index)
{
    EnterCriticalSection(&t->lock);
    while (t->keptUpTo <= index && t->failure == FILE_WORK_OK)
        SleepConditionVariableCS(&t->keptReady, &t->lock, INFINITE);
    int ok = t->failure == FILE_WORK_OK;
    if (index + 1 > t->takenUpTo) {
        t->takenUpTo = index + 1;
        if (t->keeperSleeping)
            WakeConditionVariable(&t->keeperReady);
    }
    LeaveCriticalSection(&t->lock);
    return ok ? 0 : -1;
}

static int OpenJob(FileThreads *t, Worker *w, FileJob *job)
{
    const FileOps *ops = t->tx->ops;
    int taken = 0;
    w->consumed = job->consumed;
    if (job->overwrite) {
        if (WaitForKept(t, job->how.index) != 0) {
            w->dropping = 1;  // the failure that stopped the work is recorded already
            return FS_OK;
        }
        job->how.file = TakeKeptFile(&t->tx->keeper, job->how.index);
    }
    int result = OpenDestination(ops, &w->file, Tail(job), job->kept, job->overwrite ? &job->how : NULL, job->time,
                                 AskGui, w, &taken);
    if (taken)
        MarkStepTaken(t->tx, job->line);
    if (w->file.movedAside)
        LogSystemText("退避: ", "%s -> %s", w->file.path, job->kept);
    return result;
}

static int CloseJob(FileThreads *t, Worker *w)
{
    if (!w->file.file)
        return FS_OK;
    int result = CloseDestination(t->tx->ops, &w->file, !w->dropping);
    if (result == FS_OK && !w->dropping)
        LogSystemText("書き込み: ", "%s", w->file.path);
    return result;
}

static int WriteEntryBlock(void *context, const unsigned char *data, size_t length)
{
    Worker *w = (Worker *)context;
    w->writeResult = WriteDestination(g_threads.tx->ops, &w->file, data, length);
    w->writeError = w->writeResult != FS_OK ? GetLastError() : ERROR_SUCCESS;
    return w->writeResult == FS_OK ? 0 : -1;
}

static void CountEntryBlock(void *context, uint32_t written, uint32_t consumed)
{
    Worker *w = (Worker *)context;
    g_threads.unread -= (long)(consumed - w->entryRead);
    w->entryRead = consumed;
    w->entryWritten = written;
}

// Makes the file of a whole entry: opened as a JOB_OPEN, its stream read from this thread's
// own opening of the payload and inflated into it, closed. Returns a FsResult; a stream that
// does not inflate sets w->damaged.
static int EntryJob(FileThreads *t, Worker *w, FileJob *job)
{
    int result = OpenJob(t, w, job);
    if (result != FS_OK)
        return result;  // its failure ends the walk's wait
    EnterCriticalSection(&t->lock);
    t->entriesOpened++;
    WakeGuiIfReady(t);
    LeaveCriticalSection(&t->lock);
    if (w->dropping)
        return FS_OK;  // the keeper failed while it waited
    if (!w->payload)
        w->payload = t->openPayload();
    int inflated = w->payload && fseek(w->payload, job->offset, SEEK_SET) == 0
                       ? InflateEntryBlocks(w->payload, &job->entry, w->in, ENTRY_IN_BLOCK, w->out, ENTRY_OUT_BLOCK,
                                            WriteEntryBlock, CountEntryBlock, w)
                       : ARCHIVE_SHORT;
    if (inflated == ARCHIVE_WRITE_FAILED) {
        SetLastError(w->writeError);
        return w->writeResult;
    }
    if (inflated != ARCHIVE_OK) {
        w->damaged = 1;
        return FS_FAILED;
    }
    return CloseJob(t, w);
}

// Does one job (dropping it once the work stopped). Returns an FsResult (FS_IN_USE: the user
// did not wait); a check's Placement goes to *place, published by the caller.
static int RunJob(FileThreads *t, Worker *w, FileJob *job, int *place)
{
    switch (job->kind) {
    case JOB_CHECK:
        *place = t->failure == FILE_WORK_OK ? CheckDestination(t->tx->ops, Tail(job), job->size, job->time, job->adler,
                                                               w->buffer, &job->found, &job->looked)
                                            : PLACE_REFUSED;
        return FS_OK;
    case JOB_OPEN:
        w->dropping = t->failure != FILE_WORK_OK;
        return w->dropping ? FS_OK : OpenJob(t, w, job);
    case JOB_DATA:
        if (w->dropping || !w->file.file)
            return FS_OK;
        return WriteDestination(t->tx->ops, &w->file, (const unsigned char *)Tail(job), job->length);
    case JOB_CLOSE:
        return CloseJob(t, w);
    case JOB_ENTRY:
        w->dropping = t->failure != FILE_WORK_OK;
        return w->dropping ? FS_OK : EntryJob(t, w, job);
    }
    return FS_OK;
}

static DWORD WINAPI WorkerMain(void *parameter)
{
    FileThreads *t = &g_threads;
    Worker *w = (Worker *)parameter;
    EnterCriticalSection(&t->lock);
    for (;;) {
        while (!w->head && !t->stopping) {
            w->sleeping = 1;
            SleepConditionVariableCS(&w->ready, &t->lock, INFINITE);
            w->sleeping = 0;
        }
        FileJob *job = w->head;
        if (!job)
            break;
        w->head = job->next;
        if (!w->head)
            w->tail = NULL;
        if (job->kind == JOB_ENTRY) {
            w->entry = job;
            w->entryRead = 0;
            w->entryWritten = 0;
        }
        LeaveCriticalSection(&t->lock);
        int place = PLACE_REFUSED;
        SetLastError(ERROR_SUCCESS);
        int result = RunJob(t, w, job, &place);
        DWORD systemError = result != FS_OK ? GetLastError() : ERROR_SUCCESS;
        EnterCriticalSection(&t->lock);
        if (result != FS_OK) {
            int opening = job->kind == JOB_OPEN || job->kind == JOB_ENTRY;
            int failure = w->damaged                           ? FILE_WORK_DAMAGED
                          : result == FS_IN_USE && opening ? FILE_WORK_IN_USE
                                                           : FILE_WORK_WRITE_FAILED;
            Fail(t, failure, result, opening ? Tail(job) : w->file.path, systemError);
            w->dropping = 1;
        }
        if (job->kind == JOB_ENTRY) {
            t->unread -= (long)(job->entry.packed - w->entryRead);  // all of it, read or dropped
            w->entry = NULL;
        }
        w->load -= job->cost;
        t->inFlight -= job->kind == JOB_DATA ? job->length : 0;
        t->busy--;
        // A check belongs to the GUI thread once its result is out (it frees it then): the
        // result is the last thing touched, under the lock that the GUI thread reads it under.
        if (job->kind == JOB_CHECK)
            job->result = place;
        WakeGuiIfReady(t);
        if (job->kind != JOB_CHECK)
            free(job);
    }
    LeaveCriticalSection(&t->lock);
    CloseDestination(t->tx->ops, &w->file, 0);  // the work stopped inside a file: undoing removes it
    if (w->payload)
        fclose(w->payload);
    return 0;
}

// Keeps batch after batch ahead of the writers until every file is kept or the work stops.
static DWORD WINAPI KeeperMain(void *)
{
    FileThreads *t = &g_threads;
    Keeper *k = &t->tx->keeper;
    EnterCriticalSection(&t->lock);
    while (!t->stopping && t->failure == FILE_WORK_OK && t->keptUpTo < k->count) {
        if (t->keptUpTo - t->takenUpTo >= KEEP_AHEAD) {
            t->keeperSleeping = 1;
            SleepConditionVariableCS(&t->keeperReady, &t->lock, INFINITE);
            t->keeperSleeping = 0;
            continue;
        }
        LeaveCriticalSection(&t->lock);
        int failedAt = 0;
        SetLastError(ERROR_SUCCESS);
        int result = KeepBatch(k, t->tx->ops, &failedAt);
        DWORD systemError = result != FS_OK ? GetLastError() : ERROR_SUCCESS;
        EnterCriticalSection(&t->lock);
        if (result != FS_OK)
            Fail(t, FILE_WORK_WRITE_FAILED, result, KeptFilePath(k, failedAt), systemError);
        t->keptUpTo = k->flushed;
        WakeAllConditionVariable(&t->keptReady);
    }
    LeaveCriticalSection(&t->lock);
    return 0;
}

// ---- on the GUI thread ---------------------------------------------------------------------------

// Puts the held file to the user when a thread asks, and passes the answer back.
static void ServeQuestion(FileThreads *t)
{
    if (!t->question)
        return;
    char path[260];
    EnterCriticalSection(&t->lock);
    const char *question = t->question;
    int open = question && t->answer == ANSWER_NONE;
    if (open)
        CopyPath(path, sizeof path, question);
    long at = t->questionAt;
    LeaveCriticalSection(&t->lock);
    if (!open)
        return;
    int retry = t->askInUse(path, at);
    EnterCriticalSection(&t->lock);
    t->answer = retry ? ANSWER_RETRY : ANSWER_CANCEL;
    WakeAllConditionVariable(&t->answered);
    LeaveCriticalSection(&t->lock);
}

// Shows the whole entry that a thread started last, and the payload read so far, once whole
// entries are handed over.
static void ShowWork(FileThreads *t)
{
    if (!t->walked)
        return;
    char path[260];
    long latest = -1;
    uint32_t written = 0, size = 0;
    EnterCriticalSection(&t->lock);
    for (int i = 0; i < t->workerCount; i++) {
        const Worker *w = &t->workers[i];
        if (w->entry && w->entry->consumed > latest) {
            latest = w->entry->consumed;
            CopyPath(path, sizeof path, Tail(w->entry));
            written = w->entryWritten;
            size = w->entry->entry.size;
        }
    }
    LeaveCriticalSection(&t->lock);
    if (latest >= 0)
        t->hooks->pace(t->hooks->context, path, t->walked - t->unread, written, size);
}

// Waits until ready(context) holds (asked under the lock; a failure holds too), answering
// questions and keeping the windows alive meanwhile: the messages are pumped at least every
// GUI_WAIT_MS while it waits.
enum { GUI_WAIT_MS = 10 };
static void WaitUntil(FileThreads *t, int (*ready)(const FileThreads *t, const void *context), const void *context)
{
    for (;;) {
        ServeQuestion(t);
        EnterCriticalSection(&t->lock);
        int done = ready(t, context);
        if (!done && !t->question) {
            t->waitFor = ready;
            t->waitContext = context;
            t->guiWaiting = 1;
            SleepConditionVariableCS(&t->guiReady, &t->lock, GUI_WAIT_MS);
            t->guiWaiting = 0;
            done = ready(t, context);
        }
        LeaveCriticalSection(&t->lock);
        if (done)
            return;
        ShowWork(t);
        PumpMessages();
    }
}

static void Push(FileThreads *t, int index, FileJob *job)
{
    Worker *w = &t->workers[index];
    job->next = NULL;
    EnterCriticalSection(&t->lock);
    if (w->tail)
        w->tail->next = job;
    else
        w->head = job;
    w->tail = job;
    job->cost = job->kind == JOB_ENTRY ? job->entry.packed + ENTRY_COST : job->length + 1;
    w->load += job->cost;
    t->inFlight += job->kind == JOB_DATA ? job->length : 0;
    t->busy++;
    if (w->sleeping)
        WakeConditionVariable(&w->ready);
    LeaveCriticalSection(&t->lock);
}

static int LeastLoaded(FileThreads *t)
{
    int best = 0;
    EnterCriticalSection(&t->lock);
    for (int i = 1; i < t->workerCount; i++)
        if (t->workers[i].load < t->workers[best].load)
            best = i;
    LeaveCriticalSection(&t->lock);
    return best;
}

static FileJob *NewJob(int kind, size_t tail)
{
    FileJob *job = (FileJob *)calloc(1, sizeof(FileCheck) + tail);
    if (job)
        job->kind = kind;
    return job;
}

static void NoMemory(FileThreads *t)
{
    EnterCriticalSection(&t->lock);
    Fail(t, FILE_WORK_WRITE_FAILED, FS_FAILED, "");
    LeaveCriticalSection(&t->lock);
}

// Starts the keeper with the first file written over (the journal is on the disk by then).
// Returns 1, or 0 (the work failed) when it cannot start.
static int StartKeeper(FileThreads *t)
{
    if (!t->keeper)
        t->keeper = CreateThread(NULL, WORKER_STACK, KeeperMain, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (!t->keeper)
        NoMemory(t);
    return t->keeper != NULL;
}

static FileCheck *QueueCheck(void *context, const char *path, uint32_t size, uint64_t time, uint32_t adler)
{
    FileThreads *t = (FileThreads *)context;
    size_t length = strlen(path) + 1;
    FileCheck *check = (FileCheck *)NewJob(JOB_CHECK, length);
    if (!check)
        return NULL;
    memcpy(Tail(check), path, length);
    check->size = size;
    check->time = time;
    check->adler = adler;
    check->result = -1;
    Push(t, LeastLoaded(t), check);
    return check;
}

static int CheckDone(const FileThreads *, const void *context) { return ((const FileCheck *)context)->result >= 0; }

static int TakeCheck(void *context, FileCheck *check, FileInfo *found, int *looked)
{
    WaitUntil((FileThreads *)context, CheckDone, check);
    int place = check->result;  // final: the thread no longer touches the check
    *found = check->found;
    *looked = check->looked;
    free(check);
    return place;
}

// A job that starts the file at path (see FileWork::queueOpen), the keeper started first when
// it is written over in place. Returns null (the failure recorded) without memory or keeper.
static FileJob *NewFileJob(FileThreads *t, int kind, const char *path, const char *kept, const InPlace *overwrite,
                           unsigned line, uint64_t time, long consumed)
{
    size_t pathLength = strlen(path) + 1, keptLength = kept ? strlen(kept) + 1 : 0;
    FileJob *job = NewJob(kind, pathLength + keptLength);
    if (!job) {
        NoMemory(t);
        return NULL;
    }
    memcpy(Tail(job), path, pathLength);
    if (kept) {
        memcpy(Tail(job) + pathLength, kept, keptLength);
        job->kept = Tail(job) + pathLength;
    }
    if (overwrite && !StartKeeper(t)) {
        free(job);
        return NULL;
    }
    if (overwrite) {
        job->overwrite = 1;
        job->how = *overwrite;
    }
    job->time = time;
    job->consumed = consumed;
    job->line = line;
    return job;
}

static int QueueOpen(void *context, const char *path, const char *kept, const InPlace *overwrite, unsigned line,
                     uint64_t time, long consumed)
{
    FileThreads *t = (FileThreads *)context;
    ServeQuestion(t);
    if (t->failure != FILE_WORK_OK)
        return -1;
    FileJob *job = NewFileJob(t, JOB_OPEN, path, kept, overwrite, line, time, consumed);
    if (!job)
        return -1;
    t->walked = 0;  // the walk inflates this one and shows its progress itself
    t->openWorker = LeastLoaded(t);
    Push(t, t->openWorker, job);
    return 0;
}

static int BudgetLeft(const FileThreads *t, const void *context)
{
    size_t length = *(const size_t *)context;
    return t->inFlight == 0 || t->inFlight + length <= FILE_WORK_BUDGET || t->failure != FILE_WORK_OK;
}

static int QueueData(void *context, const unsigned char *data, size_t length)
{
    FileThreads *t = (FileThreads *)context;
    WaitUntil(t, BudgetLeft, &length);
    if (t->failure != FILE_WORK_OK)
        return -1;
    FileJob *job = NewJob(JOB_DATA, length);
    if (!job) {
        NoMemory(t);
        return -1;
    }
    memcpy(Tail(job), data, length);
    job->length = length;
    Push(t, t->openWorker, job);
    return 0;
}

static int RoomForEntry(const FileThreads *t, const void *)
{
    for (int i = 0; i < t->workerCount; i++)
        if (t->workers[i].load <= ENTRIES_AHEAD)
            return 1;
    return t->failure != FILE_WORK_OK;
}

static int EntryStarted(const FileThreads *t, const void *)
{
    return t->entriesOpened == t->entriesQueued || t->failure != FILE_WORK_OK;
}

static int QueueEntry(void *context, FILE *, const ArchiveEntry *e, long offset, const char *path, const char *kept,
                      const InPlace *overwrite, unsigned line, long consumed)
{
    FileThreads *t = (FileThreads *)context;
    WaitUntil(t, RoomForEntry, NULL);
    if (t->failure != FILE_WORK_OK)
        return -1;
    FileJob *job = NewFileJob(t, JOB_ENTRY, path, kept, overwrite, line, e->time, consumed);
    if (!job)
        return -1;
    job->entry = *e;
    job->offset = offset;
    t->unread += (long)e->packed;
    t->walked = consumed + 8 + (long)e->packed;
    t->entriesQueued++;
    Push(t, LeastLoaded(t), job);
    WaitUntil(t, EntryStarted, NULL);
    ShowWork(t);
    return t->failure != FILE_WORK_OK ? -1 : 0;
}

static int QueueClose(void *context)
{
    FileThreads *t = (FileThreads *)context;
    FileJob *job = NewJob(JOB_CLOSE, 0);
    if (!job) {
        NoMemory(t);
        return -1;
    }
    Push(t, t->openWorker, job);
    return t->failure != FILE_WORK_OK ? -1 : 0;
}

static int AllDone(const FileThreads *t, const void *) { return t->busy == 0; }

static int Finish(void *context)
{
    FileThreads *t = (FileThreads *)context;
    WaitUntil(t, AllDone, NULL);
    return t->failure != FILE_WORK_OK ? -1 : 0;
}

static int Failed(void *context, char *path, size_t size, int *reason)
{
    FileThreads *t = (FileThreads *)context;
    CopyPath(path, size, t->failedPath);
    *reason = t->reason;
    return t->failure;
}

static void Stop(void *context)
{
    FileThreads *t = (FileThreads *)context;
    if (!t->started)
        return;
    EnterCriticalSection(&t->lock);
    t->stopping = 1;
    if (t->failure == FILE_WORK_OK && t->busy > 0)
        Fail(t, FILE_WORK_WRITE_FAILED, FS_FAILED, "");  // stopped early: what is queued is dropped
    for (int i = 0; i < t->workerCount; i++)
        WakeConditionVariable(&t->workers[i].ready);
    WakeAllConditionVariable(&t->answered);
    WakeAllConditionVariable(&t->keptReady);
    WakeConditionVariable(&t->keeperReady);
    LeaveCriticalSection(&t->lock);
    if (t->keeper) {
        WaitForSingleObject(t->keeper, INFINITE);
        CloseHandle(t->keeper);
        t->keeper = NULL;
    }
    for (int i = 0; i < t->workerCount; i++) {
        WaitForSingleObject(t->workers[i].thread, INFINITE);
        CloseHandle(t->workers[i].thread);
        free(t->workers[i].buffer);
        free(t->workers[i].in);
        free(t->workers[i].out);
    }
    t->workerCount = 0;
    t->started = 0;
}

const FileWork *StartFileThreads(UpdateTransaction *tx, HeldFileAsker askInUse, const UpdateHooks *hooks,
                                 FILE *(*openPayload)(void))
{
    static const FileWork kWork = {&g_threads, QueueCheck, TakeCheck, QueueOpen, QueueData,  QueueClose,
                                   QueueEntry, Finish,     Stop,      Failed,    WHOLE_ENTRY};
    FileThreads *t = &g_threads;
    if (!t->lockMade) {
        InitializeCriticalSection(&t->lock);
        InitializeConditionVariable(&t->answered);
        t->lockMade = 1;
    }
    t->tx = tx;
    t->askInUse = askInUse;
    t->hooks = hooks;
    t->openPayload = openPayload;
    t->walked = 0;
    t->unread = 0;
    t->entriesQueued = t->entriesOpened = 0;
    t->failure = FILE_WORK_OK;
    t->reason = FS_OK;
    t->systemError = ERROR_SUCCESS;
    t->failedPath[0] = '\0';
    t->stopping = 0;
    t->inFlight = 0;
    t->busy = 0;
    t->openWorker = -1;
    t->question = NULL;
    InitializeConditionVariable(&t->guiReady);
    t->guiWaiting = 0;
    InitializeConditionVariable(&t->keptReady);
    InitializeConditionVariable(&t->keeperReady);
    t->keeper = NULL;
    t->keeperSleeping = 0;
    t->keptUpTo = t->takenUpTo = 0;
    for (t->workerCount = 0; t->workerCount < FILE_THREADS; t->workerCount++) {
        Worker *w = &t->workers[t->workerCount];
        memset((void *)w, 0, sizeof *w);
        InitializeConditionVariable(&w->ready);
        w->buffer = (unsigned char *)malloc(COMPARE_BLOCK);
        w->in = (unsigned char *)malloc(ENTRY_IN_BLOCK);
        w->out = (unsigned char *)malloc(ENTRY_OUT_BLOCK);
        w->thread = w->buffer && w->in && w->out ? CreateThread(NULL, WORKER_STACK, WorkerMain, w,
                                                                STACK_SIZE_PARAM_IS_A_RESERVATION, NULL)
                                                 : NULL;
        if (!w->thread) {
            free(w->buffer);
            free(w->in);
            free(w->out);
            break;
        }
    }
    if (t->workerCount == 0)
        return NULL;
    t->started = 1;
    return &kWork;
}

void CancelFileThreads(void)
{
    FileThreads *t = &g_threads;
    if (!t->lockMade)
        return;
    EnterCriticalSection(&t->lock);
    Fail(t, FILE_WORK_CANCELLED, FS_OK, "");
    WakeAllConditionVariable(&t->answered);  // a thread waiting for an answer gives up
    LeaveCriticalSection(&t->lock);
}

unsigned long FileThreadsSystemError(void) { return g_threads.systemError; }
