// patchplan.cpp -- the patch of a package against the previous version's tree: the files
// compared, deltas made and weighed, removed files written into the deletion list.
#include "tools/pack/patchplan.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <map>
#include <new>

#include "base/path.h"
#include "config/sections.h"
#include "payload/archive.h"
#include "payload/sha256.h"
#include "tools/pack/build.h"
#include "tools/pack/delta_encode.h"
#include "tools/pack/host.h"
#include "update/linesyntax.h"

namespace {

// The bytes of an item: its content in memory, or its file.
int ItemBytes(const PackItem &item, std::string *bytes, std::string *error)
{
    // An in-memory item yields its content; any other item is read from its source path, and on
    // failure the message comes from ReadHostFile.
    if (item.inMemory) {
        *bytes = item.content;
        return 0;
    }
    return ReadHostFile(item.source, bytes, error);
}

// Whether two files of the same size hold the same bytes, read in pieces.
int SameContent(const PackItem &a, const PackItem &b, bool *same, std::string *error)
{
    // When either side is in memory, both are read whole and compared at once; two files on disk
    // are instead streamed piece by piece.
    if (a.inMemory || b.inMemory) {
        std::string x, y;
        if (ItemBytes(a, &x, error) != 0 || ItemBytes(b, &y, error) != 0)
            return -1;
        *same = x == y;
        return 0;
    }
    FILE *f = OpenHostFile(a.source, "rb");
    // The second file is opened only if the first opened, so the message names whichever open
    // failed and only an open handle is closed.
    FILE *g = f ? OpenHostFile(b.source, "rb") : NULL;
    if (!f || !g) {
        *error = (f ? b.source : a.source) + ": cannot open: " + HostError();
        if (f)
            fclose(f);
        return -1;
    }
    // Two 1 MiB buffers are read in step; the loop stops at the first piece whose length or bytes
    // differ, or when both reads return nothing at the end.
    std::vector<char> x(1 << 20), y(1 << 20);
    *same = true;
    for (;;) {
        size_t n = fread(x.data(), 1, x.size(), f), m = fread(y.data(), 1, y.size(), g);
        if (n != m || memcmp(x.data(), y.data(), n) != 0) {
            *same = false;
            break;
        }
        if (n == 0)
            break;
    }
    // A read error on either file is reported even when a difference was already found.
    bool failed = ferror(f) || ferror(g);
    fclose(f);
    fclose(g);
    if (failed) {
        *error = a.source + ": cannot read";
        return -1;
    }
    return 0;
}

// Returns the zlib stream size at the default level, in a buffer sized by compressBound; when
// compression fails it returns the input size, so the data count as incompressible.
uint64_t Deflated(const unsigned char *data, size_t size)
{
    uLongf bound = compressBound((uLong)size);
    std::vector<unsigned char> out(bound);
    if (compress2(out.data(), &bound, data, (uLong)size, Z_DEFAULT_COMPRESSION) != Z_OK)
        return size;
    return bound;
}

// What the whole file would take compressed: exact for small files, else from eight samples
// spread over it (the same ones for the same file, so the choice is the same on every build).
uint64_t EstimateWhole(const std::string &bytes)
{
    // Files up to 2 MiB are compressed exactly. For a 10 MiB file (10,485,760 bytes), the samples
    // start (10,485,760 - 262,144) / 7 * k = 1,460,516 * k bytes in, so the last one ends inside
    // the file; if the eight compress to 1 MiB in all, the estimate is 1 MiB * 10 MiB / 2 MiB = 5
    // MiB.
    const size_t sample = 256 * 1024, count = 8;
    if (bytes.size() <= sample * count)
        return Deflated((const unsigned char *)bytes.data(), bytes.size());
    uint64_t packed = 0;
    for (size_t k = 0; k < count; k++) {
        size_t at = (bytes.size() - sample) / (count - 1) * k;
        packed += Deflated((const unsigned char *)bytes.data() + at, sample);
    }
    return packed * bytes.size() / (sample * count);
}

// Folders of an archive name: "a\b\c.dat" gives "a\" and "a\b\" (folded).
void AddParents(const std::string &name, std::map<std::string, bool> *needed)
{
    // A Shift-JIS lead byte skips its trail byte, so a trail byte equal to '\' is not taken for a
    // separator. A backslash that is the last byte adds nothing, so a folder name does not add
    // itself.
    for (size_t i = 0; i < name.size(); i++) {
        if (IsLeadByte((unsigned char)name[i]) && i + 1 < name.size())
            i++;
        else if (name[i] == '\\' && i + 1 < name.size())
            (*needed)[LowerAscii(name.substr(0, i + 1))] = true;
    }
}

// The whole folded name must match, so a name inside a folder never counts as top-level.
bool IsTopLevel(const std::string &name, const char *lower)
{
    return LowerAscii(name) == lower;
}

// Makes the delta entry of a changed file, or leaves it whole when that is smaller.
int TryDelta(const PackItem &oldItem, PackItem *item, const PatchOptions &o, PatchLine *line, PackItem *fallback,
             std::string *error)
{
    // Returning 0 with the item untouched means the file is shipped whole; only a read error gives
    // -1. Running out of memory while reading or encoding also leaves the file whole.
    std::string oldBytes, newBytes, delta;
    try {
        if (ItemBytes(oldItem, &oldBytes, error) != 0 || ItemBytes(*item, &newBytes, error) != 0)
            return -1;
        delta = EncodeDelta((const unsigned char *)oldBytes.data(), oldBytes.size(),
                            (const unsigned char *)newBytes.data(), newBytes.size(), o.jobs, NULL);
    } catch (const std::bad_alloc &) {
        return 0;  // the two files do not fit in memory here: shipped whole
    }
    // The delta is compressed exactly while the whole file is only estimated; the delta is kept
    // only when it is strictly smaller.
    uint64_t packedDelta = Deflated((const unsigned char *)delta.data(), delta.size());
    uint64_t packedWhole = EstimateWhole(newBytes);
    if (packedDelta >= packedWhole)
        return 0;

    // The entry records the base's size and SHA-256 and the new file's Adler-32, so that the base
    // and the result can be checked.
    ArchiveEntry patch;
    memset(&patch, 0, sizeof patch);
    patch.kind = ENTRY_DELTA;
    patch.baseSize = (uint32_t)oldBytes.size();
    Sha256 sha;
    Sha256Init(&sha);
    Sha256Update(&sha, oldBytes.data(), oldBytes.size());
    Sha256Final(&sha, patch.baseHash);
    uLong adler = adler32(0L, Z_NULL, 0);
    // adler32 takes a uInt length, so the data go in 1 GiB pieces: a 2.5 GiB file is fed as 1, 1
    // and 0.5 GiB.
    for (size_t at = 0; at < newBytes.size(); at += 1u << 30) {
        size_t n = newBytes.size() - at < (1u << 30) ? newBytes.size() - at : (1u << 30);
        adler = adler32(adler, (const Bytef *)newBytes.data() + at, (uInt)n);
    }
    patch.adler = (uint32_t)adler;

    // The fallback copy is taken before the item becomes the delta, so it still refers to the
    // whole new file; it carries the same header with kind ENTRY_FALLBACK.
    if (o.wholeFallback) {
        *fallback = *item;
        fallback->kind = ENTRY_FALLBACK;
        fallback->patch = patch;
        fallback->patch.kind = ENTRY_FALLBACK;
        line->fallback = true;
    }
    // From here on the item is the delta: its content holds the delta bytes, its size is the
    // delta's length, and targetSize is the new file's size.
    item->patch = patch;
    item->kind = ENTRY_DELTA;
    item->targetSize = (uint32_t)newBytes.size();
    item->inMemory = true;
    item->content.swap(delta);
    item->size = item->content.size();
    line->delta = true;
    // For a delta, shipped is the compressed size; for a whole file it stays the raw size.
    line->shipped = packedDelta;
    return 0;
}

}  // namespace

int PlanPatch(const PatchOptions &o, std::vector<PackItem> *items, PatchPlan *plan, std::string *error)
{
    HostEntry info;
    if (StatHostPath(o.base, &info) != 0 || !info.folder) {
        *error = o.base + ": not a folder";
        return -1;
    }
    std::vector<PackItem> oldItems;
    std::vector<PackProblem> problems;
    // Its return value is not checked; any problem aborts, and only the first one is reported.
    ListPackTree(o.base, o.followLinks, &oldItems, &problems);
    if (!problems.empty()) {
        *error = problems.front().path + ": " + problems.front().message;
        return -1;
    }
    // Old entries are looked up by their ASCII-folded name, so names that differ only in ASCII
    // case match.
    std::map<std::string, size_t> oldByName;
    for (size_t i = 0; i < oldItems.size(); i++)
        oldByName[LowerAscii(oldItems[i].name)] = i;

    std::vector<PackItem> kept;
    // Old entries that the new tree names are marked here; after the loop, the old files left
    // unmarked become removals.
    std::vector<bool> matched(oldItems.size(), false);
    std::map<std::string, bool> neededFolders;
    // envIndex is install.env's index in kept; the second pass turns it into its index in patch.
    size_t envIndex = SIZE_MAX;
    plan->lines.clear();
    plan->wholeBytes = 0;
    for (PackItem &item : *items) {
        auto found = oldByName.find(LowerAscii(item.name));
        const PackItem *old = found == oldByName.end() ? NULL : &oldItems[found->second];
        if (old)
            matched[found->second] = true;
        // Marker entries such as "dir\." do not end in '\' and are dropped here. Folders go into
        // kept but pass the second pass only if they are in neededFolders.
        if (item.folder) {
            // A folder the old tree lacks is made; the marker that ends start-up's walk is set anew below.
            if (item.name.back() != '\\')
                continue;
            if (!old || !old->folder)
                neededFolders[LowerAscii(item.name)] = true;
            kept.push_back(item);
            continue;
        }
        // wholeBytes counts the raw size of every new file, unchanged ones included.
        plan->wholeBytes += item.size;
        PatchLine line;
        line.name = item.name;
        line.size = item.size;
        line.shipped = item.size;
        // Top-level files that start-up extracts are always shipped and never made into deltas.
        bool startUp = IsPreExtractedName(item.name) && item.name.find('\\') == std::string::npos;
        // A new file whose old counterpart is a folder counts as added.
        if (!old || old->folder) {
            line.change = PATCH_ADDED;
        } else {
            bool same = false;
            // Contents are compared only when the sizes match; a different size leaves same false,
            // which gives PATCH_CHANGED. Same bytes with a different time give PATCH_TIME_ONLY,
            // which is still shipped.
            if (old->size == item.size && SameContent(*old, item, &same, error) != 0)
                return -1;
            line.change = !same ? PATCH_CHANGED : old->time != item.time ? PATCH_TIME_ONLY : PATCH_UNCHANGED;
        }
        line.startUp = startUp;
        // An unchanged file is listed in the plan but left out of the package. It was matched, so
        // it is not removed either.
        if (line.change == PATCH_UNCHANGED && !startUp) {
            plan->lines.push_back(line);
            continue;
        }
        PackItem fallback;
        // A delta is tried only for a changed or time-only file of at least 64 KiB with a
        // non-empty old file and a new size that fits in 32 bits. For these changes old is always
        // a file, so it is never null here.
        if ((line.change == PATCH_CHANGED || line.change == PATCH_TIME_ONLY) && !startUp &&
            item.size >= PATCH_DELTA_THRESHOLD && old->size > 0 && item.size <= 0xFFFFFFFEull &&
            TryDelta(*old, &item, o, &line, &fallback, error) != 0)
            return -1;
        // Every folder above a shipped file is needed, so that it exists when the file is written.
        AddParents(item.name, &neededFolders);
        if (IsTopLevel(item.name, "install.env"))
            envIndex = kept.size();
        kept.push_back(item);
        // A fallback entry directly follows its delta entry.
        if (line.fallback)
            kept.push_back(fallback);
        plan->lines.push_back(line);
    }
    // Folders: only those that are new or hold what is shipped. As in a full package, start-up's
    // walk must end at a nested folder before it meets a text file inside a folder.
    std::vector<PackItem> patch;
    bool nested = false, innerPicked = false;
    size_t firstInner = SIZE_MAX, firstFolder = SIZE_MAX;
    for (PackItem &item : kept) {
        if (item.folder && !neededFolders.count(LowerAscii(item.name)))
            continue;
        bool inner = item.name.find('\\') != std::string::npos;
        if (item.folder) {
            // For "a\", find gives 1 and 1 + 1 equals the size, so it is not nested. For "a\b\", 2
            // is less than 4, so it is nested.
            nested = nested || item.name.find('\\') + 1 < item.name.size();
            firstFolder = firstFolder == SIZE_MAX ? patch.size() : firstFolder;
        } else if (inner) {
            innerPicked = innerPicked || IsPreExtractedName(item.name);
            firstInner = firstInner == SIZE_MAX ? patch.size() : firstInner;
        }
        // The item's position in kept is found by pointer difference and turned into its index in
        // patch, which differs from kept because folders are skipped.
        if (&item - kept.data() == (ptrdiff_t)envIndex)
            envIndex = patch.size();
        patch.push_back(std::move(item));
    }
    // Without a nested folder, start-up's walk would reach a picked file inside a folder. A copy
    // of the first folder with "." added, e.g. "a\" becoming "a\.", is put before the first inner
    // file to end the walk.
    if (!nested && innerPicked && firstFolder != SIZE_MAX && firstInner != SIZE_MAX) {
        PackItem marker = patch[firstFolder];
        marker.name += ".";
        patch.insert(patch.begin() + (ptrdiff_t)firstInner, marker);
    }
    std::vector<std::string> removed;
    // Old files that the new tree does not name become removed lines and deletion-list names; old
    // folders are never listed.
    for (size_t i = 0; i < oldItems.size(); i++) {
        if (matched[i] || oldItems[i].folder)
            continue;
        PatchLine line;
        line.name = oldItems[i].name;
        line.change = PATCH_REMOVED;
        line.size = oldItems[i].size;
        line.shipped = 0;
        plan->lines.push_back(line);
        removed.push_back(oldItems[i].name);
    }
    if (!removed.empty()) {
        // The deletion list lives in install.env, so a patch that removes files fails when the new
        // tree has no install.env.
        if (envIndex == SIZE_MAX) {
            *error = "the package has no install.env to carry the removed files";
            return -1;
        }
        PackItem &env = patch[envIndex];
        // The names go into the entry's content, and size is then updated to match.
        AddAfterInstallDeletions(&env.content, removed);
        env.size = env.content.size();
    }
    items->swap(patch);
    return 0;
}

void PrintPatchPlan(const PatchPlan &plan, FILE *out)
{
    // The labels are indexed by PatchChange, so their order must follow the enum.
    static const char *const kChange[] = {"added", "changed", "time", "same", "removed"};
    uint64_t shipped = 0;
    int counts[5] = {0, 0, 0, 0, 0}, deltas = 0;
    for (const PatchLine &l : plan.lines) {
        counts[l.change]++;
        // Unchanged start-up files are listed and counted in shipped because they are in the
        // package. Deltas are counted over all lines.
        bool listed = l.change != PATCH_UNCHANGED || l.startUp;
        shipped += listed ? l.shipped : 0;
        deltas += l.delta;
        if (!listed)
            continue;
        // "delta+whole" marks a delta followed by its fallback; only the delta's bytes are counted
        // in shipped.
        const char *how = l.change == PATCH_REMOVED ? "delete" : l.delta ? (l.fallback ? "delta+whole" : "delta")
                                                                          : "whole";
        fprintf(out, "%-8s %-11s %12llu %12llu  %s\n", kChange[l.change], how, (unsigned long long)l.size,
                (unsigned long long)(l.change == PATCH_REMOVED ? 0 : l.shipped), ShiftJisToUtf8(l.name).c_str());
    }
    // The shipped total mixes compressed delta bytes with raw whole-file bytes, hence "before
    // compression of whole files".
    fprintf(out,
            "patch: %d added, %d changed, %d with only a new time, %d removed, %d unchanged; %d as deltas; "
            "%llu of %llu bytes shipped before compression of whole files\n",
            counts[PATCH_ADDED], counts[PATCH_CHANGED], counts[PATCH_TIME_ONLY], counts[PATCH_REMOVED],
            counts[PATCH_UNCHANGED], deltas, (unsigned long long)shipped, (unsigned long long)plan.wholeBytes);
}

namespace {

// The physical lines of a text: offsets of their starts, and the classification that the
// section pass gives each (trailing bytes up to 0x20 trimmed).
struct EnvLine {
    size_t start, end;  // end: after the line feed, if any
    SectionLineKind kind;
    // head is the section that a head line opens.
    int head;
};

// Lines split after each '\n', and a last line without one ends the text. Each line is trimmed of
// trailing bytes up to 0x20 (including '\r') before it is classified, but its offsets still cover
// the untrimmed bytes. An empty text gives no lines.
std::vector<EnvLine> SplitLines(const std::string &text)
{
    std::vector<EnvLine> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t feed = text.find('\n', at);
        size_t end = feed == std::string::npos ? text.size() : feed + 1;
        std::string trimmed = text.substr(at, end - at);
        while (!trimmed.empty() && (unsigned char)trimmed.back() <= 0x20)
            trimmed.pop_back();
        EnvLine line = {at, end, SECTION_LINE_EMPTY, SECTION_NONE};
        line.kind = ClassifySectionLine(trimmed.c_str(), &line.head);
        lines.push_back(line);
        at = end;
    }
    return lines;
}

}  // namespace

void AddAfterInstallDeletions(std::string *env, const std::vector<std::string> &names)
{
    if (names.empty())
        return;
    std::vector<EnvLine> lines = SplitLines(*env);
    // CRLF is used when the text has any "\r\n" or no line feed at all (an empty text included);
    // otherwise "\n".
    bool crlf = env->find("\r\n") != std::string::npos || env->find('\n') == std::string::npos;
    const char *eol = crlf ? "\r\n" : "\n";
    std::string block;
    for (const std::string &name : names)
        block += name + eol;
    size_t head = SIZE_MAX, passEnd = SIZE_MAX;
    // The scan stops at the first end-of-pass line, and head keeps the last [delfiles_afterinst]
    // head found before it.
    for (size_t i = 0; i < lines.size() && passEnd == SIZE_MAX; i++) {
        if (lines[i].kind == SECTION_LINE_HEAD && lines[i].head == SECTION_DELFILES_AFTERINST)
            head = i;
        if (lines[i].kind == SECTION_LINE_END)
            passEnd = i;
    }
    if (head != SIZE_MAX) {
        size_t at = lines[head].end;
        // When the head is the last line and has no line feed, a line end goes first so that the
        // first name starts its own line.
        if (at == env->size() && (env->empty() || env->back() != '\n'))
            block = eol + block;
        env->insert(at, block);
        return;
    }
    // A new section is the head, the names and a "-" line. It goes before the end-of-pass line, or
    // at the end, with a line end first when the text does not end in one.
    std::string section = std::string("[delfiles_afterinst]") + eol + block + "-" + eol;
    size_t at = passEnd != SIZE_MAX ? lines[passEnd].start : env->size();
    if (at == env->size() && !env->empty() && env->back() != '\n')
        section = eol + section;
    env->insert(at, section);
}

// The scan stops at the end-of-pass line and tracks the open section; only body lines of [reg]
// whose name equals checkName count, and the last one wins.
long long TreeVersion(const std::string &envBytes, const std::string &checkName)
{
    std::vector<EnvLine> lines = SplitLines(envBytes);
    int open = SECTION_NONE;
    long long version = -1;
    for (const EnvLine &line : lines) {
        if (line.kind == SECTION_LINE_END)
            break;
        if (line.kind == SECTION_LINE_HEAD)
            open = line.head;
        else if (line.kind == SECTION_LINE_CLOSE)
            open = SECTION_NONE;
        else if (line.kind == SECTION_LINE_BODY && open == SECTION_REG) {
            std::string text = envBytes.substr(line.start, line.end - line.start);
            while (!text.empty() && (unsigned char)text.back() <= 0x20)
                text.pop_back();
            char name[512], data[512];
            // Lines of 512 bytes or more are skipped so that the name and data fit their buffers.
            if (text.size() >= 512 || SplitRegLine(text.c_str(), name, data) != 0 || checkName != name)
                continue;
            char *end;
            long long v = strtoll(data, &end, 10);
            // The data must be a whole decimal number: "120" gives 120, while "12a" or "" gives
            // -1.
            version = *data && !*end ? v : -1;
        }
    }
    return version;
}

// The first top-level file whose folded name is install.env is read, and its path is joined with
// '/'. Error messages from listing or reading are discarded, and any failure gives -1.
int ReadTreeEnvironment(const std::string &folder, std::string *bytes, std::string *path)
{
    std::vector<HostEntry> entries;
    std::string error;
    if (ListHostFolder(folder, &entries, &error) != 0)
        return -1;
    for (const HostEntry &e : entries)
        if (!e.folder && LowerAscii(e.name) == "install.env") {
            *path = folder + "/" + e.name;
            return ReadHostFile(*path, bytes, &error);
        }
    return -1;
}
