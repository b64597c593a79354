// lookup.h -- the File lookup layer: opening configuration and image files by name.
#pragma once
#include <stdio.h>

// Sets the plain-open switch; while it is non-zero names are opened exactly as given.
void SetPlainOpen(int on);

// One lookup of the name, without retry or message. Returns the open file (the caller
// closes it), or null when the name is not found or cannot be opened.
FILE *LookupOpen(const char *name, const char *mode);

// Looks the name up with a binary test open. Returns path (of at least 260 bytes) holding
// the name that opened, or null with path set to an empty string.
char *LookupPath(const char *name, char *path);

// Returns 1 when LookupPath finds the name, else 0. Creates the lookup lock on first use.
int FileExists(const char *name);

// Opens the name in the mode, asking Retry/Cancel while it cannot be opened; Cancel ends
// the process with -1. Returns only an open file, which the caller closes.
FILE *Ffopen(const char *name, const char *mode);
