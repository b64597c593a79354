// syslib_win.cpp -- loading system DLLs only from the system folder.
#include "base/syslib.h"

#include <commctrl.h>
#include <stdio.h>

#include "base/path.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
// Older headers lack this flag; it asks SetDefaultDllDirectories to search the system folder only.
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

// Set only when SetDefaultDllDirectories succeeded; until then LoadSystemLibrary never hands
// LoadLibraryA a bare name, only a full path into the system folder.
static int g_searchRestricted;

// The call breaks the shell link object on Vista; take it from Windows 7 (6.1) on only.
static int SystemAllowsRestriction(void)
{
    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return 0;
    // A failed query counts as not allowed; version 6.0 yields 0, while 6.1, 6.2 and 10.0 yield 1.
    return info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion >= 1);
}

void RestrictDllSearch(void)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    typedef BOOL(WINAPI * SetDirsFn)(DWORD);
    typedef BOOL(WINAPI * SetDllDirFn)(LPCSTR);
    // Both functions are looked up by name, so a kernel32 without them just skips that step; the
    // empty string drops the current folder from the search order.
    SetDllDirFn setDllDirectory = (SetDllDirFn)(void *)GetProcAddress(kernel, "SetDllDirectoryA");
    if (setDllDirectory)
        setDllDirectory("");
    SetDirsFn setDefault = (SetDirsFn)(void *)GetProcAddress(kernel, "SetDefaultDllDirectories");
    // The flag is raised only when the function exists, the version passes and the call succeeds,
    // so older systems keep composing full paths.
    if (setDefault && SystemAllowsRestriction() && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        g_searchRestricted = 1;
}

HMODULE LoadSystemLibrary(const char *name)
{
    if (g_searchRestricted)
        return LoadLibraryA(name);
    char path[MAX_PATH];
    // GetSystemDirectoryA returns the size it needs when the buffer is short, so a length at or
    // above the buffer means the path was not written; every such case gives null rather than
    // falling back to a bare-name load.
    UINT length = GetSystemDirectoryA(path, sizeof path);
    if (length == 0 || length >= sizeof path || AppendBackslashBounded(path, sizeof path) != 0 ||
        AppendPath(path, sizeof path, name) != 0)
        return NULL;
    return LoadLibraryA(path);
}

DWORD SystemTickCount(void)
{
    typedef DWORD(WINAPI * TimeGetTimeFn)(void);
    HMODULE winmm = LoadSystemLibrary("winmm.dll");
    TimeGetTimeFn timeGetTimeFn = winmm ? (TimeGetTimeFn)(void *)GetProcAddress(winmm, "timeGetTime") : NULL;
    // The tick is read before FreeLibrary, because the function pointer lives inside winmm; the
    // library is loaded and freed again on every call.
    DWORD ticks = timeGetTimeFn ? timeGetTimeFn() : GetTickCount();
    if (winmm)
        FreeLibrary(winmm);
    return ticks;
}

int InitCommonControlClasses(void)
{
    typedef BOOL(WINAPI * InitFn)(const INITCOMMONCONTROLSEX *);
    // Stays loaded: the dialogs' controls live in it.
    HMODULE comctl = LoadSystemLibrary("comctl32.dll");
    InitFn init = comctl ? (InitFn)(void *)GetProcAddress(comctl, "InitCommonControlsEx") : NULL;
    if (!init)
        return 0;
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_ANIMATE_CLASS | ICC_STANDARD_CLASSES};
    return init(&icc);
}
