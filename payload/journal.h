// journal.h -- the record of an update in progress: what to undo if it does not finish.
//
// One line per step, written before the step is taken, fields separated by tabs, CR LF ends:
//   T <path>            a temporary file is about to be written (earlier versions; still undone)
//   D <path>            a folder that did not exist is about to be made
//   N <path>            a new file (none was there) is about to be moved into place
//   R <path> <kept>     the file at path is about to be moved aside to kept, then replaced
// Undoing goes through the lines from the last to the first.
#pragma once
#include <stddef.h>

enum JournalStep { JOURNAL_TEMPORARY = 'T', JOURNAL_FOLDER = 'D', JOURNAL_NEW = 'N', JOURNAL_REPLACED = 'R' };

struct JournalLine {
    char step;           // a JournalStep
    const char *path;    // points into the line
    const char *kept;    // JOURNAL_REPLACED only; else null
};

// Formats one line into buffer (size bytes). Returns its length, or -1 when it does not fit or a
// path holds a tab or a line break.
int FormatJournalLine(char *buffer, size_t size, char step, const char *path, const char *kept);

// Splits the lines of a journal's text in place (text is changed: separators become NULs).
// Calls onLine for each whole, well-formed line in file order; a last line without its line
// end (cut by a crash) and malformed lines are passed over. Returns the number of lines given.
int ParseJournal(char *text, size_t length, void (*onLine)(void *context, const JournalLine *line),
                 void *context);
