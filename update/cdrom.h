// cdrom.h -- the root of the first CD-ROM drive, for the REP_CDROM placeholders.
#pragma once

// Tries the drive roots "A:\" to "Z:\" in order and returns the first whose drive type is
// CD-ROM, else the fixed "E:\". Never null; the result is valid until the next call.
// Searches again on every call (Windows only).
const char *FindCdromRoot(void);
