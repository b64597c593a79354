// oldbytes_test.cpp -- the journal's lines of a file overwritten in place (this version's B, an
// earlier one's O): read back exactly, and every malformed field refused, so that undo never
// writes bytes from a wrong place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/journal.h"
#include "payload/oldbytes.h"

namespace {

struct Parsed {
    int result = -1;
    std::string backup, kept;
    OldBytes old = {};
};

Parsed Parse(std::string text)
{
    Parsed out;
    ParseJournal(&text[0], text.size(),
                 [](void *context, const JournalLine *line) {
                     Parsed *p = (Parsed *)context;
                     const char *backup = nullptr, *kept = nullptr;
                     p->result = ParseOldBytesLine(line, &backup, &kept, &p->old);
                     if (p->result == 0) {
                         p->backup = backup;
                         p->kept = kept ? kept : "<none>";
                     }
                 },
                 &out);
    return out;
}

TEST(OldBytesLine, ReadBackAsWritten)
{
    char offset[17], size[17], time[17], attributes[9], crc[9];
    FormatJournalHex(offset, 0x123456789ull, 16);
    FormatJournalHex(size, 48 * 1024, 16);
    FormatJournalHex(time, 0x01d5aabbccddeeffull, 16);
    FormatJournalHex(attributes, FS_ATTR_HIDDEN, 8);
    FormatJournalHex(crc, 0xdeadbeef, 8);
    const char *fields[7] = {"C:\\Game\\\x83\x5C.dat", "C:\\Game\\~update-backup\\bytes2.old", offset, size, time,
                             attributes, crc};
    char line[600];
    int length = FormatJournalFields(line, sizeof line, JOURNAL_OLD_BYTES, fields, 7);
    ASSERT_GT(length, 0);
    Parsed p = Parse(std::string(line, (size_t)length));
    ASSERT_EQ(0, p.result);
    EXPECT_EQ("C:\\Game\\~update-backup\\bytes2.old", p.backup);
    EXPECT_EQ(0x123456789ull, p.old.offset);
    EXPECT_EQ(48u * 1024, p.old.size);
    EXPECT_EQ(0x01d5aabbccddeeffull, p.old.time);
    EXPECT_EQ((unsigned)FS_ATTR_HIDDEN, p.old.attributes);
    EXPECT_EQ(0xdeadbeefu, p.old.crc);
    EXPECT_EQ(0, p.old.trailed);
    EXPECT_EQ("<none>", p.kept);
}

// A B line: its kept path, and the record tied to the line's place in the journal.
TEST(OldBytesLine, BackedLineReadBackAsWritten)
{
    char offset[17], size[17], time[17], attributes[9];
    FormatJournalHex(offset, 0x1000, 16);
    FormatJournalHex(size, 48 * 1024, 16);
    FormatJournalHex(time, 0x01d5aabbccddeeffull, 16);
    FormatJournalHex(attributes, FS_ATTR_HIDDEN | FS_ATTR_READONLY, 8);
    const char *fields[7] = {"C:\\Game\\\x83\x5C.dat", "C:\\Game\\~update-backup\\0\\b2.old",
                             "C:\\Game\\~update-backup\\bytes.old", offset, size, time, attributes};
    char line[600];
    int length = FormatJournalFields(line, sizeof line, JOURNAL_BACKED, fields, 7);
    ASSERT_GT(length, 0);
    // Two lines before it, one of them damaged: the record names the line by its place.
    Parsed p = Parse("F\tC:\\Game\t01d5000000000000\r\nF\tbroken\r\n" + std::string(line, (size_t)length));
    ASSERT_EQ(0, p.result);
    EXPECT_EQ("C:\\Game\\~update-backup\\bytes.old", p.backup);
    EXPECT_EQ("C:\\Game\\~update-backup\\0\\b2.old", p.kept);
    EXPECT_EQ(0x1000u, p.old.offset);
    EXPECT_EQ(48u * 1024, p.old.size);
    EXPECT_EQ(0x01d5aabbccddeeffull, p.old.time);
    EXPECT_EQ((unsigned)(FS_ATTR_HIDDEN | FS_ATTR_READONLY), p.old.attributes);
    EXPECT_EQ(1, p.old.trailed);
    EXPECT_EQ(2u, p.old.line);
}

TEST(OldBytesLine, MalformedFieldsAreRefused)
{
    const std::string path = "O\tC:\\Game\\a.dat\tC:\\Game\\~update-backup\\bytes1.old\t";
    const std::string good = "0000000000000010\t0000000000000020\t01d5000000000000\t00000000\t89abcdef\r\n";
    ASSERT_EQ(0, Parse(path + good).result);
    struct {
        const char *what;
        std::string rest;
    } cases[] = {
        {"an offset of 15 digits", "000000000000010\t0000000000000020\t01d5000000000000\t00000000\t89abcdef\r\n"},
        {"capital hex digits", "00000000000000A0\t0000000000000020\t01d5000000000000\t00000000\t89abcdef\r\n"},
        {"a size past the end of any file", "ffffffffffffff00\t0000000000001000\t01d5000000000000\t00000000\t89abcdef\r\n"},
        {"a time with a blank", "0000000000000010\t0000000000000020\t01d500000000000 \t00000000\t89abcdef\r\n"},
        {"attributes of 9 digits", "0000000000000010\t0000000000000020\t01d5000000000000\t000000000\t89abcdef\r\n"},
        {"a CRC that is not hex", "0000000000000010\t0000000000000020\t01d5000000000000\t00000000\t89abcdeg\r\n"},
    };
    for (const auto &c : cases) {
        EXPECT_NE(0, Parse(path + c.rest).result) << c.what;
        // The same fields in a B line (its CRC field a backup path instead): refused likewise.
        std::string backed = "B\tC:\\Game\\a.dat\tC:\\Game\\~update-backup\\0\\b1.old\tC:\\Game\\~update-backup\\bytes.old\t" +
                             c.rest.substr(0, c.rest.rfind('\t')) + "\r\n";
        if (std::string(c.what).find("CRC") == std::string::npos) {
            EXPECT_NE(0, Parse(backed).result) << c.what << " (B)";
        }
    }
    EXPECT_EQ(0, Parse("B\tC:\\Game\\a.dat\tC:\\Game\\~update-backup\\0\\b1.old\tC:\\Game\\~update-backup\\bytes.old\t" +
                       good.substr(0, good.rfind('\t')) + "\r\n")
                     .result);
    // A line short of a field is no old-bytes line at all.
    EXPECT_EQ(-1, Parse(path + "0000000000000010\t0000000000000020\t01d5000000000000\t00000000\r\n").result);
}

}  // namespace
