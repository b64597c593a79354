// cmdline.h -- the switches of the command line: unattended runs, the Install folder, the log.
#pragma once
#include <stddef.h>

enum { COMMAND_LINE_PATH_SIZE = 260, COMMAND_LINE_BAD_SIZE = 128 };

struct CommandLine {
    int silent;     // /S: no window, box or dialog at all
    int passive;    // /PASSIVE: the Progress window only
    int noDesktop;  // /NODESKTOP: no desktop shortcut in an unattended run
    int help;       // /?: show the switches
    char folder[COMMAND_LINE_PATH_SIZE];  // /D=: the Install folder; empty when not given
    char log[COMMAND_LINE_PATH_SIZE];     // /LOG=: the log file; empty when not given
    char bad[COMMAND_LINE_BAD_SIZE];      // the first argument refused, as given (cut when long)
};

// Reads the arguments (the command line after the program's name, in the system code page).
// Arguments are separated by blanks; double quotes group blanks into one and are removed.
// Switch names are matched without regard to case. /D= (unquoted) takes everything up to the
// next blank that is followed by a slash, that is: up to the next switch, so that its folder may
// hold blanks; trailing blanks are dropped; /D="..." and "/D=..." are taken too. The folder
// must be one: a colon after the drive's, or one of * ? < > " refuses it. /LOG= takes one
// argument. Returns 0 with out filled; -1 for an unknown switch, an argument that is no switch,
// an empty or unterminated value, a value that does not fit in 260 bytes, a folder that cannot
// be one, or both /S and /PASSIVE, with bad naming the first argument refused. On -1 out still
// holds every switch read, /S and /PASSIVE included, so that a silent run can tell.
int ParseCommandLine(const char *arguments, CommandLine *out);

// Finds the arguments in a whole command line as the system started the program: a quoted
// program name ends at its closing quote; an unquoted one is the program's own path when the
// line begins with it (any case of ASCII letters) and a blank or the end follows, else it ends
// at the first blank. Returns a pointer into line at the first argument (blanks skipped), or at
// its end.
const wchar_t *SkipProgramName(const wchar_t *line, const wchar_t *programPath);

// Takes parsed switches as the process-wide ones, read by GetSwitches.
void SetSwitches(const CommandLine *switches);

// The switches loaded at start-up (all empty before).
const CommandLine *GetSwitches(void);

// The switches and exit codes, as the box of /? shows them: Japanese and English, laid out
// line by line, so that nothing depends on tab stops or on the font's widths.
extern const char kCommandLineHelp[];
