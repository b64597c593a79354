// instance.cpp -- the name of the single-instance guard.
#include "app/instance.h"

#include "base/path.h"

// A lead byte with a following byte carries that byte past the check, so a trail byte equal to a
// backslash stays unchanged.
int FormatInstanceName(char *name, size_t size, const char *title)
{
    if (CopyPath(name, size, title) != 0)
        return -1;
    for (char *p = name; *p; p++) {
        if (IsLeadByte((unsigned char)*p) && p[1])
            p++;
        else if (*p == '\\')
            *p = '/';
    }
    return 0;
}
