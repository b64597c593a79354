// extract_win.cpp -- pre-extraction and full extraction of the Payload archive into a folder.
#include "payload/extract.h"

#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/appstate.h"
#include "app/log.h"
#include "app/msgbox.h"
#include "app/runmode.h"
#include "app/workfolder.h"
#include "fileio/path.h"
#include "payload/alloc.h"
#include "payload/archive.h"
#include "payload/phaselog.h"
#include "payload/transaction.h"
#include "payload/verify.h"
#include "ui/progress.h"

static long g_payloadSize;
static long g_payloadStart;
static long g_archiveEnd;  // where the archive ends: the file's end, or a signature's start

static const char kReadFailure[] = "ファイルの読み込みに失敗しました。ファイルが壊れている可能性があります。";
static const char kFileInUse[] =
    "ファイル[%s]は他のプログラムが使用中のため書き換えられません。\n"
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

// The notice of every failed extraction; the outcome tells an unattended caller what failed.
static void ReadFailureStop(int outcome)
{
    CloseProgressWindow();
    ShowNoticeBox(kReadFailure);
    RemoveWorkFolder();
    EndRun(outcome, -1);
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

// One entry being written: its handle and the bars that follow it.
struct EntryWrite {
    HANDLE file;
    HWND window;
    long consumedBefore;  // payload bytes consumed before this entry's data
    const char *path;
    uint32_t size;
    int named;            // the window shows this entry's name and file-bar range
};

static void ShowEntryName(EntryWrite *w)
{
    SendDlgItemMessageA(w->window, IDC_PROGRESS_NAME, WM_SETTEXT, 0, (LPARAM)w->path);
    SendDlgItemMessageA(w->window, IDC_PROGRESS_FILE, PBM_SETRANGE, 0, MAKELPARAM(0, (WORD)(w->size / PROGRESS_UNIT)));
    SendDlgItemMessageA(w->window, IDC_PROGRESS_FILE, PBM_SETPOS, 0, 0);
    w->named = 1;
}

static int WriteBlock(void *context, const unsigned char *data, size_t length)
{
    EntryWrite *w = (EntryWrite *)context;
    DWORD written = 0;
    int phase = SwitchPhase(PHASE_WRITE);
    int result = WriteFile(w->file, data, (DWORD)length, &written, NULL) && written == length ? 0 : -1;
    SwitchPhase(phase);
    return result;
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

// Inflates one file entry (its time already read) into target (the destination itself, or a
// temporary name beside it), with the stored time on it; path is the name shown. Returns
// ARCHIVE_OK, or the failure (ARCHIVE_WRITE_FAILED for the file system's; target is then
// removed).
static int InflateEntry(FILE *archive, const ArchiveEntry *e, const char *path, const char *target, HWND window,
                        long consumed, unsigned char *in, unsigned char *out)
{
    SwitchPhase(PHASE_CREATE);
    HANDLE file = CreateFileA(target, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    SwitchPhase(PHASE_FILES);
    if (file == INVALID_HANDLE_VALUE)
        return ARCHIVE_WRITE_FAILED;
    EntryWrite w = {file, window, consumed + 8, path, e->size, 0};
    if (window) {
        SwitchPhase(PHASE_PROGRESS);
        if (ProgressDue())
            ShowEntryName(&w);
    }
    SwitchPhase(PHASE_INFLATE);
    int result = InflateEntryData(archive, e, in, out, WriteBlock, ShowEntryProgress, &w);
    SwitchPhase(PHASE_CLOSE);
    if (result == ARCHIVE_OK) {
        // The time goes on the handle that wrote the file: no second open.
        FILETIME time = {(DWORD)e->time, (DWORD)(e->time >> 32)};
        SetFileTime(file, NULL, NULL, &time);
    }
    if (!CloseHandle(file))
        result = ARCHIVE_WRITE_FAILED;
    SwitchPhase(PHASE_FILES);
    if (result != ARCHIVE_OK)
        DeleteFileA(target);
    return result;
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

static void FullExtractionStop(int outcome)
{
    Undo();
    ReadFailureStop(outcome);
}

// Makes way for a file of the update, asking while another program holds the old one; the
// window then shows that file and the progress up to it (consumed payload bytes). Cancel undoes
// the update and ends the process with the read-failure stop's exit code.
static int MakeWay(const char *path, HWND window, long consumed)
{
    for (;;) {
        SwitchPhase(PHASE_PLACE);
        int r = MakeWayForFile(path);
        SwitchPhase(PHASE_FILES);
        if (r != TX_IN_USE)
            return r == TX_OK ? 0 : 1;
        if (window) {
            SendDlgItemMessageA(window, IDC_PROGRESS_NAME, WM_SETTEXT, 0, (LPARAM)path);
            SendDlgItemMessageA(window, IDC_PROGRESS_TOTAL, PBM_SETPOS, (WPARAM)(consumed / PROGRESS_UNIT), 0);
        }
        if (!AskRetry(QUESTION_RETRY_IN_USE, kFileInUse, path)) {
            Undo();
            CloseProgressWindow();
            RemoveWorkFolder();
            EndRun(OUTCOME_IN_USE, -1);
        }
    }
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
        SendDlgItemMessageA(window, IDC_PROGRESS_NAME, WM_SETTEXT, 0, (LPARAM)kChecking);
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

// ---- the walk ------------------------------------------------------------------------------------

// Pre-extraction stops at the first folder entry below the top level, and makes no folders.
static int EndsPreExtraction(const char *folderName)
{
    const char *slash = FindChar(folderName, '\\');
    return slash && slash[1];
}

// What ended a walk: the outcome, the failure in the log's words, and the file concerned.
struct WalkFailure {
    int outcome;
    const char *what;
    char path[260];
};

// Records the failure; returns 1, for "failed = Fail(...)".
static int Fail(WalkFailure *failure, int outcome, const char *what, const char *path)
{
    failure->outcome = outcome;
    failure->what = what;
    CopyPath(failure->path, sizeof failure->path, path ? path : "");
    return 1;
}

static const char kDamaged[] = "パッケージが壊れています";
static const char kNotWritten[] = "書き込みに失敗しました";

void ExtractPayload(const char *destination, int mode)
{
    if (mode == EXTRACT_FULL)
        StartPhaseLog(PHASE_PREPARE);
    FILE *archive = OpenPayload();
    if (!archive) {
        LogProgramText("失敗: 自分のファイルを読めません");
        ReadFailureStop(OUTCOME_DAMAGED);
    }
    SwitchPhase(PHASE_PROGRESS);
    HWND window = mode == EXTRACT_FULL ? OpenProgressWindow((int)g_payloadSize) : NULL;
    SwitchPhase(PHASE_PREPARE);
    WalkFailure failure = {OUTCOME_DAMAGED, kDamaged, ""};
    unsigned char *in = (unsigned char *)AllocBlock(ARCHIVE_BLOCK);
    unsigned char *out = (unsigned char *)AllocBlock(ARCHIVE_BLOCK);
    int failed = !in || !out ? Fail(&failure, OUTCOME_WRITE_FAILED, "メモリが足りません", NULL) : 0;
    if (!failed && mode == EXTRACT_FULL) {
        // The folder comes back from an interrupted run first; then nothing is written unless
        // the whole payload is sound.
        if (BeginUpdateTransaction(destination) != TX_OK)
            failed = Fail(&failure, OUTCOME_WRITE_FAILED, "作業用のフォルダを作れません", destination);
        g_inTransaction = !failed;
        if (!failed && VerifyPayload(archive, window, in, out) != 0)
            failed = Fail(&failure, OUTCOME_DAMAGED, kDamaged, NULL);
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
        if (mode == EXTRACT_PRE) {
            if (ArchiveIsFolder(&e)) {
                if (EndsPreExtraction(e.name))
                    break;
                continue;
            }
            if (!IsPreExtracted(e.name)) {
                if (SkipEntryData(archive, &e) != ARCHIVE_OK)
                    failed = Fail(&failure, OUTCOME_DAMAGED, kDamaged, e.name);
                consumed += 8 + (long)e.packed;
                continue;
            }
        }
        // The composed path must fit: a cut path would write somewhere else.
        if (CopyPath(path, sizeof path, destination) != 0 || AppendPath(path, sizeof path, "\\") != 0 ||
            AppendPath(path, sizeof path, e.name) != 0) {
            failed = Fail(&failure, OUTCOME_WRITE_FAILED, "パスが長すぎます", e.name);
            break;
        }
        if (ArchiveIsFolder(&e)) {
            if (mode == EXTRACT_FULL && MakeUpdateFolder(path) != TX_OK)
                failed = Fail(&failure, OUTCOME_WRITE_FAILED, "フォルダを作れません", path);
            continue;
        }
        if (ReadEntryTime(archive, &e) != ARCHIVE_OK) {
            failed = Fail(&failure, OUTCOME_DAMAGED, kDamaged, path);
            break;
        }
        if (mode == EXTRACT_FULL) {
            // Written in place once the old file is aside: the journal brings the old one back
            // on any failure, so no temporary copy and second move are needed.
            if (MakeWay(path, window, consumed) != 0) {
                failed = Fail(&failure, OUTCOME_WRITE_FAILED, "ファイルを置き換えられません", path);
                break;
            }
            r = InflateEntry(archive, &e, path, path, window, consumed, in, out);
            if (r != ARCHIVE_OK) {
                failed = r == ARCHIVE_WRITE_FAILED ? Fail(&failure, OUTCOME_WRITE_FAILED, kNotWritten, path)
                                                   : Fail(&failure, OUTCOME_DAMAGED, kDamaged, path);
                break;
            }
            LogSystemText("書き込み: ", "%s", path);
        } else if (TemporaryPath(path, temporary, sizeof temporary) != 0 ||
                   InflateEntry(archive, &e, path, temporary, window, consumed, in, out) != ARCHIVE_OK) {
            failed = Fail(&failure, OUTCOME_DAMAGED, kNotWritten, path);
            break;
        } else if (!MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
            failed = Fail(&failure, OUTCOME_DAMAGED, kNotWritten, path), DeleteFileA(temporary);
        }
        consumed += 8 + (long)e.packed;
    }
    free(in);
    free(out);
    fclose(archive);
    if (failed) {
        char label[128];
        snprintf(label, sizeof label, "失敗: %s: ", failure.what);
        LogSystemText(label, "%s", failure.path);
        // Files missing at start-up count as a damaged package, whatever kept them away.
        if (mode == EXTRACT_FULL)
            FullExtractionStop(failure.outcome);
        ReadFailureStop(OUTCOME_DAMAGED);
    }
    if (mode == EXTRACT_FULL) {
        SwitchPhase(PHASE_CLEANUP);
        CommitUpdateTransaction();
        g_inTransaction = 0;
    }
    SwitchPhase(PHASE_PROGRESS);
    CloseProgressWindow();
    FinishPhaseLog();
}
