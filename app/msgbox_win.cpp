// msgbox_win.cpp -- the retry, notice and question boxes, and the clipboard copy of their texts.
#include "app/msgbox.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/appstate.h"

enum { MSGBOX_TEXT_SIZE = 1024 };

static void FormatText(char *text, const char *format, va_list args)
{
    // A longer text is cut: none of the program's messages comes near the limit.
    vsnprintf(text, MSGBOX_TEXT_SIZE, format, args);
}

static int ShowBox(const char *text, UINT style, int copy)
{
    SetForegroundWindow(GetMainWindow());
    if (copy)
        CopyToClipboard(text);
    return MessageBoxA(GetMainWindow(), text, GetMainWindowCaption(), style);
}

static int RetryBox(const char *format, va_list args)
{
    char text[MSGBOX_TEXT_SIZE];
    FormatText(text, format, args);
    return ShowBox(text, MB_TOPMOST | MB_ICONHAND | MB_RETRYCANCEL, 1);
}

void ShowRetryBox(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int answer = RetryBox(format, args);
    va_end(args);
    if (answer == IDCANCEL)
        exit(-1);
}

int AskRetry(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int answer = RetryBox(format, args);
    va_end(args);
    // A box that cannot be shown counts as Cancel here: Retry would loop without end.
    return answer == IDRETRY;
}

void ShowNoticeBox(const char *format, ...)
{
    char text[MSGBOX_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    FormatText(text, format, args);
    va_end(args);
    ShowBox(text, MB_TOPMOST | MB_ICONHAND | MB_OK, 1);
}

int AskYesNo(const char *format, ...)
{
    char text[MSGBOX_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    FormatText(text, format, args);
    va_end(args);
    return ShowBox(text, MB_ICONQUESTION | MB_YESNO, 0) == IDYES;
}

int CopyToClipboard(const char *text)
{
    size_t length = strlen(text) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length);
    if (!block)
        return -1;
    char *p = (char *)GlobalLock(block);
    if (!p) {
        GlobalFree(block);
        return -1;
    }
    memcpy(p, text, length);
    GlobalUnlock(block);

    // The clipboard owns the block only once SetClipboardData accepts it.
    int result = -1;
    if (OpenClipboard(GetActiveWindow())) {
        EmptyClipboard();
        if (SetClipboardData(CF_TEXT, block))
            result = 0;
        CloseClipboard();
    }
    if (result != 0)
        GlobalFree(block);
    return result;
}
