// progress.h -- the Progress window that the full extraction drives.
#pragma once
#include <windows.h>
#include <stddef.h>

enum {
    PROGRESS_UNIT = 131072,      // every bar range and position is a byte count divided by this
    IDC_PROGRESS_FILE = 1010,    // the current file's bar
    IDC_PROGRESS_NAME = 1012,    // the path being written
    IDC_PROGRESS_TOTAL = 1019,   // the whole payload's bar
    IDC_PROGRESS_ANIMATION = 1020,
};

// Opens the modeless Progress window over the Main window (closing one still open) with the
// overall bar's range 0 to total / 131072 (at least 1). Returns its handle, or null when the
// window cannot be made or the run is silent (the extraction then runs without one).
HWND OpenProgressWindow(int total);

// Shows the path being written in the window's name field: its first folderLength bytes (the
// folder, a system name) and the rest (an entry's name, Shift-JIS), each decoded by its own
// code page, so that both read right in every system language.
void ShowProgressPath(HWND window, const char *path, size_t folderLength);

// Shows a text of the program in the window's name field.
void ShowProgressText(HWND window, const char *text);

// Shows in the name field that the update waits for a file that another program holds, and
// which one (path split as for ShowProgressPath).
void ShowProgressWaiting(HWND window, const char *path, size_t folderLength);

// What the window's Cancel button does: onCancel runs on the GUI thread when it is pressed (not
// again while it runs) and returns non-zero when the update stops; the button is then disabled
// and the animation stopped. Null (the default): the button does nothing.
void SetProgressCancelHandler(int (*onCancel)(void));

// Destroys the Progress window if one is open. Returns 1 when there was none, else 0.
int CloseProgressWindow(void);
