// fuzz_journal.cpp -- the update journal's parser over any contents, as a crash may leave them.
//
// The text lies in a buffer of exactly its length (no terminator after it). Every line given
// is well-formed, and formatting the lines again and parsing that gives the same lines.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "payload/journal.h"
#include "tests/fuzz/fuzz_check.h"

struct Parsed {
    const char *begin, *end;
    std::vector<std::vector<std::string>> lines;  // step letter, then every field
};

static void Collect(void *context, const JournalLine *line)
{
    Parsed *p = (Parsed *)context;
    // Only kinds the journal knows, with exactly their fields, each inside the text.
    FUZZ_CHECK(JournalStepFields(line->step) > 0 && line->count == JournalStepFields(line->step));
    FUZZ_CHECK(line->count <= JOURNAL_MAX_FIELDS && line->path == line->field[0]);
    FUZZ_CHECK(JournalStepHasSecond(line->step) == (line->kept != NULL));
    FUZZ_CHECK(!line->kept || (line->count >= 2 && line->kept == line->field[1]));
    std::vector<std::string> joined(1, std::string(1, line->step));
    for (int i = 0; i < line->count; i++) {
        const char *field = line->field[i];
        FUZZ_CHECK(field >= p->begin && field < p->end);
        size_t length = strnlen(field, (size_t)(p->end - field));
        FUZZ_CHECK(length > 0 && field + length < p->end);
        FUZZ_CHECK(!strpbrk(field, "\t\r\n"));
        joined.push_back(field);
    }
    p->lines.push_back(joined);
}

static std::vector<std::vector<std::string>> Parse(const std::string &text, int *count)
{
    std::vector<char> buffer(text.begin(), text.end());
    Parsed parsed = {buffer.data(), buffer.data() + buffer.size(), {}};
    *count = ParseJournal(buffer.data(), buffer.size(), Collect, &parsed);
    FUZZ_CHECK(*count == (int)parsed.lines.size());
    return parsed.lines;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int count;
    std::vector<std::vector<std::string>> lines = Parse(std::string((const char *)data, size), &count);

    std::string again;
    for (const std::vector<std::string> &joined : lines) {
        const char *fields[JOURNAL_MAX_FIELDS];
        size_t length = 4;  // step, CR LF, NUL
        for (size_t i = 1; i < joined.size(); i++) {
            fields[i - 1] = joined[i].c_str();
            length += joined[i].size() + 1;
        }
        std::vector<char> line(length);
        int n = FormatJournalFields(line.data(), line.size(), joined[0][0], fields, (int)joined.size() - 1);
        FUZZ_CHECK(n > 0 && (size_t)n < line.size() && line[n] == '\0' && line[n - 1] == '\n');
        again.append(line.data(), (size_t)n);
    }
    int countAgain;
    FUZZ_CHECK(Parse(again, &countAgain) == lines);

    // A line cut off by a crash is passed over; the lines before it stay.
    if (!again.empty()) {
        int countCut;
        std::vector<std::vector<std::string>> cut = Parse(again.substr(0, again.size() - 1), &countCut);
        FUZZ_CHECK(cut.size() + 1 == lines.size() &&
                   std::equal(cut.begin(), cut.end(), lines.begin()));
    }
    return 0;
}
