// namecheck.h -- the names an update will use on disk and in the registry, checked before it writes.
#pragma once

// Looks at every name the update will hand to the ANSI functions: the payload's entries, the
// settings that become file, folder, key or value names (REG_GLOBAL, REG_LOCAL, CHKREG, the
// [reg] value names, INI_FILE, EXENAME, KEYFILE, the readme file, INSTFOL and INSTTO when a
// chosen folder gets them) and the [delfiles_afterinst] entries. Shortcuts are made through
// the wide functions and need no check. Returns the first name that the system's code page
// cannot carry exactly (in a buffer that the next call overwrites), or null when every name is
// carried, always on code page 932. A payload that cannot be read is left to the extraction.
const char *FirstUnfaithfulName(void);

// The fatal stop for such a name: a notice box in Japanese and English that names it and the
// system setting to change, the Work folder removed, exit code -1 (unattended: OUTCOME_REFUSED).
// Nothing has been written.
[[noreturn]] void StopForUnfaithfulName(const char *name);

// The notice for a file of the package that the system cannot open by its name (the readme on
// a system whose code page reads a byte of its name as a separator): the same advice in Japanese
// and English. The program goes on.
void ShowUnopenableName(const char *name);
