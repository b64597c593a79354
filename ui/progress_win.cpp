// progress_win.cpp -- the modeless Progress window: animation, file name and two bars.
#include "ui/progress.h"

#include <commctrl.h>
#include <wchar.h>

#include "base/appstate.h"
#include "base/runmode.h"
#include "base/widetext.h"
#include "ui/center.h"

// Handle of the open Progress window, or null; CloseProgressWindow tests it to tell whether there
// is a window to destroy.
static HWND g_progressWindow;
// The total given to the latest OpenProgressWindow call, stored even when the run is silent and no
// window opens.
static int g_progressTotal;
// Kept so that a later Cancel can stop the animation without looking the control up again.
static HWND g_animation;
static int (*g_onCancel)(void);
static int g_askingToCancel;  // the handler runs: a second press waits for its answer
static int g_cancelAccepted;  // the handler stopped the update: Cancel is not asked again

static INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterOnScreen(dialog);
        // Starts both bars at range 0 to 1 and position 0; OpenProgressWindow then widens the
        // overall bar to the payload's size.
        SendDlgItemMessageA(dialog, IDC_PROGRESS_NAME, WM_SETTEXT, 0, (LPARAM) "");
        SendDlgItemMessageA(dialog, IDC_PROGRESS_FILE, PBM_SETRANGE, 0, MAKELPARAM(0, 1));
        SendDlgItemMessageA(dialog, IDC_PROGRESS_FILE, PBM_SETPOS, 0, 0);
        SendDlgItemMessageA(dialog, IDC_PROGRESS_TOTAL, PBM_SETRANGE, 0, MAKELPARAM(0, 1));
        SendDlgItemMessageA(dialog, IDC_PROGRESS_TOTAL, PBM_SETPOS, 0, 0);
        g_animation = GetDlgItem(dialog, IDC_PROGRESS_ANIMATION);
        SendMessageA(g_animation, ACM_OPENA, 0, (LPARAM) "AVI_FILECOPY");
        // Count -1 repeats the clip without end; 0xFFFF0000 packs "from" frame 0 in the low word
        // and "to" frame -1 (the last frame) in the high word.
        SendMessageA(g_animation, ACM_PLAY, (WPARAM)-1, (LPARAM)0xFFFF0000);
        ShowWindow(g_animation, SW_SHOW);
        return TRUE;
    case WM_COMMAND:
        // The flag guards against a nested press: if the handler runs a message loop (a question
        // box, say), a second Cancel arrives while it is still running and is ignored.
        if (wParam == IDCANCEL && g_onCancel && !g_askingToCancel && !g_cancelAccepted) {
            g_askingToCancel = 1;
            int stopped = g_onCancel();
            g_askingToCancel = 0;
            if (stopped) {
                g_cancelAccepted = 1;
                SendMessageA(g_animation, ACM_STOP, 0, 0);
                EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
            }
        }
        return FALSE;
    }
    return FALSE;
}

HWND OpenProgressWindow(int total)
{
    // Stored before the early returns, so the value is kept even when no window is made.
    g_progressTotal = total;
    CloseProgressWindow();
    // A fresh run may be cancelled again, even if the previous run's Cancel was accepted.
    g_cancelAccepted = 0;
    if (!ShowsProgressWindow())
        return NULL;
    HWND owner = GetMainWindow();
    // Without a Main window the dialog template is loaded from the program's own module.
    HINSTANCE instance = owner ? (HINSTANCE)GetWindowLongPtrA(owner, GWLP_HINSTANCE) : GetModuleHandleA(NULL);
    g_progressWindow = CreateDialogParamW(instance, L"COPYINGDELUX", owner, ProgressDialogProc, 0);
    if (!g_progressWindow)
        return NULL;
    // Lets the new window paint before the caller's work blocks the thread.
    PumpMessages();
    // Example: a total of 1,000,000 bytes gives 7 units. Anything under 131072 gives 0, which is
    // raised to 1 so the range is never 0 to 0.
    int units = total / PROGRESS_UNIT;
    if (units < 1)
        units = 1;
    SendDlgItemMessageA(g_progressWindow, IDC_PROGRESS_TOTAL, PBM_SETRANGE, 0, MAKELPARAM(0, (WORD)units));
    SendDlgItemMessageA(g_progressWindow, IDC_PROGRESS_TOTAL, PBM_SETPOS, 0, 0);
    PumpMessages();
    return g_progressWindow;
}

int CloseProgressWindow(void)
{
    if (!g_progressWindow)
        return 1;
    DestroyWindow(g_progressWindow);
    g_progressWindow = NULL;
    // Handles messages that the destroy left pending, so the window disappears at once.
    PumpMessages();
    return 0;
}

void ShowProgressPath(HWND window, const char *path, size_t folderLength)
{
    wchar_t wide[260];
    SetWindowTextW(GetDlgItem(window, IDC_PROGRESS_NAME), PathToWide(path, folderLength, wide, 260));
}

void ShowProgressText(HWND window, const char *text) { SetProgramItemText(window, IDC_PROGRESS_NAME, text); }

void ShowProgressWaiting(HWND window, const char *path, size_t folderLength)
{
    wchar_t text[320], name[260];
    ProgramToWide("使用中のファイルを待っています: ", text, 64);
    PathToWide(path, folderLength, name, 260);
    size_t used = wcslen(text);
    // wcsncat writes up to n characters plus a terminator, so a limit of 320 - used - 1 keeps the
    // whole text inside the buffer.
    wcsncat(text, name, sizeof text / sizeof text[0] - used - 1);
    SetWindowTextW(GetDlgItem(window, IDC_PROGRESS_NAME), text);
}

void SetProgressCancelHandler(int (*onCancel)(void)) { g_onCancel = onCancel; }
