// settings.h -- the Settings table: the key lines of the Environment file, looked up by key.
#pragma once
#include <stddef.h>

#include "config/textlines.h"

// Windows side. Registers FreeSettings as an exit handler on the first call, opens the file
// through Ffopen (which asks Retry/Cancel until it opens) and loads it with LoadSettings;
// a second call appends to the table. Returns 0, or -1 when no file was had.
int LoadEnvironment(const char *name);

// Runs the key pass over the reader and appends one entry per key line with a value, in file
// order, to the table. An entry whose memory cannot be had (AllocBlock has then reported it)
// is left out whole. Returns 0, or -1 when an entry was left out.
int LoadSettings(TextReader *reader);

// Copies the value of the first entry whose key equals key exactly (case-sensitive), or
// else def, into buf of length bytes: at most length-1 bytes, always terminated (a cut may
// split a double-byte character). def may be buf itself: its content then stays, cut the
// same way. Length 0 leaves buf untouched. Returns buf.
char *GetSettingString(const char *key, char *buf, size_t length, const char *def);

// Reads the value of the first entry with the key as a decimal integer: an optional "+" or
// "-", then digits up to the first other byte; no leading digits read as 0, values beyond
// the int range saturate at INT_MIN or INT_MAX. Returns def when the key is absent.
int GetSettingInt(const char *key, int def);

// Frees every entry and leaves the table empty. The exit handler of LoadEnvironment.
void FreeSettings(void);
