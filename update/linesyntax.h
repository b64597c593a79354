// linesyntax.h -- splitting [ini] and [reg] lines, backslash reduction and the REP_ placeholders.
#pragma once

// Every search here is Shift-JIS aware: a 0x5C trail byte is never a backslash, and a
// pattern only matches where a character starts. Results live in static 512-byte buffers
// that the next call of the same function overwrites.

// Records the Install folder that "REP_INSTALL" stands for (copied, at most 259 bytes).
// Null forgets it. Returns 0, or -1 when the folder is too long (nothing is recorded then).
// While nothing is recorded, a line that holds "REP_INSTALL" cannot be substituted.
int SetInstallFolderForPlaceholders(const char *folder);

// Installs the function that gives the CD-ROM drive root ("E:\") for "REP_CDROMDRIVE" and
// "REP_CDROM"; it is called only when a line holds one of them. Null removes it; while
// none is installed (or it returns null), such a line cannot be substituted.
void SetCdromRootProvider(const char *(*provider)(void));

// Replaces the first "REP_CDROMDRIVE", then the first "REP_INSTALL", in a copy of line.
// Returns the [ini] substitution buffer, or null when line is null, a needed replacement is
// missing, or the result would not fit in 511 bytes (a line is never cut).
const char *SubstituteIniPlaceholders(const char *line);

// Splits an [ini] line key=value: substitutes the placeholders, then key is the text up to
// the first "=" and value everything after it, blanks included. key and value are 512-byte
// buffers. Returns 0, or -1 (both set empty) when the line holds no "=" or cannot be
// substituted; the caller skips such a line.
int SplitIniLine(const char *line, char *key, char *value);

// Removes every backslash that escapes the next character: "\\" gives "\", "\x" gives "x",
// four backslashes give two. Returns the reduction buffer, or null when line is null or
// longer than 511 bytes.
const char *UnescapeBackslashes(const char *line);

// Replaces the first "REP_CDROM" (which also matches the start of "REP_CDROMDRIVE"), then
// the first "REP_INSTALL", in a copy of line. Returns the [reg] substitution buffer, or
// null as SubstituteIniPlaceholders does.
const char *SubstituteRegPlaceholders(const char *line);

// Splits a [reg] line "name"="data" of a registry export at its separator, the first
// quote-equals-quote: reduces backslashes, substitutes the placeholders, then name is the
// text after the opening quote up to the separator and data the text after it less the
// closing quote (empty when nothing is left). name and data are 512-byte buffers.
// Returns 0, or -1 (both set empty) when the line holds no separator (key lines, the
// default value @=, dword and hex lines), the separator is the line's first character
// (no name), or the line cannot be reduced or substituted; the caller skips such a line.
int SplitRegLine(const char *line, char *name, char *data);

// The value name that SplitRegLine would give, before placeholders are substituted (so also
// before the Install folder is known), in name (512 bytes). Returns 0, or -1 (name empty)
// for a line that SplitRegLine skips for its form.
int RegLineName(const char *line, char *name);
