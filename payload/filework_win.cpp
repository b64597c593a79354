// filework_win.cpp -- the file threads: queues of checks and file writes, and their questions.
#include "payload/filework.h"

#include <windows.h>
#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "base/appstate.h"
#include "base/log.h"
#include "base/path.h"
#include "payload/placement.h"

enum JobKind { JOB_CHECK, JOB_OPEN, JOB_DATA, JOB_CLOSE };
enum { COMPARE_BLOCK = 32768, WORKER_STACK = 256 * 1024 };
enum Answer { ANSWER_NONE, ANSWER_RETRY, ANSWER_CANCEL };

// One piece of work. Its tail holds the path (and the kept path) or the data.
struct FileJob {
    FileJob *next;
    int kind;
    uint32_t size, adler;
    uint64_t time;
    long consumed;          // JOB_OPEN: the entry's payload position, for the question
    size_t length;          // JOB_DATA: the bytes in the tail
    const char *kept;       // JOB_OPEN: in the tail, or null
    int result;             // JOB_CHECK: the Placement once done, -1 before (under the lock)
};

struct FileCheck : FileJob {};

static char *Tail(FileJob *job) { return (char *)(job + 1); }

struct Worker {
    HANDLE thread;
    CONDITION_VARIABLE ready;
    FileJob *head, *tail;
    size_t load;            // queued bytes and jobs: new files go to the least loaded thread
    int sleeping;
    HANDLE file;            // the file being written
    int dropping;           // the current file is not written (the work stopped)
    uint64_t time;          // its last-write time, set when it is closed
    char path[260];         // the current file, for the question and the failure
    unsigned char *buffer;  // COMPARE_BLOCK bytes for reading installed files
};

static Worker g_workers[FILE_THREADS];
static int g_workerCount;
static CRITICAL_SECTION g_lock;
static int g_lockMade;
static HANDLE g_guiWake;        // auto-reset: set for the GUI thread while it waits
static int g_guiWaiting;
static size_t g_inFlight;       // data bytes queued, not yet written
static int g_busy;              // jobs queued or running
static int g_stopping;
// Written under the lock; read without it by the threads, to drop work once it is set.
static std::atomic<int> g_failure;
static char g_failedPath[260];
static DWORD g_failedError;     // the Windows error of the step that failed, 0 when none
static InUseAsker g_askInUse;
static int g_openWorker = -1;   // the thread of the file opened last

// The one question at a time: a thread's held file, and the GUI thread's answer.
static std::atomic<const char *> g_question;
static long g_questionAt;
static int g_answer;
static CONDITION_VARIABLE g_answered;

// Wakes the GUI thread if it waits. Under the lock.
static void WakeGui(void)
{
    if (g_guiWaiting) {
        g_guiWaiting = 0;
        SetEvent(g_guiWake);
    }
}

// Records the first failure and the Windows error of its step. Under the lock.
static void Fail(int failure, const char *path, DWORD error)
{
    if (g_failure == FILE_WORK_OK) {
        CopyPath(g_failedPath, sizeof g_failedPath, path);
        g_failedError = error;
        g_failure = failure;
    }
    WakeGui();
}

// ---- on the threads ------------------------------------------------------------------------------

int WriteWhole(void *file, const void *data, size_t length)
{
    const unsigned char *rest = (const unsigned char *)data;
    while (length > 0) {
        DWORD written = 0;
        SetLastError(ERROR_SUCCESS);
        if (!WriteFile((HANDLE)file, rest, (DWORD)length, &written, NULL) || written == 0)
            return 0;
        rest += written;
        length -= written;
    }
    return 1;
}

static int SameContent(Worker *w, const char *path, uint32_t size, uint32_t adler)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                              NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;  // held by another program: replaced as usual, which asks
    uLong sum = adler32(0, NULL, 0);
    uint64_t total = 0;
    DWORD got = 0;
    while (total <= size && ReadFile(file, w->buffer, COMPARE_BLOCK, &got, NULL) && got > 0) {
        sum = adler32(sum, w->buffer, got);
        total += got;
    }
    CloseHandle(file);
    return total == size && sum == adler;
}

static int Check(Worker *w, FileJob *job)
{
    const char *path = Tail(job);
    WIN32_FILE_ATTRIBUTE_DATA data;
    InstalledFile found = {0, 0, 0, 0, 0};
    if (GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        found.exists = 1;
        found.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        found.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        found.size = (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
        found.time = (uint64_t)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
    } else {
        DWORD error = GetLastError();
        // Something there that cannot be looked at is replaced as usual: moving it aside tells.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return PLACE_REPLACE;
    }
    int place = PlaceByLook(&found, job->size, job->time);
    if (place != PLACE_COMPARE)
        return place;
    return PlaceAfterCompare(&found, SameContent(w, path, job->size, job->adler));
}

// Asks the GUI thread about the held file; returns its answer. Not under the lock.
static int AskGui(Worker *w, long consumed)
{
    EnterCriticalSection(&g_lock);
    while (g_question && g_failure == FILE_WORK_OK)
        SleepConditionVariableCS(&g_answered, &g_lock, INFINITE);  // another thread asks first
    int answer = ANSWER_CANCEL;
    if (g_failure == FILE_WORK_OK) {
        g_answer = ANSWER_NONE;
        g_questionAt = consumed;
        g_question = w->path;
        g_guiWaiting = 1;  // the GUI thread looks even when it does not wait
        WakeGui();
        while (g_answer == ANSWER_NONE && g_failure == FILE_WORK_OK)
            SleepConditionVariableCS(&g_answered, &g_lock, INFINITE);
        answer = g_answer == ANSWER_RETRY ? ANSWER_RETRY : ANSWER_CANCEL;
        g_question = NULL;
        WakeAllConditionVariable(&g_answered);
    }
    LeaveCriticalSection(&g_lock);
    return answer;
}

// Moves the old file aside, asking while another program holds it. Returns FILE_WORK_OK or why not.
static int MoveAside(Worker *w, const char *kept, long consumed)
{
    for (;;) {
        if (MoveFileExA(w->path, kept, 0)) {
            LogSystemText("退避: ", "%s -> %s", w->path, kept);
            return FILE_WORK_OK;
        }
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED)
            return FILE_WORK_WRITE_FAILED;
        if (AskGui(w, consumed) != ANSWER_RETRY)
            return FILE_WORK_IN_USE;
    }
}

static int OpenFile(Worker *w, FileJob *job)
{
    CopyPath(w->path, sizeof w->path, Tail(job));  // fits: the caller's path did
    w->time = job->time;
    if (job->kept) {
        int moved = MoveAside(w, job->kept, job->consumed);
        if (moved != FILE_WORK_OK)
            return moved;
    }
    // Never over a file: the plan found none there, or it was just moved aside.
    w->file = CreateFileA(w->path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    return w->file != INVALID_HANDLE_VALUE ? FILE_WORK_OK : FILE_WORK_WRITE_FAILED;
}

static int CloseFile(Worker *w)
{
    if (w->file == INVALID_HANDLE_VALUE)
        return FILE_WORK_OK;
    int result = FILE_WORK_OK;
    if (!w->dropping) {
        FILETIME time = {(DWORD)w->time, (DWORD)(w->time >> 32)};
        if (!SetFileTime(w->file, NULL, NULL, &time))
            result = FILE_WORK_WRITE_FAILED;
    }
    if (!CloseHandle(w->file))
        result = FILE_WORK_WRITE_FAILED;
    w->file = INVALID_HANDLE_VALUE;
    if (result == FILE_WORK_OK && !w->dropping)
        LogSystemText("書き込み: ", "%s", w->path);
    return result;
}

// Does one job (dropping it once the work stopped). Returns FILE_WORK_OK or a failure; a
// check's Placement goes to *place, published by the caller.
static int RunJob(Worker *w, FileJob *job, int *place)
{
    switch (job->kind) {
    case JOB_CHECK:
        *place = g_failure == FILE_WORK_OK ? Check(w, job) : PLACE_REFUSED;
        return FILE_WORK_OK;
    case JOB_OPEN:
        w->dropping = g_failure != FILE_WORK_OK;
        return w->dropping ? FILE_WORK_OK : OpenFile(w, job);
    case JOB_DATA: {
        if (w->dropping || w->file == INVALID_HANDLE_VALUE)
            return FILE_WORK_OK;
        return WriteWhole(w->file, Tail(job), job->length) ? FILE_WORK_OK : FILE_WORK_WRITE_FAILED;
    }
    case JOB_CLOSE:
        return CloseFile(w);
    }
    return FILE_WORK_OK;
}

static DWORD WINAPI WorkerMain(void *parameter)
{
    Worker *w = (Worker *)parameter;
    EnterCriticalSection(&g_lock);
    for (;;) {
        while (!w->head && !g_stopping) {
            w->sleeping = 1;
            SleepConditionVariableCS(&w->ready, &g_lock, INFINITE);
            w->sleeping = 0;
        }
        FileJob *job = w->head;
        if (!job)
            break;
        w->head = job->next;
        if (!w->head)
            w->tail = NULL;
        LeaveCriticalSection(&g_lock);
        int place = PLACE_REFUSED;
        int result = RunJob(w, job, &place);
        DWORD error = result != FILE_WORK_OK ? GetLastError() : ERROR_SUCCESS;
        EnterCriticalSection(&g_lock);
        if (result != FILE_WORK_OK) {
            Fail(result, w->path, error);
            w->dropping = 1;
        }
        w->load -= job->length + 1;
        g_inFlight -= job->kind == JOB_DATA ? job->length : 0;
        g_busy--;
        WakeGui();
        // A check belongs to the GUI thread once its result is out (it frees it then): the
        // result is the last thing touched, under the lock that the GUI thread reads it under.
        if (job->kind == JOB_CHECK)
            job->result = place;
        else
            free(job);
    }
    LeaveCriticalSection(&g_lock);
    if (w->file != INVALID_HANDLE_VALUE)
        CloseHandle(w->file);  // the work stopped inside a file: undoing removes it
    w->file = INVALID_HANDLE_VALUE;
    return 0;
}

// ---- on the GUI thread ---------------------------------------------------------------------------

// Puts the held file to the user when a thread asks, and passes the answer back.
static void ServeQuestion(void)
{
    if (!g_question)
        return;
    char path[260];
    EnterCriticalSection(&g_lock);
    int open = g_question && g_answer == ANSWER_NONE;
    if (open)
        CopyPath(path, sizeof path, g_question);
    long at = g_questionAt;
    LeaveCriticalSection(&g_lock);
    if (!open)
        return;
    int retry = g_askInUse(path, at);
    EnterCriticalSection(&g_lock);
    g_answer = retry ? ANSWER_RETRY : ANSWER_CANCEL;
    WakeAllConditionVariable(&g_answered);
    LeaveCriticalSection(&g_lock);
}

// Waits until ready(context) holds (asked under the lock), answering questions and keeping the
// windows alive meanwhile.
static void WaitUntil(int (*ready)(const void *context), const void *context)
{
    for (;;) {
        ServeQuestion();
        EnterCriticalSection(&g_lock);
        int done = ready(context);
        g_guiWaiting = !done;
        LeaveCriticalSection(&g_lock);
        if (done)
            return;
        if (MsgWaitForMultipleObjects(1, &g_guiWake, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0)
            PumpMessages();
    }
}

static void Push(int index, FileJob *job)
{
    Worker *w = &g_workers[index];
    job->next = NULL;
    EnterCriticalSection(&g_lock);
    if (w->tail)
        w->tail->next = job;
    else
        w->head = job;
    w->tail = job;
    w->load += job->length + 1;
    g_inFlight += job->kind == JOB_DATA ? job->length : 0;
    g_busy++;
    if (w->sleeping)
        WakeConditionVariable(&w->ready);
    LeaveCriticalSection(&g_lock);
}

static int LeastLoaded(void)
{
    int best = 0;
    EnterCriticalSection(&g_lock);
    for (int i = 1; i < g_workerCount; i++)
        if (g_workers[i].load < g_workers[best].load)
            best = i;
    LeaveCriticalSection(&g_lock);
    return best;
}

static FileJob *NewJob(int kind, size_t tail)
{
    FileJob *job = (FileJob *)calloc(1, sizeof(FileCheck) + tail);
    if (job)
        job->kind = kind;
    return job;
}

static void NoMemory(void)
{
    EnterCriticalSection(&g_lock);
    Fail(FILE_WORK_WRITE_FAILED, "", ERROR_NOT_ENOUGH_MEMORY);
    LeaveCriticalSection(&g_lock);
}

int StartFileWork(InUseAsker askInUse)
{
    if (!g_lockMade) {
        InitializeCriticalSection(&g_lock);
        InitializeConditionVariable(&g_answered);
        g_lockMade = 1;
    }
    g_askInUse = askInUse;
    g_failure = FILE_WORK_OK;
    g_failedPath[0] = '\0';
    g_failedError = ERROR_SUCCESS;
    g_stopping = 0;
    g_inFlight = 0;
    g_busy = 0;
    g_openWorker = -1;
    g_question = NULL;
    g_guiWake = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (!g_guiWake)
        return -1;
    for (g_workerCount = 0; g_workerCount < FILE_THREADS; g_workerCount++) {
        Worker *w = &g_workers[g_workerCount];
        memset(w, 0, sizeof *w);
        InitializeConditionVariable(&w->ready);
        w->file = INVALID_HANDLE_VALUE;
        w->buffer = (unsigned char *)malloc(COMPARE_BLOCK);
        w->thread = w->buffer ? CreateThread(NULL, WORKER_STACK, WorkerMain, w, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL)
                              : NULL;
        if (!w->thread) {
            free(w->buffer);
            break;
        }
    }
    if (g_workerCount == 0) {
        CloseHandle(g_guiWake);
        g_guiWake = NULL;
        return -1;
    }
    return 0;
}

FileCheck *QueueFileCheck(const char *path, uint32_t size, uint64_t time, uint32_t adler)
{
    size_t length = strlen(path) + 1;
    FileCheck *check = (FileCheck *)NewJob(JOB_CHECK, length);
    if (!check)
        return NULL;
    memcpy(Tail(check), path, length);
    check->size = size;
    check->time = time;
    check->adler = adler;
    check->result = -1;
    Push(LeastLoaded(), check);
    return check;
}

static int CheckDone(const void *context) { return ((const FileCheck *)context)->result >= 0; }

int TakeFileCheck(FileCheck *check)
{
    WaitUntil(CheckDone, check);
    int place = check->result;  // final: the thread no longer touches the check
    free(check);
    return place;
}

int QueueFileOpen(const char *path, const char *kept, uint64_t time, long consumed)
{
    ServeQuestion();
    if (g_failure != FILE_WORK_OK)
        return -1;
    size_t pathLength = strlen(path) + 1, keptLength = kept ? strlen(kept) + 1 : 0;
    FileJob *job = NewJob(JOB_OPEN, pathLength + keptLength);
    if (!job) {
        NoMemory();
        return -1;
    }
    memcpy(Tail(job), path, pathLength);
    if (kept) {
        memcpy(Tail(job) + pathLength, kept, keptLength);
        job->kept = Tail(job) + pathLength;
    }
    job->time = time;
    job->consumed = consumed;
    g_openWorker = LeastLoaded();
    Push(g_openWorker, job);
    return 0;
}

static int BudgetLeft(const void *context)
{
    size_t length = *(const size_t *)context;
    return g_inFlight == 0 || g_inFlight + length <= FILE_WORK_BUDGET || g_failure != FILE_WORK_OK;
}

int QueueFileData(const unsigned char *data, size_t length)
{
    WaitUntil(BudgetLeft, &length);
    if (g_failure != FILE_WORK_OK)
        return -1;
    FileJob *job = NewJob(JOB_DATA, length);
    if (!job) {
        NoMemory();
        return -1;
    }
    memcpy(Tail(job), data, length);
    job->length = length;
    Push(g_openWorker, job);
    return 0;
}

int QueueFileClose(void)
{
    FileJob *job = NewJob(JOB_CLOSE, 0);
    if (!job) {
        NoMemory();
        return -1;
    }
    Push(g_openWorker, job);
    return g_failure != FILE_WORK_OK ? -1 : 0;
}

static int AllDone(const void *) { return g_busy == 0; }

int FinishFileWork(void)
{
    WaitUntil(AllDone, NULL);
    return g_failure != FILE_WORK_OK ? -1 : 0;
}

int FileWorkFailed(char *path, size_t size, unsigned long *error)
{
    if (path && size)
        CopyPath(path, size, g_failedPath);
    if (error)
        *error = g_failedError;
    return g_failure;
}

void CancelFileWork(void)
{
    if (!g_lockMade)
        return;
    EnterCriticalSection(&g_lock);
    Fail(FILE_WORK_CANCELLED, "", ERROR_SUCCESS);
    WakeAllConditionVariable(&g_answered);  // a thread waiting for an answer gives up
    LeaveCriticalSection(&g_lock);
}

void StopFileWork(void)
{
    if (!g_guiWake)
        return;
    EnterCriticalSection(&g_lock);
    g_stopping = 1;
    if (g_failure == FILE_WORK_OK && g_busy > 0)
        Fail(FILE_WORK_WRITE_FAILED, "", ERROR_SUCCESS);  // stopped early: what is queued is dropped
    for (int i = 0; i < g_workerCount; i++)
        WakeConditionVariable(&g_workers[i].ready);
    WakeAllConditionVariable(&g_answered);
    LeaveCriticalSection(&g_lock);
    for (int i = 0; i < g_workerCount; i++) {
        WaitForSingleObject(g_workers[i].thread, INFINITE);
        CloseHandle(g_workers[i].thread);
        free(g_workers[i].buffer);
    }
    g_workerCount = 0;
    CloseHandle(g_guiWake);
    g_guiWake = NULL;
}
