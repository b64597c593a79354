// lookup_rules.cpp -- which names the File lookup layer opens as given.
#include "fileio/lookup_rules.h"

#include <string.h>

#include "fileio/path.h"

static int SameIgnoringCase(const char *a, const char *b)
{
    for (; *a && *b; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b - 'A' + 'a') : *b;
        if (x != y)
            return 0;
    }
    return *a == *b;
}

int IsSoundName(const char *name)
{
    // The extension starts at the last dot after the last separator, by whole characters.
    const char *extension = NULL;
    for (const char *p = name; *p; p++) {
        if (*p == '\\' || *p == '/' || *p == ':')
            extension = NULL;
        else if (*p == '.')
            extension = p;
        else if (IsLeadByte((unsigned char)*p) && p[1])
            p++;
    }
    return extension && (SameIgnoringCase(extension, ".ogg") || SameIgnoringCase(extension, ".wav"));
}

int MayOpenAsGiven(const char *name, int plainOpen)
{
    return plainOpen && !(IsSoundName(name) && FindChar(name, '\\'));
}
