// filesearch.h -- the program's one find-first/find-next iterator and deletion by pattern.
#pragma once

// Starts a search for the pattern (closing one still open). Returns 0 when at least one file
// or folder matches, 1 when none does.
int FileSearchFirst(const char *pattern);

// Returns the path of the next matching file (folders are passed over): the pattern's drive
// and folder part followed by the file's name, in a buffer that the next call overwrites;
// null when the search is exhausted.
const char *FileSearchNext(void);

// Deletes every file that matches the pattern relative to the folder; files that cannot be
// deleted stay, subfolders are passed over. When the folder cannot be made current nothing is
// deleted. The current folder is the same afterwards.
void DeleteMatchingFiles(const char *folder, const char *pattern);

// As DeleteMatchingFiles, and calls onDeleted (when not null) with the path of each file
// deleted, and onKept (when not null) with the path of each file that stays and the Windows
// error of its deletion; paths relative to the folder, which is still current during the calls.
void DeleteMatchingFilesNoting(const char *folder, const char *pattern, void (*onDeleted)(const char *path),
                               void (*onKept)(const char *path, unsigned long error));
