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
    std::vector<std::string> lines;  // step, path and kept joined by tabs
};

static void Collect(void *context, const JournalLine *line)
{
    Parsed *p = (Parsed *)context;
    FUZZ_CHECK(line->step == JOURNAL_TEMPORARY || line->step == JOURNAL_FOLDER || line->step == JOURNAL_NEW ||
               line->step == JOURNAL_REPLACED || line->step == JOURNAL_FOLDER_TIME ||
               line->step == JOURNAL_NOT_MADE || line->step == JOURNAL_KEPT);
    FUZZ_CHECK(line->path >= p->begin && line->path < p->end);
    size_t pathLength = strnlen(line->path, (size_t)(p->end - line->path));
    FUZZ_CHECK(pathLength > 0 && line->path + pathLength < p->end);
    FUZZ_CHECK(!strpbrk(line->path, "\t\r\n"));
    FUZZ_CHECK(JournalStepHasSecond(line->step) == (line->kept != NULL));
    std::string joined = std::string(1, line->step) + "\t" + line->path;
    if (line->kept) {
        FUZZ_CHECK(line->kept > line->path && line->kept < p->end);
        size_t keptLength = strnlen(line->kept, (size_t)(p->end - line->kept));
        FUZZ_CHECK(keptLength > 0 && line->kept + keptLength < p->end);
        FUZZ_CHECK(!strpbrk(line->kept, "\t\r\n"));
        joined += "\t" + std::string(line->kept);
    }
    p->lines.push_back(joined);
}

static std::vector<std::string> Parse(const std::string &text, int *count)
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
    std::vector<std::string> lines = Parse(std::string((const char *)data, size), &count);

    std::string again;
    for (const std::string &joined : lines) {
        size_t tab1 = joined.find('\t'), tab2 = joined.find('\t', tab1 + 1);
        std::string path = joined.substr(tab1 + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab1 - 1);
        std::string kept = tab2 == std::string::npos ? std::string() : joined.substr(tab2 + 1);
        std::vector<char> line(path.size() + kept.size() + 6);  // step, two tabs, CR LF, NUL
        int n = FormatJournalLine(line.data(), line.size(), joined[0], path.c_str(),
                                  tab2 == std::string::npos ? NULL : kept.c_str());
        FUZZ_CHECK(n > 0 && (size_t)n < line.size() && line[n] == '\0' && line[n - 1] == '\n');
        again.append(line.data(), (size_t)n);
    }
    int countAgain;
    FUZZ_CHECK(Parse(again, &countAgain) == lines);

    // A line cut off by a crash is passed over; the lines before it stay.
    if (!again.empty()) {
        int countCut;
        std::vector<std::string> cut = Parse(again.substr(0, again.size() - 1), &countCut);
        FUZZ_CHECK(cut.size() + 1 == lines.size() &&
                   std::equal(cut.begin(), cut.end(), lines.begin()));
    }
    return 0;
}
