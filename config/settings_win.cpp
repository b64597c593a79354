// settings_win.cpp -- loading the Settings table from the Environment file on Windows.
#include "config/settings.h"

#include <stdio.h>
#include <stdlib.h>

#include "fileio/lookup.h"

int LoadEnvironment(const char *name)
{
    static int freeRegistered;
    if (!freeRegistered) {
        atexit(FreeSettings);
        freeRegistered = 1;
    }
    // Bytes as stored: the reader does the text-mode translation, so this reads exactly
    // what the native tools and tests read.
    FILE *file = Ffopen(name, "rb");
    if (!file)
        return -1;
    TextReader reader;
    OpenTextFile(&reader, file);
    LoadSettings(&reader);
    fclose(file);
    return 0;
}
