// pack.cpp -- the packer's command line: builds a ready Updater from a stub and a folder.
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "payload/archive.h"
#include "tools/pack/packtree.h"

static const char kUsage[] =
    "usage: pack build [-v] -o OUT STUB FOLDER\n"
    "\n"
    "Appends the files of FOLDER, as a payload, to the Updater STUB and writes OUT.\n"
    "FOLDER holds install.env, insttscr.rct and the files to install, in their tree.\n"
    "Exit codes: 0 done, 1 failed, 2 usage.\n";

static bool ReadWholeFile(const std::string &path, std::vector<unsigned char> *data)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    data->clear();
    unsigned char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        data->insert(data->end(), buffer, buffer + got);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

static bool Deflate(const std::vector<unsigned char> &in, std::vector<unsigned char> *out)
{
    uLongf size = compressBound((uLong)in.size());
    out->resize(size);
    if (compress2(out->data(), &size, in.data(), (uLong)in.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    out->resize(size);
    return true;
}

// Reads the written file back with the Updater's own reader and inflates every stream.
static bool VerifyOutput(const char *path, size_t expectedEntries, std::string *error)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        *error = "cannot reopen the output";
        return false;
    }
    std::vector<unsigned char> in(ARCHIVE_BLOCK), out(ARCHIVE_BLOCK);
    long start, size, end = ArchiveEndOffset(f);
    int r = ReadArchiveTrailer(f, end, &start, &size);
    size_t count = 0;
    ArchiveEntry e;
    while (r == ARCHIVE_OK && (r = ReadEntryHeader(f, &e)) == ARCHIVE_OK) {
        count++;
        if (!ArchiveIsFolder(&e)) {
            r = ReadEntryTime(f, &e);
            if (r == ARCHIVE_OK)
                r = InflateEntryData(f, &e, in.data(), out.data(), NULL, NULL, NULL);
        }
    }
    fclose(f);
    if (r != ARCHIVE_END) {
        *error = std::string("the output does not read back: ") + ArchiveResultText(r);
        return false;
    }
    if (count != expectedEntries) {
        *error = "the output reads back with another number of entries";
        return false;
    }
    return true;
}

static int Build(const char *out, const char *stub, const char *folder, bool verbose)
{
    std::vector<PackItem> items;
    std::string error;
    if (ListPackTree(folder, &items, &error) != 0) {
        fprintf(stderr, "pack: %s\n", error.c_str());
        return 1;
    }
    std::vector<unsigned char> stubBytes;
    if (!ReadWholeFile(stub, &stubBytes)) {
        fprintf(stderr, "pack: cannot read the stub %s\n", stub);
        return 1;
    }
    FILE *f = fopen(out, "wb");
    if (!f) {
        fprintf(stderr, "pack: cannot write %s\n", out);
        return 1;
    }
    bool ok = fwrite(stubBytes.data(), 1, stubBytes.size(), f) == stubBytes.size();
    uint32_t start = (uint32_t)stubBytes.size();
    std::vector<unsigned char> data, packed;
    for (size_t i = 0; ok && i < items.size(); i++) {
        const PackItem &item = items[i];
        if (item.folder) {
            ok = WriteFolderEntry(f, item.name.c_str()) == 0;
        } else {
            if (!ReadWholeFile(item.source, &data)) {
                fprintf(stderr, "pack: cannot read %s\n", item.source.c_str());
                fclose(f);
                remove(out);
                return 1;
            }
            if (item.name == "install.env") {
                std::string text(data.begin(), data.end());
                if (EnvironmentToShiftJis(&text, &error) != 0) {
                    fprintf(stderr, "pack: %s: %s\n", item.source.c_str(), error.c_str());
                    fclose(f);
                    remove(out);
                    return 1;
                }
                data.assign(text.begin(), text.end());
            }
            if (!Deflate(data, &packed)) {
                fprintf(stderr, "pack: out of memory compressing %s\n", item.source.c_str());
                fclose(f);
                remove(out);
                return 1;
            }
            ok = WriteFileEntry(f, item.name.c_str(), (uint32_t)data.size(), item.time, packed.data(),
                                (uint32_t)packed.size()) == 0;
        }
        if (verbose)
            printf("%s\n", ShiftJisToUtf8(item.name).c_str());
    }
    // A signature is appended on an 8-byte boundary: pad before the trailer, where the reader
    // never looks, so that the trailer ends the unsigned file on that boundary.
    ok = ok && WriteEndMarker(f) == 0;
    long here = ok ? ftell(f) : 0;
    static const unsigned char zeros[8] = {0};
    size_t pad = (size_t)((8 - (here + 4) % 8) % 8);
    ok = ok && fwrite(zeros, 1, pad, f) == pad && WriteTrailer(f, start) == 0;
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "pack: cannot write %s\n", out);
        remove(out);
        return 1;
    }
    if (!VerifyOutput(out, items.size(), &error)) {
        fprintf(stderr, "pack: %s: %s\n", out, error.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2 || strcmp(argv[1], "build") != 0) {
        fputs(kUsage, stderr);
        return 2;
    }
    const char *out = NULL;
    bool verbose = false;
    std::vector<const char *> rest;
    for (int i = 2; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (!strcmp(argv[i], "-o") && i + 1 < argc)
            out = argv[++i];
        else if (!strcmp(argv[i], "-v"))
            verbose = true;
        else
            rest.push_back(argv[i]);
    }
    if (!out || rest.size() != 2) {
        fputs(kUsage, stderr);
        return 2;
    }
    return Build(out, rest[0], rest[1], verbose);
}
