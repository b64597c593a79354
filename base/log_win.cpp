// log_win.cpp -- writing the log: time stamps, conversion to UTF-8, one lock around each line.
#include "base/log.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "base/widetext.h"

enum { LOG_TEXT_SIZE = 2048 };

static HANDLE g_log = INVALID_HANDLE_VALUE;
static CRITICAL_SECTION g_logLock;

// Appends a wide text to out (UTF-8, size bytes, always terminated).
static void AppendWide(char *out, size_t size, const wchar_t *text)
{
    size_t used = strlen(out);
    if (used + 1 >= size)
        return;
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out + used, (int)(size - used), NULL, NULL) <= 0)
        out[used] = '\0';
}

// Writes the time, the texts and CR LF as one line under the lock: the program's text, then
// the system's (when given), the shown one (when given) and the program's suffix (when given).
static void WriteLine(const char *program, const char *system, const wchar_t *shown = NULL,
                      const char *suffix = NULL)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char line[LOG_TEXT_SIZE * 3];
    snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond, now.wMilliseconds);
    wchar_t wide[LOG_TEXT_SIZE];
    AppendWide(line, sizeof line - 2, ProgramToWide(program, wide, LOG_TEXT_SIZE));
    if (system)
        AppendWide(line, sizeof line - 2, SystemToWide(system, wide, LOG_TEXT_SIZE));
    if (shown)
        AppendWide(line, sizeof line - 2, shown);
    if (suffix)
        AppendWide(line, sizeof line - 2, ProgramToWide(suffix, wide, LOG_TEXT_SIZE));
    strcat(line, "\r\n");
    DWORD written;
    EnterCriticalSection(&g_logLock);
    // A line that cannot be written is lost: there is nowhere else to tell it.
    WriteFile(g_log, line, (DWORD)strlen(line), &written, NULL);
    LeaveCriticalSection(&g_logLock);
}

int OpenLog(const char *path)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    static const char kBom[] = "\xEF\xBB\xBF";
    DWORD written = 0;
    if (!WriteFile(file, kBom, 3, &written, NULL) || written != 3) {
        CloseHandle(file);
        return -1;
    }
    InitializeCriticalSection(&g_logLock);
    g_log = file;
    return 0;
}

int IsLogging(void) { return g_log != INVALID_HANDLE_VALUE; }

// Formats the text and writes the line: label and text as the program's own when label is
// null, else the label as the program's own and the text as the system's.
static void FormatLine(const char *label, const char *format, va_list args)
{
    char text[LOG_TEXT_SIZE];
    vsnprintf(text, sizeof text, format, args);
    if (label)
        WriteLine(label, text);
    else
        WriteLine(text, NULL);
}

void LogProgramText(const char *format, ...)
{
    if (!IsLogging())
        return;
    va_list args;
    va_start(args, format);
    FormatLine(NULL, format, args);
    va_end(args);
}

void LogSystemText(const char *label, const char *format, ...)
{
    if (!IsLogging())
        return;
    va_list args;
    va_start(args, format);
    FormatLine(label, format, args);
    va_end(args);
}

void LogShownText(const char *label, const wchar_t *text, const char *suffix)
{
    if (IsLogging())
        WriteLine(label, NULL, text, suffix);
}

void CloseLog(int exitCode)
{
    if (!IsLogging())
        return;
    LogProgramText("終了 (終了コード %d)", exitCode);
    EnterCriticalSection(&g_logLock);
    CloseHandle(g_log);
    g_log = INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&g_logLock);
}
