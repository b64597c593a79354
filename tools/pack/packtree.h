// packtree.h -- turning a folder of files into the ordered entries of a Payload archive.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

struct PackItem {
    std::string source;   // path on this machine
    std::string name;     // archive name: Shift-JIS, backslash-separated; folders end in '\'
    bool folder;
    uint64_t time;        // FILETIME of the last write
};

// Lists the folder's tree in archive order: the top-level files first ("install.env", then
// "insttscr.rct", then the others), then every folder entry (parents before children), then
// the files inside folders. When a file inside a folder would be met by the start-up's
// extraction of text entries before any nested folder, a marker folder entry ("<dir>\.") ends
// that extraction first. Names are sorted bytewise within each group, so the order is stable.
// Returns 0, or -1 with a message in *error (a name that Shift-JIS cannot hold, a name or path
// too long for the archive, an unreadable folder).
int ListPackTree(const char *folder, std::vector<PackItem> *items, std::string *error);

// Converts a UTF-8 name to Shift-JIS (code page 932). Returns 0, or -1 when a character has
// no Shift-JIS form or the input is not UTF-8.
int Utf8ToShiftJis(const std::string &utf8, std::string *sjis);

// Converts Shift-JIS to UTF-8 for messages. Bytes that do not convert become '?'.
std::string ShiftJisToUtf8(const std::string &sjis);

// An Environment file written in UTF-8 (with or without a byte-order mark) becomes Shift-JIS;
// one that is not UTF-8 is taken as Shift-JIS already and left alone. Returns 0, or -1 with a
// message naming the line and the character that Shift-JIS cannot hold.
int EnvironmentToShiftJis(std::string *text, std::string *error);

// True when the start-up extraction of text entries picks this name.
bool IsPreExtractedName(const std::string &sjisName);
