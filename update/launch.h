// launch.h -- starting a program and opening a document, without waiting for either.
#pragma once

// Starts the program by its name, quoted on the command line, in the current folder.
// Returns non-zero when the process was created; a name that does not fit the 260-byte
// command line is not started.
int LaunchApplication(const char *name);

// Asks the shell to open the file with its "open" verb; no result.
void OpenDocument(const char *name);
