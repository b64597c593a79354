// shortcuts.h -- the application's Start-menu and desktop shortcuts: removing old ones, making new ones.
#pragma once
#include <windows.h>

// Writes the shortcut file link (replacing one of that name) pointing at target, a real name on
// disk in the system's code page, with the description (a text of the package) and, when target
// holds a backslash, the folder before its last backslash as working directory; made through
// the wide functions. COM must be initialised on the thread. Returns the result of saving
// (negative on failure), or the failing result of creating the link object, of setting the
// target or of QueryInterface; E_INVALIDARG when target does not fit in 260 characters.
HRESULT CreateShortcut(const char *target, const wchar_t *link, const char *description);

// Shortcut and group names are texts a person reads: made from the settings decoded as
// Shift-JIS, so that they read right in every system language; removal also finds the
// spelling that the system's code page gives the same bytes (what ANSI versions made).

// Makes the program group <Programs>\[INST_GROUP\]TITLEBAR of the current user (Programs
// read from the Explorer "Shell Folders" key) and in it the shortcuts to folder\EXENAME,
// to the readme target when one is set, and to folder\UnInst.exe. Returns 0 when all were
// made; -1 when the Programs folder cannot be read (nothing is made) or any shortcut failed,
// a shortcut whose link or target path would not fit in 260 characters counting as failed.
int CreateStartMenuShortcuts(const char *folder);

// Makes <Desktop>\TITLEBAR.LNK pointing at folder\EXENAME. Returns 0, or -1 when the desktop
// folder cannot be had, a path would not fit in 260 characters or the shortcut cannot be saved.
int CreateDesktopShortcut(const char *folder);

// Deletes the shortcuts of an earlier installation from its program group (the all-users
// Programs folder on NT 6 and later, else the user's) and removes the group folder, then the
// INST_GROUP folder, when they are empty. Every failure is ignored.
void RemoveOldStartMenuEntries(void);

// Deletes TITLEBAR.LNK from the all-users desktop on NT 6 and later (else the user's) and
// posts F5 to the desktop's list view so that it shows the change. Every failure is ignored;
// nothing is posted when the desktop's list view is not found.
void RemoveDesktopShortcut(void);

// Puts the file-system path of the special folder csidl into out (260 characters).
// Returns 1, or 0 when the folder has no such path or the shell cannot give it.
int GetSpecialFolderPath(HWND owner, int csidl, wchar_t *out);

// Returns 1 on an NT-family system of major version 6 or later, else 0; asked once a run.
int IsNt6OrLater(void);
