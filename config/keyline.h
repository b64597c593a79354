// keyline.h -- the key pass over the Environment file: which lines give a setting, and which.
#pragma once
#include "config/textlines.h"

enum {
    KEY_LINE_SIZE = 512,     // line buffer: lines of at most 511 bytes
    KEY_PASS_LINES = 400,    // lines read at most, whatever becomes of them
    KEY_VALUE_WINDOW = 100,  // positions searched for the value, from the NUL after the key
};

// What the key pass makes of one line.
enum KeyLineKind {
    KEY_LINE_END,       // begins with "[EOF]": the pass ends here
    KEY_LINE_SKIPPED,   // first byte 0x00-0x20 or "/"
    KEY_LINE_NO_VALUE,  // a key without a value in reach: no entry
    KEY_LINE_ENTRY,     // a key and its value: one Settings table entry
};

// Parses one line as the key pass sees it. line is the KEY_LINE_SIZE-byte buffer as the
// pass reads it: cleared to zeros, then filled by ReadTextLine. The buffer is rewritten in
// place: every byte 0x00-0x20 becomes NUL and each "|" character of the value a blank.
// *key is set for KEY_LINE_NO_VALUE and KEY_LINE_ENTRY, *value for KEY_LINE_ENTRY, both
// pointing into line; the others are set to null.
KeyLineKind ParseKeyLine(char *line, const char **key, const char **value);

// Called for every line that the key pass reads. lineNumber counts the lines read from 1
// (each piece of an over-long line is a line); key and value as ParseKeyLine sets them,
// valid only during the call.
typedef void (*KeyLineHandler)(void *context, int lineNumber, KeyLineKind kind,
                               const char *key, const char *value);

// Runs the key pass: reads lines until the end of the data, a KEY_LINE_END line or the
// KEY_PASS_LINES-th line, and hands each to onLine.
void RunKeyPass(TextReader *reader, KeyLineHandler onLine, void *context);
