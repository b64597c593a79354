// sections.cpp -- the section pass over the Environment file and the five Section lists.
#include "config/sections.h"

#include <stdlib.h>
#include <string.h>

#include "base/alloc.h"

// Pairs the head text that a line must begin with to count as a section head with the bracketless
// name that GetSectionName returns; slot 0 is the null pair for SECTION_NONE.
struct SectionHead {
    const char *head;
    const char *name;
};

// Indexed by SectionId.
static const SectionHead g_sections[] = {
    {NULL, NULL},
    {"[delfiles]", "delfiles"},
    {"[delfiles_user]", "delfiles_user"},
    {"[ini]", "ini"},
    {"[reg]", "reg"},
    {"[delfiles_afterinst]", "delfiles_afterinst"},
};
// One past the last SectionId (6, counting the null slot), so it bounds both the head search and
// the range checks of the lookups.
enum { SECTION_LIMIT = sizeof g_sections / sizeof g_sections[0] };

// One list per SectionId. Slot 0 stays null, because RunSectionPass appends body lines only while
// a section is open.
static SectionLine *g_lists[SECTION_LIMIT];

static int BeginsWith(const char *line, const char *prefix)
{
    return strncmp(line, prefix, strlen(prefix)) == 0;
}

SectionLineKind ClassifySectionLine(const char *line, int *section)
{
    *section = SECTION_NONE;
    if (!line[0])
        return SECTION_LINE_EMPTY;
    // The tests run in the order of SectionLineKind, so a line such as ";[ini]" is a comment and
    // never a head.
    if (BeginsWith(line, "//") || BeginsWith(line, ";"))
        return SECTION_LINE_COMMENT;
    if (BeginsWith(line, "EOF"))
        return SECTION_LINE_END;
    if (BeginsWith(line, "-"))
        return SECTION_LINE_CLOSE;
    // Heads are matched as prefixes, so "[ini] extra" still opens ini. "[delfiles_user]" does not
    // begin with "[delfiles]" (the sixth byte differs), so each head finds only its own section.
    for (int s = SECTION_DELFILES; s < SECTION_LIMIT; s++) {
        if (BeginsWith(line, g_sections[s].head)) {
            *section = s;
            return SECTION_LINE_HEAD;
        }
    }
    return SECTION_LINE_BODY;
}

const SectionLine *GetSectionList(int section)
{
    return section > SECTION_NONE && section < SECTION_LIMIT ? g_lists[section] : NULL;
}

const char *GetSectionName(int section)
{
    return section > SECTION_NONE && section < SECTION_LIMIT ? g_sections[section].name : NULL;
}

char *ReadTrimmedLine(char *buf, int size, TextReader *reader)
{
    if (!ReadTextLine(reader, buf, size, NULL))
        return NULL;
    size_t n = strlen(buf);
    // This also drops the LF that ReadTextLine keeps. A piece of an over-long line is trimmed on
    // its own.
    while (n > 0 && (unsigned char)buf[n - 1] <= 0x20)
        buf[--n] = '\0';
    return buf;
}

void FreeSectionList(SectionLine **head)
{
    SectionLine *line = *head;
    *head = NULL;
    while (line) {
        SectionLine *next = line->next;
        free(line->text);
        free(line);
        line = next;
    }
}

int AppendSectionLine(SectionLine **head, const char *text)
{
    size_t size = strlen(text) + 1;
    SectionLine *line = (SectionLine *)AllocBlock(sizeof *line);
    // The text block is asked for only once the line block exists, and free(NULL) does nothing, so
    // a failure of either leaves nothing allocated.
    char *copy = line ? (char *)AllocBlock(size) : NULL;
    if (!copy) {
        free(line);
        return -1;
    }
    memcpy(copy, text, size);
    line->text = copy;
    line->next = NULL;
    // The list is walked from its head on every append, which keeps file order without a tail
    // pointer. Appending n lines therefore costs time quadratic in n.
    SectionLine **link = head;
    while (*link)
        link = &(*link)->next;
    *link = line;
    return 0;
}

int RunSectionPass(TextReader *reader, SectionLineHandler onLine, void *context)
{
    char line[SECTION_LINE_SIZE];
    int state = SECTION_NONE;
    for (int n = 1; ReadTrimmedLine(line, sizeof line, reader); n++) {
        int head;
        SectionLineKind kind = ClassifySectionLine(line, &head);
        if (kind == SECTION_LINE_CLOSE) {
            state = SECTION_NONE;
        } else if (kind == SECTION_LINE_HEAD) {
            // A head seen again empties its list first, so only the last occurrence of a section
            // survives.
            FreeSectionList(&g_lists[head]);
            state = head;
        } else if (kind == SECTION_LINE_BODY && state != SECTION_NONE) {
            // A failed append leaves the line out; the pass goes on regardless.
            AppendSectionLine(&g_lists[state], line);
        }
        if (onLine)
            onLine(context, n, line, kind, state);
        if (kind == SECTION_LINE_END)
            break;
    }
    // At a SECTION_LINE_END line or at the end of the data, this is whatever section is still
    // open.
    return state;
}
