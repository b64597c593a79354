// workfolder_win.cpp -- making, entering and removing the Work folder.
#include "app/workfolder.h"

#include <windows.h>
#include <string.h>

#include "app/syslib.h"
#include "fileio/filesearch.h"
#include "fileio/path.h"

static char g_startupFolder[260];
static char g_workFolder[260];

void CreateWorkFolder(void)
{
    if (!GetCurrentDirectoryA(259, g_startupFolder))
        g_startupFolder[0] = '\0';

    char name[128];
    FormatWorkFolderName(name, sizeof name, SystemTickCount());

    DWORD length = GetTempPathA(259, g_workFolder);
    if (length == 0 || length >= 259)
        g_workFolder[0] = '\0';
    // A temporary path too long for the name leaves the folder in the current one.
    if (AppendBackslashBounded(g_workFolder, sizeof g_workFolder) != 0 ||
        AppendPath(g_workFolder, sizeof g_workFolder, name) != 0)
        CopyPath(g_workFolder, sizeof g_workFolder, name);
    CreateDirectoryA(g_workFolder, NULL);
    SetCurrentDirectoryA(g_workFolder);
}

const char *GetWorkFolder(void) { return g_workFolder; }

void RemoveWorkFolder(void)
{
    SetCurrentDirectoryA(g_startupFolder);
    if (!g_workFolder[0])
        return;
    DeleteMatchingFiles(g_workFolder, "*.*");
    RemoveDirectoryA(g_workFolder);
}
