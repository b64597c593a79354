// path.h -- Shift-JIS byte classes and trailing-backslash handling of narrow paths.
#pragma once
#include <stddef.h>

// Returns 1 when the byte is a Shift-JIS lead byte (0x81-0x9F, 0xE0-0xFC), else 0.
// Independent of the system code page.
int IsLeadByte(unsigned char byte);

// Paths go to the system's ANSI functions, which split them by the system code page's rules:
// installs those rules (table[b] non-zero for a lead byte; kept, not copied) for IsPathLeadByte
// and the trailing-backslash routines below. Null, and the state before any call, is Shift-JIS.
void SetPathLeadBytes(const unsigned char *table);

// Returns 1 when the byte begins a double-byte character of a path under the installed rules.
int IsPathLeadByte(unsigned char byte);

// Finds the first byte c in s that is a character of its own, not the trail byte of a
// double-byte character. Returns a pointer to it, or null.
const char *FindChar(const char *s, char c);

// Finds the last such byte c in s. Returns a pointer to it, or null.
const char *FindLastChar(const char *s, char c);

// Finds the first occurrence of pattern in s that starts on a character boundary.
// Returns a pointer to it, or null.
const char *FindText(const char *s, const char *pattern);

// Removes one trailing backslash unless it is the trail byte of a double-byte character
// (by the rules of SetPathLeadBytes, as the next two).
// Returns path; an empty path is left unchanged.
char *StripTrailingBackslash(char *path);

// Appends a backslash unless the path already ends in one (a trail byte 0x5C does not
// count). path must have room for one more byte. Returns path.
char *AppendBackslash(char *path);

// Appends a backslash as AppendBackslash does, but only when it fits in size bytes.
// Returns 0, or -1 with path unchanged when there is no room.
int AppendBackslashBounded(char *path, size_t size);

// Copies src into dst of size bytes. Returns 0, or -1 when it does not fit (dst then
// holds an empty string, never a cut path).
int CopyPath(char *dst, size_t size, const char *src);

// Appends src to the string in dst of size bytes. Returns 0, or -1 with dst unchanged
// when the result would not fit.
int AppendPath(char *dst, size_t size, const char *src);
