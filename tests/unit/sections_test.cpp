// The section pass over Environment file texts, the Section lists and the failure it reports.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/sections.h"

namespace {

using Lists = std::map<int, std::vector<std::string>>;

std::string Text(const char *s) { return s ? s : "<none>"; }

// Hands the pass a reader over the string's own bytes with their full length, so embedded NUL
// bytes reach it. It returns the section still open when the pass stopped.
int RunText(const std::string &text, SectionLineHandler onLine = nullptr, void *context = nullptr)
{
    TextReader reader;
    OpenTextMemory(&reader, text.data(), text.size());
    return RunSectionPass(&reader, onLine, context);
}

// Empties all five lists through the pass itself: every head empties its list.
void ClearLists()
{
    // Each head is followed at once by a closing "-", so it leaves its list with no lines. The
    // last "-" closes the last section, so SECTION_NONE must come back.
    ASSERT_EQ(RunText("[delfiles]\n-\n[delfiles_user]\n-\n[ini]\n-\n[reg]\n-\n"
                      "[delfiles_afterinst]\n-\n"),
              SECTION_NONE);
}

// Collects every list as plain strings, relying on the section ids running contiguously from
// SECTION_DELFILES to SECTION_DELFILES_AFTERINST. An id gets a map entry only when its list has a
// line, so an expected {} means all five lists are empty.
Lists NonEmptyLists()
{
    Lists lists;
    for (int s = SECTION_DELFILES; s <= SECTION_DELFILES_AFTERINST; s++) {
        for (const SectionLine *line = GetSectionList(s); line; line = line->next)
            lists[s].push_back(line->text);
    }
    return lists;
}

struct SectionCase {
    const char *name;
    std::string text;
    int open;  // the section left open, SECTION_NONE when accepted
    // Only the lists that end up non-empty, keyed by section id, each in the order its lines were
    // stored.
    Lists lists;
};

// Worked sizes: the NUL case is 12 bytes ("[ini]\n" 6, "a\0b\n" 4, "-\n" 2), so the string keeps
// the byte after the NUL. The 600-byte line comes back as 511 + 89 bytes, because a piece holds
// 511 bytes plus its terminator. The stripping case keeps 0x7F, while trailing tabs, CR and 0x01
// to 0x1F go.
const SectionCase kSectionCases[] = {
    {"no sections at all", "TITLEBAR x\n// comment\n;note\n[EOF]\n", SECTION_NONE, {}},
    {"the shipped layout",
     "TITLEBAR Game\r\n[delfiles]\r\n-\r\n[delfiles_user]\r\n-\r\n[ini]\r\n-\r\n[reg]\r\n-\r\n"
     "[delfiles_afterinst]\r\ninstall.env\r\ninsttscr.rct\r\n-\t\t// end\r\n",
     SECTION_NONE,
     {{SECTION_DELFILES_AFTERINST, {"install.env", "insttscr.rct"}}}},
    {"trailing blanks, tabs, CR and control bytes go; a leading tab stays",
     "[ini]\n\tA=1 \t\r\nB=2\x01\x1f\nC=3\x7f\n-\n", SECTION_NONE,
     {{SECTION_INI, {"\tA=1", "B=2", "C=3\x7f"}}}},
    {"a trailing comment stays part of the line", "[reg]\nK V   // note\n-\n", SECTION_NONE,
     {{SECTION_REG, {"K V   // note"}}}},
    {"blank lines and comments inside a section are skipped",
     "[ini]\n\n \t\n// c\n;c\na\n-\n", SECTION_NONE, {{SECTION_INI, {"a"}}}},
    {"text after a head is ignored", "[ini] // settings\na\n-\n", SECTION_NONE,
     {{SECTION_INI, {"a"}}}},
    {"a head after a blank is no head", " [ini]\na\n-\n", SECTION_NONE, {}},
    {"heads are case-sensitive", "[INI]\na\n-\n", SECTION_NONE, {}},
    {"a head switches sections", "[ini]\na\n[reg]\nb\n-\n", SECTION_NONE,
     {{SECTION_INI, {"a"}}, {SECTION_REG, {"b"}}}},
    {"a section given twice keeps its last lines", "[ini]\na\n-\n[ini]\nb\nc\n-\n",
     SECTION_NONE, {{SECTION_INI, {"b", "c"}}}},
    {"a line beginning with '-' closes", "[ini]\na\n-b\nc\n-\n", SECTION_NONE,
     {{SECTION_INI, {"a"}}}},
    {"[EOF] inside a section is a line of it", "[ini]\n[EOF]\n-\n", SECTION_NONE,
     {{SECTION_INI, {"[EOF]"}}}},
    {"lines after EOF are not read", "EOF\n[ini]\na\n", SECTION_NONE, {}},
    {"EOFX ends the pass too", "[ini]\na\n-\nEOFX\n[reg]\nb\n", SECTION_NONE,
     {{SECTION_INI, {"a"}}}},
    {"a NUL byte ends the line", std::string("[ini]\na\0b\n-\n", 12), SECTION_NONE,
     {{SECTION_INI, {"a"}}}},
    {"an over-long line is two lines", "[ini]\n" + std::string(600, 'x') + "\n-\n", SECTION_NONE,
     {{SECTION_INI, {std::string(511, 'x'), std::string(89, 'x')}}}},
    {"unclosed at the end", "[ini]\na\n", SECTION_INI, {{SECTION_INI, {"a"}}}},
    {"unclosed after a switch", "[ini]\na\n[delfiles_user]\n", SECTION_DELFILES_USER,
     {{SECTION_INI, {"a"}}}},
    {"EOF inside a section", "[reg]\na\nEOF\n-\n", SECTION_REG, {{SECTION_REG, {"a"}}}},
    {"Ctrl-Z inside a section", "[delfiles]\na\x1A\n-\n", SECTION_DELFILES,
     {{SECTION_DELFILES, {"a"}}}},
    {"last line without its line end", "[delfiles_afterinst]\na\n-", SECTION_NONE,
     {{SECTION_DELFILES_AFTERINST, {"a"}}}},
};

// The lists are state of the sections code and not of a case, so each case starts from cleared
// lists. The final clear keeps later tests from seeing the last case's lines.
TEST(SectionPass, FillsTheListsOrNamesTheOpenSection)
{
    for (const SectionCase &c : kSectionCases) {
        SCOPED_TRACE(c.name);
        ClearLists();
        // Ctrl-Z or EOF ends reading before the closing "-", so those cases return the section
        // that was still open. The lines stored before that stay in the list.
        EXPECT_EQ(RunText(c.text), c.open);
        EXPECT_EQ(NonEmptyLists(), c.lists);
    }
    ClearLists();
}

// names is indexed by section id, which needs SECTION_NONE to be 0 and SECTION_DELFILES_AFTERINST
// to be 5. The loop runs one id past the last, so both ends must give a null name.
TEST(SectionPass, SectionNamesForTheMessage)
{
    const char *names[] = {nullptr, "delfiles", "delfiles_user", "ini", "reg", "delfiles_afterinst", nullptr};
    for (int s = SECTION_NONE; s <= SECTION_DELFILES_AFTERINST + 1; s++) {
        SCOPED_TRACE(s);
        EXPECT_EQ(Text(GetSectionName(s)), Text(names[s]));
    }
    // Only the five section ids have a list; SECTION_NONE and the id past the last give none.
    EXPECT_EQ(GetSectionList(SECTION_NONE), nullptr);
    EXPECT_EQ(GetSectionList(6), nullptr);
}

// One callback report, with == defined so whole vectors of reports compare in one EXPECT_EQ.
struct SeenLine {
    int number;
    std::string line;
    SectionLineKind kind;
    int section;
    bool operator==(const SeenLine &o) const
    {
        return number == o.number && line == o.line && kind == o.kind && section == o.section;
    }
};

// context is the vector passed through RunText; the line is copied into a std::string, so each
// record holds its own text.
void Collect(void *context, int lineNumber, const char *line, SectionLineKind kind, int section)
{
    static_cast<std::vector<SeenLine> *>(context)->push_back({lineNumber, line, kind, section});
}

TEST(SectionPass, ReportsWhatItMakesOfEachLine)
{
    std::vector<SeenLine> seen;
    EXPECT_EQ(RunText("KEY v\n\n// c\n[ini]  x\n a=1 \n-\t// end\nEOF\nnot read\n", Collect, &seen),
              SECTION_NONE);
    const std::vector<SeenLine> expected = {
        {1, "KEY v", SECTION_LINE_BODY, SECTION_NONE},
        {2, "", SECTION_LINE_EMPTY, SECTION_NONE},
        {3, "// c", SECTION_LINE_COMMENT, SECTION_NONE},
        {4, "[ini]  x", SECTION_LINE_HEAD, SECTION_INI},
        {5, " a=1", SECTION_LINE_BODY, SECTION_INI},
        {6, "-\t// end", SECTION_LINE_CLOSE, SECTION_NONE},
        {7, "EOF", SECTION_LINE_END, SECTION_NONE},
    };
    EXPECT_EQ(seen, expected);
    // The pass stored " a=1" in the ini list, which would otherwise stay for later tests.
    ClearLists();
}

TEST(SectionList, AppendKeepsOrderAndFreeEmpties)
{
    SectionLine *head = nullptr;
    char text[] = "first";
    // 0 is success. Changing the caller's array afterwards must not change the stored line.
    EXPECT_EQ(AppendSectionLine(&head, text), 0);
    text[0] = 'F';  // the list holds its own copy
    EXPECT_EQ(AppendSectionLine(&head, "second"), 0);
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->text, "first");
    ASSERT_NE(head->next, nullptr);
    EXPECT_STREQ(head->next->text, "second");
    EXPECT_EQ(head->next->next, nullptr);
    // Freeing sets the head to null, and freeing the now empty list again must do nothing.
    FreeSectionList(&head);
    EXPECT_EQ(head, nullptr);
    FreeSectionList(&head);
}

}  // namespace
