// workfolder.h -- the temporary Work folder that holds the pre-extracted files of one run.
#pragma once
#include <stddef.h>
#include <stdint.h>

// How many names, counting on from the tick count, start-up tries before it gives up.
enum { WORK_FOLDER_ATTEMPTS = 10000 };

// Formats "TempGPInstallFolder_%09d" with the tick count taken as a signed 32-bit value
// into name (of size bytes; 128 is always enough).
void FormatWorkFolderName(char *name, size_t size, uint32_t ticks);

// Remembers the current folder as the Start-up folder, makes a new Work folder in the user's
// temporary folder (in the Start-up folder when the temporary path is unusable) and makes it
// current. The folder is always made by this run, private to administrators (see
// workfolder_security.h) and held open until RemoveWorkFolder: when the name is taken the next
// number is tried, up to WORK_FOLDER_ATTEMPTS names. When no folder can be made or entered it
// makes the start-up's failure stop (StartUpFailureStop); it does not return then.
void CreateWorkFolder(void);

// Returns the Work folder's full path (no trailing backslash); empty before CreateWorkFolder.
const char *GetWorkFolder(void);

// Goes back to the Start-up folder, deletes the Work folder's files and links through the held
// folder (never following a link, never by a path that may lead elsewhere by now) and removes
// the folder (a folder that still holds a subfolder stays). Harmless when there is none.
void RemoveWorkFolder(void);

// The start-up's failure stop: the notice that files needed to start are missing, the Work
// folder removed, the run ended as damaged (exit code -1 when attended).
[[noreturn]] void StartUpFailureStop(void);
