// fsfloor.cpp -- the benchmark's file-system floor: the file work of an extraction without inflating.
//
// usage: fsfloor EXE FOLDER fresh|over|inplace|keep [THREADS [LIMIT]]
// Walks the payload's headers, then makes the same folders and files in FOLDER with the same
// sizes and last-write times, writing zeros in the extraction's blocks: what any extraction of
// that payload must ask of the file system, and nothing else.
//   fresh    every file is new (FOLDER holds nothing of the tree)
//   over     each existing file is first moved aside into a keep folder, and all kept files are
//            deleted at the end: the cheapest way to replace files so that a failure can undo it
//            by renames alone
//   inplace  each existing file is truncated and overwritten, which no failure can undo
//   keep     an existing file of at most LIMIT bytes has its old bytes copied into a backup file
//            first (one per thread, flushed once before any file is overwritten), then is
//            overwritten in place (its end and time set); a larger one is moved aside as in
//            'over'; the backup files and kept files are deleted at the end
// THREADS (default 1) threads share the files, each taking the next one; folders, kept-copy
// subfolders and the final flush are made by the main thread first.
// Prints "total ms=... folders=... copy=... aside=... create=... write=... close=... delete=...
// files=... kept=... copied=... moved=... bytes=...": the file work's time (nothing else is
// timed) and its split (the per-file parts summed over the threads).
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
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

enum Mode { MODE_FRESH, MODE_OVER, MODE_INPLACE, MODE_KEEP };
enum { MAX_THREADS = 8 };

struct Item {
    std::string path;
    uint32_t size;  // ARCHIVE_FOLDER for a folder
    uint64_t time;
    int how;        // HOW_*: decided before the timed work
    std::string kept;
};
enum How { HOW_NEW, HOW_ASIDE, HOW_COPY, HOW_TRUNCATE };

// One thread's share: its backup file and its time split.
struct Share {
    HANDLE backup;
    double copy, aside, create, write, close;
    unsigned long long copied;
    const char *failed;
    std::string failedPath;
};

static std::vector<Item> g_items;
static std::vector<size_t> g_files;  // indices of file items
static volatile LONG g_next;
static unsigned char g_zeros[ARCHIVE_BLOCK];

static int Failed(Share *s, const char *what, const std::string &path)
{
    s->failed = what;
    s->failedPath = path;
    return -1;
}

// The first pass of 'keep': the old bytes of the next files that take the copy path appended to
// this thread's backup file.
static DWORD WINAPI CopyMain(void *parameter)
{
    Share *s = (Share *)parameter;
    std::vector<unsigned char> buffer(ARCHIVE_BLOCK);
    unsigned char *block = buffer.data();
    for (;;) {
        LONG n = InterlockedIncrement(&g_next) - 1;
        if (n >= (LONG)g_files.size() || s->failed)
            return 0;
        Item &item = g_items[g_files[n]];
        if (item.how != HOW_COPY)
            continue;
        double t = NowMs();
        HANDLE old = CreateFileA(item.path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, NULL);
        if (old == INVALID_HANDLE_VALUE)
            return Failed(s, "cannot open", item.path);
        DWORD got = 0, written = 0;
        while (ReadFile(old, block, ARCHIVE_BLOCK, &got, NULL) && got > 0) {
            if (!WriteFile(s->backup, block, got, &written, NULL) || written != got) {
                CloseHandle(old);
                return Failed(s, "cannot keep", item.path);
            }
            s->copied += got;
        }
        CloseHandle(old);
        s->copy += NowMs() - t;
    }
}

static int WriteZeros(HANDLE file, uint32_t size)
{
    for (uint32_t left = size; left > 0;) {
        DWORD chunk = left < (uint32_t)ARCHIVE_BLOCK ? left : (DWORD)ARCHIVE_BLOCK, written = 0;
        if (!WriteFile(file, g_zeros, chunk, &written, NULL) || written != chunk)
            return -1;
        left -= chunk;
    }
    return 0;
}

static DWORD WINAPI FileMain(void *parameter)
{
    Share *s = (Share *)parameter;
    for (;;) {
        LONG n = InterlockedIncrement(&g_next) - 1;
        if (n >= (LONG)g_files.size() || s->failed)
            return 0;
        Item &item = g_items[g_files[n]];
        double t = NowMs();
        if (item.how == HOW_ASIDE && !MoveFileExA(item.path.c_str(), item.kept.c_str(), 0))
            return Failed(s, "cannot move aside", item.path);
        s->aside += NowMs() - t, t = NowMs();
        HANDLE file;
        if (item.how == HOW_COPY)
            file = CreateFileA(item.path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        else
            file = CreateFileA(item.path.c_str(), GENERIC_WRITE, 0, NULL,
                               item.how == HOW_TRUNCATE ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE)
            return Failed(s, "cannot create", item.path);
        s->create += NowMs() - t, t = NowMs();
        if (WriteZeros(file, item.size) != 0 || (item.how == HOW_COPY && !SetEndOfFile(file))) {
            CloseHandle(file);
            return Failed(s, "cannot write", item.path);
        }
        s->write += NowMs() - t, t = NowMs();
        FILETIME time = {(DWORD)item.time, (DWORD)(item.time >> 32)};
        SetFileTime(file, NULL, NULL, &time);
        CloseHandle(file);
        s->close += NowMs() - t;
    }
}

static DWORD WINAPI DeleteMain(void *)
{
    for (;;) {
        LONG n = InterlockedIncrement(&g_next) - 1;
        if (n >= (LONG)g_files.size())
            return 0;
        const Item &item = g_items[g_files[n]];
        if (item.how == HOW_ASIDE)
            DeleteFileA(item.kept.c_str());
    }
}

// Runs main on threads threads over the files and waits for them. Returns the first failure.
static const char *RunThreads(LPTHREAD_START_ROUTINE main, Share *shares, int threads)
{
    HANDLE handles[MAX_THREADS];
    g_next = 0;
    for (int i = 0; i < threads; i++)
        handles[i] = CreateThread(NULL, 0, main, &shares[i], 0, NULL);
    WaitForMultipleObjects((DWORD)threads, handles, TRUE, INFINITE);
    for (int i = 0; i < threads; i++)
        CloseHandle(handles[i]);
    for (int i = 0; i < threads; i++)
        if (shares[i].failed) {
            Fail(shares[i].failed, shares[i].failedPath.c_str());
            return shares[i].failed;
        }
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 6)
        return Fail("usage: fsfloor EXE FOLDER fresh|over|inplace|keep [THREADS [LIMIT]]", NULL);
    static const char *const kModes[] = {"fresh", "over", "inplace", "keep"};
    int mode = -1;
    for (int i = 0; i < 4; i++)
        if (strcmp(argv[3], kModes[i]) == 0)
            mode = i;
    int threads = argc > 4 ? atoi(argv[4]) : 1;
    unsigned long long limit = argc > 5 ? strtoull(argv[5], NULL, 10) : 0;
    if (mode < 0)
        return Fail("unknown mode", argv[3]);
    if (threads < 1 || threads > MAX_THREADS)
        return Fail("threads: 1 to 8", argv[4]);

    FILE *f = fopen(argv[1], "rb");
    if (!f)
        return Fail("cannot open", argv[1]);
    long start, size, end = ArchiveEndOffset(f);
    if (end < 0 || ReadArchiveTrailer(f, end, &start, &size) != ARCHIVE_OK)
        return Fail("no payload", argv[1]);
    for (;;) {
        ArchiveEntry e;
        int r = ReadEntryHeader(f, &e);
        if (r == ARCHIVE_END)
            break;
        if (r != ARCHIVE_OK)
            return Fail(ArchiveResultText(r), NULL);
        Item item = {std::string(argv[2]) + "\\" + e.name, e.size, 0, HOW_NEW, std::string()};
        if (!ArchiveIsFolder(&e)) {
            if (ReadEntryTime(f, &e) != ARCHIVE_OK || fseek(f, (long)e.packed, SEEK_CUR) != 0)
                return Fail("short entry", e.name);
            item.time = e.time;
            g_files.push_back(g_items.size());
        }
        g_items.push_back(item);
    }
    fclose(f);

    // What each file takes, from the installed copy's size (untimed: the Updater's plan looks
    // at every destination anyway).
    std::string keep = std::string(argv[2]) + "\\~floor-keep";
    unsigned kept = 0, copiedFiles = 0;
    for (size_t n : g_files) {
        Item &item = g_items[n];
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (mode == MODE_FRESH || !GetFileAttributesExA(item.path.c_str(), GetFileExInfoStandard, &data))
            continue;
        unsigned long long old = (unsigned long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
        if (mode == MODE_INPLACE) {
            item.how = HOW_TRUNCATE;
        } else if (mode == MODE_KEEP && old <= limit) {
            item.how = HOW_COPY;
            copiedFiles++;
        } else {
            item.how = HOW_ASIDE;
            item.kept = keep + "\\" + std::to_string(kept / KEPT_PER_FOLDER) + "\\" + std::to_string(kept) + ".old";
            kept++;
        }
    }

    Share shares[MAX_THREADS];
    for (Share &s : shares) {
        s.backup = INVALID_HANDLE_VALUE;
        s.copy = s.aside = s.create = s.write = s.close = 0;
        s.copied = 0;
        s.failed = NULL;
    }
    double t = NowMs(), folders, copied = 0, removed;
    for (const Item &item : g_items)
        if (item.size == ARCHIVE_FOLDER)
            CreateDirectoryA(item.path.c_str(), NULL);
    if (mode == MODE_OVER || mode == MODE_KEEP) {
        CreateDirectoryA(keep.c_str(), NULL);
        for (unsigned b = 0; b * KEPT_PER_FOLDER < kept; b++)
            CreateDirectoryA((keep + "\\" + std::to_string(b)).c_str(), NULL);
    }
    folders = NowMs() - t;
    if (copiedFiles > 0) {
        double c = NowMs();
        for (int i = 0; i < threads; i++) {
            shares[i].backup = CreateFileA((keep + "\\backup" + std::to_string(i)).c_str(), GENERIC_WRITE, 0, NULL,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
            if (shares[i].backup == INVALID_HANDLE_VALUE)
                return Fail("cannot make a backup file in", keep.c_str());
        }
        if (RunThreads(CopyMain, shares, threads))
            return 1;
        // The old bytes are on the disk before the first file that they keep is overwritten.
        for (int i = 0; i < threads; i++)
            if (!FlushFileBuffers(shares[i].backup))
                return Fail("cannot flush a backup file in", keep.c_str());
        copied = NowMs() - c;
    }
    if (RunThreads(FileMain, shares, threads))
        return 1;
    double s = NowMs();
    if (kept > 0)
        RunThreads(DeleteMain, shares, threads);
    for (int i = 0; i < threads; i++)
        if (shares[i].backup != INVALID_HANDLE_VALUE) {
            CloseHandle(shares[i].backup);
            DeleteFileA((keep + "\\backup" + std::to_string(i)).c_str());
        }
    for (unsigned b = 0; b * KEPT_PER_FOLDER < kept; b++)
        RemoveDirectoryA((keep + "\\" + std::to_string(b)).c_str());
    if (mode == MODE_OVER || mode == MODE_KEEP)
        RemoveDirectoryA(keep.c_str());
    double ms = NowMs() - t;
    removed = NowMs() - s;

    Share sum = shares[0];
    for (int i = 1; i < threads; i++) {
        sum.copy += shares[i].copy, sum.aside += shares[i].aside, sum.create += shares[i].create;
        sum.write += shares[i].write, sum.close += shares[i].close, sum.copied += shares[i].copied;
    }
    unsigned long long bytes = 0;
    for (size_t n : g_files)
        bytes += g_items[n].size;
    printf("total ms=%.3f folders=%.3f copy=%.3f aside=%.3f create=%.3f write=%.3f close=%.3f delete=%.3f "
           "files=%u kept=%u copied=%u moved=%u bytes=%llu\n",
           ms, folders, copied, sum.aside, sum.create, sum.write, sum.close, removed, (unsigned)g_files.size(),
           copiedFiles + kept, copiedFiles, kept, bytes);
    return 0;
}
