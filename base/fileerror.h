// fileerror.h -- why a file could not be written, moved or deleted, in words a person reads.
#pragma once
#include <stddef.h>

// Describes the failure of a step on path that ended with the Windows error (0: none known) in
// the program's own words (Shift-JIS, no final stop) into text (size bytes), and returns text.
// A refusal that comes from the file itself is named after it: a read-only file, or a folder
// where a file was expected. An error without a name of its own is given by number.
const char *DescribeFileError(const char *path, unsigned long error, char *text, size_t size);
