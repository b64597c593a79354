// packtree.h -- turning a folder of files into the ordered entries of a Payload archive.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "payload/archive.h"

struct PackItem {
    std::string source;   // path on this machine (UTF-8)
    std::string name;     // archive name: Shift-JIS, backslash-separated; folders end in '\'
    bool folder = false;
    uint64_t time = 0;    // FILETIME of the last write
    uint64_t size = 0;    // bytes of the source file
    bool inMemory = false;  // the data are `content`, not the source file's
    std::string content;
    // A patch entry (ENTRY_DELTA: content is the delta; ENTRY_FALLBACK: the whole file), with
    // its base and the new file's Adler-32 in patch; targetSize is the new file's size.
    uint32_t kind = ENTRY_PLAIN;
    ArchiveEntry patch = {};
    uint32_t targetSize = 0;
};

// A name in the folder that cannot go into a package, and why.
struct PackProblem {
    std::string path;     // path on this machine (UTF-8)
    std::string message;
};

// Lists the folder's tree in archive order: the top-level files first ("install.env", then
// "insttscr.rct", then the others), then every folder entry (parents before children), then
// the files inside folders. When a file inside a folder would be met by the start-up's
// extraction of text entries before any nested folder, a marker folder entry ("<dir>\.") ends
// that extraction first. Names are sorted bytewise within each group, so the order is stable.
// Returns 0, or -1 with every name that cannot be packed in *problems, all of them in one walk
// (a name that Windows or Shift-JIS cannot hold, names that differ only in case, a path too
// long for the archive, a file over 4 GiB less 2 bytes, a file or folder that cannot be read,
// a symbolic link unless followLinks, anything but a plain file or a folder); *items then
// holds the rest, still in order.
int ListPackTree(const std::string &folder, bool followLinks, std::vector<PackItem> *items,
                 std::vector<PackProblem> *problems);

// Why Windows cannot make a file of this name (UTF-8, one path component), in one line; ""
// when it can. Refused: < > : " / \ | ? * and control characters, a trailing dot or blank, and
// the device names CON, PRN, AUX, NUL, COM1-9 and LPT1-9 in any case, with or without extension.
std::string WindowsNameProblem(const std::string &utf8);

// Puts a top-level file with the given content in place of the folder's file of that name
// (compared without regard to ASCII case), at its place in the order. name is Shift-JIS.
void ReplaceTopFile(std::vector<PackItem> *items, const std::string &name, const std::string &content,
                    uint64_t time, const std::string &source);

// An Environment file written in UTF-8 (with or without a byte-order mark) becomes Shift-JIS;
// one that is not UTF-8 is taken as Shift-JIS already and left alone. Returns 0, or -1 with a
// message naming the character that Shift-JIS cannot hold and its line number in *errorLine.
int EnvironmentToShiftJis(std::string *text, std::string *error, int *errorLine);

// sjis with its ASCII letters in lower case, trail bytes left alone: two names that Windows
// takes for the same file give the same result (full-width letters aside, which our names rarely hold).
std::string LowerAscii(const std::string &sjis);

// True when the start-up extraction of text entries picks this name.
bool IsPreExtractedName(const std::string &sjisName);

// Walks entries (Shift-JIS name, folder or not) as start-up's unpacking does: it skips
// top-level folder entries, ends at the first folder entry with text after its first
// backslash, and unpacks the picked files without making folders. Returns the index of the
// first picked file inside a folder (start-up would fail there), or -1. Sets *foundEnv when
// it unpacks a top-level "install.env" (ASCII case ignored) before it ends.
int SimulateStartUp(const std::vector<std::pair<std::string, bool>> &entries, bool *foundEnv);
