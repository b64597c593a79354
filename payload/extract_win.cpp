// extract_win.cpp -- pre-extraction and full extraction of the Payload archive into a folder.
#include "payload/extract.h"

#include <commctrl.h>
#include <stdlib.h>
#include <string.h>

#include "app/appstate.h"
#include "app/msgbox.h"
#include "app/workfolder.h"
#include "fileio/path.h"
#include "payload/alloc.h"
#include "payload/archive.h"
#include "ui/progress.h"

static long g_payloadSize;

static const char kReadFailure[] = "ファイルの読み込みに失敗しました。ファイルが壊れている可能性があります。";

FILE *OpenPayload(void)
{
    char self[260];
    DWORD length = GetModuleFileNameA(NULL, self, sizeof self);
    if (length == 0 || length >= sizeof self)
        return NULL;
    FILE *f = fopen(self, "rb");
    if (!f)
        return NULL;
    long start, end = ArchiveEndOffset(f);
    if (end < 0 || ReadArchiveTrailer(f, end, &start, &g_payloadSize) != ARCHIVE_OK) {
        fclose(f);
        return NULL;
    }
    return f;
}

long GetPayloadSize(void) { return g_payloadSize; }

static void ReadFailureStop(void)
{
    CloseProgressWindow();
    ShowNoticeBox(kReadFailure);
    RemoveWorkFolder();
    exit(-1);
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

// One entry being written: its handle and the bars that follow it.
struct EntryWrite {
    HANDLE file;
    HWND window;
    long consumedBefore;  // payload bytes consumed before this entry's data
};

static int WriteBlock(void *context, const unsigned char *data, size_t length)
{
    EntryWrite *w = (EntryWrite *)context;
    DWORD written = 0;
    return WriteFile(w->file, data, (DWORD)length, &written, NULL) && written == length ? 0 : -1;
}

static void ShowEntryProgress(void *context, uint32_t written, uint32_t consumed)
{
    EntryWrite *w = (EntryWrite *)context;
    if (w->window) {
        SendDlgItemMessageA(w->window, IDC_PROGRESS_FILE, PBM_SETPOS, written / PROGRESS_UNIT, 0);
        SendDlgItemMessageA(w->window, IDC_PROGRESS_TOTAL, PBM_SETPOS,
                            (WPARAM)((w->consumedBefore + (long)consumed) / PROGRESS_UNIT), 0);
    }
    PumpMessages();
}

// A temporary name beside the destination: a failure never leaves a cut file where a good
// one was. Returns 0, or -1 when no such name fits.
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

// Writes one file entry (its time already read) to path. Returns 0, or 1 on any failure.
static int InflateEntry(FILE *archive, const ArchiveEntry *e, const char *path, HWND window, long consumed,
                        unsigned char *in, unsigned char *out)
{
    char temporary[260];
    if (TemporaryPath(path, temporary, sizeof temporary) != 0)
        return 1;
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    if (window) {
        SendDlgItemMessageA(window, IDC_PROGRESS_NAME, WM_SETTEXT, 0, (LPARAM)path);
        SendDlgItemMessageA(window, IDC_PROGRESS_FILE, PBM_SETRANGE, 0,
                            MAKELPARAM(0, (WORD)(e->size / PROGRESS_UNIT)));
        SendDlgItemMessageA(window, IDC_PROGRESS_FILE, PBM_SETPOS, 0, 0);
    }
    EntryWrite w = {file, window, consumed + 8};
    int result = InflateEntryData(archive, e, in, out, WriteBlock, ShowEntryProgress, &w);
    if (result == ARCHIVE_OK) {
        // The time goes on the handle that wrote the file: no second open.
        FILETIME time = {(DWORD)e->time, (DWORD)(e->time >> 32)};
        SetFileTime(file, NULL, NULL, &time);
    }
    CloseHandle(file);
    if (result == ARCHIVE_OK && MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING))
        return 0;
    DeleteFileA(temporary);
    return 1;
}

// Pre-extraction stops at the first folder entry below the top level, and makes no folders.
enum FolderStep { FOLDER_SKIP, FOLDER_END_WALK };
static FolderStep PreExtractionFolderStep(const char *name)
{
    const char *slash = FindChar(name, '\\');
    return slash && slash[1] ? FOLDER_END_WALK : FOLDER_SKIP;
}

void ExtractPayload(const char *destination, int mode)
{
    FILE *archive = OpenPayload();
    if (!archive)
        ReadFailureStop();
    HWND window = mode == EXTRACT_FULL ? OpenProgressWindow((int)g_payloadSize) : NULL;
    unsigned char *in = (unsigned char *)AllocBlock(ARCHIVE_BLOCK);
    unsigned char *out = (unsigned char *)AllocBlock(ARCHIVE_BLOCK);
    int failed = !in || !out;
    long consumed = 0;
    ArchiveEntry e;
    char path[260];

    while (!failed) {
        int r = ReadEntryHeader(archive, &e);
        if (r == ARCHIVE_END)
            break;
        if (r != ARCHIVE_OK) {
            failed = 1;
            break;
        }
        consumed += (long)strlen(e.name) + 1 + ARCHIVE_HEADER_FIXED;
        if (mode == EXTRACT_PRE) {
            if (ArchiveIsFolder(&e)) {
                if (PreExtractionFolderStep(e.name) == FOLDER_END_WALK)
                    break;
                continue;
            }
            if (!IsPreExtracted(e.name)) {
                failed = SkipEntryData(archive, &e) != ARCHIVE_OK;
                consumed += 8 + (long)e.packed;
                continue;
            }
        }
        // The composed path must fit: a cut path would write somewhere else.
        if (CopyPath(path, sizeof path, destination) != 0 || AppendPath(path, sizeof path, "\\") != 0 ||
            AppendPath(path, sizeof path, e.name) != 0) {
            failed = 1;
            break;
        }
        if (ArchiveIsFolder(&e)) {
            CreateDirectoryA(path, NULL);
            continue;
        }
        if (ReadEntryTime(archive, &e) != ARCHIVE_OK ||
            InflateEntry(archive, &e, path, window, consumed, in, out) != 0) {
            failed = 1;
            break;
        }
        consumed += 8 + (long)e.packed;
    }
    free(in);
    free(out);
    fclose(archive);
    if (failed)
        ReadFailureStop();
    CloseProgressWindow();
}
