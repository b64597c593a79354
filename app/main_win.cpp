// main_win.cpp -- the program's entry: the fixed start-up order and the single-instance guard.
#include <windows.h>
#include <objbase.h>
#include <stdio.h>
#include <stdlib.h>

#include "app/appstate.h"
#include "app/instance.h"
#include "app/msgbox.h"
#include "app/syslib.h"
#include "app/workfolder.h"
#include "config/sections.h"
#include "config/accessors.h"
#include "config/settings.h"
#include "fileio/lookup.h"
#include "payload/alloc.h"
#include "payload/extract.h"
#include "ui/mainwindow.h"

static void UninitializeCom(void) { CoUninitialize(); }

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    // The program runs elevated, often from a downloads folder: no DLL may come from there.
    RestrictDllSearch();
    InstallOutOfMemoryHandler();
    InitCommonControlClasses();

    char environmentFile[128] = "install.env";
    CoInitialize(NULL);
    atexit(UninitializeCom);
    SetPlainOpen(1);
    CreateWorkFolder();
    ExtractPayload(GetWorkFolder(), EXTRACT_PRE);
    if (!FileExists(environmentFile))
        StartUpFailureStop();
    LoadEnvironment(environmentFile);
    LoadSectionLists(environmentFile);

    // Held until the process ends. Object names hold no backslash: such a title would
    // otherwise end the run without a word.
    char instanceName[256];
    FormatInstanceName(instanceName, sizeof instanceName, GetUpdateTitle());
    HANDLE mutex = CreateMutexA(NULL, TRUE, instanceName);
    if (!mutex) {
        RemoveWorkFolder();
        exit(0);
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        char text[1024];
        snprintf(text, sizeof text, "[ %s ] は既に起動中です", GetUpdateTitle());
        MessageBoxA(NULL, text, GetTitleBar(), MB_OK | MB_ICONHAND);
        RemoveWorkFolder();
        exit(0);
    }

    // The Main window ends itself with 0; a window that cannot be made is not retried.
    INT_PTR result;
    while ((result = DialogBoxParamA(instance, "MAINDIALOG", NULL, MainWindowProc, 0)) != 0) {
        if (result == -1) {
            RemoveWorkFolder();
            exit(-1);
        }
    }
    return 0;
}
