// syslib.h -- loading system DLLs safely: only ever from the system folder.
#pragma once
#include <windows.h>

// Restricts the DLL search of this process to the system folder where the system allows it,
// and drops the current folder from the search. Call before anything else is loaded.
void RestrictDllSearch(void);

// Loads a DLL of the system by its bare name from the system folder only.
// Returns its handle, or null when it cannot be loaded.
HMODULE LoadSystemLibrary(const char *name);

// The multimedia timer's milliseconds since the system started (winmm's timeGetTime),
// or GetTickCount when winmm cannot be loaded.
DWORD SystemTickCount(void);

// Registers the common controls that the dialogs use (progress bars, animation).
// Returns non-zero on success.
int InitCommonControlClasses(void);
