// msgbox_win.cpp -- the retry, notice and question boxes, and the clipboard copy of their texts.
#include "app/msgbox.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/appstate.h"
#include "app/log.h"
#include "app/runmode.h"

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

static const char *AnswerName(int yes, int retry) { return retry ? (yes ? "再試行" : "キャンセル") : (yes ? "はい" : "いいえ"); }

// Shows a question's box, or takes its default answer when nobody attends. Returns non-zero
// for Yes or Retry; the question and the answer go to the log.
static int Ask(int question, const char *text, UINT style, int copy)
{
    int retry = (style & MB_TYPEMASK) == MB_RETRYCANCEL;
    int yes = IsUnattended() ? DefaultAnswer(question)
                             : ShowBox(text, style, copy) == (retry ? IDRETRY : IDYES);
    LogProgramText("%s → %s", text, AnswerName(yes, retry));
    return yes;
}

void ShowRetryBox(int question, const char *format, ...)
{
    char text[MSGBOX_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    FormatText(text, format, args);
    va_end(args);
    // A box that cannot be shown counts as Retry, as the caller always expected.
    int retry = IsUnattended() ? DefaultAnswer(question)
                               : ShowBox(text, MB_TOPMOST | MB_ICONHAND | MB_RETRYCANCEL, 1) != IDCANCEL;
    LogProgramText("%s → %s", text, AnswerName(retry, 1));
    if (!retry)
        EndRun(CancelOutcome(question), -1);
}

// Unattended: waits a moment before the same text is tried again, and gives up once it has
// been tried for IN_USE_RETRY_MS. A new text starts a new wait.
static int RetryLater(const char *text)
{
    static char s_waitingFor[MSGBOX_TEXT_SIZE];
    static DWORD s_since;
    if (strcmp(text, s_waitingFor) != 0) {
        strcpy(s_waitingFor, text);
        s_since = GetTickCount();
        LogProgramText("%s → %d 秒まで再試行します", text, IN_USE_RETRY_MS / 1000);
    }
    if (GetTickCount() - s_since >= IN_USE_RETRY_MS) {
        s_waitingFor[0] = '\0';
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
    char text[MSGBOX_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    FormatText(text, format, args);
    va_end(args);
    if (IsUnattended())
        return RetryLater(text);
    // A box that cannot be shown counts as Cancel here: Retry would loop without end.
    return Ask(question, text, MB_TOPMOST | MB_ICONHAND | MB_RETRYCANCEL, 1);
}

void ShowNoticeBox(const char *format, ...)
{
    char text[MSGBOX_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    FormatText(text, format, args);
    va_end(args);
    LogProgramText("%s", text);
    if (!IsUnattended())
        ShowBox(text, MB_TOPMOST | MB_ICONHAND | MB_OK, 1);
}

int AskYesNo(int question, const char *format, ...)
{
    char text[MSGBOX_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    FormatText(text, format, args);
    va_end(args);
    return Ask(question, text, MB_ICONQUESTION | MB_YESNO, 0);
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
