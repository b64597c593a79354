// packtree.cpp -- turning a folder of files into the ordered entries of a Payload archive.
#include "tools/pack/packtree.h"

#include <string.h>

#include <algorithm>
#include <map>

#include "base/path.h"
#include "payload/archive.h"
#include "tools/pack/host.h"

// The largest file an entry holds: a size of 0xFFFFFFFF marks a folder entry.
static const uint64_t kLargestEntry = 0xFFFFFFFEull;

// Tries the strict conversion first; if it fails, returns the input with every byte of 0x80 or
// above turned into '?', so ASCII survives while a trail byte below 0x80 in a double-byte
// character stays as it is.
std::string ShiftJisToUtf8(const std::string &sjis)
{
    std::string out;
    if (ShiftJisToUtf8Strict(sjis, &out) == 0)
        return out;
    out = sjis;
    for (char &c : out)
        if ((unsigned char)c >= 0x80)
            c = '?';
    return out;
}

// The number of continuation bytes after a UTF-8 lead byte; 9 for a byte that cannot lead.
static size_t Utf8Extra(unsigned char c)
{
    // Masks go from the widest to the narrowest: 0xE3 matches (c & 0xF0) == 0xE0 and gives 2,
    // while a continuation byte 0x80..0xBF or a byte of 0xF8 and above gives 9.
    return c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
}

static bool IsUtf8(const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char)s[i];
        size_t extra = Utf8Extra(c);
        // The size test lets a single byte pass and rejects a sequence running past the end: for
        // size 3, a 2-continuation lead at i=1 gives 3 >= 3 and fails. Leads 0xC0 and 0xC1 are
        // refused as two-byte leads.
        if (extra > 3 || (extra == 1 && c < 0xC2) || i + extra >= s.size() + (extra == 0))
            return false;
        for (size_t k = 1; k <= extra; k++)
            if (((unsigned char)s[i + k] & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// Text with neither a BOM nor valid UTF-8 is left untouched and 0 is returned. With a BOM, the BOM
// is dropped and conversion runs even if the rest is not valid UTF-8. Conversion goes line by line
// so that a failure carries a 1-based line number.
int EnvironmentToShiftJis(std::string *text, std::string *error, int *errorLine)
{
    *errorLine = 0;
    std::string body = *text;
    bool bom = body.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (bom)
        body.erase(0, 3);
    if (!bom && !IsUtf8(body))
        return 0;
    std::string out;
    size_t lineStart = 0;
    int lineNumber = 1;
    // Uses <= rather than < so an empty body, or the empty tail after a final '\n', still passes
    // through once as an empty line before the npos break.
    while (lineStart <= body.size()) {
        size_t end = body.find('\n', lineStart);
        // Each line keeps its own '\n', so the converted lines joined back together keep the
        // original line breaks.
        std::string line = body.substr(lineStart, end == std::string::npos ? std::string::npos : end - lineStart + 1);
        std::string converted;
        if (Utf8ToShiftJis(line, &converted) != 0) {
            // Name the first character that does not convert.
            for (size_t i = 0; i < line.size();) {
                size_t n = Utf8Extra((unsigned char)line[i]) + 1;
                std::string one = line.substr(i, n), ignored;
                if (Utf8ToShiftJis(one, &ignored) != 0) {
                    *error = "the character \"" + one + "\" has no Shift-JIS form";
                    *errorLine = lineNumber;
                    return -1;
                }
                i += n;
            }
            *error = "the line does not convert to Shift-JIS";
            *errorLine = lineNumber;
            return -1;
        }
        out += converted;
        if (end == std::string::npos)
            break;
        lineStart = end + 1;
        lineNumber++;
    }
    *text = out;
    return 0;
}

// ASCII only: the names we write come from UTF-8 file names, and the Updater's case folding
// of full-width letters matters only for names that contain them.
std::string LowerAscii(const std::string &sjis)
{
    std::string r = sjis;
    for (size_t i = 0; i < r.size(); i++) {
        // Steps over the trail byte of a double-byte character, because trail bytes can fall in
        // 'A'..'Z' and must not be lowered.
        if (IsLeadByte((unsigned char)r[i]) && i + 1 < r.size()) {
            i++;
            continue;
        }
        if (r[i] >= 'A' && r[i] <= 'Z')
            r[i] = (char)(r[i] - 'A' + 'a');
    }
    return r;
}

bool IsPreExtractedName(const std::string &sjisName)
{
    // Matches each pattern anywhere in the lower-cased name, so a name in a folder or with a
    // longer ending can match too.
    std::string lower = LowerAscii(sjisName);
    for (const char *pattern : {"insttscr.rct", "install.env", ".txt"})
        if (FindText(lower.c_str(), pattern))
            return true;
    return false;
}

// Results are kept in three lists so ListPackTree can order them: files at the top, folders in
// walk order, and files below the top. Every problem found is also gathered here.
struct Walk {
    std::vector<PackItem> topFiles, folders, innerFiles;
    std::vector<PackProblem> problems;
};

// ": "X"" for the first character of a UTF-8 text that has no Shift-JIS form, or nothing.
static std::string FirstUnconvertible(const std::string &utf8)
{
    for (size_t i = 0; i < utf8.size();) {
        size_t n = Utf8Extra((unsigned char)utf8[i]) + 1;
        std::string one = utf8.substr(i, n), ignored;
        // A byte that cannot lead UTF-8 (n of 10) ends the search with nothing named.
        if (n > 4 || Utf8ToShiftJis(one, &ignored) != 0)
            return n > 4 ? std::string() : ": \"" + one + "\"";
        i += n;
    }
    return std::string();
}

static void Problem(Walk *w, const std::string &path, const std::string &message)
{
    w->problems.push_back(PackProblem{path, message});
}

// The first code point of UTF-8 text at i, and how many bytes it takes (1 for a bad byte).
static uint32_t CodePoint(const std::string &s, size_t i, size_t *length)
{
    unsigned char c = (unsigned char)s[i];
    size_t extra = Utf8Extra(c);
    // Same fit test as IsUtf8: a bad lead, or a sequence cut short by the end, counts as one raw
    // byte.
    if (extra > 3 || i + extra >= s.size() + (extra == 0)) {
        *length = 1;
        return c;
    }
    // The lead mask narrows with the length. For E3 81 82: 0xE3 & 0x0F = 3, then (3 << 6 | 1) << 6
    // | 2 = 0x3042.
    uint32_t v = extra == 0 ? c : c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; k++)
        v = v << 6 | ((unsigned char)s[i + k] & 0x3F);
    *length = extra + 1;
    return v;
}

// Lower case of the letters that Shift-JIS holds in both cases: ASCII, full-width Latin,
// Greek and Cyrillic. Windows compares file names without their case.
static uint32_t FoldCase(uint32_t c)
{
    // Each range's lower case sits 0x20 above it: 0x0391..0x03A9 to 0x03B1..0x03C9, 0x0410..0x042F
    // to 0x0430..0x044F, 0xFF21 to 0xFF41. 0x0401 is 0x50 away, so it has its own case.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0x0391 && c <= 0x03A9) ||
        (c >= 0x0410 && c <= 0x042F))
        return c + 0x20;
    if (c == 0x0401)
        return 0x0451;
    return c;
}

// A key that two names share when Windows takes them for one.
static std::u32string FoldedName(const std::string &utf8)
{
    std::u32string out;
    // CodePoint sets n before the increment runs, so each step moves past a whole character, or
    // past one bad byte.
    for (size_t i = 0, n; i < utf8.size(); i += n)
        out += (char32_t)FoldCase(CodePoint(utf8, i, &n));
    return out;
}

// Returns the first problem as a message, or an empty string for a name Windows accepts. Bytes of
// 0x80 and above pass the control and reserved-character checks.
std::string WindowsNameProblem(const std::string &utf8)
{
    for (size_t i = 0; i < utf8.size(); i++) {
        unsigned char c = (unsigned char)utf8[i];
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            snprintf(code, sizeof code, "0x%02X", c);
            return std::string("the name holds the control character ") + code + ", which Windows does not allow";
        }
        if (strchr("<>:\"/\\|?*", c))
            return std::string("the name holds \"") + (char)c + "\", which Windows does not allow in file names";
    }
    if (!utf8.empty() && (utf8.back() == '.' || utf8.back() == ' '))
        return std::string("the name ends in a ") + (utf8.back() == '.' ? "dot" : "blank") +
               ", which Windows drops: the file would be written under another name";
    // A device name, alone or with any extension.
    std::string stem = utf8.substr(0, utf8.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    std::string upper = stem;
    for (char &c : upper)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    bool device = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
                  (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
                   upper[3] >= '1' && upper[3] <= '9');
    if (device)
        return "\"" + stem + "\" is a device name on Windows (with any extension): the file cannot be made";
    return std::string();
}

// Returns -1 only when the folder cannot be listed. Every other problem is stored in w, and the
// walk goes on with the remaining entries. prefix is the Shift-JIS path in the package, ending in
// a backslash, or empty at the top.
static int WalkFolder(const std::string &dir, const std::string &prefix, int depth, bool followLinks, Walk *w)
{
    std::vector<HostEntry> entries;
    std::string error;
    if (ListHostFolder(dir, &entries, &error) != 0) {
        Problem(w, dir, error);
        return -1;
    }
    std::sort(entries.begin(), entries.end(),
              [](const HostEntry &a, const HostEntry &b) { return a.name < b.name; });

    // Names that Windows takes for one: each is reported with the other.
    std::map<std::u32string, std::string> folded;
    for (const HostEntry &e : entries) {
        auto found = folded.emplace(FoldedName(e.name), e.name);
        if (!found.second) {
            Problem(w, dir + "/" + found.first->second, "differs from \"" + e.name +
                                                            "\" only in case: on Windows the two are one file");
            Problem(w, dir + "/" + e.name, "differs from \"" + found.first->second +
                                               "\" only in case: on Windows the two are one file");
        }
    }

    for (const HostEntry &e : entries) {
        std::string path = dir + "/" + e.name;
        if (e.link && !followLinks) {
            Problem(w, path, "is a symbolic link: not packed (--follow-links packs what it points to)");
            continue;
        }
        if (!e.error.empty()) {
            Problem(w, path, "cannot read: " + e.error);
            continue;
        }
        if (!e.folder && !e.regular) {
            Problem(w, path, "is " + (e.kind.empty() ? std::string("not a plain file") : e.kind) +
                                 ": a package holds only files and folders");
            continue;
        }
        std::string why = WindowsNameProblem(e.name);
        if (!why.empty()) {
            Problem(w, path, why);
            continue;
        }
        std::string sjis;
        if (Utf8ToShiftJis(e.name, &sjis) != 0) {
            Problem(w, path, "the name has a character that Shift-JIS cannot hold" + FirstUnconvertible(e.name));
            continue;
        }
        PackItem item;
        item.source = path;
        item.folder = e.folder;
        // For example, prefix "data\" and folder "img" give "data\img\". Folder names always end
        // in a backslash.
        item.name = prefix + sjis + (item.folder ? "\\" : "");
        item.time = item.folder ? 0 : e.time;
        item.size = e.size;
        // The Updater composes "<folder>\<name>" in 260 bytes; leave room for a real folder.
        if (item.name.size() + 1 > ARCHIVE_NAME_MAX - 1) {
            Problem(w, path, "the path in the package is " + std::to_string(item.name.size()) +
                                 " bytes in Shift-JIS; the Updater takes at most 258");
            continue;
        }
        if (!IsSafeEntryName(item.name.c_str())) {
            Problem(w, path, "the name is not usable in a package");
            continue;
        }
        if (item.folder) {
            w->folders.push_back(item);
            // Recursing before the next sibling gives a depth-first folder list such as "a\",
            // "a\b\", "c\". The return value is dropped because a listing failure is already in
            // w->problems.
            WalkFolder(path, item.name, depth + 1, followLinks, w);
            continue;
        }
        if (e.size > kLargestEntry) {
            Problem(w, path, "is " + std::to_string(e.size) + " bytes: an entry holds at most " +
                                 std::to_string(kLargestEntry) + " (4 GiB less 2 bytes)");
            continue;
        }
        // The file is opened only to prove it can be read, and is closed at once; its contents are
        // not read here.
        FILE *f = OpenHostFile(path, "rb");
        if (!f) {
            Problem(w, path, "cannot be read: " + HostError());
            continue;
        }
        fclose(f);
        (depth == 0 ? w->topFiles : w->innerFiles).push_back(item);
    }
    return 0;
}

static int TopRank(const PackItem &item)
{
    std::string lower = LowerAscii(item.name);
    // Only exact top-level names rank first, because files in a folder carry their prefix.
    if (lower == "install.env")
        return 0;
    if (lower == "insttscr.rct")
        return 1;
    return 2;
}

// Fills items even when problems were found, leaving out each entry that had one. The order is
// ranked top files, folders, an optional marker, then inner files. Returns -1 if any problem was
// recorded.
int ListPackTree(const std::string &folder, bool followLinks, std::vector<PackItem> *items,
                 std::vector<PackProblem> *problems)
{
    Walk w;
    WalkFolder(folder, "", 0, followLinks, &w);
    *problems = w.problems;
    std::stable_sort(w.topFiles.begin(), w.topFiles.end(), [](const PackItem &a, const PackItem &b) {
        // For "README.TXT", "install.env" and "a.bin" the order is install.env, then README.TXT
        // before a.bin, since 'R' (0x52) sorts before 'a' (0x61) byte-wise.
        return TopRank(a) != TopRank(b) ? TopRank(a) < TopRank(b) : a.name < b.name;
    });
    // Folders come from a depth-first walk, so parents already precede their children.
    items->clear();
    items->insert(items->end(), w.topFiles.begin(), w.topFiles.end());
    items->insert(items->end(), w.folders.begin(), w.folders.end());

    // The start-up extraction stops at the first folder entry nested below the top level;
    // without one, a text file inside a folder would be written into a folder it never made.
    bool nested = false;
    // Every folder name ends in a backslash, so a top folder "a\" has '\0' after its first
    // backslash, while "a\b\" does not.
    for (const PackItem &f : w.folders)
        if (FindChar(f.name.c_str(), '\\')[1] != '\0')
            nested = true;
    bool innerPicked = false;
    for (const PackItem &f : w.innerFiles)
        if (IsPreExtractedName(f.name))
            innerPicked = true;
    // The marker copies the first folder with "." added, for example "a\.". Its first backslash is
    // followed by '.', so SimulateStartUp treats it as nested and stops there, before the inner
    // files that follow it.
    if (!nested && innerPicked && !w.folders.empty()) {
        PackItem marker = w.folders.front();
        marker.name += ".";
        items->push_back(marker);
    }
    items->insert(items->end(), w.innerFiles.begin(), w.innerFiles.end());
    return w.problems.empty() ? 0 : -1;
}

// Removes the first item whose name matches without regard to ASCII case, then inserts the
// in-memory item among the top-level files at its rank.
void ReplaceTopFile(std::vector<PackItem> *items, const std::string &name, const std::string &content,
                    uint64_t time, const std::string &source)
{
    std::string lower = LowerAscii(name);
    for (size_t i = 0; i < items->size(); i++) {
        if (LowerAscii((*items)[i].name) == lower) {
            items->erase(items->begin() + (long)i);
            break;
        }
    }
    PackItem item;
    item.source = source;
    item.name = name;
    item.time = time;
    item.size = content.size();
    item.inMemory = true;
    item.content = content;
    // Top-level files lead the list, ranked; the first item of another rank (or a folder) ends them.
    size_t at = 0;
    // The scan stops at a folder, at a name with a backslash, or at the first item that ranks
    // after the new one. With [install.env, a.txt, dir\], "insttscr.rct" (rank 1) goes in at index
    // 1.
    while (at < items->size() && !(*items)[at].folder && FindChar((*items)[at].name.c_str(), '\\') == NULL &&
           (TopRank((*items)[at]) < TopRank(item) ||
            (TopRank((*items)[at]) == TopRank(item) && (*items)[at].name < item.name)))
        at++;
    items->insert(items->begin() + (long)at, item);
}

// Walks entries of (name, is-folder) in order. Returns the index of the first pre-extracted file
// inside a folder that comes before any nested folder entry, or -1. foundEnv covers only the
// entries walked before the stop. For install.env, a\, a\., a\x.txt the result is -1 with foundEnv
// true; without a\. it is 3.
int SimulateStartUp(const std::vector<std::pair<std::string, bool>> &entries, bool *foundEnv)
{
    *foundEnv = false;
    for (size_t i = 0; i < entries.size(); i++) {
        const std::string &name = entries[i].first;
        const char *backslash = FindChar(name.c_str(), '\\');
        if (entries[i].second) {
            if (backslash && backslash[1] != '\0')
                return -1;
            continue;
        }
        if (!IsPreExtractedName(name))
            continue;
        if (backslash)
            return (int)i;
        *foundEnv = *foundEnv || LowerAscii(name) == "install.env";
    }
    return -1;
}
