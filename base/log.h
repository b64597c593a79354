// log.h -- the run's log for support: one timed line per step, in UTF-8 with a byte-order mark.
//
// Every function may be called from any thread, and does nothing while no log is open. Every
// line of the file carries its time and ends in CR LF: a text with line breaks becomes several
// lines, each with the same time. Control characters show as <U+XXXX>.
#pragma once

// Opens the log file (relative to the current folder) and takes it for this run: the file is
// emptied and begins with the byte-order mark. When another Updater writes the same file at the
// moment (a second instance, say), it is left whole and this run's lines follow its lines,
// each tagged with this process's id. Returns 0, or -1 when the file cannot be opened or
// written (no log then).
int OpenLog(const char *path);

// True while a log is open.
int IsLogging(void);

// Names of the system that lie under this folder (a name of the system, without a trailing
// backslash; null for none) continue in the package's names: LogSystemText shows each as the
// system spells it on disk and, where the program reads it otherwise (a package name on a
// system whose code page is not the package's), the program's reading beside it.
void SetLogPackageFolder(const char *folder);

// Writes one line: the local time, then the text formatted printf-style. The whole text is the
// program's own (Shift-JIS): messages, labels, settings from the package.
void LogProgramText(const char *format, ...);

// Writes one line: the local time, the label (the program's own text), then the format (ASCII
// text with %s and %% only), whose %s are names of the system (paths, registry data) in the
// system code page.
void LogSystemText(const char *label, const char *format, ...);

// Writes one line: the local time, the label, the text as the user sees it (UTF-16: texts of
// the program and names of the system each decoded by their own code page, as in a box or a
// shortcut's name) and the suffix; label and suffix are the program's own and may be empty.
void LogShownText(const char *label, const wchar_t *text, const char *suffix);

// Writes the last line, with the exit code, and closes the log.
void CloseLog(int exitCode);
