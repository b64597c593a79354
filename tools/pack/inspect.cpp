// inspect.cpp -- walking a built Updater with the Updater's reader, and extracting it.
#include "tools/pack/inspect.h"

#include <string.h>
#include <zlib.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/path.h"
#include "payload/delta.h"
#include "tools/pack/host.h"
#include "tools/pack/packtree.h"

namespace {

std::string Label(const ArchiveEntry &e) { return ShiftJisToUtf8(e.name); }

struct Crc {
    uLong crc = crc32(0L, Z_NULL, 0);
    uint32_t length = 0;
    DeltaDecoder *delta = nullptr;  // a delta entry's stream is also checked as a delta
};

int CrcSink(void *context, const unsigned char *data, size_t length)
{
    Crc *c = (Crc *)context;
    c->crc = crc32(c->crc, data, (uInt)length);
    c->length += (uint32_t)length;
    if (c->delta)
        DeltaFeed(c->delta, data, length);
    return 0;
}

// Inflates an entry's stream (the file at its data) into crc; a delta is checked, without its
// base, to make exactly the size that the entry records. Returns an ArchiveResult; *problem is
// set for a stream that inflates but is not what the entry says.
int CheckStream(FILE *f, const ArchiveEntry &e, unsigned char *in, unsigned char *out, Crc *crc,
                std::string *problem)
{
    DeltaDecoder d;
    if (e.kind == ENTRY_DELTA) {
        DeltaBegin(&d, e.baseSize, e.size, NULL, NULL, NULL);
        crc->delta = &d;
    }
    int r = InflateEntryData(f, &e, in, out, CrcSink, NULL, crc);
    if (e.kind == ENTRY_DELTA) {
        int checked = DeltaEnd(&d);
        crc->delta = nullptr;
        if (r == ARCHIVE_OK && checked != DELTA_OK)
            *problem = Label(e) + ": the delta is damaged: " + DeltaResultText(checked);
    } else if (r == ARCHIVE_OK && crc->length != e.size) {
        *problem = Label(e) + ": the size field says " + std::to_string(e.size) + " bytes, the stream gives " +
                   std::to_string(crc->length);
    }
    return r;
}

// The folders that a name lies in, as folder entry names: "a\b\c.txt" gives "a\", "a\b\".
std::vector<std::string> ParentFolders(const char *name)
{
    std::vector<std::string> parents;
    const char *p = name;
    while ((p = FindChar(p, '\\')) != NULL) {
        p++;
        if (*p)
            parents.push_back(std::string(name, (size_t)(p - name)));
    }
    return parents;
}

// Start-up's pass over the entries: it must meet "install.env" and must not unpack a file
// into a folder (it makes none).
void CheckStartUp(InspectedUpdater *u)
{
    std::vector<std::pair<std::string, bool>> order;
    for (const InspectedEntry &ie : u->entries)
        order.push_back(std::make_pair(std::string(ie.entry.name), ArchiveIsFolder(&ie.entry) != 0));
    bool env;
    int stuck = SimulateStartUp(order, &env);
    if (stuck >= 0)
        u->startUp.push_back(Label(u->entries[(size_t)stuck].entry) +
                             ": start-up would unpack this file into a folder it has not made and stop");
    if (!env)
        u->startUp.push_back("start-up finds no install.env before its unpacking ends: the Updater stops");
}

}  // namespace

std::string FormatFileTime(uint64_t time)
{
    // Civil date from days since 1601-01-01.
    uint64_t seconds = time / 10000000ull;
    uint64_t days = seconds / 86400, rest = seconds % 86400;
    int64_t z = (int64_t)days - 134774 + 719468;  // days since 0000-03-01
    int64_t era = z / 146097, doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", (int)year, (int)month, (int)day,
             (int)(rest / 3600), (int)(rest / 60 % 60), (int)(rest % 60));
    return text;
}

namespace {

// Inflates the file entries of a walked archive on several threads, each with its own handle,
// one of them checking the integrity record meanwhile; fills inflated and crc and appends the
// problems in entry order.
void InflateInParallel(const std::string &path, unsigned jobs, InspectedUpdater *u)
{
    std::vector<std::string> found(u->entries.size() + 1);
    std::atomic<size_t> next(0);
    auto work = [&]() {
        FILE *f = OpenHostFile(path, "rb");
        std::vector<unsigned char> in(ARCHIVE_BLOCK), out(ARCHIVE_BLOCK);
        // Task 0, the longest, checks the record; task i + 1 inflates entry i.
        for (size_t task; (task = next++) <= u->entries.size();) {
            size_t i = task - 1;
            if (!f) {
                found[task] = "cannot open: " + HostError();
            } else if (task == 0) {
                if (u->integrity == INTEGRITY_OK)
                    u->integrity = CheckIntegrityRecord(f, &u->record, in.data(), in.size());
            } else if (!ArchiveIsFolder(&u->entries[i].entry)) {
                InspectedEntry &ie = u->entries[i];
                const ArchiveEntry &e = ie.entry;
                long data = e.offset + ArchiveHeaderLength(&e) + 8;
                Crc crc;
                int r = ARCHIVE_SHORT;
                std::string problem;
                if (fseek(f, data, SEEK_SET) == 0)
                    r = CheckStream(f, e, in.data(), out.data(), &crc, &problem);
                ie.inflated = crc.length;
                ie.crc = (uint32_t)crc.crc;
                if (r != ARCHIVE_OK)
                    found[task] = Label(e) + ": " + ArchiveResultText(r);
                else
                    found[task] = problem;
            }
        }
        if (f)
            fclose(f);
    };
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < jobs; k++)
        threads.emplace_back(work);
    work();
    for (std::thread &t : threads)
        t.join();
    for (const std::string &problem : found)
        if (!problem.empty())
            u->problems.push_back(problem);
}

}  // namespace

int InspectUpdater(const std::string &path, bool inflate, InspectedUpdater *u, unsigned jobs)
{
    if (inflate && jobs > 1) {
        InspectUpdater(path, false, u);
        if (u->problems.empty())
            InflateInParallel(path, jobs, u);
        if (u->integrity != INTEGRITY_OK && u->integrity != INTEGRITY_NONE && u->problems.empty())
            u->problems.push_back(std::string("integrity record: ") + IntegrityResultText(u->integrity));
        return u->problems.empty() && u->startUp.empty() ? 0 : -1;
    }

    FILE *f = OpenHostFile(path, "rb");
    if (!f) {
        u->problems.push_back("cannot open: " + HostError());
        return -1;
    }
    u->end = ArchiveEndOffset(f);
    fseek(f, 0, SEEK_END);
    u->fileLength = ftell(f);
    long payload;
    int r = u->end < 0 ? ARCHIVE_SHORT : ReadArchiveTrailer(f, u->end, &u->start, &payload);
    if (r == ARCHIVE_OK && u->start < 2)
        r = ARCHIVE_BAD_TRAILER;  // onto the program's "MZ": nothing was appended
    if (r != ARCHIVE_OK) {
        u->problems.push_back(std::string("trailer: ") + ArchiveResultText(r) + " (is a package appended?)");
        fclose(f);
        return -1;
    }
    std::vector<unsigned char> in(ARCHIVE_BLOCK), out(ARCHIVE_BLOCK);
    std::set<std::string> folders;
    InspectedEntry ie;
    bool dataFailed = false;
    std::string lastDelta;  // the name of the delta entry just before, for its fallback
    while ((r = ReadPatchEntryHeader(f, &ie.entry)) == ARCHIVE_OK) {
        ArchiveEntry &e = ie.entry;
        if (e.kind == ENTRY_FALLBACK && lastDelta != e.name)
            u->problems.push_back(Label(e) + ": a whole file for a delta that does not come right before it");
        lastDelta = e.kind == ENTRY_DELTA ? e.name : "";
        ie.inflated = ie.crc = 0;
        if (e.offset >= u->end - ARCHIVE_TRAILER_SIZE) {
            r = ARCHIVE_SHORT;
            break;
        }
        for (const std::string &parent : ParentFolders(e.name))
            if (!folders.count(parent)) {
                u->problems.push_back(Label(e) + ": comes before the entry of its folder " + ShiftJisToUtf8(parent) +
                                      ": the Updater cannot write it");
                break;
            }
        if (ArchiveIsFolder(&e)) {
            if (!FindChar(e.name, '\\'))
                u->problems.push_back(Label(e) + ": a folder entry without a backslash");
            folders.insert(std::string(e.name).back() == '\\' ? e.name : std::string(e.name) + "\\");
        } else {
            r = ReadEntryTime(f, &e);
            if (r == ARCHIVE_OK && inflate) {
                Crc crc;
                std::string problem;
                r = CheckStream(f, e, in.data(), out.data(), &crc, &problem);
                ie.inflated = crc.length;
                ie.crc = (uint32_t)crc.crc;
                if (!problem.empty())
                    u->problems.push_back(problem);
            } else if (r == ARCHIVE_OK) {
                // Over the data only: the time has been read.
                long here = ftell(f);
                if (here < 0 || (uint64_t)here + e.packed > (uint64_t)u->end || fseek(f, here + (long)e.packed, SEEK_SET) != 0)
                    r = ARCHIVE_SHORT;
            }
            if (r != ARCHIVE_OK) {
                u->problems.push_back(Label(e) + ": " + ArchiveResultText(r));
                dataFailed = true;
                break;
            }
        }
        u->entries.push_back(ie);
    }
    if (dataFailed)
        u->entries.push_back(ie);
    if (r == ARCHIVE_END) {
        u->endMarker = ftell(f) - 2;
        unsigned char rest[2];
        if (u->endMarker + 4 > u->end - ARCHIVE_TRAILER_SIZE || fread(rest, 1, 2, f) != 2 || rest[0] || rest[1])
            u->problems.push_back("the end marker is not four zero bytes before the trailer");
    } else if (!dataFailed) {
        u->problems.push_back("entry at offset " + std::to_string(ie.entry.offset) + ": " + ArchiveResultText(r));
    }

    u->integrity = ReadIntegrityRecord(f, u->end, &u->record);
    if (u->integrity == INTEGRITY_OK && u->endMarker >= 0 && (long)u->record.last != u->endMarker + 4)
        u->integrity = INTEGRITY_BAD;
    if (u->integrity == INTEGRITY_OK && inflate)
        u->integrity = CheckIntegrityRecord(f, &u->record, in.data(), in.size());
    if (u->integrity != INTEGRITY_OK && u->integrity != INTEGRITY_NONE)
        u->problems.push_back(std::string("integrity record: ") + IntegrityResultText(u->integrity));
    fclose(f);
    if (r == ARCHIVE_END)
        CheckStartUp(u);
    return u->problems.empty() && u->startUp.empty() ? 0 : -1;
}

namespace {

struct FileSink {
    FILE *file;
};

int WriteSink(void *context, const unsigned char *data, size_t length)
{
    return fwrite(data, 1, length, ((FileSink *)context)->file) == length ? 0 : -1;
}

// Turns an entry name into a path below dir, refusing any existing link on the way.
// Returns 0, or -1 with a message.
int HostPathOf(const std::string &dir, const ArchiveEntry &e, std::string *path, std::string *error)
{
    std::string utf8;
    if (ShiftJisToUtf8Strict(e.name, &utf8) != 0) {
        *error = "the name is not Shift-JIS";
        return -1;
    }
    // In UTF-8 every backslash byte is a separator: no trail byte can be 0x5C.
    *path = dir;
    size_t begin = 0;
    while (begin <= utf8.size()) {
        size_t end = utf8.find_first_of("\\/", begin);
        if (end == std::string::npos)
            end = utf8.size();
        std::string part = utf8.substr(begin, end - begin);
        if (!part.empty() && part != ".") {
            *path += "/" + part;
            if (IsHostLink(*path)) {
                *error = "the destination " + *path + " is a link: not followed";
                return -1;
            }
        }
        begin = end + 1;
    }
    return 0;
}

// The data of a file entry inflated into a temporary file beside target, which takes target's
// name, with the entry's time, only when the stream is sound. Returns an ArchiveResult; on a
// failure *problem names what failed, and nothing is left.
int ExtractFile(FILE *f, const ArchiveEntry &e, const std::string &target, std::vector<unsigned char> *in,
                std::vector<unsigned char> *out, std::string *problem)
{
    std::string temp = target + ".tmp" + std::to_string(HostProcessId());
    RemoveOnInterrupt(temp);
    FileSink sink;
    sink.file = OpenHostFile(temp, "wb");
    if (!sink.file) {
        *problem = target + ": cannot write: " + HostError();
        ForgetOnInterrupt(temp);
        return ARCHIVE_WRITE_FAILED;
    }
    int r = InflateEntryData(f, &e, in->data(), out->data(), WriteSink, NULL, &sink);
    if (fclose(sink.file) != 0 && r == ARCHIVE_OK)
        r = ARCHIVE_WRITE_FAILED;
    if (r == ARCHIVE_OK && SetHostFileTime(temp, e.time) != 0) {
        *problem = target + ": cannot set the time: " + HostError();
        r = ARCHIVE_WRITE_FAILED;
    } else if (r == ARCHIVE_OK && ReplaceHostFile(temp, target) != 0) {
        *problem = target + ": cannot write: " + HostError();
        r = ARCHIVE_WRITE_FAILED;
    } else if (r != ARCHIVE_OK) {
        *problem = Label(e) + ": " + ArchiveResultText(r);
    }
    if (r != ARCHIVE_OK)
        RemoveHostFile(temp);
    ForgetOnInterrupt(temp);
    return r;
}

}  // namespace

int ExtractUpdater(const std::string &path, const std::string &dir, bool verbose, bool force,
                   std::vector<std::string> *problems)
{
    size_t before = problems->size();
    auto problem = [&](const std::string &text) { problems->push_back(path + ": " + text); };
    FILE *f = OpenHostFile(path, "rb");
    if (!f) {
        problem("cannot open: " + HostError());
        return -1;
    }
    long start, payload, end = ArchiveEndOffset(f);
    int r = end < 0 ? ARCHIVE_SHORT : ReadArchiveTrailer(f, end, &start, &payload);
    if (r != ARCHIVE_OK || start < 2) {
        problem(std::string("trailer: ") + ArchiveResultText(r == ARCHIVE_OK ? ARCHIVE_BAD_TRAILER : r) +
                " (is a package appended?)");
        fclose(f);
        return -1;
    }
    // The whole archive is checked before anything is written.
    std::vector<unsigned char> in(ARCHIVE_BLOCK), out(ARCHIVE_BLOCK);
    IntegrityRecord record;
    int integrity = ReadIntegrityRecord(f, end, &record);
    if (integrity == INTEGRITY_OK)
        integrity = CheckIntegrityRecord(f, &record, in.data(), in.size());
    if (integrity != INTEGRITY_OK && integrity != INTEGRITY_NONE) {
        problem(std::string("integrity record: ") + IntegrityResultText(integrity) + ": the Updater is damaged; " +
                (force ? "extracting what reads soundly (--force)"
                       : "nothing extracted (--force extracts what reads soundly)"));
        if (!force) {
            fclose(f);
            return -1;
        }
    }
    if (MakeHostFolder(dir) != 0) {
        problem(dir + ": cannot make the folder: " + HostError());
        fclose(f);
        return -1;
    }
    if (fseek(f, start, SEEK_SET) != 0)
        r = ARCHIVE_SHORT;
    ArchiveEntry e;
    while (r == ARCHIVE_OK && (r = ReadPatchEntryHeader(f, &e)) == ARCHIVE_OK) {
        std::string target, error;
        if (e.kind == ENTRY_DELTA) {
            // Its new file needs the installed old one; a whole copy follows it when the
            // package carries one.
            fprintf(stderr, "pack: %s: a delta against the installed file: not extracted\n", Label(e).c_str());
            if ((r = SkipEntryData(f, &e)) != ARCHIVE_OK)
                break;
            continue;
        }
        if (HostPathOf(dir, e, &target, &error) != 0) {
            problem(Label(e) + ": " + error);
            if (!ArchiveIsFolder(&e) && SkipEntryData(f, &e) == ARCHIVE_OK && force)
                continue;
            r = ARCHIVE_WRITE_FAILED;
            break;
        }
        if (ArchiveIsFolder(&e)) {
            if (MakeHostFolder(target) != 0) {
                problem(target + ": cannot make the folder: " + HostError());
                r = ARCHIVE_WRITE_FAILED;
                break;
            }
            continue;
        }
        r = ReadEntryTime(f, &e);
        long data = ftell(f);
        if (r != ARCHIVE_OK || data < 0)
            break;
        r = ExtractFile(f, e, target, &in, &out, &error);
        if (r != ARCHIVE_OK) {
            problem(error);
            // A damaged stream: with --force, on to the next entry, which lies past its packed size.
            if (force && r != ARCHIVE_WRITE_FAILED && data + (long)e.packed <= end &&
                fseek(f, data + (long)e.packed, SEEK_SET) == 0) {
                r = ARCHIVE_OK;
                continue;
            }
            break;
        }
        if (verbose)
            printf("%s\n", target.c_str());
    }
    fclose(f);
    if (r != ARCHIVE_END) {
        if (problems->size() == before)
            problem(ArchiveResultText(r));
        return -1;
    }
    return problems->size() == before ? 0 : -1;
}
