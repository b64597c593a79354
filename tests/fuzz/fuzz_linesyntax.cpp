// fuzz_linesyntax.cpp -- the [ini] and [reg] line syntax over any line, folder and drive root.
//
// The input is split at its first two NUL bytes into the line, the Install folder and the
// CD-ROM root (each missing part absent). Results land in buffers of exactly 512 bytes, so the
// sanitizer sees a byte written past them; a refused line leaves both halves empty.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "update/linesyntax.h"

enum { HALF_SIZE = 512 };

static std::string g_cdromRoot;
static bool g_hasCdromRoot;

static const char *CdromRoot(void) { return g_hasCdromRoot ? g_cdromRoot.c_str() : NULL; }

static void CheckResult(const char *text)
{
    if (text)
        FUZZ_CHECK(strlen(text) < HALF_SIZE);
}

static void CheckSplit(int result, const std::vector<char> &a, const std::vector<char> &b)
{
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK(memchr(a.data(), '\0', a.size()) && memchr(b.data(), '\0', b.size()));
    if (result != 0)
        FUZZ_CHECK(a[0] == '\0' && b[0] == '\0');
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input((const char *)data, size);
    std::vector<std::string> parts;
    size_t from = 0;
    while (parts.size() < 2) {
        size_t nul = input.find('\0', from);
        if (nul == std::string::npos)
            break;
        parts.push_back(input.substr(from, nul - from));
        from = nul + 1;
    }
    parts.push_back(input.substr(from));
    const std::string &line = parts[0];

    if (parts.size() > 1) {
        int r = SetInstallFolderForPlaceholders(parts[1].c_str());
        FUZZ_CHECK(r == (parts[1].size() < 260 ? 0 : -1));
    } else {
        FUZZ_CHECK(SetInstallFolderForPlaceholders(NULL) == 0);
    }
    g_hasCdromRoot = parts.size() > 2;
    g_cdromRoot = g_hasCdromRoot ? parts[2] : std::string();
    SetCdromRootProvider(CdromRoot);

    std::vector<char> key(HALF_SIZE, 'k'), value(HALF_SIZE, 'v');
    CheckSplit(SplitIniLine(line.c_str(), key.data(), value.data()), key, value);
    CheckResult(SubstituteIniPlaceholders(line.c_str()));
    const char *reduced = UnescapeBackslashes(line.c_str());
    CheckResult(reduced);
    if (reduced)
        FUZZ_CHECK(strlen(reduced) <= line.size());
    CheckResult(SubstituteRegPlaceholders(line.c_str()));
    std::vector<char> name(HALF_SIZE, 'n'), regData(HALF_SIZE, 'd');
    CheckSplit(SplitRegLine(line.c_str(), name.data(), regData.data()), name, regData);
    return 0;
}
