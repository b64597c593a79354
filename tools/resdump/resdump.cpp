// resdump.cpp -- prints the dialog templates of an executable as JSON lines, for the tests.
//
// usage: resdump EXE NAME...   one line per dialog: style, size, font, caption, controls;
// every text as UTF-8 (the templates hold UTF-16), the resource's language included.
#include <windows.h>
#include <stdio.h>

#include <string>

// Converts in two passes: the first call measures the UTF-8 length, and the second fills a string
// of exactly that size. Because n is a count, no terminating NUL is converted.
static std::string Utf8(const wchar_t *s, size_t n)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, s, (int)n, NULL, 0, NULL, NULL);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, (int)n, &out[0], size, NULL, NULL);
    return out;
}

static std::string Json(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += (char)c;
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else
            out += (char)c;
    }
    return out + "\"";
}

// A name-or-ordinal field: 0x0000 none, 0xFFFF + ordinal, or a NUL-ended string.
static const WORD *ReadSz(const WORD *p, std::string *text)
{
    // An ordinal prints as "#" and its number, so 0xFFFF followed by 0x0080 gives "#128". A lone
    // 0x0000 reads as an empty string and moves on by one WORD.
    if (*p == 0xFFFF) {
        char number[16];
        snprintf(number, sizeof number, "#%u", p[1]);
        *text = number;
        return p + 2;
    }
    const WORD *start = p;
    while (*p)
        p++;
    *text = Utf8((const wchar_t *)start, p - start);
    return p + 1;
}

// Rounds up to the next multiple of 4, the boundary each DLGITEMTEMPLATE starts on.
static const WORD *Align4(const void *p) { return (const WORD *)(((ULONG_PTR)p + 3) & ~(ULONG_PTR)3); }

// Walks a classic DLGTEMPLATE in order: the fixed header, the menu, class and caption fields, then
// the font when DS_SETFONT is set. Each control item follows, aligned to 4 bytes, and the whole
// dialog prints as one JSON line.
static void Dump(HMODULE module, const wchar_t *name)
{
    HRSRC res = FindResourceW(module, name, (LPCWSTR)RT_DIALOG);
    if (!res) {
        printf("{\"name\":%s,\"missing\":true}\n", Json(Utf8(name, wcslen(name))).c_str());
        return;
    }
    const DLGTEMPLATE *t = (const DLGTEMPLATE *)LockResource(LoadResource(module, res));
    // The variable-length fields start right after the fixed header.
    const WORD *p = (const WORD *)(t + 1);
    std::string menu, cls, caption, font;
    p = ReadSz(p, &menu);
    p = ReadSz(p, &cls);
    p = ReadSz(p, &caption);
    unsigned pointSize = 0;
    if (t->style & DS_SETFONT) {
        // With DS_SETFONT, a point-size WORD comes before the face name.
        pointSize = *p++;
        p = ReadSz(p, &font);
    }
    printf("{\"name\":%s,\"style\":%lu,\"exStyle\":%lu,\"x\":%d,\"y\":%d,\"cx\":%d,\"cy\":%d,"
           "\"menu\":%s,\"class\":%s,\"caption\":%s,\"pointSize\":%u,\"font\":%s,\"controls\":[",
           Json(Utf8(name, wcslen(name))).c_str(), (unsigned long)t->style, (unsigned long)t->dwExtendedStyle, t->x,
           t->y, t->cx, t->cy, Json(menu).c_str(), Json(cls).c_str(), Json(caption).c_str(), pointSize,
           Json(font).c_str());
    for (int i = 0; i < t->cdit; i++) {
        const DLGITEMTEMPLATE *item = (const DLGITEMTEMPLATE *)Align4(p);
        const WORD *q = (const WORD *)(item + 1);
        std::string itemClass, text;
        q = ReadSz(q, &itemClass);
        q = ReadSz(q, &text);
        // This WORD is a byte count of creation data that follows it. Skipping that data puts p at
        // the end of the item, and the next item is aligned from there.
        WORD extra = *q++;
        p = (const WORD *)((const BYTE *)q + extra);
        printf("%s{\"id\":%d,\"class\":%s,\"text\":%s,\"style\":%lu,\"exStyle\":%lu,\"x\":%d,\"y\":%d,\"cx\":%d,"
               "\"cy\":%d}",
               i ? "," : "", (short)item->id, Json(itemClass).c_str(), Json(text).c_str(),
               (unsigned long)item->style, (unsigned long)item->dwExtendedStyle, item->x, item->y, item->cx,
               item->cy);
    }
    printf("]}\n");
}

// The language of every resource of the type, as "NAME:LANG" pairs on one line.
static BOOL CALLBACK OnLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR)
{
    // An integer name prints as "#" plus its number, the same form ReadSz gives ordinals. A string
    // type such as "AVI" is printed as type 0.
    std::string n = IS_INTRESOURCE(name) ? "#" + std::to_string((ULONG_PTR)name) : Utf8(name, wcslen(name));
    printf("{\"resource\":%s,\"type\":%lu,\"language\":%u}\n", Json(n).c_str(),
           IS_INTRESOURCE(type) ? (unsigned long)(ULONG_PTR)type : 0ul, language);
    return TRUE;
}

static BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR)
{
    // Lists every language of one resource name. Its result decides whether the name enumeration
    // goes on.
    return EnumResourceLanguagesW(module, type, name, OnLanguage, 0);
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: resdump EXE [DIALOG...]\n");
        return 2;
    }
    // Loaded as a data file, the module is mapped for its resources only.
    HMODULE module = LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        fprintf(stderr, "resdump: cannot load %ls\n", argv[1]);
        return 1;
    }
    // When no dialog names are given, every dialog and AVI resource is listed with its language,
    // and nothing is dumped.
    if (argc == 2) {
        EnumResourceNamesW(module, (LPCWSTR)RT_DIALOG, OnName, 0);
        EnumResourceNamesW(module, L"AVI", OnName, 0);
    }
    for (int i = 2; i < argc; i++)
        Dump(module, argv[i]);
    FreeLibrary(module);
    return 0;
}
