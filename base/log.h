// log.h -- the run's log for support: one timed line per step, in UTF-8 with a byte-order mark.
//
// Every function may be called from any thread, and does nothing while no log is open.
#pragma once

// Opens the log file (relative to the current folder), replacing one of that name, and writes
// the byte-order mark. Returns 0, or -1 when the file cannot be made or written (no log then).
int OpenLog(const char *path);

// True while a log is open.
int IsLogging(void);

// Writes one line: the local time, then the text formatted printf-style. The whole text is the
// program's own (Shift-JIS): messages, labels, settings from the package.
void LogProgramText(const char *format, ...);

// Writes one line: the local time, the label (the program's own text), then the formatted rest,
// which holds names of the system (paths, registry data) in the system code page.
void LogSystemText(const char *label, const char *format, ...);

// Writes one line: the local time, the label, the text as the user sees it (UTF-16: texts of
// the program and names of the system each decoded by their own code page, as in a box or a
// shortcut's name) and the suffix; label and suffix are the program's own and may be empty.
void LogShownText(const char *label, const wchar_t *text, const char *suffix);

// Writes the last line, with the exit code, and closes the log.
void CloseLog(int exitCode);
