// lint.cpp -- the package checks: the Environment file line by line as the Updater's key and
// section passes read it, then the settings together, then the files of the package.
#include "tools/pack/lint.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "base/path.h"
#include "config/keyline.h"
#include "config/sections.h"
#include "config/textlines.h"
#include "fileio/lookup_rules.h"
#include "payload/archive.h"
#include "tools/pack/host.h"
#include "tools/pack/patchplan.h"
#include "tools/pack/titleimage.h"
#include "ui/rct.h"
#include "update/afterinstall.h"
#include "update/linesyntax.h"

namespace {

// A key the Updater reads, paired with the largest value it keeps; CheckKeyLine warns when a value
// is longer than limit, and FindKey and ClosestKnownKey search kKeys.
struct KnownKey {
    const char *name;
    size_t limit;  // longest value the Updater keeps, in bytes
};

// Every key the Updater reads, with the buffer its readers use less the terminator.
const KnownKey kKeys[] = {
    {"REG_GLOBAL", 127}, {"REG_LOCAL", 127},  {"INI_FILE", 127},      {"INI_SECTION", 127},
    {"TITLEBAR", 127},   {"INST_GROUP", 127}, {"INSTTO", 127},        {"INSTFOL", 127},
    {"EXENAME", 127},    {"INSTMAKEFOL", 127}, {"KEYFILE", 127},      {"CHKREG", 127},
    {"CHKREGVER", 127},  {"CHKREGVERHIGH", 127}, {"INSTREADME", 127}, {"INSTREADMEFL", 127},
    {"HELP_FILE", 259},
};

// Linear, case-sensitive search: "titlebar" is not found here, though ClosestKnownKey upper-cases
// it and suggests TITLEBAR. Returns NULL for any name not in kKeys.
const KnownKey *FindKey(const std::string &name)
{
    for (const KnownKey &k : kKeys)
        if (name == k.name)
            return &k;
    return NULL;
}

// One line as the passes count them: a piece of at most 511 bytes of a physical line.
struct Piece {
    std::string text;     // as read, line feed included
    int physical;         // physical line number, from 1
    bool continued;       // a later piece of an over-long physical line
    // The key pass.
    bool keyRead = false;
    // Stays KEY_LINE_SKIPPED, with keyRead false, for a piece that the key pass never reported.
    KeyLineKind keyKind = KEY_LINE_SKIPPED;
    std::string key, value;
    // The section pass.
    bool sectionRead = false;
    SectionLineKind sectionKind = SECTION_LINE_EMPTY;
    // stateBefore and stateAfter are the open section on either side of this piece; head is set
    // only on a head line, to the section it opens.
    int stateBefore = SECTION_NONE, stateAfter = SECTION_NONE, head = SECTION_NONE;
    // The line as the section pass handed it to OnSectionLine; the body checks read this, not
    // text.
    std::string trimmed;
};

// A setting's value with the piece number (from 1) of the line that gave it, not its physical
// line; Env turns that number into the physical line.
struct Setting {
    std::string value;
    int line;
};

// State shared by the passes and the checks. ReadPieces fills pieces before either pass runs,
// because the pass callbacks index pieces by the number they are given; the checks then read
// pieces and settings.
struct Lint {
    const LintInput *input;
    std::vector<LintFinding> *out;
    std::vector<Piece> pieces;
    std::map<std::string, Setting> settings;  // first occurrence of each key, as the Updater keeps it
    int keyPassEnd = 0;                       // piece that ended the key pass with "[EOF]", or 0
    int sectionPassEnd = 0;                   // piece that ended the section pass with "EOF", or 0

    void Add(const std::string &file, int line, LintLevel level, const std::string &message)
    {
        out->push_back(LintFinding{file, line, level, message});
    }
    void Env(int piece, LintLevel level, const std::string &message)
    {
        Add(input->envLabel, piece > 0 ? pieces[piece - 1].physical : 0, level, message);
    }
    // NULL when the key was never read by the key pass; otherwise the first occurrence, since
    // CheckKeyLine stores only the first.
    const Setting *Get(const char *key) const
    {
        auto it = settings.find(key);
        return it == settings.end() ? NULL : &it->second;
    }
};

std::string Utf8(const std::string &sjis) { return ShiftJisToUtf8(sjis); }

// Converts to UTF-8 for the message and wraps it in double quotes.
std::string Quote(const std::string &sjis) { return "\"" + Utf8(sjis) + "\""; }

// The first double-byte character of a Shift-JIS name whose second byte is 0x5C or 0x7C: a
// system with a single-byte code page reads that byte as \ or |, and the Updater refuses the
// name there. Empty when there is none.
std::string JapaneseOnlyCharacter(const std::string &name)
{
    // Stops one byte short of the end so a lead byte always has its trail byte; a lead byte in the
    // last position is never examined.
    for (size_t i = 0; i + 1 < name.size(); i++)
        if (IsLeadByte((unsigned char)name[i])) {
            unsigned char trail = (unsigned char)name[i + 1];
            if (trail == 0x5C || trail == 0x7C)
                return name.substr(i, 2);
            // Steps over the trail byte so it is never tested as a lead byte itself.
            i++;
        }
    return "";
}

// The note on a name that works only on Windows set to Japanese; empty for any other name.
std::string JapaneseOnlyNote(const std::string &name)
{
    std::string c = JapaneseOnlyCharacter(name);
    if (c.empty())
        return "";
    // The character's second byte picks which of the two ASCII characters the message names.
    return Quote(name) + " holds " + Quote(c) + ", whose second byte reads as \"" + (c[1] == 0x5C ? "\\" : "|") +
           "\" on Windows set to a language other than Japanese: the Updater refuses the update there; a name "
           "without it works everywhere";
}

// Levenshtein distance with a single row: row[j] holds the distance between the first i bytes of a
// and the first j of b, and diagonal keeps the previous row's value at j - 1. "TITLEBR" against
// "TITLEBAR" gives 1.
size_t EditDistance(const std::string &a, const std::string &b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// GetSettingInt's reading: optional sign, then digits up to the first other character.
bool ReadInt(const std::string &text, long long *value)
{
    // A sign is taken only as the first character; "+" or "-" alone gives no digits, so 0 and
    // false.
    const char *p = text.c_str();
    int sign = 1;
    if (*p == '+' || *p == '-')
        sign = *p++ == '-' ? -1 : 1;
    long long v = 0;
    bool digits = false;
    // digits turns true after the first digit. Accumulation stops once v reaches 10000000000, so a
    // long digit run cannot overflow; the later range check still sees the value as too large.
    for (; *p >= '0' && *p <= '9'; p++, digits = true)
        if (v < 10000000000ll)
            v = v * 10 + (*p - '0');
    *value = sign * v;
    // The value is stored even when false: "12ab" gives 12 and false, which CheckSettings reports
    // as "reads it as 12".
    return digits && *p == '\0';
}

// --- reading the file as the two passes do ------------------------------------------------

void ReadPieces(Lint *l, const std::string &text)
{
    TextReader reader;
    OpenTextMemory(&reader, text.data(), text.size());
    // A physical line longer than this buffer comes back as several reads, each becoming its own
    // piece, as the Updater counts lines.
    char buf[KEY_LINE_SIZE];
    int length, physical = 1;
    bool continues = false;
    while (ReadTextLine(&reader, buf, sizeof buf, &length)) {
        Piece p;
        p.text.assign(buf, (size_t)length);
        p.physical = physical;
        p.continued = continues;
        // A piece that does not end in a line feed is continued by the next piece, so only a piece
        // with the line feed advances the physical line number.
        bool ended = length > 0 && buf[length - 1] == '\n';
        continues = !ended;
        if (ended)
            physical++;
        l->pieces.push_back(p);
    }
}

// Called by RunKeyPass for each line it reads, with n counted from 1 in the same pieces as
// ReadPieces. Null key or value become empty strings.
void OnKeyLine(void *context, int n, KeyLineKind kind, const char *key, const char *value)
{
    Lint *l = (Lint *)context;
    Piece &p = l->pieces[n - 1];
    p.keyRead = true;
    p.keyKind = kind;
    p.key = key ? key : "";
    p.value = value ? value : "";
    // The piece with "[EOF]"; CheckKeyLine names its line for keys that come after it.
    if (kind == KEY_LINE_END)
        l->keyPassEnd = n;
}

// Called by RunSectionPass for each line it reads, with the open section after the line in
// section.
void OnSectionLine(void *context, int n, const char *line, SectionLineKind kind, int section)
{
    Lint *l = (Lint *)context;
    Piece &p = l->pieces[n - 1];
    p.sectionRead = true;
    p.sectionKind = kind;
    // The state before is the state after the previous piece, which stays SECTION_NONE when the
    // pass did not report that piece.
    p.stateBefore = n > 1 ? l->pieces[n - 2].stateAfter : SECTION_NONE;
    p.stateAfter = section;
    p.trimmed = line;
    if (kind == SECTION_LINE_HEAD)
        p.head = section;
    if (kind == SECTION_LINE_END)
        l->sectionPassEnd = n;
}

// True for a line that the section pass takes as its own: heads, closing lines, comments,
// "EOF" and the lines of an open section.
bool IsSectionMaterial(const Piece &p)
{
    // A line the section pass never reached cannot be section material, so the key checks still
    // judge it.
    if (!p.sectionRead)
        return false;
    switch (p.sectionKind) {
    // A body line counts only when a section is open after it; body lines outside sections are
    // left to the key checks.
    case SECTION_LINE_BODY: return p.stateAfter != SECTION_NONE;
    default: return true;
    }
}

// What follows the value on a key line, blanks stripped; empty when nothing does.
std::string AfterValue(const std::string &raw)
{
    // Skips the key token, blanks, the value token and blanks, then trims trailing blanks. Every
    // byte up to 0x20 counts as a blank, the line feed included. "TITLEBAR My App\n" gives "App".
    size_t i = 0, n = raw.size();
    auto token = [&]() { while (i < n && (unsigned char)raw[i] > 0x20) i++; };
    auto blanks = [&]() { while (i < n && (unsigned char)raw[i] <= 0x20) i++; };
    token();
    blanks();
    token();
    blanks();
    size_t end = n;
    while (end > i && (unsigned char)raw[end - 1] <= 0x20)
        end--;
    return raw.substr(i, end - i);
}

// GetSectionName(3) giving "reg" yields "[reg]".
std::string SectionHead(int section) { return std::string("[") + GetSectionName(section) + "]"; }

// --- the checks ---------------------------------------------------------------------------

void CheckLongLine(Lint *l, size_t i)
{
    // Reports once, on the first piece of a physical line that has continuation pieces, with the
    // byte total of all its pieces: pieces of 511 and 189 bytes report 700.
    const Piece &p = l->pieces[i];
    if (p.continued || i + 1 >= l->pieces.size() || !l->pieces[i + 1].continued)
        return;
    size_t total = p.text.size();
    for (size_t k = i + 1; k < l->pieces.size() && l->pieces[k].continued; k++)
        total += l->pieces[k].text.size();
    l->Env((int)i + 1, LINT_ERROR, "the line is " + std::to_string(total) +
                                       " bytes long: the Updater reads 511 bytes at a time and takes the rest as "
                                       "further lines");
}

// Key lines as the key pass reads them, and those that it never reaches.
void CheckKeyLine(Lint *l, size_t i, std::map<std::string, int> *seen)
{
    int n = (int)i + 1;
    const Piece &p = l->pieces[i];
    // A piece that the key pass never reached is parsed from a zero-filled copy, cut short to keep
    // its terminator, so keys after "[EOF]" or past the pass's reach are still found and reported.
    std::vector<char> buf(KEY_LINE_SIZE, 0);
    memcpy(buf.data(), p.text.data(), std::min(p.text.size(), (size_t)KEY_LINE_SIZE - 1));
    const char *key = NULL, *value = NULL;
    KeyLineKind kind = p.keyRead ? p.keyKind : ParseKeyLine(buf.data(), &key, &value);
    if (kind != KEY_LINE_ENTRY && kind != KEY_LINE_NO_VALUE)
        return;
    std::string name = p.keyRead ? p.key : key;
    // Section lines, keys starting with ';' and continuation pieces are not key lines for these
    // checks.
    if (IsSectionMaterial(p) || name[0] == ';' || p.continued)
        return;
    const KnownKey *known = FindKey(name);
    if (!p.keyRead) {
        // Without an "[EOF]" piece, an unread key is put down to the pass's line limit. A known
        // key read nowhere is an error, an unknown one only a warning.
        std::string why = l->keyPassEnd ? "comes after \"[EOF]\" (line " +
                                              std::to_string(l->pieces[l->keyPassEnd - 1].physical) + ")"
                                        : "comes after the 400th line";
        l->Env(n, known ? LINT_ERROR : LINT_WARNING, Utf8(name) + " " + why + ": the Updater does not read it");
        return;
    }
    if (!known) {
        std::string close = ClosestKnownKey(name);
        l->Env(n, LINT_WARNING, "unknown key " + Quote(name) + ": the Updater never reads it" +
                                    (close.empty() ? std::string() : " (did you mean " + close + "?)"));
        return;
    }
    if (kind == KEY_LINE_NO_VALUE) {
        // Prefixing a blank makes AfterValue skip nothing as the key, then take the key as the
        // value, so it returns what follows the key: " KEY  value" gives "value".
        if (!AfterValue(" " + p.text).empty())
            l->Env(n, LINT_ERROR, "the value of " + name +
                                      " starts more than 99 blanks after the key: the Updater does not read it and "
                                      "uses the default");
        else
            l->Env(n, LINT_ERROR, name + " has no value: the Updater ignores the line and uses the default");
        return;
    }
    // seen maps each key to the piece that first gave it, so the later line is warned and the
    // first one's line is named.
    if (seen->count(name)) {
        l->Env(n, LINT_WARNING, name + " is given again: the first one (line " +
                                    std::to_string(l->pieces[(*seen)[name] - 1].physical) + ") counts");
        return;
    }
    (*seen)[name] = n;
    l->settings[name] = Setting{p.value, n};
    std::string rest = AfterValue(p.text);
    // Trailing text that starts with "//" or ';' is taken as a comment and not reported.
    if (!rest.empty() && rest.compare(0, 2, "//") != 0 && rest[0] != ';')
        l->Env(n, LINT_WARNING, "the value of " + name + " ends at the first blank: the Updater reads " +
                                    Quote(p.value) + " and ignores " + Quote(rest) + " (write \"|\" for a blank)");
    // The limit is in bytes of the Shift-JIS value, as the Updater's buffers hold it.
    if (p.value.size() > known->limit)
        l->Env(n, LINT_WARNING, "the value of " + name + " is " + std::to_string(p.value.size()) +
                                    " bytes: the Updater keeps only " + std::to_string(known->limit));
}

// True for "name" = "data": quotes, blanks or tabs around "=", then a quote.
bool HasBlankedSeparator(const char *line)
{
    // Tries every '=' in turn, stepping back over blanks and tabs before it and forward over those
    // after it. "\"a\" = \"b\"" is true; only called once "\"=\"" itself was not found, so a match
    // here always had blanks.
    for (const char *eq = FindChar(line, '='); eq; eq = FindChar(eq + 1, '=')) {
        const char *before = eq, *after = eq + 1;
        while (before > line && (before[-1] == ' ' || before[-1] == '\t'))
            before--;
        while (*after == ' ' || *after == '\t')
            after++;
        if (before > line && before[-1] == '"' && *after == '"')
            return true;
    }
    return false;
}

// Lines as the section pass reads them, and sections that it never reaches.
void CheckSectionLine(Lint *l, size_t i, std::map<int, int> *heads)
{
    int n = (int)i + 1;
    const Piece &p = l->pieces[i];
    // Heads after the "EOF" line are reported here; other unread lines are left to the key checks.
    // The section number from ClassifySectionLine is not needed.
    if (!p.sectionRead) {
        int ignored;
        if (l->sectionPassEnd && ClassifySectionLine(p.text.c_str(), &ignored) == SECTION_LINE_HEAD)
            l->Env(n, LINT_WARNING, "this section comes after the \"EOF\" line (line " +
                                        std::to_string(l->pieces[l->sectionPassEnd - 1].physical) +
                                        "): the Updater does not read it");
        return;
    }
    if (p.sectionKind == SECTION_LINE_HEAD) {
        if (p.stateBefore != SECTION_NONE)
            l->Env(n, LINT_WARNING, SectionHead(p.head) + " begins while " + SectionHead(p.stateBefore) + " is open: " +
                                        SectionHead(p.stateBefore) + " ends here without its \"-\" line");
        // heads maps each section to the piece of its latest head, updated below after the check.
        if (heads->count(p.head))
            l->Env(n, LINT_WARNING, SectionHead(p.head) + " appears again: the Updater keeps only this last one and "
                                                          "drops the lines after line " +
                                        std::to_string(l->pieces[(*heads)[p.head] - 1].physical));
        (*heads)[p.head] = n;
        return;
    }
    // Only body lines inside an open section reach the per-section checks below.
    if (p.sectionKind != SECTION_LINE_BODY || p.stateAfter == SECTION_NONE)
        return;
    const char *line = p.trimmed.c_str();
    if (p.stateAfter == SECTION_INI && !FindChar(line, '=')) {
        l->Env(n, LINT_WARNING, "[ini] line without \"=\": the Updater skips it");
    } else if (p.stateAfter == SECTION_REG) {
        // The checks run in order: a key line in brackets, blanks around "=", no separator at all,
        // then an empty value name.
        const char *separator = FindText(line, "\"=\"");
        if (!separator && line[0] == '[')
            l->Env(n, LINT_NOTE, "[reg] key line: the Updater skips it and writes every value under "
                                 "Software\\<REG_GLOBAL>\\<REG_LOCAL>");
        else if (!separator && HasBlankedSeparator(line))
            l->Env(n, LINT_WARNING, "[reg] line with blanks around \"=\": the Updater looks for \"name\"=\"data\" "
                                    "with nothing between the quotes and \"=\", and skips it");
        else if (!separator)
            l->Env(n, LINT_WARNING, "[reg] line without the \"=\" separator: the Updater skips it (it writes only "
                                    "string values \"name\"=\"data\")");
        else if (separator == line)
            l->Env(n, LINT_WARNING, "[reg] line without a value name before \"=\": the Updater skips it");
        char name[512];
        // The value name is checked only when RegLineName returns 0 for a line with a separator
        // and a name.
        if (separator && separator != line && RegLineName(line, name) == 0 && !JapaneseOnlyNote(name).empty())
            l->Env(n, LINT_NOTE, "[reg] value name " + JapaneseOnlyNote(name));
    } else if (p.stateAfter == SECTION_DELFILES_AFTERINST) {
        // A "//" counts as a comment only after a blank or tab; the Updater keeps it in the name.
        if (FindText(line, " //") || FindText(line, "\t//"))
            l->Env(n, LINT_WARNING, "the \"//\" comment is part of the entry: the Updater looks for a file of that "
                                    "whole name");
        else if (!IsSafeRelativeEntry(line))
            l->Env(n, LINT_WARNING, "[delfiles_afterinst] entry that leaves the Install folder: the Updater skips it");
        else if (!JapaneseOnlyNote(line).empty())
            l->Env(n, LINT_NOTE, "[delfiles_afterinst] entry " + JapaneseOnlyNote(line));
    }
}

// The three checks run piece by piece in file order, so keys and heads tell which occurrence comes
// first.
void CheckLines(Lint *l)
{
    std::map<std::string, int> keys;
    std::map<int, int> heads;
    for (size_t i = 0; i < l->pieces.size(); i++) {
        CheckLongLine(l, i);
        CheckKeyLine(l, i, &keys);
        CheckSectionLine(l, i, &heads);
    }
}

// Section-wide checks: a section left open, and sections whose lines are never applied.
void CheckSections(Lint *l, int open)
{
    // Indexed by section number: lastHead holds the piece of each section's last head, and lines
    // counts body lines since that head, reset at each head so only the last occurrence is judged.
    int lastHead[SECTION_DELFILES_AFTERINST + 1] = {0};
    int lines[SECTION_DELFILES_AFTERINST + 1] = {0};
    for (size_t i = 0; i < l->pieces.size(); i++) {
        const Piece &p = l->pieces[i];
        if (p.sectionRead && p.sectionKind == SECTION_LINE_HEAD) {
            lastHead[p.head] = (int)i + 1;
            lines[p.head] = 0;
        } else if (p.sectionRead && p.sectionKind == SECTION_LINE_BODY && p.stateAfter != SECTION_NONE) {
            lines[p.stateAfter]++;
        }
    }
    // An open section is reported at its last head; with no head, lastHead is 0 and the finding
    // has no line.
    if (open != SECTION_NONE) {
        std::string where = l->sectionPassEnd ? "before the \"EOF\" line" : "before the end of the file";
        l->Env(lastHead[open], LINT_ERROR,
               SectionHead(open) + " is not closed with a \"-\" line " + where +
                   ": the Updater refuses to start (\"[設定.env]の[" + GetSectionName(open) + "]が終了していません\")");
    }
    const Setting *ini = l->Get("INI_FILE");
    // A value of "-" switches the setting off; an empty value has '\0' at [0] and counts as set.
    if (lines[SECTION_INI] && (!ini || ini->value[0] == '-'))
        l->Env(lastHead[SECTION_INI], LINT_WARNING,
               std::string("[ini] has lines, but INI_FILE is ") + (ini ? "\"-\"" : "absent") +
                   ": the Updater does not apply them");
    const Setting *reg = l->Get("REG_GLOBAL");
    if (lines[SECTION_REG] && (!reg || reg->value[0] == '-'))
        l->Env(lastHead[SECTION_REG], LINT_WARNING,
               std::string("[reg] has lines, but REG_GLOBAL is ") + (reg ? "\"-\"" : "absent") +
                   ": the Updater does not apply them");
}

// Compares whole item names without ASCII case, so "README.TXT" matches "readme.txt" but a file
// inside a folder never matches a plain name.
bool TopLevelFileInPackage(const Lint *l, const std::string &sjisName)
{
    for (const PackItem &item : l->input->items)
        if (!item.folder && LowerAscii(item.name) == LowerAscii(sjisName))
            return true;
    return false;
}

// A patch fits the version that its base tree leaves installed: a version window that admits
// others lets the patch meet files it was not made for (it then stops, or needs fallbacks).
void CheckPatchWindow(Lint *l, const Setting *chk, long long low, long long high)
{
    // The label naming the base tree in messages.
    const std::string &base = l->input->baseLabel;
    if (!chk) {
        l->Env(0, LINT_WARNING, "a patch against " + base + " without CHKREG: every installed version is "
                                "accepted, and the files of another version stop the update");
        return;
    }
    // The base's Environment is converted to Shift-JIS; on failure the raw bytes are searched
    // instead.
    std::string text = l->input->baseEnvBytes, error;
    int line;
    if (EnvironmentToShiftJis(&text, &error, &line) != 0)
        text = l->input->baseEnvBytes;
    // The number that the base's [reg] writes to the value CHKREG names; negative when there is
    // none.
    long long version = TreeVersion(text, chk->value);
    if (version < 0) {
        l->Env(chk->line, LINT_WARNING, "the version that " + base + " leaves is not known (its [reg] writes no "
                                        "number to " + Quote(chk->value) + "): check that the window "
                                        "admits only it");
        return;
    }
    // With version 4: 3..5 admits more than it, 5..5 does not admit it, 4..4 raises nothing.
    // Findings go to CHKREGVER's line, else CHKREG's.
    std::string window = "the version window " + std::to_string(low) + ".." + std::to_string(high);
    if (low > version || high < version)
        l->Env(l->Get("CHKREGVER") ? l->Get("CHKREGVER")->line : chk->line, LINT_WARNING,
               window + " does not admit " + std::to_string(version) + ", the version that " + base +
                   " leaves: the patch fits no installation of it");
    else if (low < version || high > version)
        l->Env(l->Get("CHKREGVER") ? l->Get("CHKREGVER")->line : chk->line, LINT_WARNING,
               window + " admits more than " + std::to_string(version) + ", the version that " + base +
                   " leaves: other versions' files stop the patch (build with --whole-fallback, or one patch "
                   "per version)");
}

// Checks of the settings taken together, as the Updater's readers use them.
// The settings that become names of files, folders, keys or values on the user's system.
void CheckSettingNames(Lint *l)
{
    // Values of "-" are skipped, since such a setting is switched off and makes no name.
    static const char *const kNames[] = {"REG_GLOBAL", "REG_LOCAL", "CHKREG", "INI_FILE", "EXENAME",
                                         "KEYFILE",    "INSTREADMEFL", "INSTFOL", "INSTTO"};
    for (const char *key : kNames) {
        const Setting *s = l->Get(key);
        if (s && s->value[0] != '-' && !JapaneseOnlyNote(s->value).empty())
            l->Env(s->line, LINT_NOTE, std::string(key) + " " + JapaneseOnlyNote(s->value));
    }
}

void CheckSettings(Lint *l)
{
    // Keys whose absence is worth a warning, each with what the Updater then does.
    static const struct {
        const char *key;
        const char *use;
    } kExpected[] = {
        {"TITLEBAR", "the title reads \"ＴＯＶＥＬＡ アプリケーション\""},
        {"INSTTO", "the install folder's name is \"TOVELA_APP\""},
        {"EXENAME", "the application is \"tovela.exe\""},
        {"REG_GLOBAL", "the Updater looks under Software\\-\\..., finds no installed application and asks for "
                       "the folder"},
    };
    for (const auto &e : kExpected)
        if (!l->Get(e.key))
            l->Env(0, LINT_WARNING, std::string(e.key) + " is absent: " + e.use);

    const Setting *global = l->Get("REG_GLOBAL");
    if (global && global->value[0] != '-' && !l->Get("REG_LOCAL"))
        l->Env(global->line, LINT_WARNING, "REG_LOCAL is absent: the registry key is Software\\" +
                                               Utf8(global->value) + "\\-");

    const Setting *iniFile = l->Get("INI_FILE");
    const Setting *iniSection = l->Get("INI_SECTION");
    if (iniFile && iniFile->value[0] != '-' && (!iniSection || iniSection->value == "-"))
        l->Env(iniFile->line, LINT_WARNING, "INI_FILE is set but INI_SECTION is " +
                                                std::string(iniSection ? "\"-\"" : "absent") +
                                                ": the [ini] lines go to a section named \"-\"");

    const Setting *keyFile = l->Get("KEYFILE");
    // MayOpenAsGiven decides whether the lookup would ever accept this name.
    if (keyFile && !MayOpenAsGiven(keyFile->value.c_str(), 1))
        l->Env(keyFile->line, LINT_ERROR, "KEYFILE " + Quote(keyFile->value) +
                                              " can never be found: a .wav or .ogg name with a backslash is never "
                                              "looked up, so no folder is accepted");

    // The version window.
    const Setting *chk = l->Get("CHKREG");
    long long low = 0, high = 0;
    // Each value is read as GetSettingInt reads it: "12ab" warns that it reads as 12, and anything
    // beyond plus or minus 2147483647 is out of range.
    for (const char *key : {"CHKREGVER", "CHKREGVERHIGH", "INSTMAKEFOL"}) {
        const Setting *s = l->Get(key);
        long long v = 0;
        if (s && !ReadInt(s->value, &v))
            l->Env(s->line, LINT_WARNING, std::string("the value of ") + key + " is not a whole number: the Updater "
                                          "reads it as " + std::to_string(v));
        if (s && (v > 2147483647ll || v < -2147483647ll))
            l->Env(s->line, LINT_WARNING, std::string("the value of ") + key + " is out of range");
    }
    // An absent bound stays 0, as in the Updater.
    if (const Setting *s = l->Get("CHKREGVER"))
        ReadInt(s->value, &low);
    if (const Setting *s = l->Get("CHKREGVERHIGH"))
        ReadInt(s->value, &high);
    // CHKREGVER 5 with CHKREGVERHIGH 3 leaves an empty window and is an error.
    if (chk) {
        if (!l->Get("CHKREGVERHIGH"))
            l->Env(chk->line, LINT_ERROR, "CHKREG is set but CHKREGVERHIGH is absent: its default 0 refuses every "
                                          "installed version above 0 (\"既にアップデート適応済みです\")");
        else if (low > high)
            l->Env(l->Get("CHKREGVERHIGH")->line, LINT_ERROR,
                   "CHKREGVER " + std::to_string(low) + " is above CHKREGVERHIGH " + std::to_string(high) +
                       ": no installed version is accepted");
    } else {
        for (const char *key : {"CHKREGVER", "CHKREGVERHIGH"})
            if (const Setting *s = l->Get(key))
                l->Env(s->line, LINT_WARNING, std::string(key) + " has no effect without CHKREG");
    }

    // The patch window is judged only when a base tree was given to compare against.
    if (l->input->haveBase)
        CheckPatchWindow(l, chk, low, high);

    // The readme: the Main window opens it from the Work folder, where only top-level text files
    // are unpacked at start-up.
    const Setting *readme = l->Get("INSTREADME");
    // Without INSTREADMEFL the name is "readme.txt". Checks run in order: switched off, in a
    // folder, not a name start-up unpacks, then absent from the package.
    if (readme && readme->value[0] != '-') {
        const Setting *file = l->Get("INSTREADMEFL");
        std::string name = file ? file->value : "readme.txt";
        int line = file ? file->line : readme->line;
        std::string what = file ? "INSTREADMEFL " + Quote(name) : "INSTREADMEFL is absent, so " + Quote(name);
        if (name[0] == '-')
            l->Env(line, LINT_ERROR, "INSTREADME offers a readme but INSTREADMEFL is \"-\": the readme button "
                                     "opens nothing");
        else if (FindChar(name.c_str(), '\\') || FindChar(name.c_str(), '/'))
            l->Env(line, LINT_ERROR, what + " lies in a folder: start-up unpacks only top-level text files, so "
                                            "the readme button opens nothing");
        else if (!IsPreExtractedName(name))
            l->Env(line, LINT_ERROR, what + " is not a .txt file: start-up does not unpack it, so the readme button "
                                            "opens nothing");
        else if (l->input->havePackage && !TopLevelFileInPackage(l, name))
            l->Env(line, LINT_ERROR, what + " is not in the package: the readme button opens nothing");
    }
}

// The install path that the Updater proposes, for judging path lengths.
std::string ProposedInstallFolder(const Lint *l)
{
    // INSTFOL "Games" with INSTTO absent gives "C:\Program Files\Games\" followed by the default
    // folder name.
    const Setting *fol = l->Get("INSTFOL"), *to = l->Get("INSTTO");
    std::string path = "C:\\Program Files\\";
    if (fol)
        path += fol->value + "\\";
    return path + (to ? to->value : "TOVELA_APP");
}

void CheckPackage(Lint *l)
{
    const LintInput &in = *l->input;
    // Problems found while gathering the package become errors as they stand.
    for (const PackProblem &p : in.problems)
        l->Add(p.path, 0, LINT_ERROR, p.message);
    bool env = false, image = false;
    std::string folder = ProposedInstallFolder(l);
    for (const PackItem &item : in.items) {
        std::string label = in.folderLabel + "/" + Utf8(item.name);
        for (char &c : label)
            if (c == '\\')
                c = '/';
        if (item.folder) {
            // Folder names end in a backslash, here already turned into '/', which pop_back
            // removes; a folder label ending in '.' is the marker and is skipped.
            if (label.back() == '.')
                continue;  // the marker entry that ends start-up's unpacking
            label.pop_back();
        }
        // Each name once, on the entry that brings it: a folder's, not every file's in it.
        std::string last = item.folder ? item.name.substr(0, item.name.size() - 1) : item.name;
        const char *slash = FindLastChar(last.c_str(), '\\');
        // Only the last component is checked, so a name is noted on the entry that brings it and
        // not again for each file below it.
        std::string note = JapaneseOnlyNote(slash ? std::string(slash + 1) : last);
        if (!note.empty())
            l->Add(label, 0, LINT_NOTE, note);
        std::string lower = LowerAscii(item.name);
        // Matched against the whole item name without ASCII case, so only a top-level file counts.
        env = env || lower == "install.env";
        image = image || lower == "insttscr.rct";
        // The installed path is the proposed folder, a backslash and the item name; over
        // ARCHIVE_NAME_MAX - 1 bytes is warned.
        size_t composed = folder.size() + 1 + item.name.size();
        if (composed > ARCHIVE_NAME_MAX - 1)
            l->Add(label, 0, LINT_WARNING, "installed as " + Utf8(folder) + "\\" + Utf8(item.name) + ", the path is " +
                                               std::to_string(composed) +
                                               " bytes: the Updater stops at paths over 259 bytes");
    }
    std::vector<std::pair<std::string, bool>> order;
    for (const PackItem &item : in.items)
        order.push_back(std::make_pair(item.name, item.folder));
    bool foundEnv;
    // stuck is the index of the item start-up would fail on, or negative when the order is sound.
    int stuck = SimulateStartUp(order, &foundEnv);
    if (stuck >= 0)
        l->Add(in.folderLabel + "/" + Utf8(in.items[(size_t)stuck].name), 0, LINT_ERROR,
               "start-up would unpack this text file into a folder that it has not made, and stop");
    // Missing files are errors only when they were not supplied on their own as well.
    if (!env && !in.haveEnv)
        l->Add(in.folderLabel, 0, LINT_ERROR, "no install.env in the package: the Updater stops at start-up");
    if (!image && !in.haveImage)
        l->Add(in.folderLabel, 0, LINT_ERROR, "no insttscr.rct in the package: the Main window keeps asking to "
                                              "retry loading its title image");
}

void CheckImage(Lint *l)
{
    const LintInput &in = *l->input;
    // Detection comes first so a file of another format gets a plain message rather than a decode
    // error.
    if (DetectPicture(in.imageBytes) != PICTURE_RCT) {
        l->Add(in.imageLabel, 0, LINT_ERROR, "not an RCT image: the Main window shows no title image");
        return;
    }
    Picture picture;
    std::string error;
    if (DecodePicture(in.imageBytes, &picture, &error) != 0) {
        l->Add(in.imageLabel, 0, LINT_ERROR, "the RCT image does not decode: " + error);
        return;
    }
    // Only the size is checked here; a decoded image of any other size still loads.
    if (picture.width != TITLE_IMAGE_SIDE || picture.height != TITLE_IMAGE_SIDE)
        l->Add(in.imageLabel, 0, LINT_WARNING, "the title image is " + std::to_string(picture.width) + " x " +
                                                   std::to_string(picture.height) +
                                                   " pixels: the Main window shows 256 x 256");
}

}  // namespace

// Filled on the first call from kKeys, in the same order; later calls return the same vector.
const std::vector<std::string> &KnownKeys(void)
{
    static std::vector<std::string> keys;
    if (keys.empty())
        for (const KnownKey &k : kKeys)
            keys.push_back(k.name);
    return keys;
}

std::string ClosestKnownKey(const std::string &key)
{
    // Only ASCII letters are upper-cased; Shift-JIS bytes stay as they are.
    std::string upper = key;
    for (char &c : upper)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    std::string best;
    size_t bestDistance = (size_t)-1;
    for (const KnownKey &k : kKeys) {
        size_t d = EditDistance(upper, k.name);
        // Strict "<" keeps the first key in kKeys on a tie.
        if (d < bestDistance) {
            bestDistance = d;
            best = k.name;
        }
    }
    // The allowance follows the candidate's length: TITLEBAR allows 2, so "TITLEBR" at distance 1
    // is suggested; CHKREGVERHIGH allows 3.
    size_t allowed = std::max<size_t>(2, best.size() / 4);
    return bestDistance <= allowed ? best : std::string();
}

std::string FormatFinding(const LintFinding &f)
{
    std::string s = f.file;
    if (f.line > 0)
        s += ":" + std::to_string(f.line);
    s += f.level == LINT_ERROR ? ": error: " : f.level == LINT_WARNING ? ": warning: " : ": note: ";
    return s + f.message;
}

void RunLint(const LintInput &input, std::vector<LintFinding> *findings)
{
    Lint l;
    l.input = &input;
    l.out = findings;
    // A file that does not convert gives only that error; none of the line or setting checks run
    // on it.
    if (input.haveEnv) {
        std::string text = input.envBytes, error;
        int line;
        if (EnvironmentToShiftJis(&text, &error, &line) != 0) {
            l.Add(input.envLabel, line, LINT_ERROR, error);
        } else {
            // Pieces come first so that the callbacks of both passes can index them.
            ReadPieces(&l, text);
            TextReader reader;
            OpenTextMemory(&reader, text.data(), text.size());
            RunKeyPass(&reader, OnKeyLine, &l);
            // The key pass read the reader to its end, so it is opened again for the section pass.
            OpenTextMemory(&reader, text.data(), text.size());
            // The section still open when the pass ended, or SECTION_NONE; CheckSections reports
            // it.
            int open = RunSectionPass(&reader, OnSectionLine, &l);
            CheckLines(&l);
            CheckSections(&l, open);
            CheckSettings(&l);
            CheckSettingNames(&l);
        }
    }
    if (input.havePackage)
        CheckPackage(&l);
    if (input.haveImage)
        CheckImage(&l);
    // Files in the order they first appear, each file's findings by line.
    std::map<std::string, size_t> order;
    // emplace keeps a file's first index, so files keep the order of their first finding.
    for (const LintFinding &f : *findings)
        order.emplace(f.file, order.size());
    // Stable, so findings of the same file and line keep the order the checks produced them.
    std::stable_sort(findings->begin(), findings->end(), [&order](const LintFinding &a, const LintFinding &b) {
        size_t x = order[a.file], y = order[b.file];
        return x != y ? x < y : a.line < b.line;
    });
}
