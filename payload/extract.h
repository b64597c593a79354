// extract.h -- the Updater's walk over its own Payload archive: pre-extraction and full extraction.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

enum { EXTRACT_FULL = 0, EXTRACT_PRE = 1 };

// Opens the program's own file for binary reading, positioned at the first entry, and records
// the Payload size. Returns the file (the caller closes it), or null when the program's file
// cannot be opened or its trailer is unusable.
FILE *OpenPayload(void);

// Walks the archive into the destination folder (no trailing backslash). EXTRACT_PRE writes
// only "install.env", "insttscr.rct" and the text entries, and stops at the first folder entry
// below the top level; EXTRACT_FULL writes every entry with the Progress window shown.
// Returns when the walk is done. Does not return on a failure: the read-failure stop shows its
// notice, removes the Work folder and ends the process with -1.
void ExtractPayload(const char *destination, int mode);

// True when the pattern occurs in the name, ignoring case (the system's lower-case mapping
// of the ANSI code page, so full-width capitals match too).
int NameContains(const char *name, const char *pattern);
