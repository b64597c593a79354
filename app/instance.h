// instance.h -- the name of the single-instance guard.
#pragma once
#include <stddef.h>

// Copies the Update title into name (of size bytes) as the name of the single-instance mutex:
// every backslash, which a kernel object name may not hold, becomes a slash, so that every
// title gives a guard; a trail byte 0x5C of a double-byte character stays. Returns 0, or -1
// with name empty when the title does not fit (256 bytes always hold an Update title).
int FormatInstanceName(char *name, size_t size, const char *title);
