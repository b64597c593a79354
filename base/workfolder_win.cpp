// workfolder_win.cpp -- making, entering and removing the Work folder, held open all along.
#include "base/workfolder.h"

#include <windows.h>
#include <string.h>

#include "base/heldfolder.h"
#include "base/msgbox.h"
#include "base/path.h"
#include "base/runmode.h"
#include "base/syslib.h"
#include "base/workfolder_security.h"

static char g_startupFolder[260];
static char g_workFolder[260];
static HANDLE g_heldFolder = INVALID_HANDLE_VALUE;

// The folder to make the Work folder in: the temporary folder, or the Start-up folder when the
// temporary path cannot be read or leaves no room for the name. Returns 0, or -1 when neither fits.
static int ChooseParent(char *parent, size_t size)
{
    DWORD length = GetTempPathA(259, parent);
    size_t room = strlen("\\TempGPInstallFolder_-000000001") + 1;
    if (length > 0 && length < 259 && length + room <= size)
        return 0;
    return CopyPath(parent, size, g_startupFolder) == 0 && strlen(parent) + room <= size ? 0 : -1;
}

// Makes the first free name from the tick count on inside parent, held open in g_heldFolder,
// and composes its path. Returns 0, or -1 when no folder could be made.
static int MakeFreshFolder(const char *parent, PSECURITY_DESCRIPTOR sd)
{
    HANDLE parentHandle = CreateFileA(parent, FILE_LIST_DIRECTORY | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (parentHandle == INVALID_HANDLE_VALUE)
        return -1;
    uint32_t ticks = SystemTickCount();
    int result = -1;
    for (int i = 0; i < WORK_FOLDER_ATTEMPTS; i++) {
        char name[128];
        wchar_t wideName[128];
        FormatWorkFolderName(name, sizeof name, ticks + (uint32_t)i);
        for (size_t k = 0; k < sizeof name; k++)  // the name is plain ASCII
            if (!(wideName[k] = (unsigned char)name[k]))
                break;
        int made = MakeHeldFolder(parentHandle, wideName, sd, &g_heldFolder);
        if (made == HELD_EXISTS)
            continue;  // never a folder or link that someone else made
        if (made == HELD_OK && CopyPath(g_workFolder, sizeof g_workFolder, parent) == 0 &&
            AppendBackslashBounded(g_workFolder, sizeof g_workFolder) == 0 &&
            AppendPath(g_workFolder, sizeof g_workFolder, name) == 0)
            result = 0;
        break;
    }
    CloseHandle(parentHandle);
    return result;
}

void CreateWorkFolder(void)
{
    if (!GetCurrentDirectoryA(259, g_startupFolder))
        g_startupFolder[0] = '\0';

    char parent[260];
    WorkFolderTrust trust;
    PSECURITY_DESCRIPTOR sd = NULL;
    int made = ChooseParent(parent, sizeof parent) == 0 && ReadWorkFolderTrust(&trust) == 0 &&
               (sd = BuildWorkFolderDescriptor(&trust)) != NULL && MakeFreshFolder(parent, sd) == 0;
    if (sd)
        LocalFree(sd);
    // The relative names read from here on must never be found in another folder.
    if (!made || !SetCurrentDirectoryA(g_workFolder))
        StartUpFailureStop();
}

const char *GetWorkFolder(void) { return g_workFolder; }

void RemoveWorkFolder(void)
{
    SetCurrentDirectoryA(g_startupFolder);
    DeleteHeldFolderFiles(g_heldFolder);
    RemoveHeldFolder(&g_heldFolder, g_workFolder);
}

void StartUpFailureStop(void)
{
    ShowNoticeBox("起動に必要なファイルが不足しています。\nインストールの異常終了、起動するフォルダ異常、等を確認してください。");
    RemoveWorkFolder();
    EndRun(OUTCOME_DAMAGED, -1);
}
