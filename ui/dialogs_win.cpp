// dialogs_win.cpp -- the folder, completion and desktop-shortcut dialogs of the update run.
#include "ui/dialogs.h"

#include <shlobj.h>

#include "base/appstate.h"
#include "base/path.h"
#include "base/runmode.h"
#include "base/widetext.h"
#include "config/settings.h"
#include "ui/center.h"

enum {
    IDC_SETUP_FOLDER = 1000,
    IDC_SETUP_BROWSE = 1021,
    IDC_CHECK_README = 1007,   // completion: open the readme; MAKESHORTCUT: make the shortcut
    IDC_CHECK_START_APP = 1009,
};

static char g_folderText[260];
static char g_completionReadme[512];
static int g_shortcutWanted;
int OpenReadmeChoice;
int StartAppChoice;

char *GetFolderText(void) { return g_folderText; }

static HINSTANCE MainInstance(void)
{
    HWND main = GetMainWindow();
    return main ? (HINSTANCE)GetWindowLongPtrA(main, GWLP_HINSTANCE) : GetModuleHandleA(NULL);
}

// Unicode dialogs: the texts set in them keep every character in every system language.
static INT_PTR RunDialog(const wchar_t *name, DLGPROC procedure)
{
    return DialogBoxParamW(MainInstance(), name, GetMainWindow(), procedure, 0);
}

INT_PTR RunSetupDialog(void) { return RunDialog(L"SETUP", SetupDialogProc); }

void BrowseForFolder(HWND owner)
{
    wchar_t displayName[260], title[64];
    BROWSEINFOW info;
    ZeroMemory(&info, sizeof info);
    info.hwndOwner = owner;
    info.pszDisplayName = displayName;
    info.lpszTitle = ProgramToWide("フォルダを作成する場所を選択してください", title, 64);
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN;
    LPITEMIDLIST list = SHBrowseForFolderW(&info);
    if (!list)
        return;
    // The folder is used through the ANSI functions: a name that the system's code page cannot
    // carry exactly counts as no choice.
    wchar_t path[260];
    char name[260];
    if (SHGetPathFromIDListW(list, path) && WideToSystem(path, name, sizeof name) == 0)
        CopyPath(g_folderText, sizeof g_folderText, name);
    IMalloc *allocator;
    if (SUCCEEDED(SHGetMalloc(&allocator))) {
        allocator->Free(list);
        allocator->Release();
    }
}

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        CenterOnScreen(dialog);
        // The Folder text is a system name: the ANSI call reads it in the system's code page.
        SetDlgItemTextA(dialog, IDC_SETUP_FOLDER, g_folderText);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    switch (wParam) {
    case IDOK:
        GetDlgItemTextA(dialog, IDC_SETUP_FOLDER, g_folderText, sizeof g_folderText);
        EndDialog(dialog, 1);
        return TRUE;
    case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
    case IDC_SETUP_BROWSE:
        // The edit shows the Folder text again, whether or not a folder was chosen.
        BrowseForFolder(dialog);
        SetDlgItemTextA(dialog, IDC_SETUP_FOLDER, g_folderText);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK CompletionDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        CheckDlgButton(dialog, IDC_CHECK_README, DefaultAnswer(QUESTION_OPEN_README) ? BST_CHECKED : BST_UNCHECKED);
        SetProgramItemText(dialog, IDC_CHECK_README, g_completionReadme);
        CheckDlgButton(dialog, IDC_CHECK_START_APP, BST_CHECKED);
        CenterOnScreen(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    switch (wParam) {
    case IDOK:
        OpenReadmeChoice = IsDlgButtonChecked(dialog, IDC_CHECK_README);
        StartAppChoice = IsDlgButtonChecked(dialog, IDC_CHECK_START_APP);
        EndDialog(dialog, 1);
        return TRUE;
    case IDCANCEL:
        OpenReadmeChoice = 0;
        StartAppChoice = 0;
        EndDialog(dialog, 2);
        return TRUE;
    }
    return FALSE;
}

void ShowCompletionDialog(void)
{
    GetSettingString("INSTREADME", g_completionReadme, sizeof g_completionReadme, "-");
    if (IsUnattended()) {
        // The dialog's own answers, as OK leaves them: the application is never started.
        OpenReadmeChoice = g_completionReadme[0] != '-' && DefaultAnswer(QUESTION_OPEN_README);
        StartAppChoice = 0;
        return;
    }
    if (g_completionReadme[0] == '-') {
        RunDialog(L"ENDINSTALL_SHORT", CompletionDialogProc);
        OpenReadmeChoice = 0;
    } else {
        RunDialog(L"ENDINSTALL", CompletionDialogProc);
    }
}

INT_PTR CALLBACK ShortcutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        CheckDlgButton(dialog, IDC_CHECK_README, DefaultAnswer(QUESTION_DESKTOP_SHORTCUT) ? BST_CHECKED : BST_UNCHECKED);
        CenterOnScreen(dialog);
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    switch (wParam) {
    case IDOK:
        g_shortcutWanted = IsDlgButtonChecked(dialog, IDC_CHECK_README) != BST_UNCHECKED;
        EndDialog(dialog, 1);
        return TRUE;
    case IDCANCEL:
        EndDialog(dialog, 2);
        return TRUE;
    }
    return FALSE;
}

int AskDesktopShortcut(void)
{
    // Unattended: OK with the box as the dialog preselects it.
    if (IsUnattended())
        return DefaultAnswer(QUESTION_DESKTOP_SHORTCUT);
    g_shortcutWanted = 0;
    RunDialog(L"MAKESHORTCUT", ShortcutDialogProc);
    return g_shortcutWanted;
}
