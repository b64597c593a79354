// fuzz_cmdline.cpp -- the switches read from any arguments, and the program name skipped in any line.
//
// The input is split at its first NUL: the arguments (bytes in the system code page) and, when
// present, a whole command line as UTF-16LE. A line that is accepted reads the same again when
// written back from its switches; a refused one names an argument; no value overruns its buffer.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/cmdline.h"
#include "tests/fuzz/fuzz_check.h"

static bool Same(const CommandLine &a, const CommandLine &b)
{
    return a.silent == b.silent && a.passive == b.passive && a.noDesktop == b.noDesktop && a.help == b.help &&
           strcmp(a.folder, b.folder) == 0 && strcmp(a.log, b.log) == 0;
}

static void CheckValue(const char *value, size_t size)
{
    FUZZ_CHECK(memchr(value, '\0', size) != NULL);
}

// The switches written back as a command line: each value quoted whole.
static std::string WrittenBack(const CommandLine &c)
{
    std::string line;
    if (c.silent)
        line += "/S ";
    if (c.passive)
        line += "/passive ";
    if (c.noDesktop)
        line += "/NoDesktop ";
    if (c.help)
        line += "/? ";
    if (c.log[0])
        line += std::string("\"/LOG=") + c.log + "\" ";
    if (c.folder[0])
        line += std::string("/D=\"") + c.folder + "\"";
    return line;
}

static void CheckArguments(const std::string &arguments)
{
    CommandLine got;
    int result = ParseCommandLine(arguments.c_str(), &got);
    FUZZ_CHECK(result == 0 || result == -1);
    CheckValue(got.folder, sizeof got.folder);
    CheckValue(got.log, sizeof got.log);
    CheckValue(got.bad, sizeof got.bad);
    FUZZ_CHECK((result == 0) == (got.bad[0] == '\0'));
    if (result != 0)
        return;
    FUZZ_CHECK(!(got.silent && got.passive));
    for (const char *c = got.folder; *c; c++)
        FUZZ_CHECK(*c != '"' && (*c != ':' || c == got.folder + 1));
    FUZZ_CHECK(strchr(got.log, '"') == NULL);

    CommandLine again;
    std::string line = WrittenBack(got);
    FUZZ_CHECK(ParseCommandLine(line.c_str(), &again) == 0);
    FUZZ_CHECK(Same(got, again));
}

static void CheckProgramName(const std::string &bytes)
{
    std::vector<wchar_t> line;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        line.push_back((wchar_t)((unsigned char)bytes[i] | (unsigned char)bytes[i + 1] << 8));
    line.push_back(L'\0');
    for (const wchar_t *program : {L"C:\\u u.exe", L"", (const wchar_t *)nullptr}) {
        const wchar_t *rest = SkipProgramName(line.data(), program);
        FUZZ_CHECK(rest >= line.data() && rest < line.data() + line.size());
        FUZZ_CHECK(*rest != L' ' && *rest != L'\t');
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input((const char *)data, size);
    size_t nul = input.find('\0');
    CheckArguments(input.substr(0, nul));
    if (nul != std::string::npos)
        CheckProgramName(input.substr(nul + 1));
    return 0;
}
