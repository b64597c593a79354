// lookup_rules.h -- which names the File lookup layer opens as given, decided without Windows.
#pragma once

// Returns 1 when the extension of the name's last component (from its last "." on) is
// ".ogg" or ".wav" in any case, else 0.
int IsSoundName(const char *name);

// Returns 1 when a lookup may open the name exactly as given: the plain-open switch is on,
// and the name is not a sound name holding a backslash (a trail byte 0x5C of a double-byte
// character is no backslash). Else 0: the name is not found.
int MayOpenAsGiven(const char *name, int plainOpen);
