// dialogs.h -- the folder, completion and desktop-shortcut dialogs of the update run.
#pragma once
#include <windows.h>

// The folder shown and edited in the SETUP dialog (260 bytes): filled before the dialog by the
// manual choice of the Install folder and read by it afterwards.
char *GetFolderText(void);

// Runs SETUP modally over the Main window. Returns 1 when the user confirmed with "次へ"
// (the edited text is then the Folder text), 0 when cancelled (the Folder text is unchanged),
// -1 when the dialog could not be shown.
INT_PTR RunSetupDialog(void);

// Shows the shell's folder browser; a choice with a file-system path becomes the Folder text.
void BrowseForFolder(HWND owner);

// Shows ENDINSTALL (or ENDINSTALL_SHORT when INSTREADME is absent or begins with '-') and
// leaves the user's choices in OpenReadmeChoice and StartAppChoice. Unattended, nothing
// shows and the choices are the dialog's defaults.
void ShowCompletionDialog(void);
extern int OpenReadmeChoice;
extern int StartAppChoice;

// Asks with MAKESHORTCUT whether to put a shortcut to the application on the desktop. Returns
// non-zero when the user confirms with the box ticked (the caller then makes it), 0 otherwise.
// The box starts as DefaultAnswer gives it; unattended, nothing shows and that answer is taken.
int AskDesktopShortcut(void);

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK CompletionDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ShortcutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
