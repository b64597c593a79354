// workfolder.h -- the temporary Work folder that holds the pre-extracted files of one run.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Formats "TempGPInstallFolder_%09d" with the tick count taken as a signed 32-bit value
// into name (of size bytes; 128 is always enough).
void FormatWorkFolderName(char *name, size_t size, uint32_t ticks);

// Remembers the current folder as the Start-up folder, makes the Work folder in the user's
// temporary folder and makes it current. An existing folder of that name is used as it is.
void CreateWorkFolder(void);

// Returns the Work folder's full path (no trailing backslash); empty before CreateWorkFolder.
const char *GetWorkFolder(void);

// Goes back to the Start-up folder, deletes the Work folder's files and removes the folder
// (a folder that still holds a subfolder stays).
void RemoveWorkFolder(void);
