// host_win.cpp -- the packer's system layer on Windows: wide file functions, code page 932,
// CreateProcessW.
#include "tools/pack/host.h"

#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <thread>

// The size is measured first, then filled. Without MB_ERR_INVALID_CHARS malformed UTF-8 still
// converts rather than failing; a count of 0 gives an empty string.
static std::wstring Wide(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring w((size_t)(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], n);
    return w;
}

// Takes an explicit length, so the text needs no terminator and embedded nulls survive; same two
// passes as Wide.
static std::string Narrow(const wchar_t *w, size_t length)
{
    if (length == 0)
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w, (int)length, NULL, 0, NULL, NULL);
    std::string s((size_t)(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w, (int)length, &s[0], n, NULL, NULL);
    return s;
}

// The code page the console had before, put back at exit.
static UINT g_savedOutputCodePage;

static void RestoreConsole(void)
{
    SetConsoleOutputCP(g_savedOutputCodePage);
}

// The restore is registered only when a previous code page was read (0 when there is no console)
// and the switch to UTF-8 worked. The wide command line is used because the narrow argv is in the
// ANSI code page; argv serves only when CommandLineToArgvW fails.
std::vector<std::string> HostArguments(int argc, char **argv)
{
    // The messages are UTF-8: let the console show them so while we run.
    g_savedOutputCodePage = GetConsoleOutputCP();
    if (g_savedOutputCodePage && SetConsoleOutputCP(CP_UTF8))
        atexit(RestoreConsole);
    std::vector<std::string> args;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    for (int i = 0; i < count; i++)
        args.push_back(Narrow(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return args;
}

std::string HostError(void)
{
    DWORD code = GetLastError();
    wchar_t *text = NULL;
    // The system allocates the text. Trailing line breaks and periods are stripped so the message
    // can go inside a sentence; codes with no text become "error N".
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             NULL, code, 0, (wchar_t *)&text, 0, NULL);
    std::string s;
    if (n && text) {
        while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.'))
            n--;
        s = Narrow(text, n);
    } else {
        s = "error " + std::to_string(code);
    }
    if (text)
        LocalFree(text);
    return s;
}

// Write modes go through CreateFileW with FILE_SHARE_DELETE so the interrupt handler can delete a
// file still open; CREATE_ALWAYS truncates as fopen "w" does. The handle's ownership passes to the
// descriptor and then to the FILE. Read and append modes use _wfopen.
FILE *OpenHostFile(const std::string &path, const char *mode)
{
    if (mode[0] == 'w') {
        // Shared for deletion, so that an interruption can remove a file still being written.
        bool update = strchr(mode, '+') != NULL;
        HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE | (update ? GENERIC_READ : 0),
                               FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE)
            return NULL;
        // _O_BINARY keeps the runtime from translating line ends.
        int fd = _open_osfhandle((intptr_t)h, _O_BINARY | (update ? _O_RDWR : _O_WRONLY));
        if (fd < 0) {
            CloseHandle(h);
            // The runtime calls do not set the Win32 error, so one is set for HostError to report.
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return NULL;
        }
        FILE *f = _fdopen(fd, mode);
        if (!f) {
            // Closing the descriptor also closes the handle it owns.
            _close(fd);
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        }
        return f;
    }
    FILE *f = _wfopen(Wide(path).c_str(), Wide(mode).c_str());
    if (!f)
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == EACCES ? ERROR_ACCESS_DENIED
                                                                              : ERROR_OPEN_FAILED);
    return f;
}

int SeekHostFile(FILE *f, uint64_t offset)
{
    // _fseeki64 takes a 64-bit offset, so positions past 2 GiB work.
    return _fseeki64(f, (__int64)offset, SEEK_SET) == 0 ? 0 : -1;
}

static uint64_t FileTimeValue(const FILETIME &t)
{
    return (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
}

// Anything neither a folder nor a device counts as a plain file; the link flag comes from the
// reparse-point attribute, and the size halves are joined only for plain files.
static void FillEntry(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME &written,
                      HostEntry *entry)
{
    entry->folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry->regular = !entry->folder && !(attributes & FILE_ATTRIBUTE_DEVICE);
    entry->link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry->kind = attributes & FILE_ATTRIBUTE_DEVICE ? "a device" : "";
    entry->size = entry->regular ? ((uint64_t)sizeHigh << 32 | sizeLow) : 0;
    entry->time = FileTimeValue(written);
}

// link is cleared after FillEntry, as the POSIX StatHostPath never reports a link either.
int StatHostPath(const std::string &path, HostEntry *entry)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        return -1;
    entry->name.clear();
    FillEntry(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime, entry);
    entry->link = false;
    return 0;
}

// The attributes, size and time come from the listing itself, without opening each name, so error
// is never set here.
int ListHostFolder(const std::string &path, std::vector<HostEntry> *entries, std::string *error)
{
    entries->clear();
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(Wide(path + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot read the folder " + path + ": " + HostError();
        return -1;
    }
    do {
        if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L".."))
            continue;
        HostEntry entry;
        entry.name = Narrow(found.cFileName, wcslen(found.cFileName));
        FillEntry(found.dwFileAttributes, found.nFileSizeHigh, found.nFileSizeLow, found.ftLastWriteTime,
                  &entry);
        entries->push_back(entry);
    } while (FindNextFileW(h, &found));
    // The loop stops on any FindNextFileW failure; the code is read before FindClose can change
    // it, and only ERROR_NO_MORE_FILES counts as the normal end. SetLastError puts it back for
    // HostError.
    DWORD last = GetLastError();
    FindClose(h);
    if (last != ERROR_NO_MORE_FILES) {
        SetLastError(last);
        *error = "cannot read the folder " + path + ": " + HostError();
        return -1;
    }
    return 0;
}

// A missing path gives INVALID_FILE_ATTRIBUTES and so 0.
int IsHostLink(const std::string &path)
{
    DWORD a = GetFileAttributesW(Wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens a file or folder for its identity and final path, links followed.
static HANDLE OpenForIdentity(const std::string &path)
{
    // Access 0 with full sharing reads only metadata and gets in the way of no other opener;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    return CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

// Volume serial number and file index together identify a file; each handle that opened is closed
// whatever the result.
int IsSameHostFile(const std::string &a, const std::string &b)
{
    HANDLE x = OpenForIdentity(a), y = OpenForIdentity(b);
    BY_HANDLE_FILE_INFORMATION ix, iy;
    bool same = x != INVALID_HANDLE_VALUE && y != INVALID_HANDLE_VALUE && GetFileInformationByHandle(x, &ix) &&
                GetFileInformationByHandle(y, &iy) && ix.dwVolumeSerialNumber == iy.dwVolumeSerialNumber &&
                ix.nFileIndexHigh == iy.nFileIndexHigh && ix.nFileIndexLow == iy.nFileIndexLow;
    if (x != INVALID_HANDLE_VALUE)
        CloseHandle(x);
    if (y != INVALID_HANDLE_VALUE)
        CloseHandle(y);
    return same;
}

// The final path of an existing folder, lower-cased (names compare without case), ending in a
// backslash; empty when it cannot be had.
static std::wstring FinalFolderPath(const std::string &path)
{
    // The buffer holds the longest wide path; a result of n at or above its size means it did not
    // fit, and empty comes back. Both sides of a comparison come from this call, so their prefixes
    // agree.
    HANDLE h = OpenForIdentity(path);
    if (h == INVALID_HANDLE_VALUE)
        return std::wstring();
    wchar_t buffer[32768];
    DWORD n = GetFinalPathNameByHandleW(h, buffer, sizeof buffer / sizeof buffer[0], FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= sizeof buffer / sizeof buffer[0])
        return std::wstring();
    std::wstring w(buffer, n);
    CharLowerBuffW(&w[0], (DWORD)w.size());
    if (w.back() != L'\\')
        w += L'\\';
    return w;
}

int IsInsideHostFolder(const std::string &path, const std::string &folder)
{
    // The parent keeps its separator: "C:\a\b.txt" gives "C:\a\" and "b.txt". The name is
    // lower-cased and given a trailing backslash, so "c:\a\bc" is not inside "c:\a\b\", while path
    // "C:\x\y" with folder "C:\x\y" gives equal strings and counts as inside.
    size_t slash = path.find_last_of("\\/");
    std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::wstring p = FinalFolderPath(parent), f = FinalFolderPath(folder);
    if (p.empty() || f.empty())
        return 0;
    std::wstring full = p + Wide(name);
    CharLowerBuffW(&full[0], (DWORD)full.size());
    full += L'\\';
    return full.compare(0, f.size(), f) == 0;
}

// After a failed CreateDirectoryW, success is reported whenever the path is now a folder, whatever
// the cause of the failure.
int MakeHostFolder(const std::string &path)
{
    std::wstring w = Wide(path);
    if (CreateDirectoryW(w.c_str(), NULL))
        return 0;
    DWORD a = GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? 0 : -1;
}

// Without MOVEFILE_COPY_ALLOWED a move across volumes fails instead of copying.
int ReplaceHostFile(const std::string &from, const std::string &to)
{
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

int RemoveHostFile(const std::string &path)
{
    return DeleteFileW(Wide(path).c_str()) ? 0 : -1;
}

// Share mode 0 makes the open fail while another handle holds read, write or delete access, so the
// file must be closed first. The null creation and access times leave those unchanged.
int SetHostFileTime(const std::string &path, uint64_t time)
{
    HANDLE h = CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    FILETIME t;
    t.dwLowDateTime = (DWORD)time;
    t.dwHighDateTime = (DWORD)(time >> 32);
    BOOL ok = SetFileTime(h, NULL, NULL, &t);
    CloseHandle(h);
    return ok ? 0 : -1;
}

// GetConsoleMode succeeds only on a console handle, so pipes and redirected files give 0.
int IsHostTerminal(FILE *stream)
{
    DWORD mode;
    HANDLE h = (HANDLE)_get_osfhandle(_fileno(stream));
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// Each pass clears the lowest set bit of the mask: 0b1011 takes three passes and gives 3.
unsigned HostProcessorCount(void)
{
    DWORD_PTR process, system;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
        unsigned n = 0;
        for (; process; process &= process - 1)
            n++;
        return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

unsigned HostProcessId(void)
{
    return (unsigned)GetCurrentProcessId();
}

// Quotes one argument so that the C runtime's parser gives it back unchanged.
static void AppendQuoted(std::wstring *line, const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        *line += arg;
        return;
    }
    *line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        if (c == L'"')
            line->append(backslashes * 2 + 1, L'\\');
        else
            line->append(backslashes, L'\\');
        backslashes = 0;
        *line += c;
    }
    line->append(backslashes * 2, L'\\');
    *line += L'"';
}

// The files that an interruption removes, and the child it ends first.
static const int kInterruptPaths = 4;
// Console control handlers run on a thread of their own, so these slots and g_child are read and
// written only under g_interruptLock.
static std::wstring g_interruptPath[kInterruptPaths];
static CRITICAL_SECTION g_interruptLock;
// The running child's process handle, null when there is none.
static HANDLE g_child;

// The child is terminated with exit code 1 and given up to 5000 ms to end before the files are
// deleted. Returning FALSE passes the event on, and the default handler ends the process.
static BOOL WINAPI OnInterrupt(DWORD)
{
    EnterCriticalSection(&g_interruptLock);
    if (g_child) {
        TerminateProcess(g_child, 1);
        WaitForSingleObject(g_child, 5000);
    }
    // Files being written are open with sharing for deletion: they go when we end.
    for (int i = 0; i < kInterruptPaths; i++)
        if (!g_interruptPath[i].empty())
            DeleteFileW(g_interruptPath[i].c_str());
    LeaveCriticalSection(&g_interruptLock);
    return FALSE;  // and end as the console asks
}

// The lock is initialised before the handler is registered, so the handler never enters it
// uninitialised.
static void CatchInterrupts(void)
{
    static bool caught;
    if (caught)
        return;
    caught = true;
    InitializeCriticalSection(&g_interruptLock);
    SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

// Takes the first empty slot; with all four taken the path is not registered. There is no length
// limit, unlike on POSIX.
void RemoveOnInterrupt(const std::string &path)
{
    CatchInterrupts();
    EnterCriticalSection(&g_interruptLock);
    for (int i = 0; i < kInterruptPaths; i++)
        if (g_interruptPath[i].empty()) {
            g_interruptPath[i] = Wide(path);
            break;
        }
    LeaveCriticalSection(&g_interruptLock);
}

// CatchInterrupts here makes sure the lock exists even if nothing was registered before.
void ForgetOnInterrupt(const std::string &path)
{
    CatchInterrupts();
    std::wstring w = Wide(path);
    EnterCriticalSection(&g_interruptLock);
    for (int i = 0; i < kInterruptPaths; i++)
        if (g_interruptPath[i] == w)
            g_interruptPath[i].clear();
    LeaveCriticalSection(&g_interruptLock);
}

// GetTempPathW's path already ends in a backslash; when it fails or needs more room than MAX_PATH,
// ".\" is used. Name "build" with id 4321 gives "<temp folder>build-4321.log".
std::string HostTempLogPath(const char *name)
{
    wchar_t dir[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    std::string folder = n > 0 && n <= MAX_PATH ? Narrow(dir, n) : ".\\";
    return folder + name + "-" + std::to_string(GetCurrentProcessId()) + ".log";
}

// CreateProcessW may write to the command line, hence the mutable line. With no application name
// given, the first word is searched for as Windows does. The log and NUL handles are created
// inheritable and handle inheritance is on, so the child gets them as its standard handles.
int RunHostProgram(const std::vector<std::string> &argv, const std::string &log, std::string *error)
{
    std::wstring line;
    for (size_t i = 0; i < argv.size(); i++) {
        if (i)
            line += L' ';
        AppendQuoted(&line, Wide(argv[i]));
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE logFile = CreateFileW(Wide(log).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
    if (logFile == INVALID_HANDLE_VALUE) {
        *error = "cannot write " + log + ": " + HostError();
        return -1;
    }
    // If NUL cannot be opened, INVALID_HANDLE_VALUE goes to the child as its input.
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = logFile;
    si.hStdError = logFile;
    CatchInterrupts();
    // No console: nothing to ask for a password on.
    EnterCriticalSection(&g_interruptLock);
    BOOL started = CreateProcessW(NULL, &line[0], NULL, NULL, TRUE, DETACHED_PROCESS, NULL, NULL, &si, &pi);
    if (started)
        g_child = pi.hProcess;
    LeaveCriticalSection(&g_interruptLock);
    // The message is built before CloseHandle can change the last error.
    if (!started)
        *error = "cannot start " + argv[0] + ": " + HostError();
    // These are the parent's copies; the child keeps its inherited ones.
    CloseHandle(logFile);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!started)
        return -1;
    // The code stays 1 if GetExitCodeProcess fails; a child ended by the interrupt handler also
    // exits with 1.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    // g_child is cleared under the lock before its handle is closed, so the handler never
    // terminates a closed handle.
    EnterCriticalSection(&g_interruptLock);
    g_child = NULL;
    LeaveCriticalSection(&g_interruptLock);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}

// MB_ERR_INVALID_CHARS rejects malformed UTF-8; WC_NO_BEST_FIT_CHARS with the usedDefault check
// rejects any character without an exact form. Empty input gives empty output and 0.
int Utf8ToShiftJis(const std::string &utf8, std::string *sjis)
{
    sjis->clear();
    if (utf8.empty())
        return 0;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), NULL, 0);
    if (n <= 0)
        return -1;
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), &w[0], n);
    BOOL usedDefault = FALSE;
    int m = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, w.data(), n, NULL, 0, NULL, &usedDefault);
    if (m <= 0 || usedDefault)
        return -1;
    sjis->assign((size_t)m, '\0');
    WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, w.data(), n, &(*sjis)[0], m, NULL, &usedDefault);
    return usedDefault ? -1 : 0;
}

// MB_ERR_INVALID_CHARS makes any invalid byte sequence fail; the wide text is then turned into
// UTF-8.
int ShiftJisToUtf8Strict(const std::string &sjis, std::string *utf8)
{
    utf8->clear();
    if (sjis.empty())
        return 0;
    int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, sjis.data(), (int)sjis.size(), NULL, 0);
    if (n <= 0)
        return -1;
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, sjis.data(), (int)sjis.size(), &w[0], n);
    *utf8 = Narrow(w.data(), w.size());
    return 0;
}
