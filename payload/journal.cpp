// journal.cpp -- formatting and reading the lines of the update journal.
#include "payload/journal.h"

#include <string.h>

// What each kind of line carries after its letter.
static const struct {
    char step;
    // The count of tab-separated fields after the letter; the largest, 7, is JOURNAL_MAX_FIELDS.
    int fields;
} kKinds[] = {
    {JOURNAL_TEMPORARY, 1}, {JOURNAL_FOLDER, 1},      {JOURNAL_NEW, 1},
    {JOURNAL_REPLACED, 2},  {JOURNAL_FOLDER_TIME, 2}, {JOURNAL_NOT_MADE, 1},
    {JOURNAL_KEPT, 1},      {JOURNAL_OLD_BYTES, 7},   {JOURNAL_BACKED, 7},
};

// A linear search of kKinds. An unknown letter gives 0, which both FormatJournalFields and
// SplitLine treat as a refusal.
int JournalStepFields(char step)
{
    for (const auto &kind : kKinds)
        if (kind.step == step)
            return kind.fields;
    return 0;
}

int JournalStepHasSecond(char step) { return JournalStepFields(step) >= 2; }

// Tab, CR and LF are the line's separators, so a field holding one would split or end the line; an
// empty field would leave two tabs side by side.
static int Clean(const char *s) { return s && *s && !strpbrk(s, "\t\r\n"); }

int FormatJournalFields(char *buffer, size_t size, char step, const char *const *fields, int count)
{
    // Below 3 bytes even the letter with CR LF and a NUL cannot fit; the check in the loop covers
    // the rest.
    if (count < 1 || JournalStepFields(step) != count || size < 3)
        return -1;
    size_t n = 0;
    buffer[n++] = step;
    for (int i = 0; i < count; i++) {
        if (!Clean(fields[i]))
            return -1;
        size_t length = strlen(fields[i]);
        // For N with the field "a" in 6 bytes: n is 1, and 1+1+1+3 = 6 fits, giving N, tab, a, CR,
        // LF, NUL and a return of 5.
        if (n + 1 + length + 3 > size)  // the tab, the field, CR LF and the NUL
            return -1;
        buffer[n++] = '\t';
        memcpy(buffer + n, fields[i], length);
        n += length;
    }
    // Three bytes, so the line is NUL-terminated; the length returned leaves the NUL out.
    memcpy(buffer + n, "\r\n", 3);
    return (int)n + 2;
}

int FormatJournalLine(char *buffer, size_t size, char step, const char *path, const char *kept)
{
    const char *fields[2] = {path, kept};
    // A null kept picks the one-field form; a kind whose count differs is then refused.
    return FormatJournalFields(buffer, size, step, fields, kept ? 2 : 1);
}

void FormatJournalHex(char *text, uint64_t value, int digits)
{
    static const char kDigits[] = "0123456789abcdef";
    // Fills from the last digit backwards, four bits at a time, so 255 with 4 digits gives "00ff";
    // bits beyond digits*4 are dropped.
    for (int i = digits - 1; i >= 0; i--, value >>= 4)
        text[i] = kDigits[value & 15];
    text[digits] = '\0';
}

int ParseJournalHex(const char *text, int digits, uint64_t *value)
{
    uint64_t v = 0;
    for (int i = 0; i < digits; i++) {
        char c = text[i];
        // Only lowercase digits are read, as FormatJournalHex writes them.
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return -1;
        v = v << 4 | (uint64_t)digit;
    }
    // A longer field fails here, and a shorter one fails above at its NUL; *value is untouched on
    // failure.
    if (text[digits] != '\0')
        return -1;
    *value = v;
    return 0;
}

void FormatJournalTime(char text[17], uint64_t time) { FormatJournalHex(text, time, 16); }

int ParseJournalTime(const char *text, uint64_t *time) { return ParseJournalHex(text, 16, time); }

// Splits one line (NUL-terminated, no line end) into its fields. Returns 0 when it is exactly
// what FormatJournalFields writes.
static int SplitLine(char *p, JournalLine *line)
{
    int count = JournalStepFields(p[0]);
    if (count == 0 || p[1] != '\t')
        return -1;
    line->step = p[0];
    line->count = 0;
    char *field = p + 2;
    for (;;) {
        // Checked before storing, so field[] never gets more than count entries.
        if (line->count == count)
            return -1;  // one field too many
        line->field[line->count++] = field;
        char *tab = strchr(field, '\t');
        if (!tab)
            break;
        *tab = '\0';
        field = tab + 1;
    }
    if (line->count != count)
        return -1;
    for (int i = 0; i < count; i++)
        if (!Clean(line->field[i]))  // no empty field, no stray CR
            return -1;
    line->path = line->field[0];
    line->kept = count >= 2 ? line->field[1] : NULL;
    return 0;
}

int ParseJournal(char *text, size_t length, void (*onLine)(void *context, const JournalLine *line), void *context)
{
    int count = 0;
    unsigned number = 0;
    char *p = text, *end = text + length;
    for (; p < end; number++) {
        char *lf = (char *)memchr(p, '\n', (size_t)(end - p));
        if (!lf)
            break;  // cut by a crash: the step it announced was never taken
        // A bare LF ends a line too.
        char *lineEnd = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
        // The letter and its tab are at least 2 bytes; an embedded NUL would hide the rest of the
        // line from strchr.
        int whole = lineEnd - p >= 2 && !memchr(p, '\0', (size_t)(lineEnd - p));
        *lineEnd = '\0';
        JournalLine line = {};
        line.number = number;
        if (whole && SplitLine(p, &line) == 0) {
            onLine(context, &line);
            count++;
        }
        p = lf + 1;
    }
    return count;
}
