// main_win.cpp -- the program's entry: the fixed start-up order and the single-instance guard.
#include <windows.h>
#include <objbase.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "app/appstate.h"
#include "app/instance.h"
#include "app/msgbox.h"
#include "app/syslib.h"
#include "app/widetext.h"
#include "app/workfolder.h"
#include "config/sections.h"
#include "config/accessors.h"
#include "config/settings.h"
#include "fileio/lookup.h"
#include "payload/alloc.h"
#include "payload/extract.h"
#include "ui/mainwindow.h"

static void UninitializeCom(void) { CoUninitialize(); }

static void FormatText(wchar_t *text, size_t count, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    FormatWideText(text, count, NULL, 0, format, args);
    va_end(args);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    // The program runs elevated, often from a downloads folder: no DLL may come from there.
    RestrictDllSearch();
    InstallOutOfMemoryHandler();
    InitCommonControlClasses();
    UseSystemPathRules();

    char environmentFile[128] = "install.env";
    CoInitialize(NULL);
    atexit(UninitializeCom);
    SetPlainOpen(1);
    CreateWorkFolder();
    ExtractPayload(GetWorkFolder(), EXTRACT_PRE);
    if (!FileExists(environmentFile)) {
        ShowNoticeBox("起動に必要なファイルが不足しています。\nインストールの異常終了、起動するフォルダ異常、等を確認してください。");
        RemoveWorkFolder();
        exit(-1);
    }
    LoadEnvironment(environmentFile);
    LoadSectionLists(environmentFile);

    // Held until the process ends. Made from the decoded title, so that no byte of a
    // double-byte character becomes a separator in any system language; real backslashes,
    // which an object name may not hold, are slashes.
    char instanceName[256];
    wchar_t wideName[256];
    FormatInstanceName(instanceName, sizeof instanceName, GetUpdateTitle());
    HANDLE mutex = CreateMutexW(NULL, TRUE, ProgramToWide(instanceName, wideName, 256));
    if (!mutex) {
        ShowNoticeBox("[ %s ] を起動できませんでした。", GetUpdateTitle());
        RemoveWorkFolder();
        exit(-1);
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        wchar_t text[1024], caption[256];
        FormatText(text, 1024, "[ %s ] は既に起動中です", GetUpdateTitle());
        MessageBoxW(NULL, text, ProgramToWide(GetTitleBar(), caption, 256), MB_OK | MB_ICONHAND);
        RemoveWorkFolder();
        exit(0);
    }

    // The Main window ends itself with 0; a window that cannot be made is not retried. A
    // Unicode window, as every one of ours: its texts then read right in every system language.
    INT_PTR result;
    while ((result = DialogBoxParamW(instance, L"MAINDIALOG", NULL, MainWindowProc, 0)) != 0) {
        if (result == -1) {
            RemoveWorkFolder();
            exit(-1);
        }
    }
    return 0;
}
