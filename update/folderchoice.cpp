// folderchoice.cpp -- the proposal and the normalisation of a folder typed in the SETUP dialog.
#include "update/folderchoice.h"

#include <string.h>

#include "base/path.h"

enum { WORK_SIZE = 1024 };

void ProposeInstallFolder(char *folder, size_t size, const char *windowsFolder, const char *instFol,
                          const char *instTo)
{
    char proposal[WORK_SIZE] = "";
    const char *slash = strchr(windowsFolder, '\\');
    // The text is kept up to and including the first backslash, so "C:\Windows" gives "C:\";
    // without a backslash the proposal starts empty.
    if (slash && (size_t)(slash - windowsFolder) + 1 < sizeof proposal) {
        size_t keep = (size_t)(slash - windowsFolder) + 1;
        memcpy(proposal, windowsFolder, keep);
        proposal[keep] = '\0';
    }
    // After the first append that fails, fits stays 0 and no further append is tried; instFol
    // "Vendor" and instTo "Game" give "C:\Program Files\Vendor\Game".
    int fits = AppendPath(proposal, sizeof proposal, "Program Files\\") == 0;
    if (instFol)
        fits = fits && AppendPath(proposal, sizeof proposal, instFol) == 0 &&
               AppendPath(proposal, sizeof proposal, "\\") == 0;
    fits = fits && AppendPath(proposal, sizeof proposal, instTo) == 0;
    if (!fits || CopyPath(folder, size, proposal) != 0)
        folder[0] = '\0';
}

// True when the text holds two adjacent backslashes that are not a trail byte and a backslash.
static int LooksLikeNetworkPath(const char *text)
{
    const char *pair = strstr(text, "\\\\");
    // A backslash right after a lead byte is taken as its trail byte, so only a pair that is not
    // preceded by a lead byte counts.
    return pair && (pair == text || !IsPathLeadByte((unsigned char)pair[-1]));
}

int NormaliseChosenFolder(char *folder, size_t size, const char *windowsFolder, int makeFolders,
                          const char *instFol, const char *instTo)
{
    char text[WORK_SIZE];
    if (CopyPath(text, sizeof text, folder) != 0)
        return CHOICE_TOO_LONG;
    for (char *p = text; *p; p++)
        if (*p == '/')
            *p = '\\';
    if (LooksLikeNetworkPath(text))
        return CHOICE_NETWORK;
    StripTrailingBackslash(text);
    // The test is a substring match, so instTo anywhere in the text, even inside a longer name,
    // stops the appending.
    if (makeFolders && !strstr(text, instTo)) {
        AppendPath(text, sizeof text, "\\");
        if (instFol) {
            AppendPath(text, sizeof text, instFol);
            AppendPath(text, sizeof text, "\\");
        }
        AppendPath(text, sizeof text, instTo);
    }
    // With no drive, the Windows drive is put in front of the text, so "Games" with "C:\Windows"
    // gives "C:Games".
    if (!strchr(text, ':')) {
        char drive[WORK_SIZE] = "";
        const char *colon = strchr(windowsFolder, ':');
        if (colon && (size_t)(colon - windowsFolder) + 1 < sizeof drive) {
            memcpy(drive, windowsFolder, (size_t)(colon - windowsFolder) + 1);
            drive[colon - windowsFolder + 1] = '\0';
        }
        if (AppendPath(drive, sizeof drive, text) != 0)
            return CHOICE_TOO_LONG;
        strcpy(text, drive);
    }
    char *colon = strchr(text, ':');
    // "D:Games" becomes "D:\Games", and a bare "D:" becomes "D:\". The check counts the head, the
    // colon, the new backslash and the rest against 1024 bytes.
    if (colon && colon[1] != '\\') {
        size_t rest = strlen(colon + 1);
        if ((size_t)(colon - text) + 2 + rest >= sizeof text)
            return CHOICE_TOO_LONG;
        memmove(colon + 2, colon + 1, rest + 1);
        colon[1] = '\\';
    }
    // The result must fit the caller's buffer whole: a cut path would name another folder.
    if (strlen(text) >= size)
        return CHOICE_TOO_LONG;
    size_t length = strlen(text);
    // The root test looks for a final backslash that is not a trail byte; with makeFolders zero,
    // typing "D:" ends as "D:\" and gives CHOICE_ROOT.
    int root = length > 0 && text[length - 1] == '\\' && (length < 2 || !IsPathLeadByte((unsigned char)text[length - 2]));
    // The length check above ensures the text fits the caller's buffer.
    strcpy(folder, text);
    return root ? CHOICE_ROOT : CHOICE_OK;
}
