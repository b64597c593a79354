// msgbox_win.cpp -- the retry, notice and question boxes, and the clipboard copy of their texts.
#include "app/msgbox.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/appstate.h"
#include "app/widetext.h"

enum { MSGBOX_TEXT_SIZE = 1024 };

// A box's text, as shown (UTF-16) and as the Shift-JIS bytes of the clipboard's plain text.
struct BoxText {
    wchar_t wide[MSGBOX_TEXT_SIZE];
    char narrow[MSGBOX_TEXT_SIZE];
};

static void FormatText(BoxText *text, const char *format, va_list args)
{
    // A longer text is cut: none of the program's messages comes near the limit.
    FormatWideText(text->wide, MSGBOX_TEXT_SIZE, text->narrow, MSGBOX_TEXT_SIZE, format, args);
}

static int ShowBox(const BoxText *text, UINT style, int copy)
{
    SetForegroundWindow(GetMainWindow());
    if (copy)
        CopyTextToClipboard(text->narrow, text->wide);
    return MessageBoxW(GetMainWindow(), text->wide, GetMainWindowCaption(), style);
}

static int RetryBox(const char *format, va_list args)
{
    BoxText text;
    FormatText(&text, format, args);
    return ShowBox(&text, MB_TOPMOST | MB_ICONHAND | MB_RETRYCANCEL, 1);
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
    BoxText text;
    va_list args;
    va_start(args, format);
    FormatText(&text, format, args);
    va_end(args);
    ShowBox(&text, MB_TOPMOST | MB_ICONHAND | MB_OK, 1);
}

int AskYesNo(const char *format, ...)
{
    BoxText text;
    va_list args;
    va_start(args, format);
    FormatText(&text, format, args);
    va_end(args);
    return ShowBox(&text, MB_ICONQUESTION | MB_YESNO, 0) == IDYES;
}

// A global block holding size bytes copied from data; null when no memory could be had.
static HGLOBAL GlobalCopy(const void *data, size_t size)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!block)
        return NULL;
    void *p = GlobalLock(block);
    if (!p) {
        GlobalFree(block);
        return NULL;
    }
    memcpy(p, data, size);
    GlobalUnlock(block);
    return block;
}

int CopyTextToClipboard(const char *text, const wchar_t *wide)
{
    HGLOBAL bytes = GlobalCopy(text, strlen(text) + 1);
    HGLOBAL unicode = wide ? GlobalCopy(wide, (wcslen(wide) + 1) * sizeof(wchar_t)) : NULL;
    if (!bytes || (wide && !unicode)) {
        if (bytes)
            GlobalFree(bytes);
        if (unicode)
            GlobalFree(unicode);
        return -1;
    }

    // The clipboard owns a block only once SetClipboardData accepts it. With both formats
    // given, the system makes neither from the other in the wrong code page.
    int result = -1;
    if (OpenClipboard(GetActiveWindow())) {
        EmptyClipboard();
        if (SetClipboardData(CF_TEXT, bytes)) {
            bytes = NULL;
            result = 0;
        }
        if (unicode && SetClipboardData(CF_UNICODETEXT, unicode))
            unicode = NULL;
        else if (unicode)
            result = -1;
        CloseClipboard();
    }
    if (bytes)
        GlobalFree(bytes);
    if (unicode)
        GlobalFree(unicode);
    return result;
}

int CopyToClipboard(const char *text)
{
    wchar_t wide[MSGBOX_TEXT_SIZE];
    return CopyTextToClipboard(text, ProgramToWide(text, wide, MSGBOX_TEXT_SIZE));
}
