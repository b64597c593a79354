// integrity_test.cpp -- the integrity record before the trailer: written, read, checked, refused.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "payload/archive.h"

namespace {

// Stores v at offset at as four bytes, lowest first.
void Put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = (char)(v >> (8 * i));
}

// Copies an image into an anonymous temporary file and rewinds it, so readers start at offset 0;
// the caller closes it.
FILE *Open(const std::string &image)
{
    FILE *f = tmpfile();
    fwrite(image.data(), 1, image.size(), f);
    rewind(f);
    return f;
}

// A stub of stubSize bytes, two entries, the end marker and the tail with its record.
std::string BuildImage(size_t stubSize, bool withRecord = true)
{
    FILE *f = tmpfile();
    std::string stub(stubSize, 'X');
    fwrite(stub.data(), 1, stub.size(), f);
    const char data[] = "integrity";
    // compress2 replaces size with the packed length, which is then given to WriteFileEntry with
    // the real deflate bytes.
    uLongf size = compressBound(sizeof data);
    std::vector<unsigned char> packed(size);
    compress2(packed.data(), &size, (const Bytef *)data, sizeof data, Z_DEFAULT_COMPRESSION);
    EXPECT_EQ(0, WriteFolderEntry(f, "d\\"));
    EXPECT_EQ(0, WriteFileEntry(f, "d\\a.bin", sizeof data, 7, packed.data(), (uint32_t)size));
    EXPECT_EQ(0, WriteEndMarker(f));
    // last is the offset just past the end marker, and so the end of the range the record
    // describes.
    uint32_t last = (uint32_t)ftell(f);
    std::string image(last, '\0');
    rewind(f);
    EXPECT_EQ(image.size(), fread(&image[0], 1, image.size(), f));
    fclose(f);
    // The checksum covers every byte from the end of the stub up to last, the same range
    // CheckIntegrityRecord reads back.
    uint32_t crc = (uint32_t)crc32(0, (const Bytef *)image.data() + stubSize, last - (uint32_t)stubSize);
    f = Open(image);
    fseek(f, 0, SEEK_END);
    // Without a record only the trailer is written, giving an image that has an archive but no
    // integrity record.
    if (withRecord)
        EXPECT_EQ(0, WriteArchiveTail(f, (uint32_t)stubSize, last, crc));
    else
        EXPECT_EQ(0, WriteTrailer(f, (uint32_t)stubSize));
    // The image is grown to the new file size so the appended tail is read back with it.
    image.resize((size_t)ftell(f));
    rewind(f);
    EXPECT_EQ(image.size(), fread(&image[0], 1, image.size(), f));
    fclose(f);
    return image;
}

// Reads and checks the record of an image; INTEGRITY_OK only when both steps pass.
int ReadAndCheck(const std::string &image, long end, IntegrityRecord *record)
{
    FILE *f = Open(image);
    // The check runs only on a record that was read successfully; otherwise the read result, such
    // as INTEGRITY_NONE or INTEGRITY_BAD, is returned.
    int result = ReadIntegrityRecord(f, end, record);
    if (result == INTEGRITY_OK) {
        unsigned char buffer[16];  // small, so the range is read in many pieces
        result = CheckIntegrityRecord(f, record, buffer, sizeof buffer);
    }
    fclose(f);
    return result;
}

TEST(Integrity, TailEndsOnEightBytesAndRecordDescribesTheArchive)
{
    // Eight consecutive stub sizes cover every remainder modulo 8, so the tail's padding must vary
    // for the image size to stay a multiple of eight.
    for (size_t stubSize = 300; stubSize < 308; stubSize++) {
        std::string image = BuildImage(stubSize);
        EXPECT_EQ(0u, image.size() % 8) << stubSize;
        IntegrityRecord record;
        ASSERT_EQ(INTEGRITY_OK, ReadAndCheck(image, (long)image.size(), &record)) << stubSize;
        EXPECT_EQ(stubSize, record.first);
        // The record sits directly before the final four bytes of the image, and offset is its own
        // position.
        EXPECT_EQ(image.size() - 4 - INTEGRITY_RECORD_SIZE, (size_t)record.offset);
        EXPECT_EQ(std::string(4, '\0'), image.substr(record.last - 4, 4));  // the end marker
    }
}

TEST(Integrity, ArchiveWithoutRecordHasNone)
{
    std::string image = BuildImage(300, false);
    IntegrityRecord record;
    EXPECT_EQ(INTEGRITY_NONE, ReadAndCheck(image, (long)image.size(), &record));
    // A 10-byte file with no record also gives INTEGRITY_NONE rather than an error.
    EXPECT_EQ(INTEGRITY_NONE, ReadAndCheck(std::string(10, '\0'), 10, &record));
}

TEST(Integrity, DamagedImagesGiveTheirResult)
{
    const std::string good = BuildImage(301);
    const size_t recordAt = good.size() - 4 - INTEGRITY_RECORD_SIZE;
    IntegrityRecord probe;
    // probe supplies the real last offset, used to aim cases at the end marker and the padding.
    ASSERT_EQ(INTEGRITY_OK, ReadAndCheck(good, (long)good.size(), &probe));
    struct Case {
        const char *what;
        size_t at;        // byte to change
        int value;        // new byte, or -1 to leave the image as it is
        int expected;
    } cases[] = {
        {"a payload byte", 301 + 5, 'Q', INTEGRITY_MISMATCH},
        {"the end marker", probe.last - 2, 1, INTEGRITY_BAD},
        {"the padding", probe.last, 1, INTEGRITY_BAD},
        {"the magic", recordAt + 3, 'x', INTEGRITY_NONE},
        {"the record's size", recordAt + 8, 25, INTEGRITY_BAD},
        {"first, against the trailer", recordAt + 12, 0, INTEGRITY_BAD},
        {"last, past the record", recordAt + 17, 0x7F, INTEGRITY_BAD},
        {"last, below first", recordAt + 16, 0, INTEGRITY_BAD},
        {"the checksum", recordAt + 20, 0, INTEGRITY_MISMATCH},
    };
    for (const Case &c : cases) {
        std::string image = good;
        // If the byte already holds the wanted value it is flipped with 0x40 instead, so every
        // case really changes the image. A payload byte or the checksum fails only the check stage
        // (INTEGRITY_MISMATCH), a changed magic hides the record (INTEGRITY_NONE), and
        // inconsistent fields fail the read (INTEGRITY_BAD).
        if (image[c.at] == (char)c.value)
            image[c.at] ^= 0x40;
        else
            image[c.at] = (char)c.value;
        IntegrityRecord record;
        EXPECT_EQ(c.expected, ReadAndCheck(image, (long)image.size(), &record)) << c.what;
    }
}

TEST(Integrity, RecordIsFoundBeforeACertificateTable)
{
    std::string image = BuildImage(512);
    // Makes the stub a minimal PE image: MZ header, new-header offset 0x80 at 0x3C, the PE
    // signature and optional header magic 0x10B.
    image[0] = 'M';
    image[1] = 'Z';
    Put32(image, 0x3C, 0x80);
    memcpy(&image[0x80], "PE\0\0", 4);
    image[0x80 + 24] = 0x0B;
    image[0x80 + 25] = 0x01;
    size_t certificateAt = image.size();
    image += std::string(64, 'C');
    // The optional header starts 24 bytes after the signature, and its data directories start 96
    // bytes in. The certificate entry is the fifth, 32 bytes in, holding offset and size of the 64
    // appended bytes.
    Put32(image, 0x80 + 24 + 96 + 32, (uint32_t)certificateAt);
    Put32(image, 0x80 + 24 + 96 + 36, 64);

    FILE *f = Open(image);
    long end = ArchiveEndOffset(f);
    fclose(f);
    // The archive end is where the certificate table begins, so the record search starts before
    // the certificate bytes.
    ASSERT_EQ((long)certificateAt, end);
    IntegrityRecord record;
    EXPECT_EQ(INTEGRITY_OK, ReadAndCheck(image, end, &record));
    // Searched from the file end, the certificate bytes hide the tail, so no record is found.
    EXPECT_EQ(INTEGRITY_NONE, ReadAndCheck(image, (long)image.size(), &record));
}

TEST(Integrity, CutFileIsShort)
{
    std::string image = BuildImage(300);
    IntegrityRecord record;
    FILE *f = Open(image);
    ASSERT_EQ(INTEGRITY_OK, ReadIntegrityRecord(f, (long)image.size(), &record));
    fclose(f);
    // The record is read from the whole image, but the checked file ends 8 bytes before last, so
    // reading the range comes up short.
    f = Open(image.substr(0, record.last - 8));
    unsigned char buffer[64];
    EXPECT_EQ(INTEGRITY_SHORT, CheckIntegrityRecord(f, &record, buffer, sizeof buffer));
    fclose(f);
}

}  // namespace
