// cmdline.cpp -- reading the switches of the command line.
//
// The bytes this parser looks for (blank, quote, slash, colon, * ? < >) all lie below 0x40,
// where no double-byte code page has trail bytes: the line is scanned byte by byte.
#include "config/cmdline.h"

#include <string.h>
#include <wchar.h>

#include "base/path.h"

static int IsBlank(char c) { return c == ' ' || c == '\t'; }

// True when text begins with the switch name, ignoring the case of ASCII letters.
static int StartsWithSwitch(const char *text, const char *name)
{
    for (; *name; text++, name++) {
        char c = *text;
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        if (c != *name)
            return 0;
    }
    return 1;
}

// Notes the first refused argument, the bytes from start to end, cut at a character boundary
// with "..." when it is long.
static void Refuse(CommandLine *out, const char *start, const char *end)
{
    if (out->bad[0])
        return;
    const size_t room = COMMAND_LINE_BAD_SIZE - 4;  // "..." and the terminator
    size_t n = 0;
    const char *p = start;
    while (p < end) {
        size_t width = IsPathLeadByte((unsigned char)*p) && p + 1 < end ? 2 : 1;
        if (n + width > room)
            break;
        memcpy(out->bad + n, p, width);
        n += width;
        p += width;
    }
    if (p < end) {
        memcpy(out->bad + n, "...", 3);
        n += 3;
    }
    out->bad[n] = '\0';
}

// Copies length bytes into a path buffer. Returns 0, or -1 (out empty) when empty or too long.
static int TakeValue(char *out, const char *value, int length)
{
    out[0] = '\0';
    if (length <= 0 || length >= COMMAND_LINE_PATH_SIZE)
        return -1;
    memcpy(out, value, (size_t)length);
    out[length] = '\0';
    return 0;
}

// Reads one argument at *p into arg (quotes removed, as the system's own parsing does) and
// moves *p past it. Returns its length, or -1 when it does not fit in size bytes or a quote is
// not closed.
static int ReadArgument(const char **p, char *arg, size_t size)
{
    const char *s = *p;
    size_t n = 0;
    int quoted = 0, fits = 1;
    for (; *s && (quoted || !IsBlank(*s)); s++) {
        if (*s == '"') {
            quoted = !quoted;
            continue;
        }
        if (n + 1 < size)
            arg[n++] = *s;
        else
            fits = 0;
    }
    arg[n] = '\0';
    *p = s;
    return quoted || !fits ? -1 : (int)n;
}

// True when only blanks lie between s and a slash: the next switch begins there.
static int SwitchFollows(const char *s)
{
    while (IsBlank(*s))
        s++;
    return *s == '/';
}

// The unquoted folder of /D= at *p: up to the next blank followed by a slash, trailing blanks
// dropped. Moves *p to its end. Returns its length, or -1 when it does not fit in size bytes.
static int ReadUnquotedFolder(const char **p, char *arg, size_t size)
{
    const char *start = *p, *end = start;
    while (*end && !(IsBlank(*end) && SwitchFollows(end)))
        end++;
    *p = end;
    while (end > start && IsBlank(end[-1]))
        end--;
    size_t n = (size_t)(end - start);
    if (n >= size)
        return -1;
    memcpy(arg, start, n);
    arg[n] = '\0';
    return (int)n;
}

// True when the text can name a folder: no colon but the drive's, none of * ? < > ", and no
// /LOG= that a missing blank glued to it.
static int CanBeFolder(const char *folder)
{
    for (const char *c = folder; *c; c++) {
        if ((*c == ':' && c != folder + 1) || strchr("*?<>\"", *c))
            return 0;
        if (StartsWithSwitch(c, "/LOG="))
            return 0;
    }
    return 1;
}

// Takes a flag switch; 0 when the argument is none. /S and /PASSIVE exclude each other: the
// second one given is refused, though still noted, so that a silent run can tell.
static int TakeFlag(const char *arg, int length, CommandLine *out)
{
    const struct {
        const char *name;
        int *flag;
    } flags[] = {
        {"/S", &out->silent},
        {"/PASSIVE", &out->passive},
        {"/NODESKTOP", &out->noDesktop},
        {"/?", &out->help},
    };
    for (const auto &f : flags)
        if (strlen(f.name) == (size_t)length && StartsWithSwitch(arg, f.name)) {
            *f.flag = 1;
            return !(out->silent && out->passive);
        }
    return 0;
}

// Reads the argument at *p into out and moves *p past it. Returns 0, or -1 when it is refused.
static int ReadOne(const char **p, CommandLine *out)
{
    char arg[COMMAND_LINE_PATH_SIZE + 8];
    int length;
    const char *value = arg;
    int isFolder = StartsWithSwitch(*p, "/D=");
    if (isFolder) {
        // Unquoted, the folder may hold blanks: it runs up to the next switch.
        *p += 3;
        length = **p == '"' ? ReadArgument(p, arg, sizeof arg) : ReadUnquotedFolder(p, arg, sizeof arg);
    } else {
        length = ReadArgument(p, arg, sizeof arg);
        if (length >= 0 && StartsWithSwitch(arg, "/D=")) {
            isFolder = 1;
            value = arg + 3;
            length -= 3;
        }
    }
    if (length < 0)
        return -1;
    if (isFolder)
        return TakeValue(out->folder, value, length) == 0 && CanBeFolder(out->folder) ? 0 : -1;
    if (StartsWithSwitch(arg, "/LOG="))
        return TakeValue(out->log, arg + 5, length - 5);
    return TakeFlag(arg, length, out) ? 0 : -1;
}

int ParseCommandLine(const char *arguments, CommandLine *out)
{
    memset(out, 0, sizeof *out);
    const char *p = arguments ? arguments : "";
    int result = 0;
    for (;;) {
        while (IsBlank(*p))
            p++;
        if (!*p)
            return result;
        const char *start = p;
        if (ReadOne(&p, out) != 0) {
            Refuse(out, start, p);
            result = -1;
        }
    }
}

static int IsWideBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

static wchar_t UpperAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? (wchar_t)(c - L'a' + L'A') : c; }

// True when line begins with path, ignoring the case of ASCII letters, and a blank or the end
// follows.
static int BeginsWithPath(const wchar_t *line, const wchar_t *path)
{
    size_t n = wcslen(path);
    if (n == 0)
        return 0;
    for (size_t i = 0; i < n; i++)
        if (UpperAscii(line[i]) != UpperAscii(path[i]) || !line[i])
            return 0;
    return !line[n] || IsWideBlank(line[n]);
}

const wchar_t *SkipProgramName(const wchar_t *line, const wchar_t *programPath)
{
    if (!line)
        return L"";
    const wchar_t *p = line;
    if (*p == L'"') {
        for (p++; *p && *p != L'"'; p++) {
        }
        if (*p)
            p++;
    } else if (programPath && BeginsWithPath(line, programPath)) {
        // The system tried the blank-separated beginnings of the line in turn, up to this one.
        p += wcslen(programPath);
    } else {
        while (*p && !IsWideBlank(*p))
            p++;
    }
    while (IsWideBlank(*p))
        p++;
    return p;
}

static CommandLine g_switches;

void SetSwitches(const CommandLine *switches) { g_switches = *switches; }

const CommandLine *GetSwitches(void) { return &g_switches; }
