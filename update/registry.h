// registry.h -- the application's values under Software\<global>\<local>: readers, the writer, their text rules.
#pragma once
#include <stddef.h>

// Size of the key-path buffer and of the buffer a value is queried into; a value that
// needs more (its terminator included) counts as absent.
enum { REG_TEXT_SIZE = 512 };

// Formats "Software\<global>\<local>" into out of size bytes.
// Returns 0, or -1 with out empty when the path would not fit.
int FormatAppKeyPath(char *out, size_t size, const char *global, const char *local);

// Converts decimal text: leading blanks (space, tab, line breaks) skipped, an optional sign,
// then digits up to the first other byte. No digits give 0; values beyond the int range
// saturate at INT_MIN or INT_MAX.
int DecimalTextToInt(const char *text);

// Takes the length bytes that a string query returned as a string into out of size bytes.
// The text ends at its first zero byte, or at length when it holds none. Returns 0, or -1
// with out unchanged when the text and its terminator would not fit in out: a value is
// never cut.
int TakeRegText(const char *data, size_t length, char *out, size_t size);

// The value name of HKEY_CURRENT_USER\Software\<global>\<local>, a REG_SZ of decimal text,
// as an integer. Returns def when the key or the value is missing, unreadable, of another
// type or longer than 511 bytes.
int ReadUserRegInt(const char *global, const char *local, const char *name, int def);

// The same under HKEY_LOCAL_MACHINE, opened for reading only.
int ReadMachineRegInt(const char *global, const char *local, const char *name, int def);

// Copies def into out of size bytes (cut to size-1 bytes if need be; def may be out itself),
// then the REG_SZ value name of HKEY_LOCAL_MACHINE\Software\<global>\<local> over it.
// Returns 0 when the value was taken, -1 when it is missing, unreadable, of another type,
// longer than 511 bytes or too long for out (out then holds def). size 0 returns -1 and
// leaves out untouched.
int ReadMachineRegString(const char *global, const char *local, const char *name,
                         const char *def, char *out, size_t size);

// Opens or creates HKEY_CURRENT_USER\Software\<global>\<local> and stores data as the REG_SZ
// value name, terminator included. Returns 0, or -1 when the key path would not fit, the
// key cannot be opened or created, or the value cannot be written.
int WriteUserRegString(const char *global, const char *local, const char *name, const char *data);
