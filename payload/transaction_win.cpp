// transaction_win.cpp -- the keep folder, the journal, undoing and keeping an update's steps.
#include "payload/transaction.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/log.h"
#include "fileio/path.h"
#include "payload/journal.h"

static const char kKeepFolder[] = "~update-backup";
static const char kJournalName[] = "journal.log";

static char g_keepFolder[260];
static char g_journalPath[260];
static HANDLE g_journal = INVALID_HANDLE_VALUE;
static unsigned g_keptCount;
static unsigned g_bucketMade;  // the last subfolder of the keep folder made, plus one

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

// Undoes one step. Returns 0 when the folder no longer depends on it.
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
    }
    return 0;
}

// Reads the journal at g_journalPath and undoes its steps from the last to the first.
// Returns 0 when every step was undone.
static int UndoJournal(void)
{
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
    for (int i = list.count - 1; i >= 0; i--)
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

// Deletes the kept files in one folder, or marks them for deletion at the next start.
static void DeleteKeptFiles(const char *folder)
{
    char pattern[260];
    if (snprintf(pattern, sizeof pattern, "%s\\*.old", folder) >= (int)sizeof pattern)
        return;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        char path[260];
        if (snprintf(path, sizeof path, "%s\\%s", folder, found.cFileName) < (int)sizeof path && !DeleteFileA(path))
            MoveFileExA(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);  // a moved-aside program still running
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// Deletes what a finished or undone update left in the keep folder (kept files in numbered
// subfolders, or directly inside from an older version), and the folder.
static void ClearKeepFolder(void)
{
    DeleteKeptFiles(g_keepFolder);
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
                DeleteKeptFiles(folder);
                RemoveDirectoryA(folder);
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(g_keepFolder);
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

// ---- the transaction --------------------------------------------------------------------------

static int WriteStep(char step, const char *path, const char *kept)
{
    char line[600];
    int length = FormatJournalLine(line, sizeof line, step, path, kept);
    DWORD written = 0;
    if (length < 0 || !WriteFile(g_journal, line, (DWORD)length, &written, NULL) || written != (DWORD)length)
        return TX_FAILED;
    return TX_OK;
}

int BeginUpdateTransaction(const char *installFolder)
{
    CloseJournal();
    ForgetMadeFolders();
    g_keptCount = 0;
    g_bucketMade = 0;
    if (ComposePaths(installFolder) != 0)
        return TX_FAILED;
    // What an interrupted run left comes back first; a journal that cannot be undone whole
    // stays for the next run rather than being lost.
    if (Exists(g_journalPath)) {
        if (UndoJournal() != 0)
            return TX_FAILED;
        DeleteFileA(g_journalPath);
    }
    ClearKeepFolder();
    CreateDirectoryA(g_keepFolder, NULL);
    SetFileAttributesA(g_keepFolder, FILE_ATTRIBUTE_HIDDEN);
    g_journal = CreateFileA(g_journalPath, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            NULL);
    if (g_journal == INVALID_HANDLE_VALUE) {
        RemoveDirectoryA(g_keepFolder);
        return TX_FAILED;
    }
    return TX_OK;
}

int MakeUpdateFolder(const char *path)
{
    if (Exists(path))
        return TX_OK;
    if (WriteStep(JOURNAL_FOLDER, path, NULL) != TX_OK)
        return TX_FAILED;
    if (CreateDirectoryA(path, NULL)) {
        RememberMadeFolder(path);
        LogSystemText("フォルダ作成: ", "%s", path);
    }
    return TX_OK;
}

int MakeWayForFile(const char *path)
{
    DWORD attributes = InMadeFolder(path) ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return WriteStep(JOURNAL_NEW, path, NULL);
    // A file the user made read-only is not the update's to replace.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        return TX_FAILED;
    char kept[260];
    unsigned number = ++g_keptCount, bucket = (number - 1) / KEPT_PER_FOLDER;
    int length = snprintf(kept, sizeof kept, "%s\\%u\\%u.old", g_keepFolder, bucket, number);
    if (length < 0 || length >= (int)sizeof kept)
        return TX_FAILED;
    if (bucket + 1 != g_bucketMade) {
        // The subfolder is part of the keep folder: removed with it, never journaled.
        char folder[260];
        snprintf(folder, sizeof folder, "%s\\%u", g_keepFolder, bucket);  // shorter than kept
        CreateDirectoryA(folder, NULL);
        g_bucketMade = bucket + 1;
    }
    if (WriteStep(JOURNAL_REPLACED, path, kept) != TX_OK)
        return TX_FAILED;
    if (!MoveFileExA(path, kept, 0)) {
        DWORD error = GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED
                   ? TX_IN_USE
                   : TX_FAILED;
    }
    LogSystemText("退避: ", "%s -> %s", path, kept);
    return TX_OK;
}

int RollbackUpdateTransaction(void)
{
    CloseJournal();
    ForgetMadeFolders();
    if (UndoJournal() != 0)
        return TX_FAILED;
    DeleteFileA(g_journalPath);
    ClearKeepFolder();
    return TX_OK;
}

void CommitUpdateTransaction(void)
{
    CloseJournal();
    ForgetMadeFolders();
    // The journal goes first: without it nothing can undo the update halfway.
    DeleteFileA(g_journalPath);
    ClearKeepFolder();
}
