// workfolder.cpp -- the Work folder's name.
#include "base/workfolder.h"

#include <stdio.h>

void FormatWorkFolderName(char *name, size_t size, uint32_t ticks)
{
    snprintf(name, size, "TempGPInstallFolder_%09d", (int)(int32_t)ticks);
}
