// mainwindow.h -- the Main window: the title image and the column of role buttons.
#pragma once
#include <windows.h>

// The dialog procedure of MAINDIALOG; the dialog always ends with result 0, after freeing the
// title image and removing the Work folder.
INT_PTR CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
