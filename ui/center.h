// center.h -- centring a window on the screen.
#pragma once
#include <windows.h>

// Moves the window so that it stands in the middle of the screen; its size and Z order stay.
void CenterOnScreen(HWND window);
