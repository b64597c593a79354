// appstate.h -- the small process-wide state that the parts of the program share.
#pragma once
#include <windows.h>

// Records the Main window; it owns every box and dialog from then on. Never cleared.
void SetMainWindow(HWND window);

// Returns the recorded Main window, or null before it exists.
HWND GetMainWindow(void);

// Reads the Main window's current text into a 260-character buffer (wide, so that it reads
// right in every system language) and returns it; the buffer stays empty while there is no
// Main window.
const wchar_t *GetMainWindowCaption(void);

// Takes every waiting message of the thread and dispatches those below 0xC000; a WM_QUIT
// ends the process with its wParam. Returns the number of messages taken.
int PumpMessages(void);
