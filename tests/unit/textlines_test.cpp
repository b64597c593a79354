// Lines as the runtime's text mode and fgets(buf, 512, f) deliver them, from memory and from files.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "config/textlines.h"

namespace {

using Pieces = std::vector<std::string>;

// Reads until the reader returns null. Each piece is built from the reported length, not from
// strlen, so NUL bytes inside a line survive; the byte at that length must be the terminator. 512
// is the fgets size the reader mirrors.
Pieces ReadAll(TextReader *reader, int size = 512)
{
    Pieces pieces;
    std::vector<char> buf(size);
    int length = 0;
    while (ReadTextLine(reader, buf.data(), size, &length)) {
        EXPECT_EQ(buf[length], '\0');
        pieces.emplace_back(buf.data(), length);
    }
    return pieces;
}

Pieces ReadMemory(const std::string &bytes, int size = 512)
{
    TextReader reader;
    OpenTextMemory(&reader, bytes.data(), bytes.size());
    return ReadAll(&reader, size);
}

// tmpfile opens in binary update mode, so CR LF pairs and Ctrl-Z bytes reach the file reader as
// written; rewind puts it back at the start before reading.
Pieces ReadFile(const std::string &bytes, int size = 512)
{
    FILE *file = tmpfile();
    EXPECT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    rewind(file);
    TextReader reader;
    OpenTextFile(&reader, file);
    Pieces pieces = ReadAll(&reader, size);
    fclose(file);
    return pieces;
}

std::string X(size_t n) { return std::string(n, 'x'); }

struct TextCase {
    const char *name;
    std::string bytes;
    Pieces pieces;
};

// Worked sizes: a 512-byte buffer holds 511 bytes, so 511 x's fill a piece and the LF follows
// alone. 1100 x's split as 511 + 511 + 78. A CR landing as the 511th byte has no following byte in
// the same piece, so it stays a CR.
const TextCase kTextCases[] = {
    {"empty data", "", {}},
    {"LF lines, last without LF", "a\nb", {"a\n", "b"}},
    {"blank lines", "\n\n", {"\n", "\n"}},
    {"CR LF reads as LF", "a\r\nb\r\n", {"a\n", "b\n"}},
    {"lone CR stays", "a\rb\n", {"a\rb\n"}},
    {"CR CR LF keeps the first CR", "a\r\r\n", {"a\r\n"}},
    {"CR at the end stays", "a\r", {"a\r"}},
    {"LF CR: the CR starts the next line", "a\n\rb", {"a\n", "\rb"}},
    {"Ctrl-Z ends the data", "a\nb\x1A\nc\n", {"a\n", "b"}},
    {"Ctrl-Z after a CR", "a\r\x1A\n", {"a\r"}},
    {"Ctrl-Z first", "\x1A" "a\n", {}},
    {"NUL bytes are data", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
    {"510 bytes and LF: one piece", X(510) + "\n", {X(510) + "\n"}},
    {"511 bytes and LF: LF comes alone", X(511) + "\n", {X(511), "\n"}},
    {"510 bytes and CR LF: one piece", X(510) + "\r\n", {X(510) + "\n"}},
    {"511 bytes and CR LF", X(511) + "\r\n", {X(511), "\n"}},
    {"1100 bytes: pieces of 511", X(1100) + "\r\n", {X(511), X(511), X(78) + "\n"}},
    {"lone CR after a full piece", X(511) + "\ry\n", {X(511), "\ry\n"}},
    {"CR as the 511th byte", X(510) + "\ry\n", {X(510) + "\r", "y\n"}},
};

TEST(TextLines, MemoryAndFileGiveWhatTextModeFgetsGives)
{
    for (const TextCase &c : kTextCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadMemory(c.bytes), c.pieces);
        EXPECT_EQ(ReadFile(c.bytes), c.pieces);
    }
}

// The file reader refills in chunks: a CR LF pair or a Ctrl-Z on a chunk edge must read
// as it does from memory.
TEST(TextLines, FileChunkEdgesChangeNothing)
{
    // Starts each tail at byte offsets 4090 to 4100. The 600 x's behind it keep reading going past
    // the tail, and the file result is compared with the memory result rather than with fixed
    // pieces.
    for (size_t at = 4090; at <= 4100; at++) {
        std::string line = X(300) + "\n";
        std::string bytes;
        while (bytes.size() < at)
            bytes += line;
        bytes.resize(at);
        for (const char *tail : {"\r\nend\r\n", "\r\r\nend", "\rend\n", "\x1A" "end\n", "\r"}) {
            SCOPED_TRACE(testing::Message() << "CR or Ctrl-Z at " << at);
            std::string data = bytes + tail + X(600);
            EXPECT_EQ(ReadFile(data), ReadMemory(data));
        }
    }
}

TEST(TextLines, SmallBufferSizes)
{
    // A size of 4 gives 3-byte pieces. At size 2 each piece is one byte, yet CR LF still comes
    // back as a single "\n".
    EXPECT_EQ(ReadMemory("abcdef\n", 4), (Pieces{"abc", "def", "\n"}));
    EXPECT_EQ(ReadMemory("a\r\nb", 2), (Pieces{"a", "\n", "b"}));

    TextReader reader;
    char buf[4] = "zz";
    OpenTextMemory(&reader, "abc", 3);
    // A size of 1 leaves no room for a byte, so the call returns null and leaves the buffer
    // untouched; the length pointer may be null. At the end of the data the buffer also keeps its
    // last contents.
    EXPECT_EQ(ReadTextLine(&reader, buf, 1, nullptr), nullptr);
    EXPECT_STREQ(buf, "zz");
    EXPECT_EQ(ReadTextLine(&reader, buf, 4, nullptr), buf);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(ReadTextLine(&reader, buf, 4, nullptr), nullptr);
    EXPECT_STREQ(buf, "abc");
}

}  // namespace
