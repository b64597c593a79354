// journal.h -- the record of an update in progress: what to undo if it does not finish.
//
// One line per step, fields separated by tabs, CR LF ends. The kinds of line:
//   T <path>            a temporary file is about to be written (earlier versions; still undone)
//   D <path>            a folder that did not exist is about to be made
//   N <path>            a new file (none was there) is about to be made
//   R <path> <kept>     the file at path is about to be moved aside to kept, then replaced
//   F <path> <time>     a folder whose last-write time (16 hex digits, a FILETIME) the update
//                       is about to change
//   X <path>            the new file at path was not made: something that is not the update's
//                       was found there (written and flushed when that happens); never deleted
//   K <path>            the update of the folder at path is complete and kept: never undone,
//                       only the kept copies are left to delete
//   O <path> <backup> <offset> <size> <time> <attributes> <crc>
//                       the file at path was overwritten in place, its old bytes in the backup
//                       file from offset, with their CRC-32 (earlier versions; still undone)
//   B <path> <kept> <backup> <offset> <size> <time> <attributes>
//                       the file at path is about to be overwritten in place once its old bytes
//                       are a record of the backup file (a path) at offset (16 hex digits): size
//                       bytes (16 hex digits, also its old size), then a trailer that ties them
//                       to this line (oldbytes.h); time (16 hex digits) and attributes (8 hex
//                       digits) are its old ones. Where no record could be made, the old file is
//                       moved aside to kept instead, as for R
// The lines of all steps are written and flushed before any of them is taken, so a line may name
// a step that never happened: undoing it then changes nothing. What each kind carries is in one
// table (journal.cpp), how each is undone in another (undo.cpp): a new way of keeping old bytes
// is a new letter in both.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum JournalStep {
    JOURNAL_TEMPORARY = 'T',
    JOURNAL_FOLDER = 'D',
    JOURNAL_NEW = 'N',
    JOURNAL_REPLACED = 'R',
    JOURNAL_FOLDER_TIME = 'F',
    JOURNAL_NOT_MADE = 'X',
    JOURNAL_KEPT = 'K',
    JOURNAL_OLD_BYTES = 'O',
    JOURNAL_BACKED = 'B',
};

enum { JOURNAL_MAX_FIELDS = 7 };

struct JournalLine {
    char step;           // a JournalStep
    const char *path;    // the first field: points into the line
    const char *kept;    // the second field when the kind has one (the kept copy, a time); else null
    int count;           // fields after the step letter: JournalStepFields(step)
    const char *field[JOURNAL_MAX_FIELDS];  // all of them; field[0] is path, field[1] is kept
    unsigned number;     // its place in the journal (0 for the first line), malformed lines counted
};

// How many tab-separated fields follow the letter of a kind of line; 0 for no known kind.
int JournalStepFields(char step);

// True for the steps that carry a second field: the kept copy, or the folder's time.
int JournalStepHasSecond(char step);

// Formats one line of the kind step with its count fields into buffer (size bytes). Returns its
// length, or -1 when it does not fit, the count is not the kind's, or a field is empty or holds a
// tab or a line break.
int FormatJournalFields(char *buffer, size_t size, char step, const char *const *fields, int count);

// FormatJournalFields for the kinds of one or two fields (kept null for one).
int FormatJournalLine(char *buffer, size_t size, char step, const char *path, const char *kept);

// Writes a FILETIME as the second field of a folder-time line: 16 hex digits and a NUL into
// text (17 bytes).
void FormatJournalTime(char text[17], uint64_t time);

// Writes value as digits hexadecimal digits (at most 16) and a NUL into text.
void FormatJournalHex(char *text, uint64_t value, int digits);

// Reads a field of exactly digits hexadecimal digits (at most 16). Returns 0 with *value set,
// or -1.
int ParseJournalHex(const char *text, int digits, uint64_t *value);

// Reads a folder-time line's second field. Returns 0 with *time set, or -1 when it is not 16
// hex digits.
int ParseJournalTime(const char *text, uint64_t *time);

// Splits the lines of a journal's text in place (text is changed: separators become NULs).
// Calls onLine for each whole, well-formed line in file order; a last line without its line
// end (cut by a crash) and malformed lines are passed over. Returns the number of lines given.
int ParseJournal(char *text, size_t length, void (*onLine)(void *context, const JournalLine *line),
                 void *context);
