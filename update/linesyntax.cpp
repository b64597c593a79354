// linesyntax.cpp -- splitting [ini] and [reg] lines, backslash reduction and the REP_ placeholders.
#include "update/linesyntax.h"

#include <string.h>

#include "base/path.h"

enum { LINE_SIZE = 512, FOLDER_SIZE = 260 };

static const char kRegSeparator[] = "\"=\"";

static char g_installFolder[FOLDER_SIZE];
static int g_installFolderRecorded;
static const char *(*g_cdromRootProvider)(void);

static char g_iniBuffer[LINE_SIZE];
static char g_regBuffer[LINE_SIZE];
static char g_reductionBuffer[LINE_SIZE];

int SetInstallFolderForPlaceholders(const char *folder)
{
    g_installFolderRecorded = 0;
    if (!folder)
        return 0;
    if (CopyPath(g_installFolder, sizeof g_installFolder, folder) != 0)
        return -1;
    g_installFolderRecorded = 1;
    return 0;
}

void SetCdromRootProvider(const char *(*provider)(void)) { g_cdromRootProvider = provider; }

static const char *CdromRoot(void) { return g_cdromRootProvider ? g_cdromRootProvider() : NULL; }

static const char *InstallFolder(void) { return g_installFolderRecorded ? g_installFolder : NULL; }

// Length in bytes of the character at p: 2 for a lead byte with a trail, else 1.
static size_t CharLength(const char *p) { return IsLeadByte((unsigned char)p[0]) && p[1] ? 2 : 1; }

// Replaces the first occurrence of name in buffer (LINE_SIZE bytes) by what replacement()
// gives; the replacement is asked for only when name occurs, since the drive search is slow.
// Returns 0, or -1 when there is no replacement or the result would not fit.
static int ReplaceFirst(char *buffer, const char *name, const char *(*replacement)(void))
{
    char *at = (char *)FindText(buffer, name);
    if (!at)
        return 0;
    const char *with = replacement();
    if (!with)
        return -1;
    size_t nameLength = strlen(name), withLength = strlen(with);
    size_t headLength = (size_t)(at - buffer), tailLength = strlen(at + nameLength);
    if (headLength + withLength + tailLength >= LINE_SIZE)
        return -1;
    memmove(at + withLength, at + nameLength, tailLength + 1);
    memcpy(at, with, withLength);
    return 0;
}

// Copies line into buffer and replaces the CD-ROM placeholder of its form, then REP_INSTALL.
static const char *Substitute(char *buffer, const char *line, const char *cdromName)
{
    if (!line || CopyPath(buffer, LINE_SIZE, line) != 0)
        return NULL;
    if (ReplaceFirst(buffer, cdromName, CdromRoot) != 0 ||
        ReplaceFirst(buffer, "REP_INSTALL", InstallFolder) != 0) {
        buffer[0] = '\0';
        return NULL;
    }
    return buffer;
}

const char *SubstituteIniPlaceholders(const char *line)
{
    return Substitute(g_iniBuffer, line, "REP_CDROMDRIVE");
}

const char *SubstituteRegPlaceholders(const char *line)
{
    return Substitute(g_regBuffer, line, "REP_CDROM");
}

// Copies the bytes from begin to end into a 512-byte half buffer; the text they come from
// is at most 511 bytes long, so it always fits.
static void CopyHalf(char *half, const char *begin, const char *end)
{
    size_t length = (size_t)(end - begin);
    memcpy(half, begin, length);
    half[length] = '\0';
}

int SplitIniLine(const char *line, char *key, char *value)
{
    key[0] = value[0] = '\0';
    if (!line || !FindChar(line, '='))
        return -1;
    const char *text = SubstituteIniPlaceholders(line);
    // A replacement that ends in a lone lead byte can swallow the "=" that follows it.
    const char *equals = text ? FindChar(text, '=') : NULL;
    if (!equals)
        return -1;
    CopyHalf(key, text, equals);
    CopyHalf(value, equals + 1, equals + 1 + strlen(equals + 1));
    return 0;
}

const char *UnescapeBackslashes(const char *line)
{
    if (!line || CopyPath(g_reductionBuffer, sizeof g_reductionBuffer, line) != 0)
        return NULL;
    char *p = g_reductionBuffer;
    while ((p = (char *)FindChar(p, '\\')) != NULL) {
        memmove(p, p + 1, strlen(p + 1) + 1);
        if (!*p)
            break;
        // The escaped character stays as it is, even when it is a backslash or a lead byte.
        p += CharLength(p);
    }
    return g_reductionBuffer;
}

int SplitRegLine(const char *line, char *name, char *data)
{
    name[0] = data[0] = '\0';
    if (!line || !FindText(line, kRegSeparator))
        return -1;
    const char *reduced = UnescapeBackslashes(line);
    const char *text = reduced ? SubstituteRegPlaceholders(reduced) : NULL;
    const char *separator = text ? FindText(text, kRegSeparator) : NULL;
    // A separator at the start leaves no name at all, not even the opening quote.
    if (!separator || separator == text)
        return -1;
    CopyHalf(name, text + CharLength(text), separator);

    // The data runs to the end, less the closing quote (its last character).
    const char *rest = separator + strlen(kRegSeparator);
    const char *last = rest;
    for (const char *p = rest; *p; p += CharLength(p))
        last = p;
    // A quote is never a trail byte: a final one closes the data even after a substituted
    // folder whose last byte would lead a Shift-JIS character ("Zoë" on a Western system).
    size_t restLength = strlen(rest);
    if (restLength && rest[restLength - 1] == '"')
        last = rest + restLength - 1;
    CopyHalf(data, rest, last);
    return 0;
}

int RegLineName(const char *line, char *name)
{
    name[0] = '\0';
    const char *reduced = line ? UnescapeBackslashes(line) : NULL;
    const char *separator = reduced ? FindText(reduced, kRegSeparator) : NULL;
    if (!separator || separator == reduced)
        return -1;
    CopyHalf(name, reduced + CharLength(reduced), separator);
    return 0;
}
