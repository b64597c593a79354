// main_win.cpp -- the program's entry: the switches, the fixed start-up order and the single-instance guard.
#include <windows.h>
#include <objbase.h>
#include <stdio.h>
#include <stdlib.h>

#include "app/instance.h"
#include "app/mainwindow.h"
#include "app/title.h"
#include "base/alloc.h"
#include "base/appstate.h"
#include "base/log.h"
#include "base/msgbox.h"
#include "base/runmode.h"
#include "base/syslib.h"
#include "base/widetext.h"
#include "base/workfolder.h"
#include "config/accessors.h"
#include "config/cmdline.h"
#include "config/sections.h"
#include "config/settings.h"
#include "fileio/lookup.h"
#include "payload/extract.h"
#include "update/run.h"

static void UninitializeCom(void) { CoUninitialize(); }

enum { ARGUMENTS_SIZE = 4096 };

// The argument that made the command line bad, as the user gave it.
static wchar_t g_badArgument[COMMAND_LINE_BAD_SIZE + 64];

// The log of /LOG= could not be opened: the run ends once it is known not to be a second
// instance, which ends with its own code whatever its log.
static int g_logUnwritable;

// Takes the switches from the command line as the system started the program (not as the C
// runtime cut it: it splits a program name whose double-byte characters hold 0x5C) and opens
// the log before anything else is done. Returns whether the command line was sound; an
// unattended run with a bad one ends the process here.
static int ReadSwitches(void)
{
    wchar_t program[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, program, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        program[0] = L'\0';
    const wchar_t *arguments = SkipProgramName(GetCommandLineW(), program);

    // Paths reach the ANSI functions: a character that the system's code page lacks, or a line
    // too long to hold, makes the line bad. The flags are still read from the closest form.
    static char narrow[ARGUMENTS_SIZE];
    int carried = WideToSystem(arguments, narrow, sizeof narrow) == 0;
    if (!carried && !WideCharToMultiByte(CP_ACP, 0, arguments, -1, narrow, sizeof narrow, NULL, NULL))
        narrow[0] = '\0';
    CommandLine switches;
    int sound = ParseCommandLine(narrow, &switches) == 0 && carried;
    if (!carried)
        lstrcpynW(g_badArgument, arguments, sizeof g_badArgument / sizeof g_badArgument[0]);
    else if (!sound)
        SystemToWide(switches.bad, g_badArgument, sizeof g_badArgument / sizeof g_badArgument[0]);
    SetSwitches(&switches);

    SetRunMode(switches.silent ? RUN_SILENT : switches.passive ? RUN_PASSIVE : RUN_INTERACTIVE, switches.noDesktop);
    g_logUnwritable = switches.log[0] && OpenLog(switches.log) != 0;
    LogShownText("コマンドライン: ", arguments, NULL);
    // Unattended, nobody could read the switches' box.
    if (sound && switches.help && IsUnattended()) {
        lstrcpyW(g_badArgument, L"/?");
        sound = 0;
    }
    if (!sound)
        LogShownText("コマンドラインに誤りがあります: [", g_badArgument, "]");
    if (!sound && IsUnattended())
        EndRun(OUTCOME_BAD_COMMAND_LINE, -1);
    return sound;
}

// The title, the mode and the accepted versions, at the head of the log.
static void LogRunHeader(void)
{
    static const char *const kModes[] = {"通常", "/S", "/PASSIVE"};
    LogProgramText("%s (%s)", GetUpdateTitle(), kModes[GetRunMode()]);
    if (GetChkReg())
        LogProgramText("対象バージョン: %d - %d (%s)", GetChkRegVer(), GetChkRegVerHigh(), GetChkReg());
    else
        LogProgramText("対象バージョン: 確認しません");
}

// The box of /?; for a bad command line, headed by the argument that made it bad.
static void ShowCommandLineHelp(int sound)
{
    enum { HELP_SIZE = 4096 };
    static wchar_t text[HELP_SIZE], help[HELP_SIZE];
    wchar_t caption[256], heading[64];
    ProgramToWide(kCommandLineHelp, help, HELP_SIZE);
    if (sound)
        lstrcpynW(text, help, HELP_SIZE);
    else
        _snwprintf(text, HELP_SIZE - 1, L"%ls [%ls]\n%ls [%ls]\n\n%ls", ProgramToWide("使えない引数です:", heading, 64),
                   g_badArgument, L"This argument cannot be used:", g_badArgument, help);
    text[HELP_SIZE - 1] = L'\0';
    MessageBoxW(NULL, text, ProgramToWide(GetUpdateTitle(), caption, 256), MB_OK | (sound ? MB_ICONINFORMATION : MB_ICONHAND));
}

// The command line is read from the system (GetCommandLineW), not from the runtime's argument.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // The program runs elevated, often from a downloads folder: no DLL may come from there.
    RestrictDllSearch();
    InstallOutOfMemoryHandler();
    UseSystemPathRules();
    int soundCommandLine = ReadSwitches();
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
    LogRunHeader();

    if (!soundCommandLine || GetSwitches()->help) {
        ShowCommandLineHelp(soundCommandLine);
        RemoveWorkFolder();
        EndRun(OUTCOME_BAD_COMMAND_LINE, soundCommandLine ? 0 : -1);
    }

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
        EndRun(OUTCOME_RUNNING, -1);
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        char text[1024];
        snprintf(text, sizeof text, "[ %s ] は既に起動中です", GetUpdateTitle());
        LogProgramText("%s", text);
        if (!IsUnattended()) {
            wchar_t wideText[1024], caption[256];
            MessageBoxW(NULL, ProgramToWide(text, wideText, 1024), ProgramToWide(GetTitleBar(), caption, 256),
                        MB_OK | MB_ICONHAND);
        }
        RemoveWorkFolder();
        EndRun(OUTCOME_RUNNING, 0);
    }
    if (g_logUnwritable) {
        wchar_t log[260];
        ShowNoticeBox("ログファイル[%ls]に書き込めません。", SystemToWide(GetSwitches()->log, log, 260));
        RemoveWorkFolder();
        EndRun(OUTCOME_NO_LOG, -1);
    }

    // Nobody presses the update button: the run starts at once, without the Main window.
    if (IsUnattended()) {
        int result = RunUpdate();
        RemoveWorkFolder();
        EndRun(result, 0);
    }

    // The Main window ends itself with 0; a window that cannot be made is not retried. A
    // Unicode window, as every one of ours: its texts then read right in every system language.
    INT_PTR result;
    while ((result = DialogBoxParamW(instance, L"MAINDIALOG", NULL, MainWindowProc, 0)) != 0) {
        if (result == -1) {
            RemoveWorkFolder();
            EndRun(OUTCOME_DAMAGED, -1);
        }
    }
    CloseLog(0);
    return 0;
}
