// fsfloor.cpp -- the benchmark's file-system floor: the file work of an extraction without inflating.
//
// usage: fsfloor EXE FOLDER fresh|over|inplace
// Walks the payload's headers, then makes the same folders and files in FOLDER with the same
// sizes and last-write times, writing zeros in the extraction's blocks: what any extraction of
// that payload must ask of the file system, and nothing else.
//   fresh    every file is new (FOLDER holds nothing of the tree)
//   over     each existing file is first moved aside into a keep folder, and all kept files are
//            deleted at the end: the cheapest way to replace files so that a failure can undo it
//   inplace  each existing file is truncated and overwritten, which no failure can undo
// Prints "total ms=... aside=... create=... write=... close=... delete=... files=... bytes=...":
// the file work's time (nothing else is timed) and its split.
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "clock.h"
#include "payload/archive.h"
#include "payload/transaction.h"  // the keep folder's layout

static int Fail(const char *what, const char *name)
{
    fprintf(stderr, "fsfloor: %s%s%s\n", what, name ? ": " : "", name ? name : "");
    return 1;
}

struct Item {
    std::string path;
    uint32_t size;  // ARCHIVE_FOLDER for a folder
    uint64_t time;
};

int main(int argc, char **argv)
{
    if (argc != 4)
        return Fail("usage: fsfloor EXE FOLDER fresh|over|inplace", NULL);
    const char *mode = argv[3];
    int over = strcmp(mode, "over") == 0;
    if (!over && strcmp(mode, "fresh") != 0 && strcmp(mode, "inplace") != 0)
        return Fail("unknown mode", mode);

    FILE *f = fopen(argv[1], "rb");
    if (!f)
        return Fail("cannot open", argv[1]);
    long start, size, end = ArchiveEndOffset(f);
    if (end < 0 || ReadArchiveTrailer(f, end, &start, &size) != ARCHIVE_OK)
        return Fail("no payload", argv[1]);
    std::vector<Item> items;
    for (;;) {
        ArchiveEntry e;
        int r = ReadEntryHeader(f, &e);
        if (r == ARCHIVE_END)
            break;
        if (r != ARCHIVE_OK)
            return Fail(ArchiveResultText(r), NULL);
        Item item = {std::string(argv[2]) + "\\" + e.name, e.size, 0};
        if (!ArchiveIsFolder(&e)) {
            if (ReadEntryTime(f, &e) != ARCHIVE_OK || fseek(f, (long)e.packed, SEEK_CUR) != 0)
                return Fail("short entry", e.name);
            item.time = e.time;
        }
        items.push_back(item);
    }
    fclose(f);

    static unsigned char zeros[ARCHIVE_BLOCK];
    std::string keep = std::string(argv[2]) + "\\~floor-keep";
    std::vector<std::string> kept;
    unsigned long long bytes = 0;
    unsigned files = 0;

    double aside = 0, create = 0, write = 0, close = 0, remove = 0;
    double t = NowMs(), s;
    if (over)
        CreateDirectoryA(keep.c_str(), NULL);
    for (const Item &item : items) {
        if (item.size == ARCHIVE_FOLDER) {
            CreateDirectoryA(item.path.c_str(), NULL);
            continue;
        }
        s = NowMs();
        if (over && GetFileAttributesA(item.path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            unsigned n = (unsigned)kept.size();
            std::string bucket = keep + "\\" + std::to_string(n / KEPT_PER_FOLDER);
            if (n % KEPT_PER_FOLDER == 0)
                CreateDirectoryA(bucket.c_str(), NULL);
            kept.push_back(bucket + "\\" + std::to_string(n) + ".old");
            if (!MoveFileExA(item.path.c_str(), kept.back().c_str(), 0))
                return Fail("cannot move aside", item.path.c_str());
        }
        aside += NowMs() - s, s = NowMs();
        HANDLE file = CreateFileA(item.path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE)
            return Fail("cannot create", item.path.c_str());
        create += NowMs() - s, s = NowMs();
        for (uint32_t left = item.size; left > 0;) {
            DWORD chunk = left < (uint32_t)ARCHIVE_BLOCK ? left : (DWORD)ARCHIVE_BLOCK, written = 0;
            if (!WriteFile(file, zeros, chunk, &written, NULL) || written != chunk)
                return Fail("cannot write", item.path.c_str());
            left -= chunk;
        }
        write += NowMs() - s, s = NowMs();
        FILETIME time = {(DWORD)item.time, (DWORD)(item.time >> 32)};
        SetFileTime(file, NULL, NULL, &time);
        CloseHandle(file);
        close += NowMs() - s;
        bytes += item.size;
        files++;
    }
    s = NowMs();
    for (const std::string &old : kept)
        DeleteFileA(old.c_str());
    for (unsigned b = 0; b * KEPT_PER_FOLDER < kept.size(); b++)
        RemoveDirectoryA((keep + "\\" + std::to_string(b)).c_str());
    if (over)
        RemoveDirectoryA(keep.c_str());
    double ms = NowMs() - t;
    remove = NowMs() - s;

    printf("total ms=%.3f aside=%.3f create=%.3f write=%.3f close=%.3f delete=%.3f files=%u bytes=%llu\n", ms, aside,
           create, write, close, remove, files, bytes);
    return 0;
}
