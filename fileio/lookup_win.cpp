// lookup_win.cpp -- the File lookup layer: opening files by name under one lock, with retry.
#include "fileio/lookup.h"

#include <windows.h>

#include <stdlib.h>

#include "base/msgbox.h"
#include "base/path.h"
#include "base/runmode.h"
#include "fileio/lookup_rules.h"

// Serializes every lookup's open; it is created lazily by EnsureLock and deleted at process exit.
static CRITICAL_SECTION g_lock;
static int g_lockReady;
static int g_plainOpen;

static void DeleteLock(void)
{
    DeleteCriticalSection(&g_lock);
}

// Made on first use, from the one GUI thread, before anything could contend for it.
static void EnsureLock(void)
{
    if (!g_lockReady) {
        InitializeCriticalSection(&g_lock);
        atexit(DeleteLock);
        g_lockReady = 1;
    }
}

void SetPlainOpen(int on)
{
    g_plainOpen = on;
}

FILE *LookupOpen(const char *name, const char *mode)
{
    EnsureLock();
    EnterCriticalSection(&g_lock);
    // A name that MayOpenAsGiven refuses is not opened at all and reads as not found, the same
    // null that a failed fopen gives.
    FILE *file = MayOpenAsGiven(name, g_plainOpen) ? fopen(name, mode) : NULL;
    LeaveCriticalSection(&g_lock);
    return file;
}

char *LookupPath(const char *name, char *path)
{
    EnsureLock();
    EnterCriticalSection(&g_lock);
    FILE *file = MayOpenAsGiven(name, g_plainOpen) ? fopen(name, "rb") : NULL;
    int found = 0;
    if (file) {
        fclose(file);
        // The test handle is closed at once; the name counts as found only when CopyPath returns
        // 0, having fitted it into MAX_PATH bytes.
        found = CopyPath(path, MAX_PATH, name) == 0;
    }
    if (!found)
        path[0] = '\0';
    LeaveCriticalSection(&g_lock);
    return found ? path : NULL;
}

int FileExists(const char *name)
{
    char path[MAX_PATH];
    return LookupPath(name, path) != NULL;
}

FILE *Ffopen(const char *name, const char *mode)
{
    FILE *file = LookupOpen(name, mode);
    // Each failed open shows the retry box and tries the same lookup again, so the loop leaves
    // only with an open file.
    while (!file) {
        ShowRetryBox(QUESTION_RETRY_OPEN, "Ffopen : ファイル[%s]の読み込みで失敗しました", name);
        file = LookupOpen(name, mode);
    }
    return file;
}
