// cdrom_win.cpp -- the root of the first CD-ROM drive, for the REP_CDROM placeholders.
#include "update/cdrom.h"

#include <windows.h>

#include <stdio.h>

static char g_cdromRoot[MAX_PATH];

const char *FindCdromRoot(void)
{
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        snprintf(g_cdromRoot, sizeof g_cdromRoot, "%c:\\", letter);
        if (GetDriveTypeA(g_cdromRoot) == DRIVE_CDROM)
            return g_cdromRoot;
    }
    return "E:\\";
}
