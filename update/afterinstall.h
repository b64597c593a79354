// afterinstall.h -- checking [delfiles_afterinst] entries before they touch the Install folder.
#pragma once
#include <stddef.h>

// Returns non-zero when entry is a file name or pattern that stays inside the folder it is
// applied to: not empty, no colon (drive letters, streams), and every component between
// backslashes or slashes holds a byte other than a dot or blank: no leading separator, no
// "." (whose subfolder would be the folder itself) or "..", and no ". ." or "..." either,
// since Windows drops trailing dots and blanks.
// Returns 0 otherwise, also for null.
int IsSafeRelativeEntry(const char *entry);

// Prepares one entry for the Install folder: it must be safe (IsSafeRelativeEntry) and
// folder, a backslash and the entry must fit in a 260-byte path. Composes into subfolder
// (size bytes) the folder to try removing after the deletion: folder, a backslash and the
// entry's first component when the entry holds a backslash, else "". Returns 0, or -1
// (subfolder empty) when the entry must be skipped: an empty or null folder, an unsafe
// entry, or a path that would not fit.
int PrepareAfterInstallEntry(const char *folder, const char *entry, char *subfolder, size_t size);
