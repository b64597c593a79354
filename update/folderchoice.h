// folderchoice.h -- the proposal and the normalisation of a folder typed in the SETUP dialog.
#pragma once
#include <stddef.h>

// Builds the proposed Install folder into folder (size bytes): the Windows directory cut after
// its first backslash (C:\), "Program Files\", instFol and a backslash when instFol is set
// (non-null), then instTo. A proposal that does not fit leaves folder empty.
void ProposeInstallFolder(char *folder, size_t size, const char *windowsFolder, const char *instFol,
                          const char *instTo);

enum ChoiceVerdict {
    CHOICE_OK = 0,
    CHOICE_NETWORK,   // two adjacent backslashes: a network path
    CHOICE_ROOT,      // a drive root
    CHOICE_TOO_LONG,  // the completed path would not fit: refused, never cut
};

// Normalises the typed folder in place: "/" to "\", the network test, one trailing backslash
// dropped, the install folders appended when makeFolders is non-zero and instTo is not in the
// text yet, the Windows drive put in front when there is no drive, a backslash after the
// colon, and the root test. Returns a ChoiceVerdict; on CHOICE_TOO_LONG folder is unchanged.
int NormaliseChosenFolder(char *folder, size_t size, const char *windowsFolder, int makeFolders,
                          const char *instFol, const char *instTo);
