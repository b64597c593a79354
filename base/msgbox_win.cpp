// msgbox_win.cpp -- the retry, notice and question boxes, and the clipboard copy of their texts.
#include "base/msgbox.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/appstate.h"
#include "base/log.h"
#include "base/runmode.h"
#include "base/widetext.h"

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

// The box's text and the answer it got, as one line of the log.
static void LogAnswer(const BoxText *text, const char *answer)
{
    char suffix[80];
    snprintf(suffix, sizeof suffix, " → %s", answer);
    LogShownText("", text->wide, suffix);
}

static const char *AnswerName(int yes, int retry) { return retry ? (yes ? "再試行" : "キャンセル") : (yes ? "はい" : "いいえ"); }

// Shows a question's box, or takes its default answer when nobody attends. Returns non-zero
// for Yes or Retry; the question and the answer go to the log.
static int Ask(int question, const BoxText *text, UINT style, int copy)
{
    int retry = (style & MB_TYPEMASK) == MB_RETRYCANCEL;
    int yes = IsUnattended() ? DefaultAnswer(question)
                             : ShowBox(text, style, copy) == (retry ? IDRETRY : IDYES);
    LogAnswer(text, AnswerName(yes, retry));
    return yes;
}

void ShowRetryBox(int question, const char *format, ...)
{
    BoxText text;
    va_list args;
    va_start(args, format);
    FormatText(&text, format, args);
    va_end(args);
    // A box that cannot be shown counts as Retry, as the caller always expected.
    int retry = IsUnattended() ? DefaultAnswer(question)
                               : ShowBox(&text, MB_TOPMOST | MB_ICONHAND | MB_RETRYCANCEL, 1) != IDCANCEL;
    LogAnswer(&text, AnswerName(retry, 1));
    if (!retry)
        EndRun(CancelOutcome(question), -1);
}

// Unattended: waits a moment before the same text is tried again, and gives up once it has
// been tried for IN_USE_RETRY_MS. A new text starts a new wait.
static int RetryLater(const BoxText *text)
{
    static wchar_t s_waitingFor[MSGBOX_TEXT_SIZE];
    static DWORD s_since;
    if (wcscmp(text->wide, s_waitingFor) != 0) {
        wcscpy(s_waitingFor, text->wide);
        s_since = GetTickCount();
        char answer[64];
        snprintf(answer, sizeof answer, "%d 秒まで再試行します", IN_USE_RETRY_MS / 1000);
        LogAnswer(text, answer);
    }
    if (GetTickCount() - s_since >= IN_USE_RETRY_MS) {
        s_waitingFor[0] = L'\0';
        LogProgramText("%d 秒待ちましたが解消しません → キャンセル", IN_USE_RETRY_MS / 1000);
        return 0;
    }
    // The Progress window of a passive run stays painted meanwhile.
    DWORD start = GetTickCount(), elapsed;
    while ((elapsed = GetTickCount() - start) < IN_USE_RETRY_INTERVAL_MS) {
        MsgWaitForMultipleObjects(0, NULL, FALSE, IN_USE_RETRY_INTERVAL_MS - elapsed, QS_ALLINPUT);
        PumpMessages();
    }
    return 1;
}

int AskRetry(int question, const char *format, ...)
{
    BoxText text;
    va_list args;
    va_start(args, format);
    FormatText(&text, format, args);
    va_end(args);
    if (IsUnattended())
        return RetryLater(&text);
    // A box that cannot be shown counts as Cancel here: Retry would loop without end.
    return Ask(question, &text, MB_TOPMOST | MB_ICONHAND | MB_RETRYCANCEL, 1);
}

void ShowNoticeBox(const char *format, ...)
{
    BoxText text;
    va_list args;
    va_start(args, format);
    FormatText(&text, format, args);
    va_end(args);
    LogShownText("", text.wide, "");
    if (!IsUnattended())
        ShowBox(&text, MB_TOPMOST | MB_ICONHAND | MB_OK, 1);
}

int AskYesNo(int question, const char *format, ...)
{
    BoxText text;
    va_list args;
    va_start(args, format);
    FormatText(&text, format, args);
    va_end(args);
    return Ask(question, &text, MB_ICONQUESTION | MB_YESNO, 0);
}

// A box of ours: a dialog owned by the Main window that holds a message box's text control.
static BOOL CALLBACK CancelIfBox(HWND window, LPARAM)
{
    wchar_t name[16];
    if (GetClassNameW(window, name, 16) && wcscmp(name, L"#32770") == 0 && IsWindowVisible(window) &&
        GetWindow(window, GW_OWNER) == GetMainWindow() && GetDlgItem(window, 0xFFFF))
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
}

void CancelOpenBoxes(void) { EnumThreadWindows(GetCurrentThreadId(), CancelIfBox, 0); }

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
