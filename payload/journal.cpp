// journal.cpp -- formatting and reading the lines of the update journal.
#include "payload/journal.h"

#include <stdio.h>
#include <string.h>

static int IsStep(char c)
{
    return c == JOURNAL_TEMPORARY || c == JOURNAL_FOLDER || c == JOURNAL_NEW || c == JOURNAL_REPLACED ||
           c == JOURNAL_FOLDER_TIME || c == JOURNAL_KEPT;
}

int JournalStepHasSecond(char step) { return step == JOURNAL_REPLACED || step == JOURNAL_FOLDER_TIME; }

static int Clean(const char *s) { return s && *s && !strpbrk(s, "\t\r\n"); }

int FormatJournalLine(char *buffer, size_t size, char step, const char *path, const char *kept)
{
    if (!IsStep(step) || !Clean(path) || JournalStepHasSecond(step) != (kept != NULL) || (kept && !Clean(kept)))
        return -1;
    int n = kept ? snprintf(buffer, size, "%c\t%s\t%s\r\n", step, path, kept)
                 : snprintf(buffer, size, "%c\t%s\r\n", step, path);
    return n < 0 || (size_t)n >= size ? -1 : n;
}

void FormatJournalTime(char text[17], uint64_t time)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 15; i >= 0; i--, time >>= 4)
        text[i] = kDigits[time & 15];
    text[16] = '\0';
}

int ParseJournalTime(const char *text, uint64_t *time)
{
    uint64_t value = 0;
    for (int i = 0; i < 16; i++) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return -1;
        value = value << 4 | (uint64_t)digit;
    }
    if (text[16] != '\0')
        return -1;
    *time = value;
    return 0;
}

int ParseJournal(char *text, size_t length, void (*onLine)(void *context, const JournalLine *line), void *context)
{
    int count = 0;
    char *p = text, *end = text + length;
    while (p < end) {
        char *lf = (char *)memchr(p, '\n', (size_t)(end - p));
        if (!lf)
            break;  // cut by a crash: the step it announced was never taken
        char *lineEnd = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
        int whole = lineEnd - p >= 2 && !memchr(p, '\0', (size_t)(lineEnd - p));
        *lineEnd = '\0';
        JournalLine line = {p[0], p + 2, NULL};
        if (whole && IsStep(p[0]) && p[1] == '\t') {
            char *tab = strchr(p + 2, '\t');
            if (tab) {
                *tab = '\0';
                line.kept = tab + 1;
            }
            // Only what FormatJournalLine writes: no third field, no stray CR in a path.
            int fields = Clean(line.path) && JournalStepHasSecond(line.step) == (line.kept != NULL) &&
                         (!line.kept || Clean(line.kept));
            if (fields) {
                onLine(context, &line);
                count++;
            }
        }
        p = lf + 1;
    }
    return count;
}
