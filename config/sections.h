// sections.h -- the Section lists: the five sections of the Environment file, line by line.
#pragma once
#include "config/textlines.h"

enum { SECTION_LINE_SIZE = 512 };  // line buffer: lines of at most 511 bytes

// The section states; 1-5 also name the lists.
enum SectionId {
    SECTION_NONE = 0,            // no section open
    SECTION_DELFILES = 1,        // [delfiles]
    SECTION_DELFILES_USER = 2,   // [delfiles_user]
    SECTION_INI = 3,             // [ini]
    SECTION_REG = 4,             // [reg]
    SECTION_DELFILES_AFTERINST = 5,  // [delfiles_afterinst]
};

// One line of a list: an owned copy, and the following line or null.
struct SectionLine {
    char *text;
    SectionLine *next;
};

// What the section pass makes of one trimmed line, tested in this order.
enum SectionLineKind {
    SECTION_LINE_EMPTY,    // nothing left after trimming: skipped
    SECTION_LINE_COMMENT,  // begins with "//" or ";": skipped
    SECTION_LINE_END,      // begins with "EOF": ends the pass
    SECTION_LINE_CLOSE,    // begins with "-": closes the open section
    SECTION_LINE_HEAD,     // begins with a section head: empties its list and opens it
    SECTION_LINE_BODY,     // anything else: a line of the open section, ignored outside one
};

// Windows side. Runs the section pass over the named file in the current folder. Returns
// only when the file was accepted; when it cannot be opened, or ends with a section open,
// shows a Retry/Cancel box naming the file or the section and ends the process with -1
// whichever button is pressed.
void LoadSectionLists(const char *name);

// Called for every line that the section pass reads. lineNumber counts the lines read from
// 1 (each piece of an over-long line is a line, as in the key pass); line is the trimmed
// line, valid only during the call; section is the section state after the line (for a
// body line, the list that received it, or SECTION_NONE when it was ignored).
typedef void (*SectionLineHandler)(void *context, int lineNumber, const char *line,
                                   SectionLineKind kind, int section);

// Runs the section pass over the reader: to the end of the data or a SECTION_LINE_END line.
// Fills the lists (a line whose memory cannot be had is left out whole, after AllocBlock
// has reported it) and hands every line read to onLine when it is not null. Returns
// SECTION_NONE when every section was closed, else the section left open.
int RunSectionPass(TextReader *reader, SectionLineHandler onLine, void *context);

// Classifies one trimmed line. Sets *section to the head's section for SECTION_LINE_HEAD,
// else to SECTION_NONE.
SectionLineKind ClassifySectionLine(const char *line, int *section);

// The list of a section (SECTION_DELFILES to SECTION_DELFILES_AFTERINST) in file order, or
// null when it is empty or the section is out of range. The lists live until the process
// ends; only RunSectionPass changes them.
const SectionLine *GetSectionList(int section);

// The section's name without brackets ("ini"), or null when out of range.
const char *GetSectionName(int section);

// Reads one line as ReadTextLine does into buf of size bytes, then removes trailing bytes
// 0x00-0x20 from the end of the string. Returns buf, or null at the end of the data.
char *ReadTrimmedLine(char *buf, int size, TextReader *reader);

// Takes the list off *head (which becomes null), then frees every line and its text.
void FreeSectionList(SectionLine **head);

// Appends a copy of text at the end of the list *head. Returns 0, or -1 with the list
// unchanged when memory for the line or its text cannot be had (AllocBlock reports it).
int AppendSectionLine(SectionLine **head, const char *text);
