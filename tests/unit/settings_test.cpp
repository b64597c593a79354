// The key pass over Environment file texts, the Settings table and its two lookups.
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/keyline.h"
#include "config/settings.h"

namespace {

// The default handed to every lookup; no case expects it as a real value, so getting it back means
// the key produced no entry.
const char kAbsent[] = "<absent>";

// LoadSettings appends to what is already loaded, so the table is freed first; otherwise an
// earlier case's key would win the lookup.
void LoadText(const std::string &text)
{
    FreeSettings();
    TextReader reader;
    OpenTextMemory(&reader, text.data(), text.size());
    EXPECT_EQ(LoadSettings(&reader), 0);
}

// The 1024-byte buffer is larger than any value in the cases, so no value gets cut here.
std::string Value(const char *key)
{
    char buf[1024];
    return GetSettingString(key, buf, sizeof buf, kAbsent);
}

// Repeats a line count times; used to push a key line past the 400 lines the pass reads.
std::string Lines(int count, const std::string &line)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += line;
    return text;
}

struct KeyCase {
    const char *name;
    std::string text;
    const char *key;
    std::string value;  // kAbsent when the key yields no entry
};

const KeyCase kKeyCases[] = {
    {"value, then a tab and a comment", "TITLEBAR\tMy|Game\t// the title\r\n", "TITLEBAR", "My Game"},
    {"more words after the value", "KEY value and more\n", "KEY", "value"},
    {"CR LF line end", "KEY VALUE\r\n", "KEY", "VALUE"},
    {"last line without a line end", "A 1\nKEY VALUE", "KEY", "VALUE"},
    {"keys are case-sensitive", "titlebar x\n", "TITLEBAR", kAbsent},
    {"no prefix match", "TITLEBARX x\n", "TITLEBAR", kAbsent},
    {"first of two lines wins", "TITLEBAR one\nTITLEBAR two\n", "TITLEBAR", "one"},
    {"indented by a blank", " KEY x\n", "KEY", kAbsent},
    {"indented by a tab", "\tKEY x\n", "KEY", kAbsent},
    {"a slash line is skipped", "/KEY x\n", "/KEY", kAbsent},
    {"a comment before the key line", "// comment\nKEY x\n", "KEY", "x"},
    {"a ';' line is a key line", ";KEY x\n", ";KEY", "x"},
    {"an 'EOF' line is a key line", "EOF x\n", "EOF", "x"},
    {"[EOF] ends the pass", "[EOF]\nKEY x\n", "KEY", kAbsent},
    {"[EOF] with text after it", "A 1\n[EOF] end of keys\nKEY x\n", "KEY", kAbsent},
    {"indented [EOF] does not end it", " [EOF]\nKEY x\n", "KEY", "x"},
    {"[eof] does not end it", "[eof]\nKEY x\n", "KEY", "x"},
    {"[EOF without its bracket", "[EOF\nKEY x\n", "KEY", "x"},
    {"99 separators before the value", "KEY" + std::string(99, ' ') + "V\n", "KEY", "V"},
    {"100 separators: no value", "KEY" + std::string(100, ' ') + "V\n", "KEY", kAbsent},
    {"control bytes separate", "KEY\t\x01\x1f V\n", "KEY", "V"},
    {"a NUL byte separates", std::string("KEY\0VALUE\n", 10), "KEY", "VALUE"},
    {"a lone CR separates", "KEY\rVALUE\n", "KEY", "VALUE"},
    {"a section head has no value", "[ini]\n", "[ini]", kAbsent},
    {"a closing line with a comment", "-\t\t// end\n", "-", "//"},
    {"trail byte 0x7C stays", "KEY a\x83\x7C" "b|c\n", "KEY", "a\x83\x7C" "b c"},
    {"'|' after a double-byte character", "KEY |\x83\x7C|\n", "KEY", " \x83\x7C "},
    {"double-byte key and value", "キー 値\n", "キー", "値"},
    {"a full-width blank belongs to the token", "KEY A　B\n", "KEY", "A　B"},
    {"Ctrl-Z ends the data", "A 1\x1A\nKEY x\n", "KEY", kAbsent},
    {"a piece of an over-long line is a line", std::string(511, 'A') + "KEY VALUE\n", "KEY", "VALUE"},
    {"a value in the next piece is out of reach", "KEY" + std::string(508, ' ') + "V W\n", "KEY", kAbsent},
    {"line 400 is read", Lines(399, "// c\n") + "KEY x\n", "KEY", "x"},
    {"line 401 is not", Lines(400, "// c\n") + "KEY x\n", "KEY", kAbsent},
    {"blank lines count", Lines(400, "\n") + "KEY x\n", "KEY", kAbsent},
    {"the pieces of a long line count",
     Lines(398, "// c\n") + std::string(600, 'A') + "\nKEY x\n", "KEY", kAbsent},
};

// Each case loads on its own, and the table is freed at the end so no entries are left for other
// tests.
TEST(KeyPass, KeyLinesGiveTheirValues)
{
    for (const KeyCase &c : kKeyCases) {
        SCOPED_TRACE(c.name);
        LoadText(c.text);
        EXPECT_EQ(Value(c.key), c.value);
    }
    FreeSettings();
}

struct SeenLine {
    int number;
    KeyLineKind kind;
    std::string key, value;
    bool operator==(const SeenLine &o) const
    {
        return number == o.number && kind == o.kind && key == o.key && value == o.value;
    }
};

// A null key or value is recorded as "", so a missing value and an empty one look the same in the
// records.
void Collect(void *context, int lineNumber, KeyLineKind kind, const char *key, const char *value)
{
    static_cast<std::vector<SeenLine> *>(context)->push_back(
        {lineNumber, kind, key ? key : "", value ? value : ""});
}

TEST(KeyPass, ReportsWhatItMakesOfEachLine)
{
    const std::string text =
        "// comment\n\n KEY x\nKEY a|b  // c\n[ini]\n" + std::string(515, 'L') + "\n[EOF]\nX Y\n";
    std::vector<SeenLine> seen;
    TextReader reader;
    OpenTextMemory(&reader, text.data(), text.size());
    RunKeyPass(&reader, Collect, &seen);
    const std::vector<SeenLine> expected = {
        {1, KEY_LINE_SKIPPED, "", ""},
        {2, KEY_LINE_SKIPPED, "", ""},
        {3, KEY_LINE_SKIPPED, "", ""},
        {4, KEY_LINE_ENTRY, "KEY", "a b"},
        {5, KEY_LINE_NO_VALUE, "[ini]", ""},
        {6, KEY_LINE_NO_VALUE, std::string(511, 'L'), ""},
        {7, KEY_LINE_NO_VALUE, "LLLL", ""},
        {8, KEY_LINE_END, "", ""},
    };
    EXPECT_EQ(seen, expected);
}

TEST(KeyPass, KeyFillingTheWholeBufferHasNoValue)
{
    // The buffer is filled to its very last byte with no terminator. The expected key length shows
    // the parser ends the key on that last byte, leaving no room for a value.
    char line[KEY_LINE_SIZE];
    memset(line, 'K', sizeof line);
    const char *key, *value;
    EXPECT_EQ(ParseKeyLine(line, &key, &value), KEY_LINE_NO_VALUE);
    EXPECT_EQ(strlen(key), size_t(KEY_LINE_SIZE - 1));
    EXPECT_EQ(value, nullptr);
}

TEST(SettingsTable, LoadingAgainAppends)
{
    LoadText("A 1\n");
    const std::string more = "A 2\nB 3\n";
    TextReader reader;
    OpenTextMemory(&reader, more.data(), more.size());
    // Loading again without FreeSettings: A stays "1" because a lookup takes the first entry for a
    // key, and B from the second load is found.
    LoadSettings(&reader);
    EXPECT_EQ(Value("A"), "1");
    EXPECT_EQ(Value("B"), "3");
    FreeSettings();
    EXPECT_EQ(Value("A"), kAbsent);
}

TEST(SettingsTable, StringLookupCutsAndTerminates)
{
    LoadText("KEY abcdef\n");
    char buf[8];

    // A size of 4 keeps 3 bytes plus the terminator; a size of 1 leaves only the terminator. A
    // missing key's default is cut the same way: "default" at size 3 gives "de".
    EXPECT_STREQ(GetSettingString("KEY", buf, 4, "zz"), "abc");
    EXPECT_STREQ(GetSettingString("KEY", buf, 1, "zz"), "");
    EXPECT_STREQ(GetSettingString("NONE", buf, 1, "zz"), "");
    EXPECT_STREQ(GetSettingString("NONE", buf, 8, "default"), "default");
    EXPECT_STREQ(GetSettingString("NONE", buf, 3, "default"), "de");

    strcpy(buf, "keep");
    // With a size of 0 nothing is written, not even a terminator.
    GetSettingString("KEY", buf, 0, "zz");
    EXPECT_STREQ(buf, "keep");

    // The buffer as its own default: kept when the key is absent, cut the same way.
    strcpy(buf, "help.tx");
    // The buffer as source and target at once: "help.tx" at size 6 keeps 5 bytes, "help."; then
    // size 5 keeps "help". A present key still overwrites it.
    EXPECT_STREQ(GetSettingString("NONE", buf, 6, buf), "help.");
    EXPECT_STREQ(GetSettingString("NONE", buf, 5, buf), "help");
    EXPECT_STREQ(GetSettingString("KEY", buf, sizeof buf, buf), "abcdef");
    FreeSettings();
}

// The readme name read for shortcuts: INSTREADMEFL, else what HELP_FILE gave in the same buffer.
TEST(SettingsTable, ReadmeFallsBackToHelpFile)
{
    struct {
        const char *text;
        const char *readme;
    } cases[] = {
        {"HELP_FILE help.txt\n", "help.txt"},
        {"HELP_FILE help.txt\nINSTREADMEFL readme.txt\n", "readme.txt"},
        {"// neither\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        LoadText(c.text);
        // For the third case the HELP_FILE lookup writes its empty default into buf, and that
        // empty text is then the readme fallback.
        char buf[260];
        GetSettingString("HELP_FILE", buf, sizeof buf, "");
        EXPECT_STREQ(GetSettingString("INSTREADMEFL", buf, sizeof buf, buf), c.readme);
    }
    FreeSettings();
}

// Traced from the cases: an optional sign and the leading digits are read, parsing stops at the
// first other byte, and values out of int range clamp to INT_MAX or INT_MIN. A present key without
// digits gives 0, not the default; only an absent key gives 42.
TEST(SettingsTable, IntegerLookup)
{
    struct {
        const char *value;
        int expected;
    } cases[] = {
        {"1", 1},
        {"1abc", 1},
        {"abc", 0},
        {"+7", 7},
        {"-5", -5},
        {"-", 0},
        {"007", 7},
        {"|12", 0},  // the "|" became a blank: no leading digits
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        LoadText(std::string("NUM ") + c.value + "\n");
        EXPECT_EQ(GetSettingInt("NUM", 42), c.expected);
    }
    EXPECT_EQ(GetSettingInt("ABSENT", 42), 42);
    FreeSettings();
}

}  // namespace
