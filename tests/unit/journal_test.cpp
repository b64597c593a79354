// journal_test.cpp -- the update journal's lines: written, read back, cut by a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/journal.h"

namespace {

// The text is taken by value so the parser gets a writable buffer of its own. Each accepted line
// becomes "step|path" or "step|path|kept", and the vector reaches the callback through the context
// pointer.
std::vector<std::string> Parse(std::string text)
{
    std::vector<std::string> lines;
    ParseJournal(&text[0], text.size(),
                 [](void *context, const JournalLine *line) {
                     std::string s(1, line->step);
                     s += "|" + std::string(line->path);
                     if (line->kept)
                         s += "|" + std::string(line->kept);
                     ((std::vector<std::string> *)context)->push_back(s);
                 },
                 &lines);
    return lines;
}

TEST(Journal, LinesRoundTrip)
{
    char buffer[600];
    std::string text;
    struct {
        char step;
        const char *path, *kept;
    } steps[] = {
        {'T', "C:\\Game\\~upd-part.tmp", nullptr},
        {'D', "C:\\Game\\data\\", nullptr},
        {'R', "C:\\Game\\\x83\x5C.dat", "C:\\Game\\~keep\\1.old"},
        {'N', "C:\\Game\\new.dat", nullptr},
        {'F', "C:\\Game", "01d0c1a2b3c4d5e6"},
        {'K', "C:\\Game", nullptr},
    };
    // The returned length n is used to append, so a written line never has to be NUL-terminated.
    for (auto &s : steps) {
        int n = FormatJournalLine(buffer, sizeof buffer, s.step, s.path, s.kept);
        ASSERT_GT(n, 0);
        text.append(buffer, n);
    }
    // Only R and F lines carry a second field: R the kept copy, F the 16-hex-digit folder time. A
    // 0x5C trail byte in a path survives the round trip.
    EXPECT_EQ((std::vector<std::string>{"T|C:\\Game\\~upd-part.tmp", "D|C:\\Game\\data\\",
                                        "R|C:\\Game\\\x83\x5C.dat|C:\\Game\\~keep\\1.old", "N|C:\\Game\\new.dat",
                                        "F|C:\\Game|01d0c1a2b3c4d5e6", "K|C:\\Game"}),
              Parse(text));
}

TEST(Journal, BadLinesAreRefusedOrPassedOver)
{
    // Only 32 bytes, so the 40-character path below does not fit and is refused.
    char buffer[32];
    EXPECT_EQ(-1, FormatJournalLine(buffer, sizeof buffer, 'R', "a", nullptr));      // kept missing
    EXPECT_EQ(-1, FormatJournalLine(buffer, sizeof buffer, 'N', "a", "b"));          // kept not expected
    EXPECT_EQ(-1, FormatJournalLine(buffer, sizeof buffer, 'F', "a", nullptr));      // time missing
    EXPECT_EQ(-1, FormatJournalLine(buffer, sizeof buffer, 'K', "a", "b"));
    EXPECT_EQ(-1, FormatJournalLine(buffer, sizeof buffer, 'Z', "a", nullptr));
    // A tab in a path is refused because tabs separate the fields.
    EXPECT_EQ(-1, FormatJournalLine(buffer, sizeof buffer, 'N', "a\tb", nullptr));
    EXPECT_EQ(-1, FormatJournalLine(buffer, sizeof buffer, 'N', std::string(40, 'p').c_str(), nullptr));

    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a line cut by a crash", "N\ta\r\nR\tb\tc", {"N|a"}},
        {"unknown step", "Z\ta\r\nN\tb\n", {"N|b"}},
        {"replaced without kept", "R\ta\r\n", {}},
        {"empty path", "N\t\r\n", {}},
        {"embedded NUL", std::string("N\ta\0b\r\nN\tc\r\n", 12), {"N|c"}},
        {"empty lines", "\r\n\n", {}},
        {"a third field", "R\ta\tb\tc\r\nN\td\r\n", {"N|d"}},
        {"a lone CR inside", "R\ta\rN\tb\r\nN\tc\rd\n", {}},
        {"folder time without its time", "F\ta\r\nK\tb\r\n", {"K|b"}},
        {"kept mark with a second field", "K\ta\tb\r\n", {}},
    };
    // Malformed lines are passed over one by one while later good lines still count. A final line
    // with no newline is dropped, as after a crash. A lone CR spoils every line it falls in.
    for (const Case &c : cases)
        EXPECT_EQ(c.lines, Parse(c.text)) << c.what;
}

TEST(Journal, FolderTimesRoundTripAndBadOnesAreRefused)
{
    // Sixteen hex digits plus the NUL.
    char text[17];
    for (uint64_t time : {0ull, 0x01d0c1a2b3c4d5e6ull, ~0ull}) {
        FormatJournalTime(text, time);
        // Preset to 1 so that a parse that never writes it cannot pass for time 0.
        uint64_t back = 1;
        EXPECT_EQ(0, ParseJournalTime(text, &back));
        EXPECT_EQ(time, back);
    }
    uint64_t time = 0;
    // Only exactly sixteen lowercase hex digits are accepted; a wrong length, uppercase, a non-hex
    // digit or a sign is refused.
    for (const char *bad : {"", "01d0c1a2b3c4d5e", "01d0c1a2b3c4d5e6f", "01D0C1A2B3C4D5E6", "01d0c1a2b3c4d5g6", "-1d0c1a2b3c4d5e6"})
        EXPECT_EQ(-1, ParseJournalTime(bad, &time)) << bad;
}

}  // namespace
