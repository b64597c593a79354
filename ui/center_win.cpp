// center_win.cpp -- centring the Main window and every dialog on the screen.
#include "ui/center.h"

void CenterOnScreen(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    HDC dc = GetDC(window);
    int screenWidth = GetDeviceCaps(dc, HORZRES), screenHeight = GetDeviceCaps(dc, VERTRES);
    ReleaseDC(window, dc);
    SetWindowPos(window, NULL, (screenWidth - (r.right - r.left)) / 2, (screenHeight - (r.bottom - r.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
}
