// afterinstall.cpp -- checking [delfiles_afterinst] entries before they touch the Install folder.
#include "update/afterinstall.h"

#include <string.h>

#include "base/path.h"

enum { PATH_SIZE = 260 };

int IsSafeRelativeEntry(const char *entry)
{
    if (!entry || FindChar(entry, ':'))
        return 0;
    int meaningful = 0;  // the current component holds more than dots and blanks
    for (const char *p = entry;;) {
        unsigned char c = (unsigned char)*p;
        if (c == '\0' || c == '\\' || c == '/') {
            if (!meaningful)
                return 0;
            if (c == '\0')
                return 1;
            meaningful = 0;
            p++;
            continue;
        }
        if (c != '.' && c != ' ')
            meaningful = 1;
        p += IsLeadByte(c) && p[1] ? 2 : 1;
    }
}

// Composes folder, a backslash (unless folder ends in one, as a drive root does) and the
// first length bytes of name into out (size > 0). Returns 0, or -1 (out empty) when it
// does not fit.
static int ComposeInFolder(char *out, size_t size, const char *folder, const char *name, size_t length)
{
    if (CopyPath(out, size, folder) != 0 || AppendBackslashBounded(out, size) != 0) {
        out[0] = '\0';
        return -1;
    }
    size_t have = strlen(out);
    if (have + length >= size) {
        out[0] = '\0';
        return -1;
    }
    memcpy(out + have, name, length);
    out[have + length] = '\0';
    return 0;
}

int PrepareAfterInstallEntry(const char *folder, const char *entry, char *subfolder, size_t size)
{
    char path[PATH_SIZE];
    if (size == 0)
        return -1;
    subfolder[0] = '\0';
    if (!folder || !folder[0] || !IsSafeRelativeEntry(entry) ||
        ComposeInFolder(path, sizeof path, folder, entry, strlen(entry)) != 0)
        return -1;
    const char *backslash = FindChar(entry, '\\');
    if (!backslash)
        return 0;
    return ComposeInFolder(subfolder, size, folder, entry, (size_t)(backslash - entry));
}
