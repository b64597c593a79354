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
#include "payload/fileops.h"
#include "payload/filework.h"
#include "payload/phaselog.h"
#include "payload/placement.h"
#include "payload/transaction.h"
#include "payload/updaterun.h"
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
static const char kBaseDiffersNotice[] =
    "インストールされている次のファイルが、このアップデートの元になった版と違うか、見つかりません。\n"
    "%ls\n"
    "アップデートを中止しました。ファイルは何も書き換えていません。";
static const char kEarlierUpdateLeft[] =
    "前回中断されたアップデートを元に戻せませんでした。\n"
    "次回の起動時に、前回のアップデートを完了するか取り消します。";

// Opens the program's own file for reading, or returns null. By its wide name: a folder that
// the system's code page cannot spell still holds the program. Any thread may call it.
static FILE *OpenSelf(void)
{
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return NULL;
    return _wfopen(self, L"rb");
}

FILE *OpenPayload(void)
{
    FILE *f = OpenSelf();
    if (!f)
        return NULL;
    g_archiveEnd = ArchiveEndOffset(f);
    if (g_archiveEnd < 0 || ReadArchiveTrailer(f, g_archiveEnd, &g_payloadStart, &g_payloadSize) != ARCHIVE_OK) {
        fclose(f);
        return NULL;
    }
    return f;
}

// ---- failures ------------------------------------------------------------------------------------


// The Windows error that stands for a file operation's result, for its description.
static unsigned long ErrorOfResult(int reason)
{
    switch (reason) {
    case FS_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;  // the file, or a folder on its way: a file is what was sought
    case FS_EXISTS:
        return ERROR_FILE_EXISTS;
    case FS_IN_USE:
        return ERROR_SHARING_VIOLATION;
    case FS_DENIED:
        return ERROR_ACCESS_DENIED;
    case FS_DISK_FULL:
        return ERROR_DISK_FULL;
    case FS_NOT_EMPTY:
        return ERROR_DIR_NOT_EMPTY;
    }
    return ERROR_SUCCESS;
}

// Why a failure that is not a damaged package happened, in the user's words, into text: the
// file operation's result, else the Windows error of the step (systemError, 0 when none is
// known), else the log's own words. Returns text, or null when there is no cause to give.
static const char *FailureCause(const UpdateFailure *failure, unsigned long systemError, char *text, size_t size)
{
    unsigned long error = ErrorOfResult(failure->reason);
    if (error == ERROR_SUCCESS && failure->reason == FS_FAILED)
        error = systemError;
    if (error != ERROR_SUCCESS)
        return DescribeFileError(failure->path, error, text, size);
    if (!failure->what)
        return NULL;
    CopyPath(text, size, failure->what);
    return text;
}

static void LogFailure(const UpdateFailure *failure, unsigned long systemError)
{
    char label[256], cause[128];
    const char *what = failure->what ? failure->what : kNotWritten;
    if (FailureCause(failure, systemError, cause, sizeof cause) && strcmp(cause, what) != 0)
        snprintf(label, sizeof label, "失敗: %s (%s): ", what, cause);
    else
        snprintf(label, sizeof label, "失敗: %s: ", what);
    LogSystemText(label, "%s", failure->path);
}

// The notice of every failed extraction: a damaged package, or the file that could not be
// written and why. The outcome tells an unattended caller what failed.
[[noreturn]] static void FailureStop(const UpdateFailure *failure, unsigned long systemError)
{
    CloseProgressWindow();
    char cause[128];
    if (failure->outcome == OUTCOME_DAMAGED || !FailureCause(failure, systemError, cause, sizeof cause)) {
        ShowNoticeBox(kReadFailure);
    } else if (failure->path[0]) {
        // An entry's name that could not be composed into a path stands alone.
        size_t folder = strncmp(failure->path, g_destination, g_destinationLength) == 0 ? g_destinationLength : 0;
        wchar_t widePath[260];
        ShowNoticeBox(kWriteFailure, PathToWide(failure->path, folder, widePath, 260), cause);
    } else {
        ShowNoticeBox(kWriteFailureNoFile, cause);
    }
    RemoveWorkFolder();
    EndRun(failure->outcome, -1);
}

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

// ---- the Progress window and the message queue ----------------------------------------------------

// Every change of a progress control repaints it at once, and every look at the message queue
// is a call into the system: both cost more than the 128 KiB of work between two of them, and
// a file name shown for a millisecond cannot be read anyway. So the window shows the current
// state, and messages are pumped, at most this often (10 times a second, still smooth for a bar
// and prompt for a click) rather than after every block.
enum { PROGRESS_INTERVAL_MS = 100 };
static DWORD g_progressShown;
static HWND g_window;            // the Progress window of the full extraction, or null
static char g_shownPath[260];    // the entry whose name and file-bar range the window shows

// What the window is to show when it is next due.
struct ProgressState {
    const char *path;   // the entry at hand, or null: its name and file bar are left as they are
    uint32_t written;   // bytes of the entry written, of size
    uint32_t size;
    long consumed;      // payload bytes consumed, or -1: the overall bar is left as it is
};

// Shows the state in the window (when there is one) and pumps messages, at most every
// PROGRESS_INTERVAL_MS; the time counts as the Progress window's in the phase log.
static void PaceProgress(const ProgressState *state)
{
    int phase = SwitchPhase(PHASE_PROGRESS);
    DWORD now = GetTickCount();
    if (now - g_progressShown >= PROGRESS_INTERVAL_MS) {
        g_progressShown = now;
        if (g_window && state->path) {
            if (strcmp(state->path, g_shownPath) != 0) {
                CopyPath(g_shownPath, sizeof g_shownPath, state->path);
                ShowProgressPath(g_window, state->path, g_destinationLength);
                SendDlgItemMessageA(g_window, IDC_PROGRESS_FILE, PBM_SETRANGE, 0,
                                    MAKELPARAM(0, (WORD)(state->size / PROGRESS_UNIT)));
            }
            SendDlgItemMessageA(g_window, IDC_PROGRESS_FILE, PBM_SETPOS, state->written / PROGRESS_UNIT, 0);
        }
        if (g_window && state->consumed >= 0)
            SendDlgItemMessageA(g_window, IDC_PROGRESS_TOTAL, PBM_SETPOS, (WPARAM)(state->consumed / PROGRESS_UNIT), 0);
        PumpMessages();
    }
    SwitchPhase(phase);
}

// Shows a text of the program in place of a file's name, and the overall bar at its start.
static void ShowProgressStage(const char *text)
{
    g_shownPath[0] = '\0';
    if (!g_window)
        return;
    ShowProgressText(g_window, text);
    SendDlgItemMessageA(g_window, IDC_PROGRESS_TOTAL, PBM_SETPOS, 0, 0);
}

// ---- pre-extraction of one file ------------------------------------------------------------------

struct PreEntry {
    HANDLE file;
    const char *path;
    uint32_t size;
    long consumedBefore;  // payload bytes consumed before this entry's data
    DWORD error;          // the Windows error of a failed write
};

// Writes the block whole, going on after a short write, so that a full disk says so.
static int WriteBlock(void *context, const unsigned char *data, size_t length)
{
    PreEntry *p = (PreEntry *)context;
    while (length > 0) {
        DWORD written = 0;
        SetLastError(ERROR_SUCCESS);
        if (!WriteFile(p->file, data, (DWORD)length, &written, NULL) || written == 0) {
            p->error = GetLastError();
            return -1;
        }
        data += written;
        length -= written;
    }
    return 0;
}

static void ShowPreProgress(void *context, uint32_t written, uint32_t consumed)
{
    PreEntry *p = (PreEntry *)context;
    ProgressState state = {p->path, written, p->size, p->consumedBefore + (long)consumed};
    PaceProgress(&state);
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
// stream, or a write that failed with its Windows error in *error (target is then removed).
static int InflateEntry(FILE *archive, const ArchiveEntry *e, const char *path, const char *target, long consumed,
                        unsigned char *in, unsigned char *out, UpdateFailure *failure, unsigned long *error)
{
    HANDLE file = CreateFileA(target, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return FailUpdate(failure, OUTCOME_WRITE_FAILED, kNotWritten, path, FS_FAILED);
    }
    PreEntry p = {file, path, e->size, consumed + 8, ERROR_SUCCESS};
    int result = InflateEntryData(archive, e, in, out, WriteBlock, ShowPreProgress, &p);
    if (result == ARCHIVE_OK) {
        // The time goes on the handle that wrote the file: no second open.
        FILETIME time = {(DWORD)e->time, (DWORD)(e->time >> 32)};
        SetFileTime(file, NULL, NULL, &time);
    }
    if (!CloseHandle(file) && result == ARCHIVE_OK) {
        result = ARCHIVE_WRITE_FAILED;
        p.error = GetLastError();
    }
    if (result == ARCHIVE_OK)
        return 0;
    DeleteFileA(target);
    if (result != ARCHIVE_WRITE_FAILED)
        return FailUpdate(failure, OUTCOME_DAMAGED, kDamaged, e->name, FS_OK);
    *error = p.error;
    return FailUpdate(failure, OUTCOME_WRITE_FAILED, kNotWritten, path, FS_FAILED);
}

// ---- the whole update's safety: recovery, verification, undo ----------------------------------

// The user chose to stop in the Progress window. Set and read on the GUI thread; the file
// threads learn it through CancelFileThreads.
static std::atomic<int> g_cancelled;

// Asks about a file that another program holds; the window then says that it waits for that
// file, with the progress up to it (consumed payload bytes). Non-zero: try again.
static int AskFileInUse(const char *path, long consumed)
{
    if (g_cancelled)
        return 0;
    if (g_window) {
        g_shownPath[0] = '\0';
        ShowProgressWaiting(g_window, path, g_destinationLength);
        SendDlgItemMessageA(g_window, IDC_PROGRESS_TOTAL, PBM_SETPOS, (WPARAM)(consumed / PROGRESS_UNIT), 0);
    }
    wchar_t widePath[260];
    int retry = AskRetry(QUESTION_RETRY_IN_USE, kFileInUse, PathToWide(path, g_destinationLength, widePath, 260));
    return retry && !g_cancelled;  // the user may have stopped the update meanwhile
}

// The Progress window's Cancel, from the window's start until the update is kept: asks once
// whether to stop, and stops the file threads on Yes (a question about a held file that is
// still open is answered with Cancel); the walk then undoes the update.
static int AskToStop(void)
{
    if (g_cancelled)
        return 1;
    if (!AskYesNo(QUESTION_STOP_UPDATE, kAskStop))
        return 0;
    g_cancelled = 1;
    CancelFileThreads();
    CancelOpenBoxes();
    return 1;
}

// The same question while an earlier, interrupted update is undone.
static int AskFileInUseWhileUndoing(void *, const char *path) { return AskFileInUse(path, 0); }

static void ShowVerifyProgress(void *, long checked)
{
    ProgressState state = {NULL, 0, 0, checked};
    PaceProgress(&state);
}

// Checks the whole payload before the first write: the packer's checksum of the archive bytes
// when it recorded one (a fraction of the cost of inflating), else every stream inflated.
// Either way every header is walked. Returns 0 when it is sound.
static int VerifyPayload(FILE *archive, unsigned char *in, unsigned char *out)
{
    ShowProgressStage(kChecking);
    SwitchPhase(PHASE_VERIFY);
    IntegrityRecord record;
    int integrity = ReadIntegrityRecord(archive, g_archiveEnd, &record);
    int sound = integrity == INTEGRITY_NONE ||
                (integrity == INTEGRITY_OK && CheckIntegrityRecord(archive, &record, in, ARCHIVE_BLOCK) == INTEGRITY_OK);
    long endMarker = 0;
    sound = sound && VerifyArchive(archive, g_payloadStart, g_payloadStart + g_payloadSize,
                                   integrity == INTEGRITY_NONE, in, out, ShowVerifyProgress, NULL,
                                   &endMarker) == ARCHIVE_OK;
    // The checksum must cover exactly the entries that the walk found.
    if (integrity == INTEGRITY_OK && endMarker + 4 != (long)record.last)
        sound = 0;
    SwitchPhase(PHASE_FILES);
    LogProgramText(sound ? "パッケージの確認: 正常" : "パッケージの確認: 破損しています");
    ShowProgressStage("");
    return sound && fseek(archive, g_payloadStart, SEEK_SET) == 0 ? 0 : -1;
}

// ---- the full extraction -----------------------------------------------------------------------

// The update of this run: its kept copies may still be deleted on a thread after the extraction.
static UpdateTransaction g_update;
static HANDLE g_clearing;  // the thread deleting the kept copies of a kept update

static DWORD WINAPI ClearKeptMain(void *)
{
    ClearKeepFolder(&g_update);
    return 0;
}

// Waits until the kept copies of the last kept update are deleted; at once when none are.
static void WaitForKeptClearing(void)
{
    if (!g_clearing)
        return;
    WaitForSingleObject(g_clearing, INFINITE);
    CloseHandle(g_clearing);
    g_clearing = NULL;
}

// Deletes the kept copies on a thread of their own (at once without one); the process waits
// for it before it ends.
static void StartKeptClearing(void)
{
    g_clearing = CreateThread(NULL, 64 * 1024, ClearKeptMain, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (!g_clearing) {
        ClearKeepFolder(&g_update);
        return;
    }
    static int waitsAtExit;
    if (!waitsAtExit)
        waitsAtExit = atexit(WaitForKeptClearing) == 0;
}

static void PaceWalk(void *, const char *path, long consumed, uint32_t written, uint32_t size)
{
    if (path && !*path) {
        ShowProgressStage("");  // the plan is done
        return;
    }
    ProgressState state = {path, written, size, path ? consumed : -1};
    PaceProgress(&state);
}

static int SwitchWalkPhase(void *, int phase) { return SwitchPhase(phase); }

static void NoteWalk(void *, const char *label, const char *path) { LogSystemText(label, "%s", path); }

// The stop of a patch whose deltas' bases are not in place: the box names the files (the log
// has named every one), nothing was written.
[[noreturn]] static void BaseDiffersStop(const BaseMismatches *bases)
{
    enum { SHOWN = 8 };
    wchar_t list[SHOWN * 262 + 64] = L"";
    size_t used = 0;
    int shown = 0;
    for (const char *line = bases->paths; *line && shown < SHOWN; shown++) {
        const char *end = FindChar(line, '\n');
        char path[260];
        size_t length = end ? (size_t)(end - line) : strlen(line);
        if (length >= sizeof path)
            break;
        memcpy(path, line, length);
        path[length] = '\0';
        wchar_t wide[260];
        PathToWide(path, g_destinationLength, wide, 260);
        used += (size_t)_snwprintf(list + used, sizeof list / sizeof *list - used - 1, L"%ls%ls",
                                   shown ? L"\n" : L"", wide);
        line = end ? end + 1 : line + length;
    }
    if (bases->count > shown)
        _snwprintf(list + used, sizeof list / sizeof *list - used - 1, L"\n(+%d)", bases->count - shown);
    list[sizeof list / sizeof *list - 1] = L'\0';
    CloseProgressWindow();
    ShowNoticeBox(kBaseDiffersNotice, list);
    RemoveWorkFolder();
    EndRun(OUTCOME_REFUSED, -1);
}

// Ends the run after the recovery of an interrupted update met a held file and the user did not
// wait: the journal stays, and the next run finishes or undoes that update.
[[noreturn]] static void EarlierUpdateLeft(void)
{
    LogProgramText("失敗: 前回のアップデートを元に戻せません: 他のプログラムが使用中です");
    CloseProgressWindow();
    ShowNoticeBox(kEarlierUpdateLeft);
    RemoveWorkFolder();
    EndRun(OUTCOME_IN_USE, -1);
}

// The full extraction as one transaction: nothing written before the whole payload is checked
// and every step journaled; undone on every failure before its message. Returns only when the
// update is in place.
static void ExtractFull(FILE *archive, const char *destination, unsigned char *in, unsigned char *out)
{
    UpdateFailure failure = {OUTCOME_DAMAGED, NULL, "", FS_OK};
    static BaseMismatches bases;
    WaitForKeptClearing();
    FreeUpdateTransaction(&g_update);
    InitUpdateTransaction(&g_update, SystemFileOps(), AskFileInUseWhileUndoing, NULL);
    // The folder comes back from an interrupted run first; then nothing is written unless the
    // whole payload is sound.
    int begun = BeginUpdateTransaction(&g_update, destination);
    if (begun == TX_IN_USE) {
        fclose(archive);
        EarlierUpdateLeft();
    }
    if (begun != TX_OK) {
        FailUpdate(&failure, OUTCOME_WRITE_FAILED, "作業用のフォルダを作れません", destination, FS_OK);
        fclose(archive);
        LogFailure(&failure, 0);
        FailureStop(&failure, 0);
    }
    int result = UPDATE_UNDONE;
    int damaged = !g_cancelled && VerifyPayload(archive, in, out) != 0;
    if (damaged)
        FailUpdate(&failure, OUTCOME_DAMAGED, kDamaged, NULL, FS_OK);
    if (damaged || g_cancelled) {  // cancelled before or during the check: told below
        result = RollbackUpdateTransaction(&g_update) == TX_OK ? UPDATE_UNDONE : UPDATE_NOT_UNDONE;
    } else {
        static const UpdateHooks kHooks = {NULL, PaceWalk, SwitchWalkPhase, NoteWalk};
        // Without threads the same steps are taken on this one.
        static SyncFileWork sync;
        const FileWork *work = StartFileThreads(&g_update, AskFileInUse, &kHooks, OpenSelf);
        if (!work) {
            InitSyncFileWork(&sync, &g_update, in, out, &kHooks);
            work = &sync.work;
        }
        SwitchPhase(PHASE_PLACE);
        ShowProgressStage(kChecking);
        UpdateRun run = {&g_update, archive, g_payloadStart, destination, in, out, work, &kHooks,
                         {OUTCOME_DAMAGED, NULL, "", FS_OK}, NULL, 0, 0, {0, ""}};
        result = RunUpdate(&run);
        failure = run.failure;
        bases = run.bases;
        FreeUpdateRun(&run);
    }
    SetProgressCancelHandler(NULL);  // kept, or undone: nothing left to cancel
    free(in);
    free(out);
    fclose(archive);
    if (result == UPDATE_KEPT) {
        StartKeptClearing();
        return;
    }
    // Whatever else went wrong meanwhile, the user asked for the folder as it was.
    if (g_cancelled)
        LogProgramText("キャンセルが押されました");
    else if (failure.outcome != OUTCOME_IN_USE)
        LogFailure(&failure, FileThreadsSystemError());
    LogProgramText(result == UPDATE_UNDONE ? "アップデートを取り消し、フォルダを元に戻しました"
                                           : "フォルダを元に戻せませんでした。次回の起動時に戻します");
    if (g_cancelled) {
        CloseProgressWindow();
        ShowNoticeBox(kStopped);
        RemoveWorkFolder();
        EndRun(OUTCOME_CANCELLED, -1);
    }
    if (failure.outcome == OUTCOME_IN_USE) {
        // Nobody waited for the held file: undone, and no further message.
        CloseProgressWindow();
        RemoveWorkFolder();
        EndRun(OUTCOME_IN_USE, -1);
    }
    if (failure.outcome == OUTCOME_REFUSED && bases.count > 0)
        BaseDiffersStop(&bases);
    FailureStop(&failure, FileThreadsSystemError());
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
    UpdateFailure failure = {OUTCOME_DAMAGED, NULL, "", FS_OK};
    unsigned long systemError = 0;  // the Windows error of a failed write at start-up
    if (!archive) {
        LogProgramText("失敗: 自分のファイルを読めません");
        FailureStop(&failure, 0);
    }
    SwitchPhase(PHASE_PROGRESS);
    g_cancelled = 0;
    SetProgressCancelHandler(mode == EXTRACT_FULL ? AskToStop : NULL);
    g_window = mode == EXTRACT_FULL ? OpenProgressWindow((int)g_payloadSize) : NULL;
    SwitchPhase(PHASE_PREPARE);
    unsigned char *in = (unsigned char *)AllocBlock(ARCHIVE_BLOCK);
    unsigned char *out = (unsigned char *)AllocBlock(ARCHIVE_BLOCK);
    int failed = !in || !out ? FailUpdate(&failure, OUTCOME_WRITE_FAILED, "メモリが足りません", NULL, FS_OK) : 0;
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
        int r = ReadPatchEntryHeader(archive, &e);
        if (r == ARCHIVE_END)
            break;
        if (r != ARCHIVE_OK) {
            failed = FailUpdate(&failure, OUTCOME_DAMAGED, kDamaged, NULL, FS_OK);
            break;
        }
        consumed += ArchiveHeaderLength(&e);
        if (ArchiveIsFolder(&e)) {
            if (EndsPreExtraction(e.name))
                break;
            continue;
        }
        // A name the system cannot carry is left for the update's check to name; a patch's
        // entries are for the update alone.
        if (!IsPreExtracted(e.name) || !IsNameFaithful(e.name) || e.kind != ENTRY_PLAIN) {
            if (SkipEntryData(archive, &e) != ARCHIVE_OK)
                failed = FailUpdate(&failure, OUTCOME_DAMAGED, kDamaged, e.name, FS_OK);
            consumed += 8 + (long)e.packed;
            continue;
        }
        if (ComposeDestination(path, destination, e.name) != 0 || TemporaryPath(path, temporary, sizeof temporary) != 0) {
            failed = FailUpdate(&failure, OUTCOME_WRITE_FAILED, "パスが長すぎます", e.name, FS_OK);
            break;
        }
        if (ReadEntryTime(archive, &e) != ARCHIVE_OK) {
            failed = FailUpdate(&failure, OUTCOME_DAMAGED, kDamaged, e.name, FS_OK);
            break;
        }
        if (InflateEntry(archive, &e, path, temporary, consumed, in, out, &failure, &systemError) != 0) {
            failed = 1;
            break;
        }
        if (!MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
            systemError = GetLastError();
            failed = FailUpdate(&failure, OUTCOME_WRITE_FAILED, kNotWritten, path, FS_FAILED);
            DeleteFileA(temporary);
            break;
        }
        consumed += 8 + (long)e.packed;
    }
    free(in);
    free(out);
    fclose(archive);
    if (failed) {
        LogFailure(&failure, systemError);
        FailureStop(&failure, systemError);
    }
}
