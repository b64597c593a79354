// log_win.cpp -- writing the log: time stamps, conversion to UTF-8, one lock around each line.
#include "base/log.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "base/widetext.h"

enum { LOG_TEXT_SIZE = 2048, LOG_LINE_SIZE = 8192 };

// The owner of a log holds a lock on this byte, far beyond any text: a second run that finds it
// taken knows that the file is another Updater's log.
static const DWORD kOwnerLockLow = 0xFFFFFFF0u, kOwnerLockHigh = 0x7FFFFFFF;

// Opened for appending only: every line goes to the file's end, whoever else writes there.
static HANDLE g_log = INVALID_HANDLE_VALUE;
static int g_shared;  // another Updater's log: lines tagged with this process's id
static CRITICAL_SECTION g_logLock;
static char g_packageFolder[260];
static size_t g_packageFolderLength;

// A wide text being put together, cut when full.
struct WideText {
    wchar_t text[LOG_LINE_SIZE];
    size_t used;
};

static void AppendWide(WideText *out, const wchar_t *text)
{
    for (; *text && out->used + 1 < LOG_LINE_SIZE; text++)
        out->text[out->used++] = *text;
    out->text[out->used] = L'\0';
}

static void AppendProgram(WideText *out, const char *text)
{
    static wchar_t wide[LOG_TEXT_SIZE];  // under the lock, as every buffer here
    if (text)
        AppendWide(out, ProgramToWide(text, wide, LOG_TEXT_SIZE));
}

// A name of the system as it is spelt on disk; beside it the program's reading of a name under
// the package folder, when that differs.
static void AppendSystemName(WideText *out, const char *name)
{
    static wchar_t onDisk[LOG_TEXT_SIZE], read[LOG_TEXT_SIZE];
    AppendWide(out, SystemToWide(name ? name : "(null)", onDisk, LOG_TEXT_SIZE));
    if (!name || !g_packageFolderLength || strncmp(name, g_packageFolder, g_packageFolderLength) != 0 ||
        name[g_packageFolderLength] != '\\')
        return;
    if (wcscmp(PathToWide(name, g_packageFolderLength, read, LOG_TEXT_SIZE), onDisk) != 0) {
        AppendProgram(out, " (表示名: ");
        AppendWide(out, read);
        AppendWide(out, L")");
    }
}

static int IsControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The text as lines of the file: each with the time (and this process's id when the file is
// another run's log), line breaks of any kind ended in CR LF, other control characters shown.
static void Lay(const wchar_t *text, WideText *out)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[64];
    if (g_shared)
        _snwprintf(stamp, 64, L"%04u-%02u-%02u %02u:%02u:%02u.%03u [PID %lu] ", now.wYear, now.wMonth, now.wDay,
                   now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, GetCurrentProcessId());
    else
        _snwprintf(stamp, 64, L"%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth, now.wDay, now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds);
    stamp[63] = L'\0';
    out->used = 0;
    AppendWide(out, stamp);
    for (const wchar_t *c = text; *c; c++) {
        if (*c == L'\r' || *c == L'\n') {
            if (*c == L'\r' && c[1] == L'\n')
                c++;
            AppendWide(out, L"\r\n");
            AppendWide(out, stamp);
        } else if (IsControl(*c)) {
            wchar_t shown[16];
            _snwprintf(shown, 16, L"<U+%04X>", (unsigned)*c);
            shown[15] = L'\0';
            AppendWide(out, shown);
        } else {
            const wchar_t one[2] = {*c, L'\0'};
            AppendWide(out, one);
        }
    }
    // The line's end always fits: it replaces the text's last characters when the text is long.
    if (out->used > LOG_LINE_SIZE - 3)
        out->used = LOG_LINE_SIZE - 3;
    out->text[out->used++] = L'\r';
    out->text[out->used++] = L'\n';
    out->text[out->used] = L'\0';
}

// The text of the line being written, and its lines as laid out for the file; under the lock.
static WideText g_text, g_lines;

// Takes the lock and starts the line's text. False (no lock taken) while no log is open.
static int BeginLine(void)
{
    if (!IsLogging())
        return 0;
    EnterCriticalSection(&g_logLock);
    g_text.used = 0;
    g_text.text[0] = L'\0';
    return 1;
}

// Writes the line's text as lines of the file in one piece, and lets the lock go.
static void EndLine(void)
{
    static char utf8[LOG_LINE_SIZE * 3];
    if (g_log != INVALID_HANDLE_VALUE) {
        Lay(g_text.text, &g_lines);
        int length = WideCharToMultiByte(CP_UTF8, 0, g_lines.text, (int)g_lines.used, utf8, sizeof utf8, NULL, NULL);
        DWORD written;
        // A line that cannot be written is lost: there is nowhere else to tell it.
        if (length > 0)
            WriteFile(g_log, utf8, (DWORD)length, &written, NULL);
    }
    LeaveCriticalSection(&g_logLock);
}

// Empties the file through a handle of its own: the log's handle may only append.
static int Truncate(const char *path)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    CloseHandle(file);
    return 0;
}

int OpenLog(const char *path)
{
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    int shared = !LockFile(file, kOwnerLockLow, kOwnerLockHigh, 1, 0);
    if (!shared) {
        static const char kBom[] = "\xEF\xBB\xBF";
        DWORD written = 0;
        if (Truncate(path) != 0 || !WriteFile(file, kBom, 3, &written, NULL) || written != 3) {
            CloseHandle(file);
            return -1;
        }
    }
    InitializeCriticalSection(&g_logLock);
    g_shared = shared;
    g_log = file;
    return 0;
}

int IsLogging(void) { return g_log != INVALID_HANDLE_VALUE; }

void SetLogPackageFolder(const char *folder)
{
    g_packageFolderLength = 0;
    if (folder && strlen(folder) < sizeof g_packageFolder) {
        strcpy(g_packageFolder, folder);
        g_packageFolderLength = strlen(folder);
    }
}

void LogProgramText(const char *format, ...)
{
    if (!BeginLine())
        return;
    static char text[LOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    AppendProgram(&g_text, text);
    EndLine();
}

void LogSystemText(const char *label, const char *format, ...)
{
    if (!BeginLine())
        return;
    AppendProgram(&g_text, label);
    va_list args;
    va_start(args, format);
    for (const char *f = format; *f; f++) {
        if (f[0] == '%' && f[1] == 's') {
            AppendSystemName(&g_text, va_arg(args, const char *));
            f++;
        } else {
            if (f[0] == '%' && f[1] == '%')
                f++;
            const wchar_t one[2] = {(wchar_t)(unsigned char)*f, L'\0'};
            AppendWide(&g_text, one);
        }
    }
    va_end(args);
    EndLine();
}

void LogShownText(const char *label, const wchar_t *text, const char *suffix)
{
    if (!BeginLine())
        return;
    AppendProgram(&g_text, label);
    AppendWide(&g_text, text);
    AppendProgram(&g_text, suffix);
    EndLine();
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
