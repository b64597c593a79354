// shortcuts_win.cpp -- the application's Start-menu and desktop shortcuts: removing old ones, making new ones.
#include "update/shortcuts.h"

#include <objbase.h>
#include <shlobj.h>
#include <string.h>
#include <wchar.h>

#include "base/appstate.h"
#include "base/log.h"
#include "base/path.h"
#include "base/widetext.h"
#include "config/accessors.h"
#include "config/settings.h"

static const wchar_t kShellFoldersKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
static const char kUninstaller[] = "UnInst.exe";
static const char kUninstallWords[] = " アンインストール";

// The two spellings of a name held as bytes: decoded as Shift-JIS (what this program makes, and
// reads right everywhere) and as the system's code page reads them (what ANSI versions made).
enum Spelling { SPELL_PROGRAM, SPELL_SYSTEM };

// -1 while not yet asked.
static int g_ntFamily = -1;
static int g_nt6OrLater = -1;

// out = folder, a backslash unless it ends in one, name decoded in the spelling, all within
// MAX_PATH characters. Returns 0, or -1 when it would not fit: such a path is skipped, never cut.
static int WideInFolder(wchar_t *out, const wchar_t *folder, const char *name, int spelling)
{
    wchar_t wideName[MAX_PATH];
    if (spelling == SPELL_PROGRAM)
        ProgramToWide(name, wideName, MAX_PATH);
    else
        SystemToWide(name, wideName, MAX_PATH);
    size_t length = wcslen(folder);
    int backslash = length > 0 && folder[length - 1] != L'\\';
    if (length + backslash + wcslen(wideName) >= MAX_PATH)
        return -1;
    wcscpy(out, folder);
    if (backslash)
        wcscat(out, L"\\");
    wcscat(out, wideName);
    return 0;
}

// out = folder\title+words+more+".LNK" in the spelling. Returns 0, or -1 when it would not fit.
static int LinkPath(wchar_t *out, const wchar_t *folder, const char *title, const char *words, const char *more,
                    int spelling)
{
    char name[MAX_PATH];
    if (CopyPath(name, sizeof name, title) != 0 || AppendPath(name, sizeof name, words) != 0
        || AppendPath(name, sizeof name, more) != 0 || AppendPath(name, sizeof name, ".LNK") != 0)
        return -1;
    return WideInFolder(out, folder, name, spelling);
}

// Names the program group in base: groupParent = base[\instGroup], group = groupParent\title.
// instGroup may be null. Returns 0, or -1 when a path would not fit in MAX_PATH characters.
static int GroupFolders(const wchar_t *base, const char *instGroup, const char *title, wchar_t *groupParent,
                        wchar_t *group, int spelling)
{
    if (instGroup) {
        if (WideInFolder(groupParent, base, instGroup, spelling) != 0)
            return -1;
    } else {
        if (wcslen(base) >= MAX_PATH)
            return -1;
        wcscpy(groupParent, base);
    }
    return WideInFolder(group, groupParent, title, spelling);
}

// Reads the readme label (260 bytes) and target (260 bytes): INSTREADMEFL, else HELP_FILE.
// Returns 1 when the target is set (not empty, not beginning with "-").
static int ReadReadmeSettings(char *label, char *target)
{
    GetSettingString("INSTREADME", label, MAX_PATH, "お読みください");
    GetSettingString("HELP_FILE", target, MAX_PATH, "");
    GetSettingString("INSTREADMEFL", target, MAX_PATH, target);
    return target[0] != '\0' && target[0] != '-';
}

// Makes the shortcut folder\title+words+more.LNK to targetFolder\name.
// Returns 0, or -1 when a path would not fit or the shortcut failed.
static int MakeShortcut(const wchar_t *folder, const char *title, const char *words, const char *more,
                        const char *targetFolder, const char *name)
{
    wchar_t link[MAX_PATH];
    char target[MAX_PATH];
    if (LinkPath(link, folder, title, words, more, SPELL_PROGRAM) != 0 || CopyPath(target, MAX_PATH, targetFolder) != 0
        || AppendBackslashBounded(target, MAX_PATH) != 0 || AppendPath(target, MAX_PATH, name) != 0)
        return -1;
    HRESULT result = CreateShortcut(target, link, GetInstTo());
    wchar_t shown[2 * MAX_PATH + 8];
    wcscpy(shown, link);
    wcscat(shown, L" -> ");
    SystemToWide(target, shown + wcslen(shown), MAX_PATH);
    LogShownText(FAILED(result) ? "ショートカット作成 (失敗): " : "ショートカット作成: ", shown, "");
    return FAILED(result) ? -1 : 0;
}

HRESULT CreateShortcut(const char *target, const wchar_t *link, const char *description)
{
    // The target is a real name on disk: the system's code page reads it as the game does.
    wchar_t wideTarget[MAX_PATH], workingDir[MAX_PATH], wideDescription[MAX_PATH];
    if (strlen(target) >= MAX_PATH)
        return E_INVALIDARG;
    SystemToWide(target, wideTarget, MAX_PATH);
    wcscpy(workingDir, wideTarget);

    IShellLinkW *shellLink;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      (void **)&shellLink);
    if (FAILED(result))
        return result;
    // A link without its target would be saved as if it were good.
    result = shellLink->SetPath(wideTarget);
    if (SUCCEEDED(result)) {
        shellLink->SetDescription(ProgramToWide(description, wideDescription, MAX_PATH));
        wchar_t *lastBackslash = wcsrchr(workingDir, L'\\');
        if (lastBackslash) {
            *lastBackslash = L'\0';
            shellLink->SetWorkingDirectory(workingDir);
        }
        IPersistFile *file;
        result = shellLink->QueryInterface(IID_IPersistFile, (void **)&file);
        if (SUCCEEDED(result)) {
            result = file->Save(link, TRUE);
            file->Release();
        }
    }
    shellLink->Release();
    return result;
}

int CreateStartMenuShortcuts(const char *folder)
{
    // Zeroed and queried with one character less, so that the value always ends in a terminator.
    wchar_t programs[MAX_PATH] = {0};
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    DWORD size = (MAX_PATH - 1) * sizeof(wchar_t);
    LONG status = RegQueryValueExW(key, L"Programs", NULL, NULL, (BYTE *)programs, &size);
    RegCloseKey(key);
    // An empty value would put the group at the root of the current drive.
    if (status != ERROR_SUCCESS || programs[0] == L'\0')
        return -1;

    // Both folders are named before either is made: a group that does not fit makes nothing.
    const char *title = GetTitleBar();
    const char *instGroup = GetInstGroup();
    wchar_t groupParent[MAX_PATH], group[MAX_PATH];
    if (GroupFolders(programs, instGroup, title, groupParent, group, SPELL_PROGRAM) != 0)
        return -1;
    // Existing folders are fine.
    if (instGroup)
        CreateDirectoryW(groupParent, NULL);
    CreateDirectoryW(group, NULL);

    int failed = 0;
    failed |= MakeShortcut(group, title, "", "", folder, GetExeName());
    char label[MAX_PATH], readme[MAX_PATH];
    if (ReadReadmeSettings(label, readme))
        failed |= MakeShortcut(group, title, " ", label, folder, readme);
    failed |= MakeShortcut(group, title, kUninstallWords, "", folder, kUninstaller);
    return failed ? -1 : 0;
}

int CreateDesktopShortcut(const char *folder)
{
    wchar_t desktop[MAX_PATH];
    if (!GetSpecialFolderPath(GetMainWindow(), CSIDL_DESKTOPDIRECTORY, desktop))
        return -1;
    return MakeShortcut(desktop, GetTitleBar(), "", "", folder, GetExeName());
}

// Deletes the link base\title+words+more.LNK in the spelling, when it fits; only what was
// there is logged.
static void DeleteLink(const wchar_t *folder, const char *title, const char *words, const char *more, int spelling)
{
    wchar_t link[MAX_PATH];
    if (LinkPath(link, folder, title, words, more, spelling) == 0 && DeleteFileW(link))
        LogShownText("ショートカット削除: ", link, "");
}

// Removes an old group folder when it is empty; only what was there is logged.
static void RemoveLinkFolder(const wchar_t *folder)
{
    if (RemoveDirectoryW(folder))
        LogShownText("フォルダ削除: ", folder, "");
}

// The two spellings are the same on a system that reads the bytes as Shift-JIS: once is enough.
static int SpellingCount(void) { return SystemUsesProgramCodePage() ? 1 : 2; }

void RemoveOldStartMenuEntries(void)
{
    wchar_t base[MAX_PATH];
    if (!GetSpecialFolderPath(GetMainWindow(), IsNt6OrLater() ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS, base))
        return;
    const char *title = GetTitleBar();
    const char *instGroup = GetInstGroup();
    char label[MAX_PATH], readme[MAX_PATH];
    int hasReadme = ReadReadmeSettings(label, readme);
    for (int spelling = SPELL_PROGRAM; spelling < SpellingCount(); spelling++) {
        wchar_t groupParent[MAX_PATH], group[MAX_PATH];
        if (GroupFolders(base, instGroup, title, groupParent, group, spelling) != 0)
            continue;
        DeleteLink(group, title, "", "", spelling);
        if (hasReadme)
            DeleteLink(group, title, " ", label, spelling);
        DeleteLink(group, title, kUninstallWords, "", spelling);

        // The system removes only empty folders: a group that holds other files stays.
        RemoveLinkFolder(group);
        if (instGroup)
            RemoveLinkFolder(groupParent);
    }
}

void RemoveDesktopShortcut(void)
{
    wchar_t desktop[MAX_PATH];
    int csidl = IsNt6OrLater() ? CSIDL_COMMON_DESKTOPDIRECTORY : CSIDL_DESKTOPDIRECTORY;
    if (GetSpecialFolderPath(GetMainWindow(), csidl, desktop))
        for (int spelling = SPELL_PROGRAM; spelling < SpellingCount(); spelling++)
            DeleteLink(desktop, GetTitleBar(), "", "", spelling);

    // F5 on the desktop's icon view makes it reread the folder. Posted, so the shell is
    // never waited for; a search that finds nothing ends the chain rather than searching
    // the top-level windows or posting to this thread.
    HWND progman = FindWindowExA(NULL, NULL, "Progman", "Program Manager");
    HWND view = progman ? FindWindowExA(progman, NULL, "SHELLDLL_DefView", NULL) : NULL;
    HWND icons = view ? FindWindowExA(view, NULL, "SysListView32", NULL) : NULL;
    if (icons)
        PostMessageA(icons, WM_KEYDOWN, VK_F5, 0);
}

int GetSpecialFolderPath(HWND owner, int csidl, wchar_t *out)
{
    IMalloc *allocator;
    if (FAILED(SHGetMalloc(&allocator)))
        return 0;
    LPITEMIDLIST items;
    if (FAILED(SHGetSpecialFolderLocation(owner, csidl, &items))) {
        allocator->Release();
        return 0;
    }
    BOOL found = SHGetPathFromIDListW(items, out);
    allocator->Free(items);
    allocator->Release();
    return found ? 1 : 0;
}

int IsNt6OrLater(void)
{
    if (g_nt6OrLater != -1)
        return g_nt6OrLater;
    g_nt6OrLater = 0;
    if (g_ntFamily == -1)
        g_ntFamily = (GetVersion() & 0x80000000u) ? 0 : 1;
    if (!g_ntFamily)
        return 0;
    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6)
        g_nt6OrLater = 1;
    return g_nt6OrLater;
}
