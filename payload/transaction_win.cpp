// transaction_win.cpp -- the keep folder, the journal, undoing and keeping an update's steps.
#include "payload/transaction.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>

#include "base/path.h"
#include "payload/journal.h"

static const char kKeepFolder[] = "~update-backup";
static const char kJournalName[] = "journal.log";

static char g_keepFolder[260];
static char g_journalPath[260];
static HANDLE g_journal = INVALID_HANDLE_VALUE;
static unsigned g_keptCount;
static unsigned g_bucketBase;   // the first subfolder of this update's copies
static unsigned g_bucketsMade;  // subfolders of the keep folder made so far

// Folders this update made: nothing of the user's can be inside them, so a file there needs no
// look before it is written (a look for a missing name searches its whole folder on some file
// systems). Files come folder by folder, so the last folder found is tried first.
static char **g_madeFolders;
static int g_madeCount, g_madeCapacity, g_madeLast;

static int ComposePaths(const char *installFolder)
{
    return CopyPath(g_keepFolder, sizeof g_keepFolder, installFolder) == 0 &&
                   AppendBackslashBounded(g_keepFolder, sizeof g_keepFolder) == 0 &&
                   AppendPath(g_keepFolder, sizeof g_keepFolder, kKeepFolder) == 0 &&
                   snprintf(g_journalPath, sizeof g_journalPath, "%s\\%s", g_keepFolder, kJournalName) <
                       (int)sizeof g_journalPath
               ? 0
               : -1;
}

// ---- undoing ---------------------------------------------------------------------------------

struct LineList {
    JournalLine *lines;
    int count, capacity;
};

static void CollectLine(void *context, const JournalLine *line)
{
    LineList *list = (LineList *)context;
    if (list->count == list->capacity) {
        int capacity = list->capacity ? list->capacity * 2 : 64;
        JournalLine *grown = (JournalLine *)realloc(list->lines, capacity * sizeof *grown);
        if (!grown)
            return;
        list->lines = grown;
        list->capacity = capacity;
    }
    list->lines[list->count++] = *line;
}

static int Exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// The folder times an undo puts back once everything else is done (removing the keep folder
// changes the Install folder's time too).
struct FolderTime {
    char path[260];
    uint64_t time;
};
static FolderTime *g_times;
static int g_timeCount, g_timeCapacity;

// Returns 0, or -1 when the time cannot be kept (no memory, or a path that does not fit).
static int RememberFolderTime(const char *path, const char *time)
{
    FolderTime t;
    if (CopyPath(t.path, sizeof t.path, path) != 0 || ParseJournalTime(time, &t.time) != 0)
        return -1;
    if (g_timeCount == g_timeCapacity) {
        int capacity = g_timeCapacity ? g_timeCapacity * 2 : 32;
        FolderTime *grown = (FolderTime *)realloc(g_times, capacity * sizeof *grown);
        if (!grown)
            return -1;
        g_times = grown;
        g_timeCapacity = capacity;
    }
    g_times[g_timeCount++] = t;
    return 0;
}

// Puts the remembered times back, the first line's last (it holds the time before the update).
static void RestoreFolderTimes(void)
{
    for (int i = g_timeCount - 1; i >= 0; i--) {
        HANDLE folder = CreateFileA(g_times[i].path, FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, NULL);
        if (folder == INVALID_HANDLE_VALUE)
            continue;  // removed since: it was the update's
        FILETIME time = {(DWORD)g_times[i].time, (DWORD)(g_times[i].time >> 32)};
        SetFileTime(folder, NULL, NULL, &time);
        CloseHandle(folder);
    }
    free(g_times);
    g_times = NULL;
    g_timeCount = g_timeCapacity = 0;
}

// Undoes one step. Returns 0 when the folder no longer depends on it. A step whose line was
// written but which was never taken leaves nothing to undo.
static int UndoStep(const JournalLine *line)
{
    switch (line->step) {
    case JOURNAL_TEMPORARY:
    case JOURNAL_NEW:
        return DeleteFileA(line->path) || !Exists(line->path) ? 0 : -1;
    case JOURNAL_REPLACED:
        // Without a kept copy the file was never moved aside: it is still the old one.
        if (!Exists(line->kept))
            return 0;
        return MoveFileExA(line->kept, line->path, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
    case JOURNAL_FOLDER:
        RemoveDirectoryA(line->path);  // only when empty: files of the user's stay
        return 0;
    case JOURNAL_FOLDER_TIME:
        RememberFolderTime(line->path, line->kept);  // a time that cannot be kept is no reason to stop
        return 0;
    }
    return 0;
}

// Reads the journal at g_journalPath and, unless it marks the update kept (*kept then set),
// undoes its steps from the last to the first; the folder times are remembered for
// RestoreFolderTimes. Returns 0 when every step was undone (or none needs to be).
static int UndoJournal(int *kept)
{
    *kept = 0;
    HANDLE file = CreateFileA(g_journalPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return Exists(g_journalPath) ? -1 : 0;
    DWORD size = GetFileSize(file, NULL), got = 0;
    char *text = size != INVALID_FILE_SIZE ? (char *)malloc(size + 1) : NULL;
    int ok = text && ReadFile(file, text, size, &got, NULL) && got == size;
    CloseHandle(file);
    if (!ok) {
        free(text);
        return -1;
    }
    LineList list = {NULL, 0, 0};
    int parsed = ParseJournal(text, size, CollectLine, &list);
    int failures = parsed != list.count;
    for (int i = 0; i < list.count; i++)
        *kept |= list.lines[i].step == JOURNAL_KEPT;
    for (int i = list.count - 1; i >= 0 && !*kept; i--)
        if (UndoStep(&list.lines[i]) != 0)
            failures++;
    free(list.lines);
    free(text);
    return failures ? -1 : 0;
}

static void CloseJournal(void)
{
    if (g_journal != INVALID_HANDLE_VALUE)
        CloseHandle(g_journal);
    g_journal = INVALID_HANDLE_VALUE;
}

// Deletes the kept files in one folder, or marks them for deletion at the next start. Returns
// the number left.
static int DeleteKeptFiles(const char *folder)
{
    char pattern[260];
    if (snprintf(pattern, sizeof pattern, "%s\\*.old", folder) >= (int)sizeof pattern)
        return 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int left = 0;
    do {
        char path[260];
        if (snprintf(path, sizeof path, "%s\\%s", folder, found.cFileName) < (int)sizeof path && !DeleteFileA(path)) {
            MoveFileExA(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);  // a moved-aside program still running
            left++;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return left;
}

// Deletes what a finished or undone update left in the keep folder (kept files in numbered
// subfolders, or directly inside from an older version), then the journal (kept while a copy
// cannot be deleted yet) and the folder. Returns the first subfolder number above every one
// still there: a copy that could not be deleted is never taken for one of the next update's.
static unsigned ClearKeepFolder(void)
{
    unsigned nextFree = 0;
    int left = DeleteKeptFiles(g_keepFolder);
    char pattern[260];
    WIN32_FIND_DATAA found;
    HANDLE search = INVALID_HANDLE_VALUE;
    if (snprintf(pattern, sizeof pattern, "%s\\*", g_keepFolder) < (int)sizeof pattern)
        search = FindFirstFileA(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            char folder[260];
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && found.cFileName[0] != '.' &&
                snprintf(folder, sizeof folder, "%s\\%s", g_keepFolder, found.cFileName) < (int)sizeof folder) {
                left += DeleteKeptFiles(folder);
                unsigned number = (unsigned)strtoul(found.cFileName, NULL, 10);
                if (!RemoveDirectoryA(folder) && number >= nextFree)
                    nextFree = number + 1;
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    // The journal last: until the copies are gone, the next run must find what to finish.
    if (left == 0)
        DeleteFileA(g_journalPath);
    RemoveDirectoryA(g_keepFolder);
    return nextFree;
}

// ---- folders made by this update ------------------------------------------------------------------

static void ForgetMadeFolders(void)
{
    for (int i = 0; i < g_madeCount; i++)
        free(g_madeFolders[i]);
    free(g_madeFolders);
    g_madeFolders = NULL;
    g_madeCount = g_madeCapacity = g_madeLast = 0;
}

// Without memory the folder is simply not remembered: its files are then looked for as usual.
static void RememberMadeFolder(const char *path)
{
    if (g_madeCount == g_madeCapacity) {
        int capacity = g_madeCapacity ? g_madeCapacity * 2 : 32;
        char **grown = (char **)realloc(g_madeFolders, capacity * sizeof *grown);
        if (!grown)
            return;
        g_madeFolders = grown;
        g_madeCapacity = capacity;
    }
    char *copy = _strdup(path);
    if (copy)
        g_madeFolders[g_madeCount++] = StripTrailingBackslash(copy);  // folder entries end with one
}

static int IsMadeFolder(const char *folder, size_t length)
{
    for (int n = 0; n < g_madeCount; n++) {
        int i = (g_madeLast + n) % g_madeCount;
        if (strncmp(g_madeFolders[i], folder, length) == 0 && g_madeFolders[i][length] == '\0') {
            g_madeLast = i;
            return 1;
        }
    }
    return 0;
}

// Whether path names a file directly inside a folder this update made.
static int InMadeFolder(const char *path)
{
    const char *slash = FindLastChar(path, '\\');
    return slash && IsMadeFolder(path, (size_t)(slash - path));
}

// ---- the journal ----------------------------------------------------------------------------------

// Lines wait here until a batch is written: one write (and one flush) for many steps.
static char g_lines[16384];
static size_t g_lineLength;
static char g_installFolder[260];
static char g_lastTimedFolder[260];  // the folder of the last time line: files come folder by folder

static int WritePending(void)
{
    DWORD written = 0;
    int ok = g_lineLength == 0 ||
             (WriteFile(g_journal, g_lines, (DWORD)g_lineLength, &written, NULL) && written == g_lineLength);
    g_lineLength = 0;
    return ok ? TX_OK : TX_FAILED;
}

static int WriteStep(char step, const char *path, const char *second)
{
    char line[600];
    int length = FormatJournalLine(line, sizeof line, step, path, second);
    if (length < 0 || g_journal == INVALID_HANDLE_VALUE)
        return TX_FAILED;
    if (g_lineLength + (size_t)length > sizeof g_lines && WritePending() != TX_OK)
        return TX_FAILED;
    memcpy(g_lines + g_lineLength, line, (size_t)length);
    g_lineLength += (size_t)length;
    return TX_OK;
}

// Notes the last-write time of the folder holding path (a file, or a folder ending in a
// backslash or not) before the update changes it; folders the update makes need none.
static int NoteFolderTime(const char *path)
{
    char folder[260];
    if (CopyPath(folder, sizeof folder, path) != 0)
        return TX_FAILED;
    StripTrailingBackslash(folder);
    char *slash = (char *)FindLastChar(folder, '\\');
    if (!slash)
        return TX_OK;
    *slash = '\0';
    if (strcmp(folder, g_lastTimedFolder) == 0 || IsMadeFolder(folder, strlen(folder)))
        return TX_OK;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(folder, GetFileExInfoStandard, &data))
        return TX_OK;  // not there: nothing to put back
    char time[17];
    FormatJournalTime(time, (uint64_t)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime);
    CopyPath(g_lastTimedFolder, sizeof g_lastTimedFolder, folder);
    return WriteStep(JOURNAL_FOLDER_TIME, folder, time);
}

// ---- the transaction --------------------------------------------------------------------------

static HANDLE g_clearing;  // the thread deleting the kept copies of a kept update

static DWORD WINAPI ClearKeptMain(void *)
{
    ClearKeepFolder();
    return 0;
}

void WaitForKeptClearing(void)
{
    if (!g_clearing)
        return;
    WaitForSingleObject(g_clearing, INFINITE);
    CloseHandle(g_clearing);
    g_clearing = NULL;
}

int BeginUpdateTransaction(const char *installFolder)
{
    WaitForKeptClearing();
    CloseJournal();
    ForgetMadeFolders();
    g_keptCount = 0;
    g_bucketsMade = 0;
    g_lineLength = 0;
    g_lastTimedFolder[0] = '\0';
    if (ComposePaths(installFolder) != 0 || CopyPath(g_installFolder, sizeof g_installFolder, installFolder) != 0)
        return TX_FAILED;
    // What an interrupted run left comes back first (a complete one only loses its kept
    // copies); a journal that cannot be undone whole stays for the next run rather than being
    // lost.
    if (Exists(g_journalPath)) {
        int kept;
        if (UndoJournal(&kept) != 0) {
            RestoreFolderTimes();
            return TX_FAILED;
        }
    }
    g_bucketBase = ClearKeepFolder();
    RestoreFolderTimes();
    // The Install folder's time before the keep folder is made in it.
    WIN32_FILE_ATTRIBUTE_DATA data;
    int timed = GetFileAttributesExA(g_installFolder, GetFileExInfoStandard, &data);
    CreateDirectoryA(g_keepFolder, NULL);
    SetFileAttributesA(g_keepFolder, FILE_ATTRIBUTE_HIDDEN);
    g_journal = CreateFileA(g_journalPath, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            NULL);
    if (g_journal == INVALID_HANDLE_VALUE) {
        RemoveDirectoryA(g_keepFolder);
        return TX_FAILED;
    }
    if (timed) {
        char time[17];
        FormatJournalTime(time,
                          (uint64_t)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime);
        CopyPath(g_lastTimedFolder, sizeof g_lastTimedFolder, g_installFolder);
        return WriteStep(JOURNAL_FOLDER_TIME, g_installFolder, time);
    }
    return TX_OK;
}

int PlanFolder(const char *path, int *make)
{
    *make = !Exists(path);
    if (!*make)
        return TX_OK;
    if (NoteFolderTime(path) != TX_OK || WriteStep(JOURNAL_FOLDER, path, NULL) != TX_OK)
        return TX_FAILED;
    RememberMadeFolder(path);
    return TX_OK;
}

int NeedsLook(const char *path) { return !InMadeFolder(path); }

int PlanNewFile(const char *path)
{
    return NoteFolderTime(path) == TX_OK ? WriteStep(JOURNAL_NEW, path, NULL) : TX_FAILED;
}

int KeptCopyPath(unsigned number, char *kept, size_t size)
{
    unsigned bucket = g_bucketBase + (number - 1) / KEPT_PER_FOLDER;
    int length = snprintf(kept, size, "%s\\%u\\%u.old", g_keepFolder, bucket, number);
    return length < 0 || (size_t)length >= size ? TX_FAILED : TX_OK;
}

int PlanReplacedFile(const char *path)
{
    char kept[260];
    if (KeptCopyPath(++g_keptCount, kept, sizeof kept) != TX_OK || NoteFolderTime(path) != TX_OK)
        return TX_FAILED;
    return WriteStep(JOURNAL_REPLACED, path, kept);
}

int FlushJournal(void)
{
    if (WritePending() != TX_OK || !FlushFileBuffers(g_journal))
        return TX_FAILED;
    // The subfolders are part of the keep folder: removed with it, never journaled.
    for (; g_bucketsMade * KEPT_PER_FOLDER < g_keptCount; g_bucketsMade++) {
        char folder[260];
        if (snprintf(folder, sizeof folder, "%s\\%u", g_keepFolder, g_bucketBase + g_bucketsMade) >= (int)sizeof folder)
            return TX_FAILED;
        CreateDirectoryA(folder, NULL);
    }
    return TX_OK;
}

int RollbackUpdateTransaction(void)
{
    // Lines not yet written name steps not yet taken, but the folder times are wanted.
    if (g_journal != INVALID_HANDLE_VALUE)
        WritePending();
    CloseJournal();
    ForgetMadeFolders();
    int kept;
    int undone = UndoJournal(&kept) == 0;
    if (undone)
        ClearKeepFolder();
    RestoreFolderTimes();
    return undone ? TX_OK : TX_FAILED;
}

void KeepUpdateTransaction(void)
{
    // Once marked, no run undoes the update; without the mark the journal must go first.
    int marked = WriteStep(JOURNAL_KEPT, g_installFolder, NULL) == TX_OK && FlushJournal() == TX_OK;
    CloseJournal();
    ForgetMadeFolders();
    if (!marked)
        DeleteFileA(g_journalPath);
    g_clearing = CreateThread(NULL, 64 * 1024, ClearKeptMain, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (!g_clearing) {
        ClearKeepFolder();
        return;
    }
    static int waitsAtExit;
    if (!waitsAtExit)
        waitsAtExit = atexit(WaitForKeptClearing) == 0;
}
