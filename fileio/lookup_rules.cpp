// lookup_rules.cpp -- which names the File lookup layer opens as given.
#include "fileio/lookup_rules.h"

#include "base/path.h"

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
    // A dot in an earlier path component leaves a separator in the text after it, which then
    // equals neither extension: the last dot of the whole name is enough.
    const char *extension = FindLastChar(name, '.');
    return extension && (SameIgnoringCase(extension, ".ogg") || SameIgnoringCase(extension, ".wav"));
}

int MayOpenAsGiven(const char *name, int plainOpen)
{
    return plainOpen && !(IsSoundName(name) && FindChar(name, '\\'));
}
