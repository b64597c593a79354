// build.cpp -- pack build: the entries compressed by a pool of workers and written in order,
// the tail with its integrity record, the read-back through the Updater's reader, signing.
#include "tools/pack/build.h"

#include <ctype.h>
#include <string.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "payload/archive.h"
#include "tools/pack/compress.h"
#include "tools/pack/host.h"
#include "tools/pack/inspect.h"
#include "tools/pack/lint.h"
#include "tools/pack/packtree.h"
#include "tools/pack/patchplan.h"
#include "tools/pack/titleimage.h"
#include "ui/rct.h"

namespace {

// Uncompressed bytes that the workers may hold at once (the file being written is always allowed).
const uint64_t kInFlightBudget = 256ull << 20;

int Fail(const std::string &message)
{
    fprintf(stderr, "pack: %s\n", message.c_str());
    return 1;
}

// A build that would destroy or swallow its own inputs: wrong usage, nothing written.
int Refuse(const std::string &message)
{
    fprintf(stderr, "pack: %s: nothing written\n", message.c_str());
    return 2;
}

// True when the file already ends in an archive: an integrity record, or a chain of entries
// that the trailer leads to and that ends in the end marker.
bool CarriesArchive(const std::string &path)
{
    InspectedUpdater u;
    InspectUpdater(path, false, &u);
    return u.integrity != INTEGRITY_NONE || (u.endMarker >= 0 && !u.entries.empty() && u.problems.empty());
}

// Why the output may not be written where it is asked for, or "": it would replace the stub,
// --env or --image, or a file of the package, or lie in the package folder (and be packed next time).
std::string OutputClash(const BuildOptions &o, const std::vector<PackItem> &items)
{
    if (IsSameHostFile(o.out, o.stub))
        return o.out + ": the output is the stub " + o.stub;
    if (!o.env.empty() && IsSameHostFile(o.out, o.env))
        return o.out + ": the output is the Environment file given with --env";
    if (!o.image.empty() && IsSameHostFile(o.out, o.image))
        return o.out + ": the output is the title image given with --image";
    if (IsInsideHostFolder(o.out, o.folder))
        return o.out + ": the output lies inside the package folder " + o.folder +
               ": it would replace a file of the package or be packed into the next build";
    for (const PackItem &item : items)
        if (!item.folder && IsSameHostFile(o.out, item.source))
            return o.out + ": the output is the package's file " + item.source;
    return std::string();
}

// What the read-back compares: each file's length and CRC-32 as packed.
struct Written {
    uint32_t size = 0;
    uint32_t crc = 0;
};

uint64_t ItemBytes(const PackItem &item) { return item.inMemory ? item.content.size() : item.size; }

uint64_t PieceBytes(const PackItem &item, uint32_t k)
{
    uint32_t count = PieceCount(item);
    if (count == 1)
        return ItemBytes(item);
    return k + 1 < count ? PACK_CHUNK : item.size - (uint64_t)k * PACK_CHUNK;
}

// The workers and the writer share this: workers take the pieces of the items in order within
// the budget, the writer waits for each item's pieces in turn.
struct Pool {
    const std::vector<PackItem> *items;
    std::vector<std::vector<PackedPiece>> pieces;  // per item, in order
    std::vector<uint32_t> left;                    // per item: pieces not yet compressed
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0;            // item of the next piece to take
    uint32_t nextPiece = 0;
    size_t writing = 0;         // the item the writer waits for: its pieces are taken beyond the budget
    uint64_t inFlight = 0;      // uncompressed bytes taken and not yet written
    bool stop = false;

    void Work()
    {
        for (;;) {
            size_t i;
            uint32_t k;
            {
                std::unique_lock<std::mutex> hold(lock);
                for (;;) {
                    while (next < items->size() && (*items)[next].folder)
                        next++;
                    if (stop || next >= items->size())
                        return;
                    const PackItem &item = (*items)[next];
                    uint64_t bytes = PieceBytes(item, nextPiece);
                    if (inFlight == 0 || inFlight + bytes <= kInFlightBudget || next <= writing) {
                        i = next;
                        k = nextPiece++;
                        inFlight += bytes;
                        if (nextPiece == PieceCount(item)) {
                            next++;
                            nextPiece = 0;
                        }
                        break;
                    }
                    changed.wait(hold);
                }
            }
            PackedPiece result;
            CompressPiece((*items)[i], k, &result);
            std::lock_guard<std::mutex> hold(lock);
            pieces[i][k] = std::move(result);
            left[i]--;
            changed.notify_all();
        }
    }
};

// A bar on the terminal for builds that take a while.
struct Progress {
    bool enabled = false;
    uint64_t total = 0, done = 0;
    std::chrono::steady_clock::time_point start, last;
    bool shown = false;

    void Step(uint64_t bytes)
    {
        done += bytes;
        if (!enabled)
            return;
        auto now = std::chrono::steady_clock::now();
        if (now - start < std::chrono::milliseconds(500) || now - last < std::chrono::milliseconds(100))
            return;
        last = now;
        shown = true;
        int width = 30, filled = total ? (int)(done * width / total) : width;
        char bar[64];
        memset(bar, '#', (size_t)filled);
        memset(bar + filled, '-', (size_t)(width - filled));
        bar[width] = '\0';
        fprintf(stderr, "\rpack: [%s] %3d%%  %.1f / %.1f MiB", bar, total ? (int)(done * 100 / total) : 100,
                done / 1048576.0, total / 1048576.0);
        fflush(stderr);
    }
    void Clear()
    {
        if (shown)
            fprintf(stderr, "\r%70s\r", "");
        shown = false;
    }
};


// The size field of an item's entry: the new file's size for a delta, else what the stream gives.
uint32_t SizeField(const PackItem &item, uint32_t inflated)
{
    return item.folder ? ARCHIVE_FOLDER : item.kind == ENTRY_DELTA ? item.targetSize : inflated;
}

// An entry's header (time included for a file); returns its length, 0 when it does not fit.
size_t FormatHeader(unsigned char *header, const PackItem &item, uint32_t inflated, uint32_t packed)
{
    if (item.kind != ENTRY_PLAIN)
        return FormatPatchEntryHeader(header, item.name.c_str(), SizeField(item, inflated), packed, item.time,
                                      &item.patch);
    return FormatEntryHeader(header, item.name.c_str(), SizeField(item, inflated), packed, item.time);
}

// The CRC-32 of the archive so far, continued over one entry's header and data.
uLong ContinueCrc(uLong crc, const PackItem &item, uint32_t size, const std::vector<unsigned char> &stream)
{
    unsigned char header[ARCHIVE_HEADER_MAX];
    size_t n = FormatHeader(header, item, size, (uint32_t)stream.size());
    crc = crc32(crc, header, (uInt)n);
    return stream.empty() ? crc : crc32(crc, stream.data(), (uInt)stream.size());
}

// Writes a file entry: its header and stream. Returns 0 or -1.
int WriteItem(FILE *f, const PackItem &item, uint32_t inflated, const std::vector<unsigned char> &stream)
{
    unsigned char header[ARCHIVE_HEADER_MAX];
    size_t n = stream.size() > ARCHIVE_MAX_PACKED ? 0 : FormatHeader(header, item, inflated, (uint32_t)stream.size());
    return n && fwrite(header, 1, n, f) == n && fwrite(stream.data(), 1, stream.size(), f) == stream.size() ? 0 : -1;
}

// Writes every entry to f; the streams come from the pool in order. *crc is continued over
// every byte written, for the integrity record.
int WriteEntries(FILE *f, const std::vector<PackItem> &items, unsigned jobs, Progress *progress, bool verbose,
                 std::vector<Written> *written, uLong *crc, std::string *error)
{
    Pool pool;
    pool.items = &items;
    pool.pieces.resize(items.size());
    pool.left.resize(items.size());
    for (size_t i = 0; i < items.size(); i++) {
        uint32_t count = items[i].folder ? 0 : PieceCount(items[i]);
        pool.pieces[i].resize(count);
        pool.left[i] = count;
    }
    std::vector<std::thread> workers;
    for (unsigned k = 0; k < jobs; k++)
        workers.emplace_back([&pool] { pool.Work(); });

    int result = 0;
    for (size_t i = 0; i < items.size() && result == 0; i++) {
        const PackItem &item = items[i];
        if (item.folder) {
            if (WriteFolderEntry(f, item.name.c_str()) != 0) {
                *error = "cannot write the output";
                result = -1;
                continue;
            }
            *crc = ContinueCrc(*crc, item, 0, std::vector<unsigned char>());
            if (verbose) {
                progress->Clear();
                printf("%10s %10s  %s\n", "-", "-", ShiftJisToUtf8(item.name).c_str());
            }
            continue;
        }
        std::vector<PackedPiece> pieces;
        {
            std::unique_lock<std::mutex> hold(pool.lock);
            pool.writing = i;
            pool.changed.notify_all();
            pool.changed.wait(hold, [&] { return pool.left[i] == 0; });
            pieces.swap(pool.pieces[i]);
        }
        std::vector<unsigned char> stream;
        Written &w = (*written)[i];
        if (JoinPieces(&pieces, item, &stream, &w.size, &w.crc, error) != 0) {
            result = -1;
        } else if (WriteItem(f, item, w.size, stream) != 0) {
            *error = "cannot write the output";
            result = -1;
        }
        {
            std::lock_guard<std::mutex> hold(pool.lock);
            pool.inFlight -= ItemBytes(item);
            pool.changed.notify_all();
        }
        if (result == 0) {
            *crc = ContinueCrc(*crc, item, w.size, stream);
            progress->Step(item.size);
            if (verbose) {
                progress->Clear();
                printf("%10u %10u  %s%s\n", SizeField(item, w.size), (unsigned)stream.size(),
                       ShiftJisToUtf8(item.name).c_str(),
                       item.kind == ENTRY_DELTA ? "  (delta)" : item.kind == ENTRY_FALLBACK ? "  (whole, fallback)" : "");
            }
        }
    }
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        pool.stop = true;
        pool.changed.notify_all();
    }
    for (std::thread &t : workers)
        t.join();
    return result;
}

// Reads the written file back with the Updater's reader and compares it with what was packed.
int CheckWritten(const std::string &path, const std::vector<PackItem> &items, const std::vector<Written> &packed,
                 bool expectSignature, unsigned jobs, std::string *error)
{
    InspectedUpdater u;
    InspectUpdater(path, true, &u, jobs);
    if (!u.problems.empty()) {
        *error = u.problems.front();
        return -1;
    }
    if (u.integrity != INTEGRITY_OK) {
        *error = "the integrity record does not read back";
        return -1;
    }
    if ((u.end != u.fileLength) != expectSignature) {
        *error = expectSignature ? "the signature is not where the reader looks for it"
                                 : "the output reads as a signed file";
        return -1;
    }
    if (u.entries.size() != items.size()) {
        *error = "the output reads back with another number of entries";
        return -1;
    }
    for (size_t i = 0; i < items.size(); i++) {
        const ArchiveEntry &e = u.entries[i].entry;
        bool same = items[i].name == e.name && items[i].folder == (ArchiveIsFolder(&e) != 0) &&
                    items[i].kind == e.kind;
        if (same && !items[i].folder)
            same = e.time == items[i].time && u.entries[i].inflated == packed[i].size &&
                   u.entries[i].crc == packed[i].crc;
        if (!same) {
            *error = ShiftJisToUtf8(items[i].name) + " does not read back as it was packed";
            return -1;
        }
    }
    return 0;
}

// The likely cause of a failed signing, read from the tool's output.
std::string SigningCause(const BuildOptions &o, const std::string &output)
{
    const std::string &key = o.signKey.empty() ? o.signCert : o.signKey;
    bool password = !o.signPass.empty() || !o.signPassFile.empty();
    auto has = [&output](const char *text) { return output.find(text) != std::string::npos; };
    if (has("consistency of a private key"))
        return "the key " + key + " does not belong to the certificate " + o.signCert;
    if (has("Wrong password") || has("mac verify failure") || has("bad decrypt"))
        return password ? "the password is wrong for " + key + " (or it is not a private key)"
                        : key + " needs a password (--sign-pass or --sign-pass-file), or it is not a private key";
    if (has("No certificate found"))
        return o.signCert + " holds no certificate";
    if (has("Failed to read certificate file"))
        return "cannot read the certificate " + o.signCert;
    if (has("Failed to read private key file"))
        return "cannot read the private key " + key;
    return std::string();
}

// Signs in into out with osslsigncode, which never asks for anything: its output goes to a log
// that is kept, and named in *error, only when it fails.
int Sign(const BuildOptions &o, const std::string &in, const std::string &out, std::string *error)
{
    // Files that cannot be opened are told plainly, before the tool buries them in its output.
    for (const std::string *file : {&o.signCert, &o.signKey, &o.signPassFile}) {
        if (file->empty())
            continue;
        FILE *f = OpenHostFile(*file, "rb");
        if (!f) {
            *error = "cannot sign: " + *file + ": cannot open: " + HostError();
            return -1;
        }
        fclose(f);
    }
    std::vector<std::string> args = {"osslsigncode", "sign"};
    if (IsPkcs12(o.signCert)) {
        args.insert(args.end(), {"-pkcs12", o.signCert});
    } else {
        args.insert(args.end(), {"-certs", o.signCert, "-key", o.signKey});
    }
    if (!o.signPass.empty())
        args.insert(args.end(), {"-pass", o.signPass});
    if (!o.signPassFile.empty())
        args.insert(args.end(), {"-readpass", o.signPassFile});
    args.insert(args.end(), {"-h", "sha256", "-in", in, "-out", out});
    std::string log = HostTempLogPath("pack-sign"), why, output;
    RemoveOnInterrupt(log);
    int code = RunHostProgram(args, log, &why);
    ForgetOnInterrupt(log);
    if (code == 0) {
        RemoveHostFile(log);
        return 0;
    }
    if (code < 0) {
        RemoveHostFile(log);
        *error = "cannot sign: " + why + " (is osslsigncode installed?)";
        return -1;
    }
    std::string ignored, cause;
    if (ReadHostFile(log, &output, &ignored) == 0)
        cause = SigningCause(o, output);
    if (cause.empty())
        cause = "osslsigncode could not sign (exit code " + std::to_string(code) + ")";
    *error = "cannot sign: " + cause + "\npack: the full output of osslsigncode is in " + log;
    return -1;
}

// The title image to pack: the RCT as given, or a PNG or BMP converted to "TC00".
int PrepareImage(const std::string &path, std::string *rct, std::string *error)
{
    std::string bytes;
    if (ReadHostFile(path, &bytes, error) != 0)
        return -1;
    Picture picture;
    if (DecodePicture(bytes, &picture, error) != 0) {
        *error = path + ": " + *error;
        return -1;
    }
    if (DetectPicture(bytes) == PICTURE_RCT) {
        *rct = bytes;
        return 0;
    }
    if (EncodeRct(picture, RCT_TC00, "", rct, error) != 0) {
        *error = path + ": " + *error;
        return -1;
    }
    return 0;
}

bool IsTopLevel(const PackItem &item, const char *lowerName)
{
    if (item.folder || item.name.size() != strlen(lowerName))
        return false;
    for (size_t i = 0; i < item.name.size(); i++)
        if (tolower((unsigned char)item.name[i]) != lowerName[i])
            return false;
    return true;
}

}  // namespace

bool IsPkcs12(const std::string &path)
{
    std::string lower = path.size() > 4 ? path.substr(path.size() - 4) : std::string();
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    return lower == ".p12" || lower == ".pfx";
}

int ReadHostFile(const std::string &path, std::string *bytes, std::string *error)
{
    FILE *f = OpenHostFile(path, "rb");
    if (!f) {
        *error = path + ": cannot open: " + HostError();
        return -1;
    }
    bytes->clear();
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes->append(chunk, got);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        *error = path + ": cannot read";
        return -1;
    }
    return 0;
}

int WriteHostFileAtomically(const std::string &path, const std::string &bytes, std::string *error)
{
    std::string temp = path + ".tmp" + std::to_string(HostProcessId());
    FILE *f = OpenHostFile(temp, "wb");
    if (!f) {
        *error = path + ": cannot write: " + HostError();
        return -1;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || ReplaceHostFile(temp, path) != 0) {
        *error = path + ": cannot write: " + HostError();
        RemoveHostFile(temp);
        return -1;
    }
    return 0;
}

int LoadPackage(const std::string &folder, const std::string &env, const std::string &image, bool followLinks,
                std::vector<PackItem> *items, LintInput *lint, std::string *error)
{
    ListPackTree(folder, followLinks, items, &lint->problems);
    lint->havePackage = true;
    lint->folderLabel = folder;

    // The Environment file and the title image, from the folder or from the options.
    if (!env.empty()) {
        HostEntry info;
        if (ReadHostFile(env, &lint->envBytes, error) != 0)
            return -1;
        if (StatHostPath(env, &info) != 0) {
            *error = env + ": cannot read: " + HostError();
            return -1;
        }
        ReplaceTopFile(items, "install.env", lint->envBytes, info.time, env);
    }
    if (!image.empty()) {
        HostEntry info;
        std::string rct;
        if (PrepareImage(image, &rct, error) != 0)
            return -1;
        if (StatHostPath(image, &info) != 0) {
            *error = image + ": cannot read: " + HostError();
            return -1;
        }
        ReplaceTopFile(items, "insttscr.rct", rct, info.time, image);
    }
    for (PackItem &item : *items) {
        bool isEnv = IsTopLevel(item, "install.env"), isImage = IsTopLevel(item, "insttscr.rct");
        if (!isEnv && !isImage)
            continue;
        if (!item.inMemory) {
            if (ReadHostFile(item.source, &item.content, error) != 0)
                return -1;
            item.inMemory = true;
        }
        if (isEnv) {
            lint->envLabel = item.source;
            lint->envBytes = item.content;
            lint->haveEnv = true;
            int line;
            if (EnvironmentToShiftJis(&item.content, error, &line) != 0)
                item.content = lint->envBytes;  // left as it is; the checks report it
            error->clear();
            item.size = item.content.size();
        } else {
            lint->imageLabel = item.source;
            lint->imageBytes = item.content;
            lint->haveImage = true;
        }
    }
    lint->items = *items;
    return 0;
}

int RunBuild(const BuildOptions &o)
{
    std::string error;
    HostEntry folderInfo;
    if (StatHostPath(o.folder, &folderInfo) != 0 || !folderInfo.folder)
        return Fail(o.folder + ": not a folder");
    std::string clash = OutputClash(o, std::vector<PackItem>());
    if (!clash.empty())
        return Refuse(clash);
    std::string stub;
    if (ReadHostFile(o.stub, &stub, &error) != 0)
        return Fail("stub " + error);
    if (stub.size() < 2 || stub[0] != 'M' || stub[1] != 'Z')
        return Fail(o.stub + ": the stub is not a Windows program");
    if (stub.size() > 0x7FFFFFFF)
        return Fail(o.stub + ": the stub is too large");
    if (CarriesArchive(o.stub))
        return Refuse(o.stub + ": this is a built Updater (it already carries a package), not a stub: give the "
                               "Updater stub, updater.exe of the Windows build (build/win32/updater.exe)");
    // A signature would end up inside the payload, no longer at the file's end.
    if (FILE *f = OpenHostFile(o.stub, "rb")) {
        long end = ArchiveEndOffset(f);
        fclose(f);
        if (end != (long)stub.size())
            return Fail(o.stub + ": the stub is signed: build from the unsigned stub and sign with --sign-cert");
    }

    LintInput lint;
    std::vector<PackItem> items;
    if (LoadPackage(o.folder, o.env, o.image, o.followLinks, &items, &lint, &error) != 0)
        return Fail(error);
    clash = OutputClash(o, items);
    if (!clash.empty())
        return Refuse(clash);
    unsigned jobs = o.jobs ? o.jobs : HostProcessorCount();
    if (!o.base.empty()) {
        PatchOptions patchOptions;
        patchOptions.base = o.base;
        patchOptions.wholeFallback = o.wholeFallback;
        patchOptions.followLinks = o.followLinks;
        patchOptions.jobs = jobs;
        PatchPlan plan;
        if (PlanPatch(patchOptions, &items, &plan, &error) != 0)
            return Fail(error);
        if (o.verbose)
            PrintPatchPlan(plan, stdout);
        // The checks see the Environment file as it is packed, deletions included.
        for (const PackItem &item : items)
            if (IsTopLevel(item, "install.env"))
                lint.envBytes = item.content;
        std::string basePath;
        lint.haveBase = true;
        lint.baseLabel = o.base;
        ReadTreeEnvironment(o.base, &lint.baseEnvBytes, &basePath);
    }
    std::vector<LintFinding> findings;
    RunLint(lint, &findings);
    int errors = 0;
    for (const LintFinding &f : findings) {
        errors += f.level == LINT_ERROR;
        if (f.level == LINT_ERROR || !o.quiet)
            fprintf(stderr, "%s\n", FormatFinding(f).c_str());
    }
    if (errors && !o.force)
        return Fail(std::to_string(errors) + (errors == 1 ? " error" : " errors") + " in the package: nothing written");

    // Written under a temporary name and renamed at the end: a failed build leaves nothing.
    std::string temp = o.out + ".tmp" + std::to_string(HostProcessId());
    std::string signedTemp = temp + "s";
    RemoveOnInterrupt(temp);
    RemoveOnInterrupt(signedTemp);
    FILE *f = OpenHostFile(temp, "wb");
    if (!f) {
        error = HostError();
        ForgetOnInterrupt(temp);
        ForgetOnInterrupt(signedTemp);
        return Fail(o.out + ": cannot write: " + error);
    }
    Progress progress;
    progress.enabled = !o.quiet && IsHostTerminal(stderr);
    progress.start = progress.last = std::chrono::steady_clock::now();
    for (const PackItem &item : items)
        progress.total += item.size;
    std::vector<Written> summaries(items.size());
    bool ok = fwrite(stub.data(), 1, stub.size(), f) == stub.size();
    if (!ok)
        error = "cannot write the output";
    uLong crc = crc32(0L, Z_NULL, 0);
    ok = ok && WriteEntries(f, items, jobs, &progress, o.verbose, &summaries, &crc, &error) == 0;
    progress.Clear();
    uint32_t first = (uint32_t)stub.size(), last = 0;
    if (ok) {
        static const unsigned char kEndMarker[4] = {0, 0, 0, 0};
        crc = crc32(crc, kEndMarker, sizeof kEndMarker);
        ok = WriteEndMarker(f) == 0 && fflush(f) == 0 && ftell(f) > 0 && ftell(f) < 0x7FFFFFF0;
        last = ok ? (uint32_t)ftell(f) : 0;
        ok = ok && WriteArchiveTail(f, first, last, (uint32_t)crc) == 0;
        if (!ok)
            error = "cannot write the output (or it grew past 2 GiB)";
    }
    ok = fclose(f) == 0 && ok;
    if (ok && CheckWritten(temp, items, summaries, false, jobs, &error) != 0)
        ok = false;
    bool signing = !o.signCert.empty();
    if (ok && signing) {
        ok = Sign(o, temp, signedTemp, &error) == 0 &&
             CheckWritten(signedTemp, items, summaries, true, jobs, &error) == 0;
        if (ok)
            ok = RemoveHostFile(temp) == 0 || (error = "cannot remove " + temp, false);
    }
    if (ok && ReplaceHostFile(signing ? signedTemp : temp, o.out) != 0) {
        error = "cannot write: " + HostError();
        ok = false;
    }
    if (!ok) {
        RemoveHostFile(temp);
        RemoveHostFile(signedTemp);
    }
    ForgetOnInterrupt(temp);
    ForgetOnInterrupt(signedTemp);
    if (!ok)
        return Fail(o.out + ": " + error);
    if (o.verbose)
        printf("%s: %zu entries, archive CRC-32 %08x%s\n", o.out.c_str(), items.size(), (unsigned)crc,
               signing ? ", signed" : "");
    return 0;
}
