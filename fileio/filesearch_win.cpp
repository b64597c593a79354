// filesearch_win.cpp -- the find-first/find-next iterator and deletion by pattern.
#include "fileio/filesearch.h"

#include <windows.h>
#include <string.h>

#include "base/path.h"

// SEARCH_FIRST_PENDING means g_found holds the match from FindFirstFileA, which FileSearchNext has
// not yet handed out.
enum { SEARCH_FINISHED = -1, SEARCH_ITERATING = 0, SEARCH_FIRST_PENDING = 1 };

// One search shared by the whole program: starting a search abandons any other that is in
// progress.
static HANDLE g_search = INVALID_HANDLE_VALUE;
static int g_state = SEARCH_FINISHED;
static char g_pattern[260];
static WIN32_FIND_DATAA g_found;
static char g_result[260];

static void CloseSearch(void)
{
    if (g_search != INVALID_HANDLE_VALUE)
        FindClose(g_search);
    g_search = INVALID_HANDLE_VALUE;
    g_state = SEARCH_FINISHED;
}

int FileSearchFirst(const char *pattern)
{
    CloseSearch();
    // When CopyPath refuses the pattern, no search is opened and the call reports no match.
    if (CopyPath(g_pattern, sizeof g_pattern, pattern) != 0)
        return 1;
    g_search = FindFirstFileA(g_pattern, &g_found);
    if (g_search == INVALID_HANDLE_VALUE)
        return 1;
    g_state = SEARCH_FIRST_PENDING;
    return 0;
}

// The drive and folder part of the pattern: up to its last backslash, slash or drive colon.
static size_t FolderPartLength(const char *pattern)
{
    size_t length = 0;
    for (size_t i = 0; pattern[i]; i++) {
        char c = pattern[i];
        // Only a colon at index 1 counts as a drive. "C:*.txt" gives 2; "logs\old\*.log" gives 9.
        if (c == '\\' || c == '/' || (c == ':' && i == 1))
            length = i + 1;
        else if (IsLeadByte((unsigned char)c) && pattern[i + 1])
            i++;
    }
    return length;
}

const char *FileSearchNext(void)
{
    for (;;) {
        if (g_search == INVALID_HANDLE_VALUE || g_state == SEARCH_FINISHED)
            return NULL;
        if (g_state == SEARCH_FIRST_PENDING) {
            g_state = SEARCH_ITERATING;
        } else if (!FindNextFileA(g_search, &g_found)) {
            CloseSearch();
            return NULL;
        }
        if (g_found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        size_t folder = FolderPartLength(g_pattern);
        size_t name = strlen(g_found.cFileName);
        // For example, a folder part of 250 bytes and a 10-byte name give 260, and with the
        // terminator that does not fit in 260 bytes.
        if (folder + name >= sizeof g_result)
            continue;  // cannot be named in a path buffer; leave it alone
        memcpy(g_result, g_pattern, folder);
        memcpy(g_result + folder, g_found.cFileName, name + 1);
        return g_result;
    }
}

void DeleteMatchingFiles(const char *folder, const char *pattern)
{
    DeleteMatchingFilesNoting(folder, pattern, NULL, NULL);
}

void DeleteMatchingFilesNoting(const char *folder, const char *pattern, void (*onDeleted)(const char *path),
                               void (*onKept)(const char *path, unsigned long error))
{
    char saved[260];
    if (!GetCurrentDirectoryA(sizeof saved, saved))
        saved[0] = '\0';
    // Never apply the pattern in another folder than the one asked for.
    if (!SetCurrentDirectoryA(folder))
        return;
    if (FileSearchFirst(pattern) == 0) {
        const char *path;
        while ((path = FileSearchNext()) != NULL) {
            // The path is relative to the folder, which is current at this point, and it is
            // deleted while the search is still iterating.
            if (DeleteFileA(path)) {
                if (onDeleted)
                    onDeleted(path);
            } else if (onKept) {
                onKept(path, GetLastError());
            }
        }
    }
    // This goes back to the folder saved on entry, after the callbacks have run.
    SetCurrentDirectoryA(saved);
}
