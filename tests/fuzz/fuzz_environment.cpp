// fuzz_environment.cpp -- the Environment file's two passes over any file contents.
//
// Beyond memory safety: the reader over a file gives the same lines as the reader over memory
// (the Updater reads files, the tests memory); every key, value and section line is a string
// inside its line buffer; a loaded setting reads back; a section line is stored exactly.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "config/keyline.h"
#include "config/sections.h"
#include "config/settings.h"
#include "config/textlines.h"
#include "tests/fuzz/fuzz_check.h"

struct KeyCheck {
    int lines;
    int ended;
    std::vector<std::pair<std::string, std::string>> entries;
};

static void CheckKeyLine(void *context, int lineNumber, KeyLineKind kind, const char *key, const char *value)
{
    KeyCheck *c = (KeyCheck *)context;
    FUZZ_CHECK(!c->ended && lineNumber == ++c->lines && lineNumber <= KEY_PASS_LINES);
    FUZZ_CHECK((key != NULL) == (kind == KEY_LINE_ENTRY || kind == KEY_LINE_NO_VALUE));
    FUZZ_CHECK((value != NULL) == (kind == KEY_LINE_ENTRY));
    if (key)
        FUZZ_CHECK(strlen(key) > 0 && strlen(key) < KEY_LINE_SIZE);
    if (value) {
        FUZZ_CHECK(strlen(value) > 0 && strlen(value) < KEY_LINE_SIZE);
        c->entries.push_back({key, value});
    }
    c->ended = kind == KEY_LINE_END;
}

struct SectionCheck {
    int lines;
    int ended;
    std::vector<std::string> body[SECTION_DELFILES_AFTERINST + 1];
};

static void CheckSectionLine(void *context, int lineNumber, const char *line, SectionLineKind kind, int section)
{
    SectionCheck *c = (SectionCheck *)context;
    FUZZ_CHECK(!c->ended && lineNumber == ++c->lines);
    size_t n = strlen(line);
    FUZZ_CHECK(n < SECTION_LINE_SIZE);
    FUZZ_CHECK(n == 0 || (unsigned char)line[n - 1] > 0x20);
    FUZZ_CHECK(section >= SECTION_NONE && section <= SECTION_DELFILES_AFTERINST);
    if (kind == SECTION_LINE_HEAD)
        c->body[section].clear();
    if (kind == SECTION_LINE_BODY && section != SECTION_NONE)
        c->body[section].push_back(line);
    c->ended = kind == SECTION_LINE_END;
}

// Every line that both readers give, with a buffer size of the input's choosing.
static void CompareReaders(const uint8_t *data, size_t size)
{
    int bufferSize = size ? 2 + data[0] % 64 : 2;
    std::vector<unsigned char> copy(data, data + size);
    FILE *f = size ? fmemopen(copy.data(), copy.size(), "rb") : NULL;
    if (!f)
        return;
    TextReader memory, file;
    OpenTextMemory(&memory, data, size);
    OpenTextFile(&file, f);
    std::vector<char> a(bufferSize), b(bufferSize);
    for (;;) {
        int lengthA = -1, lengthB = -1;
        char *ra = ReadTextLine(&memory, a.data(), bufferSize, &lengthA);
        char *rb = ReadTextLine(&file, b.data(), bufferSize, &lengthB);
        FUZZ_CHECK((ra == NULL) == (rb == NULL));
        if (!ra)
            break;
        FUZZ_CHECK(lengthA == lengthB && lengthA >= 1 && lengthA < bufferSize);
        FUZZ_CHECK(memcmp(a.data(), b.data(), (size_t)lengthA + 1) == 0 && a[lengthA] == '\0');
    }
    fclose(f);
}

// Empties every list through the pass itself: a head empties its list.
static void ClearSectionLists(void)
{
    static const char kHeads[] = "[delfiles]\n-\n[delfiles_user]\n-\n[ini]\n-\n[reg]\n-\n[delfiles_afterinst]\n-\n";
    TextReader reader;
    OpenTextMemory(&reader, kHeads, sizeof kHeads - 1);
    FUZZ_CHECK(RunSectionPass(&reader, NULL, NULL) == SECTION_NONE);
    for (int s = SECTION_DELFILES; s <= SECTION_DELFILES_AFTERINST; s++)
        FUZZ_CHECK(GetSectionList(s) == NULL);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CompareReaders(data, size);

    TextReader reader;
    KeyCheck keys = {0, 0, {}};
    OpenTextMemory(&reader, data, size);
    RunKeyPass(&reader, CheckKeyLine, &keys);

    OpenTextMemory(&reader, data, size);
    FUZZ_CHECK(LoadSettings(&reader) == 0);
    for (size_t i = 0; i < keys.entries.size(); i++) {
        const std::string &key = keys.entries[i].first;
        size_t first = 0;
        while (keys.entries[first].first != key)
            first++;
        char value[KEY_LINE_SIZE];
        GetSettingString(key.c_str(), value, sizeof value, "");
        FUZZ_CHECK(keys.entries[first].second == value);  // the first entry of a key wins
        GetSettingInt(key.c_str(), 0);
    }
    FreeSettings();

    SectionCheck sections = {0, 0, {}};
    OpenTextMemory(&reader, data, size);
    int open = RunSectionPass(&reader, CheckSectionLine, &sections);
    FUZZ_CHECK(open >= SECTION_NONE && open <= SECTION_DELFILES_AFTERINST);
    for (int s = SECTION_DELFILES; s <= SECTION_DELFILES_AFTERINST; s++) {
        size_t i = 0;
        for (const SectionLine *line = GetSectionList(s); line; line = line->next, i++)
            FUZZ_CHECK(i < sections.body[s].size() && sections.body[s][i] == line->text);
        FUZZ_CHECK(i == sections.body[s].size());
    }
    ClearSectionLists();
    return 0;
}
