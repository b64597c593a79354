// host.h -- what the packer needs of the system: files by UTF-8 path, folders, times, processes,
// the terminal and the Shift-JIS conversion (host_posix.cpp on Linux, host_win.cpp on Windows).
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// One name found in a folder, or what StatHostPath says of a path.
struct HostEntry {
    std::string name;   // UTF-8, no folder part
    bool folder;
    bool regular;       // a plain file (folders and other kinds are not)
    bool link;          // the name itself is a symbolic link (or another reparse point)
    std::string kind;   // for what is neither a plain file nor a folder: "a FIFO", "a socket", "a device"
    uint64_t size;      // bytes, for a plain file
    uint64_t time;      // last-write time as a FILETIME (100 ns since 1601-01-01 UTC)
    std::string error;  // set when ListHostFolder could not examine this name
};

// The program's arguments as UTF-8 (on Windows taken from the wide command line), and the
// console made to show UTF-8 while the program runs. Call once, first thing in main.
std::vector<std::string> HostArguments(int argc, char **argv);

// The system's text for the last failed call (errno, or GetLastError on Windows).
std::string HostError(void);

// Opens a file by UTF-8 path with a fopen mode. Returns the file, or null (HostError says why).
FILE *OpenHostFile(const std::string &path, const char *mode);

// Moves a file opened by OpenHostFile to a byte offset from its start (beyond 2 GiB too).
// Returns 0, or -1.
int SeekHostFile(FILE *f, uint64_t offset);

// Lists the names in a folder ("." and ".." left out), in no particular order. Links are
// followed (and marked); a name that cannot be examined (a dangling link) is listed with its
// error set.
// Returns 0, or -1 with a message naming the folder in *error.
int ListHostFolder(const std::string &path, std::vector<HostEntry> *entries, std::string *error);

// Fills *entry (name left empty) for a path, following links. Returns 0, or -1 when the path
// does not exist or cannot be examined.
int StatHostPath(const std::string &path, HostEntry *entry);

// Non-zero when the path itself is a symbolic link or another reparse point; 0 otherwise,
// also when it does not exist.
int IsHostLink(const std::string &path);

// Non-zero when both paths name the same existing file or folder (links followed).
int IsSameHostFile(const std::string &a, const std::string &b);

// Non-zero when path lies inside the existing folder, at any depth, links resolved. The path
// itself need not exist, but its parent folder must; 0 when either cannot be resolved.
int IsInsideHostFolder(const std::string &path, const std::string &folder);

// Creates a folder; an existing folder is fine. Returns 0, or -1.
int MakeHostFolder(const std::string &path);

// Renames from over to, replacing an existing file. Returns 0, or -1.
int ReplaceHostFile(const std::string &from, const std::string &to);

// Removes a file. Returns 0, or -1.
int RemoveHostFile(const std::string &path);

// Sets a file's last-write time (a FILETIME); its other times stay. Returns 0, or -1.
int SetHostFileTime(const std::string &path, uint64_t time);

// Non-zero when the stream is a terminal (a console on Windows).
int IsHostTerminal(FILE *stream);

// The number of processors that may run threads of this process, at least 1.
unsigned HostProcessorCount(void);

// This process's id, for names of temporary files.
unsigned HostProcessId(void);

// Runs a program found on the search path with the arguments (argv[0] is the program), its
// standard output and errors written to the file log (created or truncated), with no input and
// no terminal (so it cannot stop to ask anything), waits for it and returns its exit code; -1
// when it could not be started (*error says why). Ended with us if we are interrupted.
int RunHostProgram(const std::vector<std::string> &argv, const std::string &log, std::string *error);

// A file for a log of this process in the system's temporary folder, named with the id.
std::string HostTempLogPath(const char *name);

// Files to remove should the process be interrupted (SIGINT or SIGTERM; Ctrl-C, Ctrl-Break or
// the console closing on Windows), before it ends with the signal. Up to 4 paths at once;
// ForgetOnInterrupt takes one off the list once it is renamed or removed.
void RemoveOnInterrupt(const std::string &path);
void ForgetOnInterrupt(const std::string &path);

// Converts UTF-8 to Shift-JIS (code page 932). Returns 0, or -1 when the input is not UTF-8
// or a character has no Shift-JIS form (no best-fit substitutes).
int Utf8ToShiftJis(const std::string &utf8, std::string *sjis);

// Converts Shift-JIS to UTF-8. Returns 0, or -1 when the bytes are not Shift-JIS.
int ShiftJisToUtf8Strict(const std::string &sjis, std::string *utf8);

// Converts Shift-JIS to UTF-8 for messages; bytes that do not convert become '?'.
std::string ShiftJisToUtf8(const std::string &sjis);
