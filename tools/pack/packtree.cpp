// packtree.cpp -- turning a folder of files into the ordered entries of a Payload archive.
#include "tools/pack/packtree.h"

#include <dirent.h>
#include <errno.h>
#include <iconv.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "fileio/path.h"
#include "payload/archive.h"

// 100-ns intervals between 1601-01-01 and 1970-01-01.
static const uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

static int Convert(const char *to, const char *from, const std::string &in, std::string *out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return -1;
    std::vector<char> buffer(in.size() * 4 + 4);
    char *src = const_cast<char *>(in.data()), *dst = buffer.data();
    size_t srcLeft = in.size(), dstLeft = buffer.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == (size_t)-1 || srcLeft != 0)
        return -1;
    out->assign(buffer.data(), dst - buffer.data());
    return 0;
}

int Utf8ToShiftJis(const std::string &utf8, std::string *sjis) { return Convert("CP932", "UTF-8", utf8, sjis); }

std::string ShiftJisToUtf8(const std::string &sjis)
{
    std::string out;
    if (Convert("UTF-8", "CP932", sjis, &out) == 0)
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
    return c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
}

static bool IsUtf8(const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char)s[i];
        size_t extra = Utf8Extra(c);
        if (extra > 3 || (extra == 1 && c < 0xC2) || i + extra >= s.size() + (extra == 0))
            return false;
        for (size_t k = 1; k <= extra; k++)
            if (((unsigned char)s[i + k] & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

int EnvironmentToShiftJis(std::string *text, std::string *error)
{
    std::string body = *text;
    bool bom = body.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (bom)
        body.erase(0, 3);
    if (!bom && !IsUtf8(body))
        return 0;
    std::string out;
    size_t lineStart = 0;
    int lineNumber = 1;
    while (lineStart <= body.size()) {
        size_t end = body.find('\n', lineStart);
        std::string line = body.substr(lineStart, end == std::string::npos ? std::string::npos : end - lineStart + 1);
        std::string converted;
        if (Utf8ToShiftJis(line, &converted) != 0) {
            // Name the first character that does not convert.
            for (size_t i = 0; i < line.size();) {
                size_t n = Utf8Extra((unsigned char)line[i]) + 1;
                std::string one = line.substr(i, n), ignored;
                if (Utf8ToShiftJis(one, &ignored) != 0) {
                    *error = "line " + std::to_string(lineNumber) + ": the character \"" + one +
                             "\" has no Shift-JIS form";
                    return -1;
                }
                i += n;
            }
            *error = "line " + std::to_string(lineNumber) + " does not convert to Shift-JIS";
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

// ASCII lower case only: the names we write come from UTF-8 file names, and the Updater's
// case folding of full-width letters matters only for names that contain them.
static std::string LowerAscii(const std::string &s)
{
    std::string r = s;
    for (size_t i = 0; i < r.size(); i++) {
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
    std::string lower = LowerAscii(sjisName);
    for (const char *pattern : {"insttscr.rct", "install.env", ".txt"})
        if (FindText(lower.c_str(), pattern))
            return true;
    return false;
}

struct Walk {
    std::vector<PackItem> topFiles, folders, innerFiles;
    std::string error;
};

static int WalkFolder(const std::string &dir, const std::string &prefix, int depth, Walk *w)
{
    DIR *d = opendir(dir.c_str());
    if (!d) {
        w->error = "cannot read folder " + dir + ": " + strerror(errno);
        return -1;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());

    for (const std::string &n : names) {
        std::string path = dir + "/" + n;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            w->error = "cannot read " + path + ": " + strerror(errno);
            return -1;
        }
        std::string sjis;
        if (Utf8ToShiftJis(n, &sjis) != 0) {
            w->error = "the name " + path + " has a character that Shift-JIS cannot hold";
            return -1;
        }
        PackItem item;
        item.source = path;
        item.folder = S_ISDIR(st.st_mode);
        item.name = prefix + sjis + (item.folder ? "\\" : "");
        item.time = kUnixEpochAsFileTime + (uint64_t)st.st_mtim.tv_sec * 10000000ull +
                    (uint64_t)st.st_mtim.tv_nsec / 100;
        if (item.folder)
            item.time = 0;
        // The Updater composes "<folder>\<name>" in 260 bytes; leave room for a real folder.
        if (item.name.size() + 1 > ARCHIVE_NAME_MAX - 1 || !IsSafeEntryName(item.name.c_str())) {
            w->error = "the name " + path + " is too long or not usable in an archive";
            return -1;
        }
        if (item.folder) {
            w->folders.push_back(item);
            if (WalkFolder(path, item.name, depth + 1, w) != 0)
                return -1;
        } else if (S_ISREG(st.st_mode)) {
            if (st.st_size > 0xFFFFFFFEll) {
                w->error = path + " is too large for an archive entry (4 GiB)";
                return -1;
            }
            (depth == 0 ? w->topFiles : w->innerFiles).push_back(item);
        }
    }
    return 0;
}

static int TopRank(const PackItem &item)
{
    std::string lower = LowerAscii(item.name);
    if (lower == "install.env")
        return 0;
    if (lower == "insttscr.rct")
        return 1;
    return 2;
}

int ListPackTree(const char *folder, std::vector<PackItem> *items, std::string *error)
{
    Walk w;
    if (WalkFolder(folder, "", 0, &w) != 0) {
        *error = w.error;
        return -1;
    }
    std::stable_sort(w.topFiles.begin(), w.topFiles.end(), [](const PackItem &a, const PackItem &b) {
        return TopRank(a) != TopRank(b) ? TopRank(a) < TopRank(b) : a.name < b.name;
    });
    // Folders come from a depth-first walk, so parents already precede their children.
    items->clear();
    items->insert(items->end(), w.topFiles.begin(), w.topFiles.end());
    items->insert(items->end(), w.folders.begin(), w.folders.end());

    // The start-up extraction stops at the first folder entry nested below the top level;
    // without one, a text file inside a folder would be written into a folder it never made.
    bool nested = false;
    for (const PackItem &f : w.folders)
        if (FindChar(f.name.c_str(), '\\')[1] != '\0')
            nested = true;
    bool innerPicked = false;
    for (const PackItem &f : w.innerFiles)
        if (IsPreExtractedName(f.name))
            innerPicked = true;
    if (!nested && innerPicked) {
        PackItem marker = w.folders.front();
        marker.name += ".";
        items->push_back(marker);
    }
    items->insert(items->end(), w.innerFiles.begin(), w.innerFiles.end());
    return 0;
}
