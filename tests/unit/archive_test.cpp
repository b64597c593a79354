// archive_test.cpp -- the Payload archive's writer and reader: round trips and damaged archives.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "payload/archive.h"
#include "tests/unit/archive_fixture.h"

namespace {
using namespace fixture;

// The walk's outcome together with every entry read up to the point where it stopped.
struct ReadBack {
    int result;  // ARCHIVE_END when the whole walk succeeded
    std::vector<FileSpec> files;
};

// Sink for inflated chunks: appends each one to the std::string passed as context and returns 0
// for every chunk.
int Collect(void *context, const unsigned char *data, size_t length)
{
    ((std::string *)context)->append((const char *)data, length);
    return 0;
}

// Walks the image, inflating through buffers of inSize and outSize bytes.
ReadBack ReadAll(const std::string &image, size_t inSize = ARCHIVE_BLOCK, size_t outSize = ARCHIVE_BLOCK)
{
    // The trailer is read at ArchiveEndOffset before the first header; the first result other than
    // ARCHIVE_OK stops the loop and becomes back.result.
    ReadBack back;
    FILE *f = Open(image);
    std::vector<unsigned char> in(inSize), out(outSize);
    long start, size;
    back.result = ReadArchiveTrailer(f, ArchiveEndOffset(f), &start, &size);
    ArchiveEntry e;
    while (back.result == ARCHIVE_OK && (back.result = ReadEntryHeader(f, &e)) == ARCHIVE_OK) {
        FileSpec s{e.name, "", 0};
        // Folder entries carry no time or data, so only file entries read a time and inflate.
        if (!ArchiveIsFolder(&e)) {
            back.result = ReadEntryTime(f, &e);
            if (back.result == ARCHIVE_OK)
                back.result = InflateEntryBlocks(f, &e, in.data(), inSize, out.data(), outSize, Collect, NULL, &s.data);
            s.time = e.time;
        }
        // Pushed even when inflation failed, so files also lists the entry that broke the walk.
        back.files.push_back(s);
    }
    fclose(f);
    return back;
}

TEST(Archive, RoundTripKeepsNamesDataAndTimes)
{
    // The times use the full 64 bits to catch a truncated time field; one file is an exact
    // multiple of ARCHIVE_BLOCK and one ends 17 bytes into a block, so both last-block cases are
    // covered.
    std::vector<FileSpec> files = {
        {"install.env", "TITLEBAR demo\r\n", 0x01D9000011112222ull},
        {"empty.dat", "", 1},
        {"data\\", "", 0},
        {"data\\\x83\x5C\x95\x5C.bin", Bytes(3 * ARCHIVE_BLOCK, 7), 0x01D0FFFFFFFFFFFFull},  // exact multiple
        {"data\\big.bin", Bytes(2 * ARCHIVE_BLOCK + 17, 9), 42},
    };
    // Any buffers give the same files: the stream's end is found wherever a read or a block ends.
    const size_t kSizes[][2] = {{ARCHIVE_BLOCK, ARCHIVE_BLOCK}, {16384, 32768}, {7, 13}, {ARCHIVE_BLOCK, 1}};
    // Tiny buffers such as 7/13 bytes, or a 1-byte output, make the stream's end fall inside many
    // separate reads.
    for (const auto &sizes : kSizes) {
        ReadBack back = ReadAll(BuildImage(files), sizes[0], sizes[1]);
        ASSERT_EQ(ARCHIVE_END, back.result) << sizes[0] << "/" << sizes[1];
        ASSERT_EQ(files.size(), back.files.size());
        for (size_t i = 0; i < files.size(); i++) {
            EXPECT_EQ(files[i].name, back.files[i].name);
            EXPECT_EQ(files[i].data, back.files[i].data) << files[i].name << " " << sizes[0] << "/" << sizes[1];
            EXPECT_EQ(files[i].time, back.files[i].time);
        }
    }
}

TEST(Archive, EmptyArchiveEndsAtOnce)
{
    // With no entries, the first header read already reports ARCHIVE_END.
    ReadBack back = ReadAll(BuildImage({}));
    EXPECT_EQ(ARCHIVE_END, back.result);
    EXPECT_TRUE(back.files.empty());
}

TEST(Archive, TrailerGivesPayloadSize)
{
    // The stub is 300 bytes, so start should be 300; size excludes the stub and the 4-byte
    // trailer, for example a 340-byte image gives 340 - 4 - 300 = 36.
    std::string image = BuildImage({{"a.txt", "hello", 5}});
    FILE *f = Open(image);
    long start = 0, size = 0;
    ASSERT_EQ(ARCHIVE_OK, ReadArchiveTrailer(f, ArchiveEndOffset(f), &start, &size));
    EXPECT_EQ(300, start);
    EXPECT_EQ((long)image.size() - 4 - 300, size);
    fclose(f);
}

TEST(Archive, DamagedArchivesGiveTheirFailure)
{
    const std::string good = BuildImage({{"a.bin", Bytes(1000, 3), 5}});
    // The entry starts at 300 after the stub: a 2-byte name length, the 6 bytes of "a.bin" with
    // its NUL, then 8 bytes of sizes (the compressed size at +4) and 8 of time, so the data starts
    // at 324.
    const size_t entry = 300, nameLength = 6, sizes = entry + 2 + nameLength, data = sizes + 8 + 8;
    struct Case {
        const char *what;
        std::string image;
        int expected;
    };
    auto damaged = [&](auto change) {
        std::string s = good;
        change(s);
        return s;
    };
    // A cut copy that still ends in a trailer pointing at the first entry.
    auto truncated = [&](size_t length) {
        // Cuts the image at length and appends a new 4-byte trailer pointing at the first entry,
        // so the walk starts normally and then runs into the cut.
        std::string s = good.substr(0, length) + "1234";
        Put32(s, s.size() - 4, (uint32_t)entry);
        return s;
    };
    std::vector<Case> cases = {
        {"trailer past the end", damaged([](std::string &s) { Put32(s, s.size() - 4, 0x7FFFFFF0); }),
         ARCHIVE_BAD_TRAILER},
        {"file shorter than a trailer", "ab", ARCHIVE_SHORT},
        {"ends inside the name", truncated(entry + 4), ARCHIVE_SHORT},
        {"ends inside the sizes", truncated(sizes + 3), ARCHIVE_SHORT},
        {"ends inside the data", truncated(data + 20), ARCHIVE_SHORT},
        {"name length over 260", damaged([&](std::string &s) { Put16(s, entry, 261); }), ARCHIVE_BAD_NAME},
        {"name without terminator", damaged([&](std::string &s) { s[entry + 2 + 5] = 'x'; }), ARCHIVE_BAD_NAME},
        // A compressed size of 2^31 or more marks a patch entry, which this walk does not take.
        {"compressed size 2^31", damaged([&](std::string &s) { Put32(s, sizes + 4, 0x80000000u); }),
         ARCHIVE_PATCH_ENTRY},
        {"stream byte changed", damaged([&](std::string &s) { s[data + 40] ^= 0x55; }), ARCHIVE_BAD_STREAM},
        {"stream header changed", damaged([&](std::string &s) { s[data] = 0x00; }), ARCHIVE_BAD_STREAM},
        {"compressed size too small", damaged([&](std::string &s) {
             // Reading two bytes is enough: 1000 bytes deflate to well under 65536, so the upper
             // bytes are zero.
             uint32_t z = (uint8_t)s[sizes + 4] | (uint8_t)s[sizes + 5] << 8;
             Put32(s, sizes + 4, z - 10);
         }),
         ARCHIVE_BAD_STREAM},
        // The stream ends one byte early: the byte after it would be taken for its own.
        {"compressed size one too large", damaged([&](std::string &s) {
             uint32_t z = (uint8_t)s[sizes + 4] | (uint8_t)s[sizes + 5] << 8;
             Put32(s, sizes + 4, z + 1);
         }),
         ARCHIVE_BAD_STREAM},
    };
    // Every damaged image must stop the walk with its own failure code, never with ARCHIVE_END.
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, ReadAll(c.image).result) << c.what;
}

// A 0x5C byte counts as a separator only where the name's own comments say it is not a trail byte;
// the final image shows that the header read itself refuses the name, so no data of that entry is
// inflated.
TEST(Archive, UnsafeNamesAreRejectedBeforeAnythingIsWritten)
{
    struct Case {
        const char *name;
        bool safe;
    } cases[] = {
        {"..\\evil.exe", false},     {"a\\..\\..\\b", false},  {"\\windows\\x", false}, {"/etc/x", false},
        {"C:\\x", false},            {"a:b", false},           {"a/../b", false},       {"", false},
        {"..", false},               {"a\\..", false},         {"a..b\\c", true},       {"...\\x", true},
        {"data\\x.bin", true},       {"data\\", true},         {"\x83\x5C..", true},   // ソ.. : trail byte, not a separator
        {"\x83\x5C\\..\\x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.safe, IsSafeEntryName(c.name) != 0) << c.name;

    std::string image = BuildImage({{"..\\evil.exe", "boom", 1}});
    EXPECT_EQ(ARCHIVE_UNSAFE_NAME, ReadAll(image).result);
}

TEST(Archive, WriterRefusesWhatTheReaderCannotHold)
{
    FILE *f = tmpfile();
    // The reader's name length includes the terminator and stops at 260, so 260 characters plus
    // NUL (261) are refused, as is the folder form with its trailing backslash.
    std::string longName(260, 'n');
    EXPECT_EQ(-1, WriteFolderEntry(f, (longName + "\\").c_str()));
    EXPECT_EQ(-1, WriteFileEntry(f, longName.c_str(), 1, 0, (const unsigned char *)"x", 1));
    // A compressed size of 2^31 is refused because the reader would take it as a patch entry.
    EXPECT_EQ(-1, WriteFileEntry(f, "a", 1, 0, (const unsigned char *)"x", 0x80000000u));
    fclose(f);
}

// A signed executable: PE header whose security directory points at a table ending the file.
TEST(Archive, SignedImageKeepsItsTrailerBeforeTheCertificateTable)
{
    // A minimal PE32 header: "MZ", the PE header offset at 0x3C pointing to 0x80, the signature,
    // and the optional-header magic 0x10B 24 bytes further on.
    std::string stub(512, '\0');
    stub[0] = 'M';
    stub[1] = 'Z';
    Put32(stub, 0x3C, 0x80);
    memcpy(&stub[0x80], "PE\0\0", 4);
    Put16(stub, 0x80 + 24, 0x10B);
    std::string image = BuildImage({{"a.txt", "signed", 9}}, stub);
    // The image is padded to a multiple of 8 so the certificate table starts on an 8-byte
    // boundary; the zeros go before the trailer so it stays the last 4 bytes of the archive.
    while (image.size() % 8)
        image.insert(image.size() - 4, 1, '\0');  // padding goes before the trailer
    size_t certificateAt = image.size();
    image += std::string(64, 'C');
    // In a PE32 optional header the data directories start at offset 96 and the security entry is
    // the fifth, 32 bytes in: its offset at +32, its size at +36.
    Put32(image, 0x80 + 24 + 96 + 32, (uint32_t)certificateAt);
    Put32(image, 0x80 + 24 + 96 + 36, 64);

    FILE *f = Open(image);
    // The archive's end is found at the certificate table, so the trailer is read just before the
    // appended 64 bytes rather than from the file's last 4.
    EXPECT_EQ((long)certificateAt, ArchiveEndOffset(f));
    fclose(f);
    ReadBack back = ReadAll(image);
    ASSERT_EQ(ARCHIVE_END, back.result);
    ASSERT_EQ(1u, back.files.size());
    EXPECT_EQ("signed", back.files[0].data);
}

}  // namespace

// ---- patch entries ---------------------------------------------------------------------------

// An image whose second entry is a patch entry of the given kind, its stream "delta".
std::string PatchImage(uint32_t kind, ArchiveEntry *patch)
{
    // The hash gets a varied byte pattern and adler a distinctive value, so a mixed-up or shifted
    // field shows up on read-back.
    memset(patch, 0, sizeof *patch);
    patch->kind = kind;
    patch->baseSize = 123456;
    for (int i = 0; i < ARCHIVE_HASH_SIZE; i++)
        patch->baseHash[i] = (unsigned char)(i * 7 + 1);
    patch->adler = 0xA1B2C3D4u;
    FILE *f = tmpfile();
    std::string stub(300, 'X'), packed = Deflate("delta"), plain = Deflate("plain");
    fwrite(stub.data(), 1, stub.size(), f);
    EXPECT_EQ(0, WriteFileEntry(f, "a.bin", 5, 1, (const unsigned char *)plain.data(), (uint32_t)plain.size()));
    EXPECT_EQ(0, WritePatchEntry(f, "b.bin", 999, 77, patch, (const unsigned char *)packed.data(),
                                 (uint32_t)packed.size()));
    EXPECT_EQ(0, WriteFileEntry(f, "c.bin", 5, 1, (const unsigned char *)plain.data(), (uint32_t)plain.size()));
    return EndImage(f, (uint32_t)stub.size());
}

TEST(Archive, PatchEntriesReadBackOnlyWhereTaken)
{
    for (uint32_t kind : {(uint32_t)ENTRY_DELTA, (uint32_t)ENTRY_FALLBACK}) {
        ArchiveEntry patch;
        std::string image = PatchImage(kind, &patch);
        // A walk that takes no patches refuses the entry as damaged, before reading its data.
        ReadBack plain = ReadAll(image);
        EXPECT_EQ(ARCHIVE_PATCH_ENTRY, plain.result);
        EXPECT_EQ(1u, plain.files.size());

        FILE *f = Open(image);
        long start, size;
        ASSERT_EQ(ARCHIVE_OK, ReadArchiveTrailer(f, ArchiveEndOffset(f), &start, &size));
        ArchiveEntry e;
        std::vector<unsigned char> in(ARCHIVE_BLOCK), out(ARCHIVE_BLOCK);
        std::vector<std::string> data;
        int r;
        // ReadPatchEntryHeader accepts plain and patch entries alike, so all three entries are
        // read in order.
        while ((r = ReadPatchEntryHeader(f, &e)) == ARCHIVE_OK) {
            std::string bytes;
            ASSERT_EQ(ARCHIVE_OK, ReadEntryTime(f, &e));
            ASSERT_EQ(ARCHIVE_OK, InflateEntryData(f, &e, in.data(), out.data(), Collect, NULL, &bytes));
            data.push_back(bytes);
            if (std::string(e.name) == "b.bin") {
                EXPECT_EQ(kind, e.kind);
                EXPECT_EQ(999u, e.size);
                EXPECT_EQ(77u, e.time);
                EXPECT_EQ(patch.baseSize, e.baseSize);
                EXPECT_EQ(0, memcmp(patch.baseHash, e.baseHash, ARCHIVE_HASH_SIZE));
                EXPECT_EQ(patch.adler, e.adler);
                // A patch header is the name with its NUL, the fixed part and the extra patch
                // fields.
                EXPECT_EQ((long)(strlen("b.bin") + 1 + ARCHIVE_HEADER_FIXED + ARCHIVE_PATCH_FIELDS),
                          ArchiveHeaderLength(&e));
            } else {
                EXPECT_EQ((uint32_t)ENTRY_PLAIN, e.kind);
            }
        }
        EXPECT_EQ(ARCHIVE_END, r);
        EXPECT_EQ((std::vector<std::string>{"plain", "delta", "plain"}), data);
        fclose(f);

        // A kind that this reader does not know is damage too.
        std::string unknown = image;
        // 6 skips "b.bin" and its NUL and 8 skips the sizes, landing on the kind, which is set to
        // the unknown value 3.
        size_t at = unknown.find("b.bin") + 6 + 8;
        unknown[at] = 3;
        f = Open(unknown);
        ASSERT_EQ(ARCHIVE_OK, ReadArchiveTrailer(f, ArchiveEndOffset(f), &start, &size));
        // a.bin is read and skipped normally, so the error is reported only when b.bin's header is
        // read.
        EXPECT_EQ(ARCHIVE_OK, ReadPatchEntryHeader(f, &e));
        EXPECT_EQ(ARCHIVE_OK, SkipEntryData(f, &e));
        EXPECT_EQ(ARCHIVE_BAD_KIND, ReadPatchEntryHeader(f, &e));
        fclose(f);
    }
    // The writer takes only patch kinds.
    ArchiveEntry plainKind;
    memset(&plainKind, 0, sizeof plainKind);
    unsigned char header[ARCHIVE_HEADER_MAX];
    // A zeroed entry has no patch kind, so nothing is formatted and the length is 0.
    EXPECT_EQ(0u, FormatPatchEntryHeader(header, "x", 1, 1, 0, &plainKind));
}
