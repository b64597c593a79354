// shortcuts_win.cpp -- the application's Start-menu and desktop shortcuts: removing old ones, making new ones.
#include "update/shortcuts.h"

#include <objbase.h>
#include <shlobj.h>

#include "app/appstate.h"
#include "app/log.h"
#include "config/accessors.h"
#include "config/settings.h"
#include "fileio/path.h"

static const char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
static const char kUninstaller[] = "UnInst.exe";
static const char kUninstallWords[] = " アンインストール";

// -1 while not yet asked.
static int g_ntFamily = -1;
static int g_nt6OrLater = -1;

// out = folder, a backslash unless it ends in one, name. Returns 0, or -1 when it would
// not fit in 260 bytes: such a path is skipped, never cut.
static int PathInFolder(char *out, const char *folder, const char *name)
{
    if (CopyPath(out, MAX_PATH, folder) != 0 || AppendBackslashBounded(out, MAX_PATH) != 0
        || AppendPath(out, MAX_PATH, name) != 0)
        return -1;
    return 0;
}

// out = folder, a backslash unless it ends in one, title, words, more, ".LNK".
// Returns 0, or -1 when it would not fit in 260 bytes.
static int LinkPath(char *out, const char *folder, const char *title, const char *words, const char *more)
{
    if (PathInFolder(out, folder, title) != 0 || AppendPath(out, MAX_PATH, words) != 0
        || AppendPath(out, MAX_PATH, more) != 0 || AppendPath(out, MAX_PATH, ".LNK") != 0)
        return -1;
    return 0;
}

// Names the program group in base: groupParent = base[\instGroup], group = groupParent\title.
// instGroup may be null. Returns 0, or -1 when a path would not fit in 260 bytes.
static int GroupFolders(const char *base, const char *instGroup, const char *title, char *groupParent, char *group)
{
    if (instGroup ? PathInFolder(groupParent, base, instGroup) != 0 : CopyPath(groupParent, MAX_PATH, base) != 0)
        return -1;
    return PathInFolder(group, groupParent, title);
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
static int MakeShortcut(const char *folder, const char *title, const char *words, const char *more,
                        const char *targetFolder, const char *name)
{
    char link[MAX_PATH], target[MAX_PATH];
    if (LinkPath(link, folder, title, words, more) != 0 || PathInFolder(target, targetFolder, name) != 0)
        return -1;
    HRESULT result = CreateShortcut(target, link, GetInstTo());
    LogSystemText(FAILED(result) ? "ショートカット作成 (失敗): " : "ショートカット作成: ", "%s -> %s", link, target);
    return FAILED(result) ? -1 : 0;
}

// Deletes an old shortcut or its empty folder; only what was there is logged.
static void DeleteLink(const char *link)
{
    if (DeleteFileA(link))
        LogSystemText("ショートカット削除: ", "%s", link);
}

static void RemoveLinkFolder(const char *folder)
{
    if (RemoveDirectoryA(folder))
        LogSystemText("フォルダ削除: ", "%s", folder);
}

HRESULT CreateShortcut(const char *target, const char *link, const char *description)
{
    char workingDir[MAX_PATH];
    WCHAR wideLink[MAX_PATH];
    if (CopyPath(workingDir, sizeof workingDir, target) != 0
        || MultiByteToWideChar(CP_ACP, 0, link, -1, wideLink, MAX_PATH) == 0)
        return E_INVALIDARG;

    IShellLinkA *shellLink;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                      (void **)&shellLink);
    if (FAILED(result))
        return result;
    // A link without its target would be saved as if it were good.
    result = shellLink->SetPath(target);
    if (SUCCEEDED(result)) {
        shellLink->SetDescription(description);
        const char *lastBackslash = FindLastChar(workingDir, '\\');
        if (lastBackslash) {
            workingDir[lastBackslash - workingDir] = '\0';
            shellLink->SetWorkingDirectory(workingDir);
        }
        IPersistFile *file;
        result = shellLink->QueryInterface(IID_IPersistFile, (void **)&file);
        if (SUCCEEDED(result)) {
            result = file->Save(wideLink, TRUE);
            file->Release();
        }
    }
    shellLink->Release();
    return result;
}

int CreateStartMenuShortcuts(const char *folder)
{
    // Zeroed and queried with one byte less, so that the value always ends in a terminator.
    char programs[MAX_PATH] = {0};
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    DWORD size = MAX_PATH - 1;
    LONG status = RegQueryValueExA(key, "Programs", NULL, NULL, (BYTE *)programs, &size);
    RegCloseKey(key);
    // An empty value would put the group at the root of the current drive.
    if (status != ERROR_SUCCESS || programs[0] == '\0')
        return -1;

    // Both folders are named before either is made: a group that does not fit makes nothing.
    const char *title = GetTitleBar();
    const char *instGroup = GetInstGroup();
    char groupParent[MAX_PATH], group[MAX_PATH];
    if (GroupFolders(programs, instGroup, title, groupParent, group) != 0
        || AppendPath(group, sizeof group, "\\") != 0)
        return -1;
    // Existing folders are fine.
    if (instGroup)
        CreateDirectoryA(groupParent, NULL);
    CreateDirectoryA(group, NULL);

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
    char desktop[MAX_PATH];
    if (!GetSpecialFolderPath(GetMainWindow(), CSIDL_DESKTOPDIRECTORY, desktop))
        return -1;
    return MakeShortcut(desktop, GetTitleBar(), "", "", folder, GetExeName());
}

void RemoveOldStartMenuEntries(void)
{
    char base[MAX_PATH];
    if (!GetSpecialFolderPath(GetMainWindow(), IsNt6OrLater() ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS, base))
        return;
    const char *title = GetTitleBar();
    const char *instGroup = GetInstGroup();
    char groupParent[MAX_PATH], group[MAX_PATH];
    if (GroupFolders(base, instGroup, title, groupParent, group) != 0)
        return;

    char link[MAX_PATH];
    if (LinkPath(link, group, title, "", "") == 0)
        DeleteLink(link);
    char label[MAX_PATH], readme[MAX_PATH];
    if (ReadReadmeSettings(label, readme) && LinkPath(link, group, title, " ", label) == 0)
        DeleteLink(link);
    if (LinkPath(link, group, title, kUninstallWords, "") == 0)
        DeleteLink(link);

    // The system removes only empty folders: a group that holds other files stays.
    RemoveLinkFolder(group);
    if (instGroup)
        RemoveLinkFolder(groupParent);
}

void RemoveDesktopShortcut(void)
{
    char desktop[MAX_PATH];
    int csidl = IsNt6OrLater() ? CSIDL_COMMON_DESKTOPDIRECTORY : CSIDL_DESKTOPDIRECTORY;
    if (GetSpecialFolderPath(GetMainWindow(), csidl, desktop)) {
        char link[MAX_PATH];
        if (LinkPath(link, desktop, GetTitleBar(), "", "") == 0)
            DeleteLink(link);
    }

    // F5 on the desktop's icon view makes it reread the folder. Posted, so the shell is
    // never waited for; a search that finds nothing ends the chain rather than searching
    // the top-level windows or posting to this thread.
    HWND progman = FindWindowExA(NULL, NULL, "Progman", "Program Manager");
    HWND view = progman ? FindWindowExA(progman, NULL, "SHELLDLL_DefView", NULL) : NULL;
    HWND icons = view ? FindWindowExA(view, NULL, "SysListView32", NULL) : NULL;
    if (icons)
        PostMessageA(icons, WM_KEYDOWN, VK_F5, 0);
}

int GetSpecialFolderPath(HWND owner, int csidl, char *out)
{
    IMalloc *allocator;
    if (FAILED(SHGetMalloc(&allocator)))
        return 0;
    LPITEMIDLIST items;
    if (FAILED(SHGetSpecialFolderLocation(owner, csidl, &items))) {
        allocator->Release();
        return 0;
    }
    BOOL found = SHGetPathFromIDListA(items, out);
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
