// appstate_win.cpp -- the Main window handle and caption, the message pump.
#include "base/appstate.h"

#include <stdlib.h>

static HWND g_mainWindow;
static wchar_t g_caption[260];
void SetMainWindow(HWND window) { g_mainWindow = window; }

HWND GetMainWindow(void) { return g_mainWindow; }

const wchar_t *GetMainWindowCaption(void)
{
    if (g_mainWindow)
        GetWindowTextW(g_mainWindow, g_caption, sizeof g_caption / sizeof g_caption[0]);
    return g_caption;
}

int PumpMessages(void)
{
    int count = 0;
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        count++;
        if (msg.message == WM_QUIT)
            exit((int)msg.wParam);
        TranslateMessage(&msg);
        // Registered messages are dropped: nothing of ours registers any.
        if (msg.message < 0xC000)
            DispatchMessageA(&msg);
    }
    return count;
}
