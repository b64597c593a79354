// archive_fixture.h -- building small Payload archives in memory for the tests.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "payload/archive.h"
#include "payload/sha256.h"
#include "tools/pack/delta_encode.h"

namespace fixture {

struct FileSpec {
    std::string name;  // ends in '\\' for a folder
    std::string data;
    uint64_t time;
};

inline std::string Deflate(const std::string &data)
{
    uLongf size = compressBound((uLong)data.size());
    std::string out(size, '\0');
    compress2((Bytef *)&out[0], &size, (const Bytef *)data.data(), (uLong)data.size(), Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

// Ends the archive written to f after a stub of stubSize bytes (end marker, trailer), closes
// f and returns the whole image.
inline std::string EndImage(FILE *f, uint32_t stubSize)
{
    WriteEndMarker(f);
    WriteTrailer(f, stubSize);
    std::string image((size_t)ftell(f), '\0');
    rewind(f);
    EXPECT_EQ(image.size(), fread(&image[0], 1, image.size(), f));
    fclose(f);
    return image;
}

// An executable stand-in followed by an archive of the given entries.
inline std::string BuildImage(const std::vector<FileSpec> &files, const std::string &stub = std::string(300, 'X'))
{
    FILE *f = tmpfile();
    fwrite(stub.data(), 1, stub.size(), f);
    for (const FileSpec &s : files) {
        if (!s.name.empty() && s.name.back() == '\\') {
            EXPECT_EQ(0, WriteFolderEntry(f, s.name.c_str()));
        } else {
            std::string packed = Deflate(s.data);
            EXPECT_EQ(0, WriteFileEntry(f, s.name.c_str(), (uint32_t)s.data.size(), s.time,
                                        (const unsigned char *)packed.data(), (uint32_t)packed.size()));
        }
    }
    return EndImage(f, (uint32_t)stub.size());
}

// The old bytes that a file of a patch is a delta of; with fallback, its whole file follows.
struct PatchBase {
    std::string name;
    std::string data;
    bool fallback;
};

// As BuildImage, with the files named in bases carried as delta entries against those old bytes.
inline std::string BuildPatchImage(const std::vector<FileSpec> &files, const std::vector<PatchBase> &bases)
{
    FILE *f = tmpfile();
    std::string stub(300, 'X');
    fwrite(stub.data(), 1, stub.size(), f);
    for (const FileSpec &s : files) {
        const PatchBase *base = NULL;
        for (const PatchBase &b : bases)
            base = b.name == s.name ? &b : base;
        if (!s.name.empty() && s.name.back() == '\\') {
            EXPECT_EQ(0, WriteFolderEntry(f, s.name.c_str()));
            continue;
        }
        std::string whole = Deflate(s.data);
        if (!base) {
            EXPECT_EQ(0, WriteFileEntry(f, s.name.c_str(), (uint32_t)s.data.size(), s.time,
                                        (const unsigned char *)whole.data(), (uint32_t)whole.size()));
            continue;
        }
        ArchiveEntry patch;
        memset(&patch, 0, sizeof patch);
        patch.kind = ENTRY_DELTA;
        patch.baseSize = (uint32_t)base->data.size();
        Sha256 sha;
        Sha256Init(&sha);
        Sha256Update(&sha, base->data.data(), base->data.size());
        Sha256Final(&sha, patch.baseHash);
        patch.adler = (uint32_t)adler32(adler32(0L, Z_NULL, 0), (const Bytef *)s.data.data(), (uInt)s.data.size());
        std::string delta = Deflate(EncodeDelta((const unsigned char *)base->data.data(), base->data.size(),
                                                (const unsigned char *)s.data.data(), s.data.size(), 1, NULL));
        EXPECT_EQ(0, WritePatchEntry(f, s.name.c_str(), (uint32_t)s.data.size(), s.time, &patch,
                                     (const unsigned char *)delta.data(), (uint32_t)delta.size()));
        patch.kind = ENTRY_FALLBACK;
        if (base->fallback) {
            EXPECT_EQ(0, WritePatchEntry(f, s.name.c_str(), (uint32_t)s.data.size(), s.time, &patch,
                                         (const unsigned char *)whole.data(), (uint32_t)whole.size()));
        }
    }
    return EndImage(f, (uint32_t)stub.size());
}

// Little-endian helpers for damaging an image in place.
inline void Put16(std::string &s, size_t at, unsigned v)
{
    s[at] = (char)v;
    s[at + 1] = (char)(v >> 8);
}
inline void Put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = (char)(v >> (8 * i));
}

inline std::string Bytes(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = (char)(i % 7 == 0 ? seed >> 16 : 'a' + i % 13);
    }
    return s;
}

// A temporary file holding the image, positioned at its start.
inline FILE *Open(const std::string &image)
{
    FILE *f = tmpfile();
    fwrite(image.data(), 1, image.size(), f);
    rewind(f);
    return f;
}

}  // namespace fixture
