// widetext_win.cpp -- the one place where texts and names change between bytes and UTF-16.
#include "base/widetext.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/path.h"

// Decodes length bytes into out (room for count characters and a terminator); a text longer
// than the room is cut. Returns the characters written, terminator not counted.
static size_t Decode(UINT codePage, const char *bytes, size_t length, wchar_t *out, size_t count)
{
    // No room even for a terminator: out is left untouched and nothing is counted.
    if (count == 0)
        return 0;
    size_t room = count - 1;
    // The first call only measures; an empty input skips it, so out ends up holding just the
    // terminator.
    int needed = length ? MultiByteToWideChar(codePage, 0, bytes, (int)length, NULL, 0) : 0;
    size_t written = 0;
    if (needed > 0 && (size_t)needed <= room) {
        written = (size_t)MultiByteToWideChar(codePage, 0, bytes, (int)length, out, needed);
    } else if (needed > 0) {
        wchar_t *whole = (wchar_t *)malloc((size_t)needed * sizeof(wchar_t));
        if (whole) {
            MultiByteToWideChar(codePage, 0, bytes, (int)length, whole, needed);
            memcpy(out, whole, room * sizeof(wchar_t));
            written = room;
            free(whole);
        }
    }
    out[written] = L'\0';
    return written;
}

const wchar_t *ProgramToWide(const char *text, wchar_t *out, size_t count)
{
    Decode(PROGRAM_CODE_PAGE, text, strlen(text), out, count);
    return out;
}

const wchar_t *SystemToWide(const char *name, wchar_t *out, size_t count)
{
    Decode(CP_ACP, name, strlen(name), out, count);
    return out;
}

const wchar_t *PathToWide(const char *path, size_t systemLength, wchar_t *out, size_t count)
{
    size_t length = strlen(path);
    if (systemLength > length)
        systemLength = length;
    size_t written = Decode(CP_ACP, path, systemLength, out, count);
    // Decode writes at most count-1 characters, so this test fails only for count 0; the package
    // part goes after the system part with whatever room is left, possibly just the terminator.
    if (count > written)
        Decode(PROGRAM_CODE_PAGE, path + systemLength, length - systemLength, out + written, count - written);
    return out;
}

const char *WideToProgram(const wchar_t *text, char *out, size_t size)
{
    if (size == 0)
        return out;
    // A length of -1 makes the measure include the terminator, so whole always ends in a zero
    // byte.
    int needed = WideCharToMultiByte(PROGRAM_CODE_PAGE, 0, text, -1, NULL, 0, NULL, NULL);
    char *whole = needed > 0 ? (char *)malloc((size_t)needed) : NULL;
    // Emptied first so that a failed measure or allocation still returns an empty text.
    out[0] = '\0';
    if (!whole)
        return out;
    WideCharToMultiByte(PROGRAM_CODE_PAGE, 0, text, -1, whole, needed, NULL, NULL);
    // Cut at a character boundary: a lone lead byte would swallow the terminator.
    size_t length = 0;
    // With size 4 and the bytes "A", a two-byte character, "B": A brings length to 1, the pair to
    // 3, and B would reach 4, which leaves no terminator, so three bytes are kept.
    while (whole[length]) {
        size_t step = IsLeadByte((unsigned char)whole[length]) && whole[length + 1] ? 2 : 1;
        if (length + step >= size)
            break;
        length += step;
    }
    memcpy(out, whole, length);
    out[length] = '\0';
    free(whole);
    return out;
}

// The flags that ask for an exact conversion; code page 65001 refuses them.
static DWORD ExactFlags(void) { return GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS; }

int WideToSystem(const wchar_t *name, char *out, size_t size)
{
    BOOL lossy = FALSE;
    // Code page 65001 refuses a used-default flag pointer, so lossiness there rests only on the
    // conversion failing.
    BOOL *lossyFlag = GetACP() == CP_UTF8 ? NULL : &lossy;
    int n = size ? WideCharToMultiByte(CP_ACP, ExactFlags(), name, -1, out, (int)size, NULL, lossyFlag) : 0;
    // n is 0 when out is too small or a character cannot be converted; out is cleared so a caller
    // never sees a partial name.
    if (n == 0 || lossy) {
        if (size)
            out[0] = '\0';
        return -1;
    }
    return 0;
}

// ---- formatting ---------------------------------------------------------------------------------

// The two outputs of FormatWideText; each keeps its terminator and is cut when full.
struct TextSink {
    // Capacity in characters, terminator included, and the characters written so far; wideLength
    // stays at most wideCount-1.
    wchar_t *wide;
    size_t wideCount, wideLength;
    // Null when no narrow copy is wanted; the sizes are in bytes.
    char *narrow;
    size_t narrowSize, narrowLength;
};

static void PutWide(TextSink *s, const wchar_t *text, size_t length)
{
    // One slot is kept for the terminator; the invariant on wideLength keeps this from wrapping.
    size_t room = s->wideCount - 1 - s->wideLength;
    if (length > room)
        length = room;
    memcpy(s->wide + s->wideLength, text, length * sizeof(wchar_t));
    s->wideLength += length;
    s->wide[s->wideLength] = L'\0';
}

static void PutNarrow(TextSink *s, const char *bytes, size_t length)
{
    if (!s->narrow)
        return;
    size_t room = s->narrowSize - 1 - s->narrowLength;
    size_t take = 0;
    while (take < length) {
        // A lead byte counts as two bytes only when its trail is inside this piece, so a character
        // is never split. With room 2 and "A" followed by a pair, A is taken and the pair (3 in
        // all) stops the loop.
        size_t step = IsLeadByte((unsigned char)bytes[take]) && take + 1 < length ? 2 : 1;
        if (take + step > room)
            break;
        take += step;
    }
    memcpy(s->narrow + s->narrowLength, bytes, take);
    s->narrowLength += take;
    s->narrow[s->narrowLength] = '\0';
}

// A piece of Shift-JIS text: its bytes unchanged, its characters decoded.
static void PutProgramText(TextSink *s, const char *bytes, size_t length)
{
    PutNarrow(s, bytes, length);
    // Decode gets the remaining count, terminator slot included; the wide and narrow outputs are
    // cut independently and may end at different characters.
    s->wideLength += Decode(PROGRAM_CODE_PAGE, bytes, length, s->wide + s->wideLength, s->wideCount - s->wideLength);
}

static void PutWideText(TextSink *s, const wchar_t *text)
{
    PutWide(s, text, wcslen(text));
    if (s->narrow) {
        // The wide text is encoded back to Shift-JIS through a 1024-byte buffer, so the narrow
        // copy of a longer text is cut there first.
        char bytes[1024];
        WideToProgram(text, bytes, sizeof bytes);
        PutNarrow(s, bytes, strlen(bytes));
    }
}

void FormatWideText(wchar_t *out, size_t count, char *narrow, size_t narrowSize, const char *format,
                    va_list args)
{
    if (count == 0)
        return;
    // A zero narrowSize turns the narrow output off, just as a null narrow does.
    TextSink s = {out, count, 0, narrowSize ? narrow : NULL, narrowSize, 0};
    out[0] = L'\0';
    if (s.narrow)
        s.narrow[0] = '\0';
    // '%' (0x25) is never the trail byte of a Shift-JIS character: a plain byte search is safe.
    const char *p = format;
    while (*p) {
        const char *percent = strchr(p, '%');
        size_t run = percent ? (size_t)(percent - p) : strlen(p);
        PutProgramText(&s, p, run);
        if (!percent)
            break;
        p = percent + 1;
        // Only 'l' directly after '%' is read; widths and flags are not, so "%5d" falls to the
        // default case, shows "%5", and then prints "d" as plain text.
        int isLong = *p == 'l';
        if (isLong)
            p++;
        char number[32];
        switch (*p) {
        case 's':
            if (isLong) {
                const wchar_t *text = va_arg(args, const wchar_t *);
                PutWideText(&s, text ? text : L"");
            } else {
                const char *text = va_arg(args, const char *);
                PutProgramText(&s, text ? text : "", text ? strlen(text) : 0);
            }
            break;
        case 'c':
            number[0] = (char)va_arg(args, int);
            PutProgramText(&s, number, 1);
            break;
        case 'd': case 'i': case 'u': case 'x': {
            const char *form = *p == 'u' ? "%lu" : *p == 'x' ? "%lx" : "%ld";
            // A plain int is widened to long, so "%lu" and "%lx" receive a long either way; -5
            // with %d gives "-5".
            long value = isLong ? va_arg(args, long) : (long)va_arg(args, int);
            snprintf(number, sizeof number, form, value);
            PutProgramText(&s, number, strlen(number));
            break;
        }
        case '%':
            PutProgramText(&s, "%", 1);
            break;
        default:
            // Unknown conversions are shown as written; nothing is taken from the arguments.
            PutProgramText(&s, percent, (size_t)(p - percent) + (*p ? 1 : 0));
            break;
        }
        // Skips the conversion character; when the format ended right after '%' or '%l', p stays
        // on the terminator and the loop ends.
        if (*p)
            p++;
    }
}

// ---- windows ------------------------------------------------------------------------------------

BOOL SetProgramText(HWND window, const char *text)
{
    wchar_t wide[1024];
    // Texts longer than 1023 characters are cut by Decode.
    return SetWindowTextW(window, ProgramToWide(text, wide, sizeof wide / sizeof wide[0]));
}

BOOL SetProgramItemText(HWND dialog, int id, const char *text)
{
    return SetProgramText(GetDlgItem(dialog, id), text);
}

// ---- names the system must carry ------------------------------------------------------------------

int SystemUsesProgramCodePage(void) { return GetACP() == PROGRAM_CODE_PAGE; }

void UseSystemPathRules(void)
{
    static unsigned char leadBytes[256];
    // IsDBCSLeadByte tests against the system's ANSI code page; on a single-byte code page every
    // entry is 0.
    for (int b = 0; b < 256; b++)
        leadBytes[b] = IsDBCSLeadByte((BYTE)b) ? 1 : 0;
    SetPathLeadBytes(leadBytes);
}

// How often each character that a file or registry name cannot hold occurs in the decoded text.
static void CountReserved(const wchar_t *text, int counts[9])
{
    // Nine characters, in the same order as the nine counters.
    static const wchar_t kReserved[] = L"\\/:*?\"<>|";
    memset(counts, 0, 9 * sizeof counts[0]);
    for (; *text; text++)
        for (int i = 0; i < 9; i++)
            if (*text == kReserved[i])
                counts[i]++;
}

int IsNameFaithful(const char *name)
{
    if (SystemUsesProgramCodePage())
        return 1;
    size_t length = strlen(name);
    // An empty name has nothing the system could misread.
    if (length == 0)
        return 1;
    int faithful = 0;
    // A decoded text never has more characters than bytes, so length+1 wide characters hold it;
    // back allows four bytes per character when re-encoding.
    wchar_t *asSystem = (wchar_t *)malloc((length + 1) * sizeof(wchar_t));
    wchar_t *asProgram = (wchar_t *)malloc((length + 1) * sizeof(wchar_t));
    char *back = (char *)malloc(length * 4 + 1);
    // MB_ERR_INVALID_CHARS makes a byte sequence that is invalid in the system code page fail with
    // 0, and the name then counts as not faithful.
    int n = asSystem ? MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, (int)length, asSystem, (int)length) : 0;
    if (n > 0 && asProgram && back) {
        asSystem[n] = L'\0';
        BOOL lossy = FALSE;
        int m = WideCharToMultiByte(CP_ACP, ExactFlags(), asSystem, n, back, (int)(length * 4), NULL,
                                    GetACP() == CP_UTF8 ? NULL : &lossy);
        ProgramToWide(name, asProgram, length + 1);
        int systemCounts[9], programCounts[9];
        CountReserved(asSystem, systemCounts);
        CountReserved(asProgram, programCounts);
        // All four must hold: nothing replaced, the same byte count, the same bytes, and the same
        // reserved characters in both readings; a Shift-JIS trail byte equal to a backslash adds a
        // backslash to the system count only, so the counts differ.
        faithful = !lossy && m == (int)length && memcmp(back, name, length) == 0 &&
                   memcmp(systemCounts, programCounts, sizeof systemCounts) == 0;
    }
    free(asSystem);
    free(asProgram);
    free(back);
    return faithful;
}
