// plaindialog.cpp -- the benchmark's trivial dialog programs: one dialog from a template, nothing
// else. Built three times: plaindialog (user32 only); mandialog, the same with the Updater's
// manifest (common controls 6, requireAdministrator), to show what the manifest alone costs; and,
// with WITH_SYSTEM_DLLS, dlldialog, which also loads what any program of the Updater's kind loads
// before its first window: the same manifest, the same system DLLs, COM and the common control
// classes.
#include <windows.h>
#ifdef WITH_SYSTEM_DLLS
#include <objbase.h>
#include <shlobj.h>
#endif

static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

#ifdef WITH_SYSTEM_DLLS
// What the Updater does with those DLLs before its first window, short of its own work.
static void UseSystemDlls(void)
{
    CoInitialize(NULL);
    char folder[MAX_PATH];
    SHGetSpecialFolderPathA(NULL, folder, CSIDL_PROGRAMS, FALSE);
    HMODULE controls = LoadLibraryA("comctl32.dll");
    typedef BOOL(WINAPI * InitFn)(const void *);
    InitFn init = controls ? (InitFn)(void *)GetProcAddress(controls, "InitCommonControlsEx") : NULL;
    struct {
        DWORD size, classes;
    } classes = {sizeof classes, 0x20 | 0x80};  // ICC_PROGRESS_CLASS | ICC_ANIMATE_CLASS
    if (init)
        init(&classes);
    RegCloseKey(HKEY_CURRENT_USER);  // advapi32, as the Updater's registry code
}
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
#ifdef WITH_SYSTEM_DLLS
    UseSystemDlls();
#endif
    return (int)DialogBoxParamA(instance, "PLAINDIALOG", NULL, DialogProc, 0);
}
