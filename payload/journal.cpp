// journal.cpp -- formatting and reading the lines of the update journal.
#include "payload/journal.h"

#include <stdio.h>
#include <string.h>

static int IsStep(char c)
{
    return c == JOURNAL_TEMPORARY || c == JOURNAL_FOLDER || c == JOURNAL_NEW || c == JOURNAL_REPLACED;
}

static int Clean(const char *s) { return s && *s && !strpbrk(s, "\t\r\n"); }

int FormatJournalLine(char *buffer, size_t size, char step, const char *path, const char *kept)
{
    if (!IsStep(step) || !Clean(path) || (step == JOURNAL_REPLACED) != (kept != NULL) || (kept && !Clean(kept)))
        return -1;
    int n = kept ? snprintf(buffer, size, "%c\t%s\t%s\r\n", step, path, kept)
                 : snprintf(buffer, size, "%c\t%s\r\n", step, path);
    return n < 0 || (size_t)n >= size ? -1 : n;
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
            int fields = Clean(line.path) && (line.step == JOURNAL_REPLACED) == (line.kept != NULL) &&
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
