// launch_win.cpp -- starting a program and opening a document, without waiting for either.
#include "update/launch.h"

#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

#include "base/appstate.h"

int LaunchApplication(const char *name)
{
    char commandLine[260];
    // The quotes keep a name with blanks as one program path; an snprintf result of 260 or more
    // means the text was cut, so nothing is started.
    int length = snprintf(commandLine, sizeof commandLine, "\"%s\"", name);
    if (length < 0 || length >= (int)sizeof commandLine)
        return 0;
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return 0;
    // Both handles are closed at once, so the program runs on without being waited for.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return 1;
}

void OpenDocument(const char *name)
{
    SHELLEXECUTEINFOA info;
    ZeroMemory(&info, sizeof info);
    info.cbSize = sizeof info;
    // The main window owns any box the shell shows; the result of ShellExecuteExA is not checked.
    info.hwnd = GetMainWindow();
    info.lpVerb = "open";
    info.lpFile = name;
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExA(&info);
}
