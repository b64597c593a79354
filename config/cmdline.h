// cmdline.h -- the switches of the command line: unattended runs, the Install folder, the log.
#pragma once

enum { COMMAND_LINE_PATH_SIZE = 260 };

struct CommandLine {
    int silent;     // /S: no window, box or dialog at all
    int passive;    // /PASSIVE: the Progress window only
    int noDesktop;  // /NODESKTOP: no desktop shortcut in an unattended run
    int help;       // /?: show the switches
    char folder[COMMAND_LINE_PATH_SIZE];  // /D=: the Install folder; empty when not given
    char log[COMMAND_LINE_PATH_SIZE];     // /LOG=: the log file; empty when not given
};

// Reads the arguments (the command line after the program's name, in the system code page).
// Switch names are matched without regard to case. /D= takes the rest of the line, blanks
// included, with trailing blanks dropped; "/D=..." and /D="..." are taken too, and nothing may
// follow any of them. /LOG= takes one argument, which may be quoted ("/LOG=..." too).
// Returns 0 with out filled; -1 for an unknown switch, an argument that is no switch, an empty
// or unterminated value, a value that does not fit in 260 bytes, or anything after /D=. On -1
// out still holds every switch read, /S and /PASSIVE included, so that a silent run can tell.
int ParseCommandLine(const char *arguments, CommandLine *out);

// Parses the arguments into the process-wide switches; the result of ParseCommandLine.
int LoadCommandLine(const char *arguments);

// The switches loaded at start-up (all empty before).
const CommandLine *GetSwitches(void);

// The switches and exit codes, as the box of /? shows them.
extern const char kCommandLineHelp[];
