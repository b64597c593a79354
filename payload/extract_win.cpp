// extract_win.cpp -- pre-extraction and full extraction of the Payload archive into a folder.
#include "payload/extract.h"

#include <commctrl.h>
#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/alloc.h"
#include "base/appstate.h"
#include "base/fileerror.h"
#include "base/log.h"
#include "base/msgbox.h"
#include "base/path.h"
#include "base/runmode.h"
#include "base/widetext.h"
#include "base/workfolder.h"
#include "payload/archive.h"
#include "payload/filework.h"
#include "payload/phaselog.h"
#include "payload/placement.h"
#include "payload/transaction.h"
#include "payload/verify.h"
#include "ui/progress.h"

static long g_payloadSize;
static long g_payloadStart;
static long g_archiveEnd;  // where the archive ends: the file's end, or a signature's start
static const char *g_destination;  // the folder written into
static size_t g_destinationLength;  // the folder part of every path written: a system name

static const char kReadFailure[] = "ファイルの読み込みに失敗しました。ファイルが壊れている可能性があります。";
static const char kWriteFailure[] = "ファイル[%ls]に書き込めませんでした。\n%s。";
static const char kWriteFailureNoFile[] = "アップデート先に書き込めませんでした。\n%s。";
static const char kAskStop[] = "アップデートを中止しますか？\n中止すると、フォルダはアップデート前の状態に戻ります。";
static const char kStopped[] = "アップデートを中止しました";
static const char kFileInUse[] =
    "ファイル[%ls]は他のプログラムが使用中のため書き換えられません。\n"
    "そのプログラムを終了してから[再試行]を押してください。";
static const char kChecking[] = "ファイルを確認しています...";

FILE *OpenPayload(void)
{
    char self[260];
    DWORD length = GetModuleFileNameA(NULL, self, sizeof self);
    if (length == 0 || length >= sizeof self)
        return NULL;
    FILE *f = fopen(self, "rb");
    if (!f)
        return NULL;
    g_archiveEnd = ArchiveEndOffset(f);
    if (g_archiveEnd < 0 || ReadArchiveTrailer(f, g_archiveEnd, &g_payloadStart, &g_payloadSize) != ARCHIVE_OK) {
        fclose(f);
        return NULL;
    }
    return f;
}

long GetPayloadSize(void) { return g_payloadSize; }

int NameContains(const char *name, const char *pattern)
{
    char lowerName[260], lowerPattern[260];
    if (CopyPath(lowerName, sizeof lowerName, name) != 0 || CopyPath(lowerPattern, sizeof lowerPattern, pattern) != 0)
        return 0;
    CharLowerBuffA(lowerName, (DWORD)strlen(lowerName));
    CharLowerBuffA(lowerPattern, (DWORD)strlen(lowerPattern));
    return FindText(lowerName, lowerPattern) != NULL;
}

static int IsPreExtracted(const char *name)
{
    return NameContains(name, "insttscr.rct") || NameContains(name, "install.env") || NameContains(name, ".txt");
}

// ---- failures --------------------------------------------------------------------------------

// What ended a walk: the outcome, the failure in the log's words, the file concerned, and the
// Windows error of the step that failed (0 when none is known).
struct WalkFailure {
    int outcome;
    const char *what;
    char path[260];
    unsigned long error;
};

// Records the failure (the first one only: later ones follow from it); returns 1, for
// "failed = Fail(...)".
static int FailWithError(WalkFailure *failure, int outcome, const char *what, const char *path, unsigned long error)
{
    if (failure->what)
        return 1;
    failure->outcome = outcome;
    failure->what = what;
    failure->error = error;
    CopyPath(failure->path, sizeof failure->path, path ? path : "");
    return 1;
}

static int Fail(WalkFailure *failure, int outcome, const char *what, const char *path)
{
    return FailWithError(failure, outcome, what, path, 0);
}

static const char kDamaged[] = "パッケージが壊れています";
static const char kNotWritten[] = "書き込みに失敗しました";
static const char kNotReplaced[] = "ファイルを置き換えられません";
static const char kNoJournal[] = "記録を書き込めません";

// Why a failure that is not a damaged package happened, in the user's words: the cause of the
// Windows error when one is known, else the log's own words.
static const char *FailureCause(const WalkFailure *failure, char *text, size_t size)
{
    if (failure->error == 0) {
        CopyPath(text, size, failure->what);
        return text;
    }
    return DescribeFileError(failure->path, failure->error, text, size);
}

static void LogFailure(const WalkFailure *failure)
{
    char label[256], cause[128];
    if (failure->error)
        snprintf(label, sizeof label, "失敗: %s (%s): ", failure->what, FailureCause(failure, cause, sizeof cause));
    else
        snprintf(label, sizeof label, "失敗: %s: ", failure->what);
    LogSystemText(label, "%s", failure->path);
}

// The notice of every failed extraction: a damaged package, or the file that could not be
// written and why. The outcome tells an unattended caller what failed.
static void FailureStop(const WalkFailure *failure)
{
    CloseProgressWindow();
    if (failure->outcome == OUTCOME_DAMAGED) {
        ShowNoticeBox(kReadFailure);
    } else {
        char cause[128];
        FailureCause(failure, cause, sizeof cause);
        if (failure->path[0]) {
            // An entry's name that could not be composed into a path stands alone.
            size_t folder = strncmp(failure->path, g_destination, g_destinationLength) == 0 ? g_destinationLength : 0;
            wchar_t widePath[260];
            ShowNoticeBox(kWriteFailure, PathToWide(failure->path, folder, widePath, 260), cause);
        } else {
            ShowNoticeBox(kWriteFailureNoFile, cause);
        }
    }
    RemoveWorkFolder();
    EndRun(failure->outcome, -1);
}

// ---- writing one file ---------------------------------------------------------------------------

// Every change of a progress control repaints it at once, and every look at the message queue
// is a call into the system: both cost more than the 128 KiB of work between two of them, and
// a file name shown for a millisecond cannot be read anyway. So the window shows the current
// state, and messages are pumped, at most this often (10 times a second, still smooth for a bar
// and prompt for a click) rather than after every block.
enum { PROGRESS_INTERVAL_MS = 100 };
static DWORD g_progressShown;

static int ProgressDue(void)
{
    DWORD now = GetTickCount();
    if (now - g_progressShown < PROGRESS_INTERVAL_MS)
        return 0;
    g_progressShown = now;
    return 1;
}

// One entry being written: its handle (pre-extraction only) and the bars that follow it.
struct EntryWrite {
    HANDLE file;
    HWND window;
    long consumedBefore;  // payload bytes consumed before this entry's data
    const char *path;
    uint32_t size;
    int named;            // the window shows this entry's name and file-bar range
    DWORD error;          // the Windows error of a failed write (pre-extraction)
};

static void ShowEntryName(EntryWrite *w)
{
    ShowProgressPath(w->window, w->path, g_destinationLength);
    SendDlgItemMessageA(w->window, IDC_PROGRESS_FILE, PBM_SETRANGE, 0, MAKELPARAM(0, (WORD)(w->size / PROGRESS_UNIT)));
    SendDlgItemMessageA(w->window, IDC_PROGRESS_FILE, PBM_SETPOS, 0, 0);
    w->named = 1;
}

static int WriteBlock(void *context, const unsigned char *data, size_t length)
{
    EntryWrite *w = (EntryWrite *)context;
    if (WriteWhole(w->file, data, length))
        return 0;
    w->error = GetLastError();
    return -1;
}

static void ShowEntryProgress(void *context, uint32_t written, uint32_t consumed)
{
    EntryWrite *w = (EntryWrite *)context;
    int phase = SwitchPhase(PHASE_PROGRESS);
    if (ProgressDue()) {
        if (w->window) {
            if (!w->named)
                ShowEntryName(w);
            SendDlgItemMessageA(w->window, IDC_PROGRESS_FILE, PBM_SETPOS, written / PROGRESS_UNIT, 0);
            SendDlgItemMessageA(w->window, IDC_PROGRESS_TOTAL, PBM_SETPOS,
                                (WPARAM)((w->consumedBefore + (long)consumed) / PROGRESS_UNIT), 0);
        }
        PumpMessages();
    }
    SwitchPhase(phase);
}

// A temporary name beside the destination, for pre-extraction: a failure never leaves a cut
// file where a good one was. Returns 0, or -1 when no such name fits.
static int TemporaryPath(const char *path, char *temporary, size_t size)
{
    const char *slash = FindLastChar(path, '\\');
    size_t folder = slash ? (size_t)(slash - path) + 1 : 0;
    static const char kName[] = "~upd-part.tmp";
    if (folder + sizeof kName > size)
        return -1;
    memcpy(temporary, path, folder);
    memcpy(temporary + folder, kName, sizeof kName);
    return 0;
}

// Pre-extraction: inflates one file entry (its time already read) into target, a temporary name
// beside path, with the stored time on it. Returns 0, or 1 with the failure set: a damaged
// stream, or a write that failed and its error (target is then removed).
static int InflateEntry(FILE *archive, const ArchiveEntry *e, const char *path, const char *target, long consumed,
                        unsigned char *in, unsigned char *out, WalkFailure *failure)
{
    HANDLE file = CreateFileA(target, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return FailWithError(failure, OUTCOME_WRITE_FAILED, kNotWritten, path, GetLastError());
    EntryWrite w = {file, NULL, consumed + 8, path, e->size, 0, ERROR_SUCCESS};
    int result = InflateEntryData(archive, e, in, out, WriteBlock, ShowEntryProgress, &w);
    if (result == ARCHIVE_OK) {
        // The time goes on the handle that wrote the file: no second open.
        FILETIME time = {(DWORD)e->time, (DWORD)(e->time >> 32)};
        SetFileTime(file, NULL, NULL, &time);
    }
    if (!CloseHandle(file) && result == ARCHIVE_OK) {
        result = ARCHIVE_WRITE_FAILED;
        w.error = GetLastError();
    }
    if (result == ARCHIVE_OK)
        return 0;
    DeleteFileA(target);
    if (result == ARCHIVE_WRITE_FAILED)
        return FailWithError(failure, OUTCOME_WRITE_FAILED, kNotWritten, path, w.error);
    return Fail(failure, OUTCOME_DAMAGED, kDamaged, e->name);
}

// ---- the whole update's safety: recovery, verification, undo ----------------------------------

// The full extraction as one transaction: undone on every failure before the stop.
static int g_inTransaction;

// Undoes the update so far and notes whether the folder is as it was.
static void Undo(void)
{
    if (!g_inTransaction)
        return;
    g_inTransaction = 0;
    if (RollbackUpdateTransaction() == TX_OK)
        LogProgramText("アップデートを取り消し、フォルダを元に戻しました");
    else
        LogProgramText("フォルダを元に戻せませんでした。次回の起動時に戻します");
}

static void FullExtractionStop(const WalkFailure *failure)
{
    LogFailure(failure);
    Undo();
    FailureStop(failure);
}

static HWND g_window;  // the Progress window of the full extraction, or null
// The user chose to stop in the Progress window. Set and read on the GUI thread; the file
// threads learn it through CancelFileWork.
static std::atomic<int> g_cancelled;

// Asks about a file that another program holds (a file thread met it); the window then shows
// that file and the progress up to it (consumed payload bytes). Non-zero: try again.
static int AskFileInUse(const char *path, long consumed)
{
    if (g_cancelled)
        return 0;
    if (g_window) {
        ShowProgressWaiting(g_window, path, g_destinationLength);
        SendDlgItemMessageA(g_window, IDC_PROGRESS_TOTAL, PBM_SETPOS, (WPARAM)(consumed / PROGRESS_UNIT), 0);
    }
    wchar_t widePath[260];
    int retry = AskRetry(QUESTION_RETRY_IN_USE, kFileInUse, PathToWide(path, g_destinationLength, widePath, 260));
    return retry && !g_cancelled;  // the user may have stopped the update meanwhile
}

// The Progress window's Cancel, from the window's start until the update is kept: asks once
// whether to stop, and stops the file work on Yes (a question about a held file that is still
// open is answered with Cancel); the walk then undoes the update.
static int AskToStop(void)
{
    if (g_cancelled)
        return 1;
    if (!AskYesNo(QUESTION_STOP_UPDATE, kAskStop))
        return 0;
    g_cancelled = 1;
    CancelFileWork();
    CancelOpenBoxes();
    return 1;
}

static void ShowVerifyProgress(void *context, long checked)
{
    HWND window = (HWND)context;
    int phase = SwitchPhase(PHASE_PROGRESS);
    if (ProgressDue()) {
        if (window)
            SendDlgItemMessageA(window, IDC_PROGRESS_TOTAL, PBM_SETPOS, (WPARAM)(checked / PROGRESS_UNIT), 0);
        PumpMessages();
    }
    SwitchPhase(phase);
}

// Checks the whole payload before the first write: the packer's checksum of the archive bytes
// when it recorded one (a fraction of the cost of inflating), else every stream inflated.
// Either way every header is walked. Returns 0 when it is sound.
static int VerifyPayload(FILE *archive, HWND window, unsigned char *in, unsigned char *out)
{
    if (window)
        ShowProgressText(window, kChecking);
    SwitchPhase(PHASE_VERIFY);
    IntegrityRecord record;
    int integrity = ReadIntegrityRecord(archive, g_archiveEnd, &record);
    int sound = integrity == INTEGRITY_NONE ||
                (integrity == INTEGRITY_OK && CheckIntegrityRecord(archive, &record, in, ARCHIVE_BLOCK) == INTEGRITY_OK);
    long endMarker = 0;
    sound = sound && VerifyArchive(archive, g_payloadStart, g_payloadStart + g_payloadSize,
                                   integrity == INTEGRITY_NONE, in, out, ShowVerifyProgress, window,
                                   &endMarker) == ARCHIVE_OK;
    // The checksum must cover exactly the entries that the walk found.
    if (integrity == INTEGRITY_OK && endMarker + 4 != (long)record.last)
        sound = 0;
    SwitchPhase(PHASE_FILES);
    LogProgramText(sound ? "パッケージの確認: 正常" : "パッケージの確認: 破損しています");
    if (window) {
        SendDlgItemMessageA(window, IDC_PROGRESS_NAME, WM_SETTEXT, 0, (LPARAM) "");
        SendDlgItemMessageA(window, IDC_PROGRESS_TOTAL, PBM_SETPOS, 0, 0);
    }
    return sound && fseek(archive, g_payloadStart, SEEK_SET) == 0 ? 0 : -1;
}

// ---- the full extraction: a plan, then the files written beside the inflate --------------------

// What the writing pass does with each entry, decided before the first step.
enum { PLAN_SKIP, PLAN_NEW, PLAN_REPLACE, PLAN_MAKE_FOLDER };

struct Plan {
    unsigned char *steps;  // one per entry, in payload order
    int count, capacity;
};

static int AddStep(Plan *plan, int step)
{
    if (plan->count == plan->capacity) {
        int capacity = plan->capacity ? plan->capacity * 2 : 1024;
        unsigned char *grown = (unsigned char *)realloc(plan->steps, (size_t)capacity);
        if (!grown)
            return -1;
        plan->steps = grown;
        plan->capacity = capacity;
    }
    plan->steps[plan->count++] = (unsigned char)step;
    return 0;
}

// Checks in flight while the walk goes on; their lines are written in the order they were asked.
enum { CHECKS_AHEAD = 64 };
struct PendingChecks {
    FileCheck *check[CHECKS_AHEAD];
    int entry[CHECKS_AHEAD];
    char path[CHECKS_AHEAD][260];
    int first, count;
};

// Takes the oldest check and plans its file. Returns 0, or -1 (failure set) when the file may
// not be replaced or the journal cannot be written.
static int ResolveOldest(PendingChecks *p, Plan *plan, WalkFailure *failure)
{
    int i = p->first;
    p->first = (p->first + 1) % CHECKS_AHEAD;
    p->count--;
    int place = TakeFileCheck(p->check[i]);
    int step = place == PLACE_IDENTICAL ? PLAN_SKIP : place == PLACE_NEW ? PLAN_NEW : PLAN_REPLACE;
    plan->steps[p->entry[i]] = (unsigned char)step;
    // The file's own look refused it (read-only, or a folder): named after it as access denied.
    if (place == PLACE_REFUSED)
        return -FailWithError(failure, OUTCOME_WRITE_FAILED, kNotReplaced, p->path[i], ERROR_ACCESS_DENIED);
    if (place == PLACE_IDENTICAL)
        LogSystemText("そのまま: ", "%s", p->path[i]);
    int journaled = step == PLAN_NEW ? PlanNewFile(p->path[i]) : step == PLAN_REPLACE ? PlanReplacedFile(p->path[i]) : TX_OK;
    return journaled == TX_OK ? 0 : -Fail(failure, OUTCOME_WRITE_FAILED, kNoJournal, p->path[i]);
}

static int ResolveAll(PendingChecks *p, Plan *plan, WalkFailure *failure)
{
    int result = 0;
    while (p->count > 0)
        if (ResolveOldest(p, plan, failure) != 0)
            result = -1;  // the rest are still taken: their checks are freed that way
    return result;
}

// Composes destination\name into path (260 bytes). Returns 0, or -1 when it does not fit: a cut
// path would write somewhere else.
static int ComposeDestination(char *path, const char *destination, const char *name)
{
    return CopyPath(path, 260, destination) == 0 && AppendPath(path, 260, "\\") == 0 &&
                   AppendPath(path, 260, name) == 0
               ? 0
               : -1;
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

// Walks the headers and decides, per entry, what the writing pass does: the file threads look
// at the destinations; the journal gets a line for every step. Returns 0, or -1 (failure set)
// on a refused file, a damaged archive or a journal that cannot be written.
static int PlanUpdate(FILE *archive, const char *destination, Plan *plan, WalkFailure *failure)
{
    PendingChecks *pending = (PendingChecks *)calloc(1, sizeof *pending);
    if (!pending)
        return -Fail(failure, OUTCOME_WRITE_FAILED, "メモリが足りません", NULL);
    int failed = 0;
    ArchiveEntry e;
    char path[260];
    while (!failed && !g_cancelled) {
        int r = ReadEntryHeader(archive, &e);
        if (r == ARCHIVE_END)
            break;
        if (r != ARCHIVE_OK) {
            failed = Fail(failure, OUTCOME_DAMAGED, kDamaged, NULL);
            break;
        }
        if (ComposeDestination(path, destination, e.name) != 0) {
            failed = Fail(failure, OUTCOME_WRITE_FAILED, "パスが長すぎます", e.name);
            break;
        }
        if (AddStep(plan, PLAN_SKIP) != 0) {
            failed = Fail(failure, OUTCOME_WRITE_FAILED, "メモリが足りません", NULL);
            break;
        }
        int entry = plan->count - 1;
        if (ArchiveIsFolder(&e)) {
            // Lines in payload order: a folder's line before the lines of the files inside.
            int make = 0;
            failed = ResolveAll(pending, plan, failure) != 0;
            if (!failed && PlanFolder(path, &make) != TX_OK)
                failed = Fail(failure, OUTCOME_WRITE_FAILED, kNoJournal, path);
            plan->steps[entry] = make ? PLAN_MAKE_FOLDER : PLAN_SKIP;
            continue;
        }
        uint32_t adler = 0;
        if (ReadTimeAndAdler(archive, &e, &adler) != 0) {
            failed = Fail(failure, OUTCOME_DAMAGED, kDamaged, path);
            break;
        }
        if (!NeedsLook(path)) {
            plan->steps[entry] = PLAN_NEW;
            if (PlanNewFile(path) != TX_OK)
                failed = Fail(failure, OUTCOME_WRITE_FAILED, kNoJournal, path);
            continue;
        }
        if (pending->count == CHECKS_AHEAD && ResolveOldest(pending, plan, failure) != 0) {
            failed = 1;
            break;
        }
        int slot = (pending->first + pending->count) % CHECKS_AHEAD;
        pending->check[slot] = QueueFileCheck(path, e.size, e.time, adler);
        if (!pending->check[slot]) {
            failed = Fail(failure, OUTCOME_WRITE_FAILED, "メモリが足りません", NULL);
            break;
        }
        pending->entry[slot] = entry;
        CopyPath(pending->path[slot], sizeof pending->path[slot], path);
        pending->count++;
        if (ProgressDue())
            PumpMessages();
    }
    if (ResolveAll(pending, plan, failure) != 0)
        failed = 1;
    free(pending);
    return failed ? -1 : 0;
}

static int QueueBlock(void *context, const unsigned char *data, size_t length)
{
    int phase = SwitchPhase(PHASE_WRITE);
    int result = QueueFileData(data, length);
    SwitchPhase(phase);
    return result;
}

static void ShowSkipped(const char *path, long consumed)
{
    int phase = SwitchPhase(PHASE_PROGRESS);
    if (ProgressDue()) {
        if (g_window) {
            ShowProgressPath(g_window, path, g_destinationLength);
            SendDlgItemMessageA(g_window, IDC_PROGRESS_TOTAL, PBM_SETPOS, (WPARAM)(consumed / PROGRESS_UNIT), 0);
        }
        PumpMessages();
    }
    SwitchPhase(phase);
}

// Takes the planned steps: folders made here, files handed to the file threads as they are
// inflated, files already in place skipped. Returns 0, or -1 (failure set, unless the file
// threads stopped: FileWorkFailed tells then) on any failure.
static int WriteUpdate(FILE *archive, const char *destination, const Plan *plan, unsigned char *in,
                       unsigned char *out, WalkFailure *failure)
{
    long consumed = 0;
    unsigned replaced = 0;
    ArchiveEntry e;
    char path[260], kept[260];
    for (int entry = 0; !g_cancelled; entry++) {
        SwitchPhase(PHASE_FILES);
        int r = ReadEntryHeader(archive, &e);
        if (r == ARCHIVE_END && entry == plan->count)
            return 0;
        // The payload was checked and walked once: any change now is a damaged file.
        if (r != ARCHIVE_OK || entry >= plan->count)
            return -Fail(failure, OUTCOME_DAMAGED, kDamaged, NULL);
        if (ComposeDestination(path, destination, e.name) != 0)
            return -Fail(failure, OUTCOME_WRITE_FAILED, "パスが長すぎます", e.name);
        consumed += (long)strlen(e.name) + 1 + ARCHIVE_HEADER_FIXED;
        int step = plan->steps[entry];
        if (ArchiveIsFolder(&e)) {
            SwitchPhase(PHASE_CREATE);
            // A folder that cannot be made shows with a file inside.
            if (step == PLAN_MAKE_FOLDER && CreateDirectoryA(path, NULL))
                LogSystemText("フォルダ作成: ", "%s", path);
            continue;
        }
        if (step == PLAN_SKIP) {
            if (SkipEntryData(archive, &e) != ARCHIVE_OK)
                return -Fail(failure, OUTCOME_DAMAGED, kDamaged, path);
            consumed += 8 + (long)e.packed;
            ShowSkipped(path, consumed);
            continue;
        }
        if (ReadEntryTime(archive, &e) != ARCHIVE_OK)
            return -Fail(failure, OUTCOME_DAMAGED, kDamaged, path);
        if (step == PLAN_REPLACE && KeptCopyPath(++replaced, kept, sizeof kept) != TX_OK)
            return -Fail(failure, OUTCOME_WRITE_FAILED, "パスが長すぎます", path);
        if (QueueFileOpen(path, step == PLAN_REPLACE ? kept : NULL, e.time, consumed) != 0)
            return -1;
        EntryWrite w = {INVALID_HANDLE_VALUE, g_window, consumed + 8, path, e.size, 0, ERROR_SUCCESS};
        SwitchPhase(PHASE_INFLATE);
        int inflated = InflateEntryData(archive, &e, in, out, QueueBlock, ShowEntryProgress, &w);
        if (QueueFileClose() != 0 || inflated == ARCHIVE_WRITE_FAILED)
            return -1;
        if (inflated != ARCHIVE_OK)
            return -Fail(failure, OUTCOME_DAMAGED, kDamaged, path);
        consumed += 8 + (long)e.packed;
    }
    return -1;  // cancelled: the walk's end tells
}

// The failure of the file threads, in the walk's terms.
static void TakeFileWorkFailure(WalkFailure *failure)
{
    char path[260];
    unsigned long error = 0;
    int why = FileWorkFailed(path, sizeof path, &error);
    if (why == FILE_WORK_IN_USE)
        Fail(failure, OUTCOME_IN_USE, "他のプログラムが使用中です", path);
    else if (why == FILE_WORK_WRITE_FAILED)
        FailWithError(failure, OUTCOME_WRITE_FAILED, kNotWritten, path, error);
}

// The full extraction as one transaction: nothing written before the whole payload is checked
// and every step journaled; undone on every failure before its message. Returns only when the
// update is in place.
static void ExtractFull(FILE *archive, const char *destination, unsigned char *in, unsigned char *out)
{
    WalkFailure failure = {OUTCOME_DAMAGED, NULL, "", 0};
    // The folder comes back from an interrupted run first; then nothing is written unless the
    // whole payload is sound.
    if (BeginUpdateTransaction(destination) != TX_OK) {
        Fail(&failure, OUTCOME_WRITE_FAILED, "作業用のフォルダを作れません", destination);
        fclose(archive);
        FullExtractionStop(&failure);
    }
    g_inTransaction = 1;
    Plan plan = {NULL, 0, 0};
    int failed = 0;
    if (g_cancelled)
        failed = 1;  // the walk's end tells
    else if (VerifyPayload(archive, g_window, in, out) != 0)
        failed = Fail(&failure, OUTCOME_DAMAGED, kDamaged, NULL);
    else if (g_cancelled)
        failed = 1;
    else if (StartFileWork(AskFileInUse) != 0)
        failed = Fail(&failure, OUTCOME_WRITE_FAILED, "スレッドを作れません", NULL);
    if (!failed) {
        SwitchPhase(PHASE_PLACE);
        if (g_window)
            ShowProgressText(g_window, kChecking);
        failed = PlanUpdate(archive, destination, &plan, &failure) != 0;
        if (!failed && FlushJournal() != TX_OK)
            failed = Fail(&failure, OUTCOME_WRITE_FAILED, kNoJournal, destination);
        if (!failed && fseek(archive, g_payloadStart, SEEK_SET) != 0)
            failed = Fail(&failure, OUTCOME_DAMAGED, kDamaged, NULL);
        if (g_window)
            SendDlgItemMessageA(g_window, IDC_PROGRESS_NAME, WM_SETTEXT, 0, (LPARAM) "");
    }
    if (!failed) {
        failed = WriteUpdate(archive, destination, &plan, in, out, &failure) != 0;
        SwitchPhase(PHASE_CLOSE);
        failed = FinishFileWork() != 0 || failed;
    }
    StopFileWork();
    TakeFileWorkFailure(&failure);
    free(plan.steps);
    free(in);
    free(out);
    fclose(archive);
    if (g_cancelled) {
        // Whatever else went wrong meanwhile, the user asked for the folder as it was.
        LogProgramText("キャンセルが押されました");
        Undo();
        CloseProgressWindow();
        ShowNoticeBox(kStopped);
        RemoveWorkFolder();
        EndRun(OUTCOME_CANCELLED, -1);
    }
    if (failed && failure.outcome == OUTCOME_IN_USE) {
        // Nobody waited for the held file: undone, and no further message.
        Undo();
        CloseProgressWindow();
        RemoveWorkFolder();
        EndRun(OUTCOME_IN_USE, -1);
    }
    if (failed)
        FullExtractionStop(&failure);
    SwitchPhase(PHASE_CLEANUP);
    SetProgressCancelHandler(NULL);  // from here on the update stays
    KeepUpdateTransaction();
    g_inTransaction = 0;
}

// ---- the walk ------------------------------------------------------------------------------------

// Pre-extraction stops at the first folder entry below the top level, and makes no folders.
static int EndsPreExtraction(const char *folderName)
{
    const char *slash = FindChar(folderName, '\\');
    return slash && slash[1];
}

void ExtractPayload(const char *destination, int mode)
{
    if (mode == EXTRACT_FULL)
        StartPhaseLog(PHASE_PREPARE);
    g_destination = destination;
    g_destinationLength = strlen(destination);
    FILE *archive = OpenPayload();
    WalkFailure failure = {OUTCOME_DAMAGED, NULL, "", 0};
    if (!archive) {
        LogProgramText("失敗: 自分のファイルを読めません");
        FailureStop(&failure);
    }
    SwitchPhase(PHASE_PROGRESS);
    g_cancelled = 0;
    SetProgressCancelHandler(mode == EXTRACT_FULL ? AskToStop : NULL);
    g_window = mode == EXTRACT_FULL ? OpenProgressWindow((int)g_payloadSize) : NULL;
    SwitchPhase(PHASE_PREPARE);
    unsigned char *in = (unsigned char *)AllocBlock(ARCHIVE_BLOCK);
    unsigned char *out = (unsigned char *)AllocBlock(ARCHIVE_BLOCK);
    int failed = !in || !out ? Fail(&failure, OUTCOME_WRITE_FAILED, "メモリが足りません", NULL) : 0;
    if (!failed && mode == EXTRACT_FULL) {
        ExtractFull(archive, destination, in, out);
        SwitchPhase(PHASE_PROGRESS);
        CloseProgressWindow();
        g_window = NULL;
        FinishPhaseLog();
        return;
    }
    long consumed = 0;
    ArchiveEntry e;
    char path[260], temporary[260];

    while (!failed) {
        int r = ReadEntryHeader(archive, &e);
        if (r == ARCHIVE_END)
            break;
        if (r != ARCHIVE_OK) {
            failed = Fail(&failure, OUTCOME_DAMAGED, kDamaged, NULL);
            break;
        }
        consumed += (long)strlen(e.name) + 1 + ARCHIVE_HEADER_FIXED;
        if (ArchiveIsFolder(&e)) {
            if (EndsPreExtraction(e.name))
                break;
            continue;
        }
        // A name the system cannot carry is left for the update's check to name.
        if (!IsPreExtracted(e.name) || !IsNameFaithful(e.name)) {
            if (SkipEntryData(archive, &e) != ARCHIVE_OK)
                failed = Fail(&failure, OUTCOME_DAMAGED, kDamaged, e.name);
            consumed += 8 + (long)e.packed;
            continue;
        }
        if (ComposeDestination(path, destination, e.name) != 0 || TemporaryPath(path, temporary, sizeof temporary) != 0) {
            failed = Fail(&failure, OUTCOME_WRITE_FAILED, "パスが長すぎます", e.name);
            break;
        }
        if (ReadEntryTime(archive, &e) != ARCHIVE_OK) {
            failed = Fail(&failure, OUTCOME_DAMAGED, kDamaged, e.name);
            break;
        }
        if (InflateEntry(archive, &e, path, temporary, consumed, in, out, &failure) != 0) {
            failed = 1;
            break;
        }
        if (!MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
            failed = FailWithError(&failure, OUTCOME_WRITE_FAILED, kNotWritten, path, GetLastError());
            DeleteFileA(temporary);
            break;
        }
        consumed += 8 + (long)e.packed;
    }
    free(in);
    free(out);
    fclose(archive);
    if (failed) {
        LogFailure(&failure);
        FailureStop(&failure);
    }
}
