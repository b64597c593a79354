// resdump.cpp -- prints the dialog templates of an executable as JSON lines, for the tests.
//
// usage: resdump EXE                      one line per resource: type, name, language, size
//        resdump EXE NAME...              one line per dialog: style, size, font, caption,
//                                         controls; every text as UTF-8 (templates hold UTF-16)
//        resdump EXE --data TYPE NAME     the resource's bytes as hex (TYPE "#5" or "AVI")
#include <windows.h>
#include <stdio.h>

#include <string>

#include "tests/common/json_win.h"

// A name-or-ordinal field: 0x0000 none, 0xFFFF + ordinal, or a NUL-ended string.
static const WORD *ReadSz(const WORD *p, std::string *text)
{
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

static const WORD *Align4(const void *p) { return (const WORD *)(((ULONG_PTR)p + 3) & ~(ULONG_PTR)3); }

static void Dump(HMODULE module, const wchar_t *name)
{
    HRSRC res = FindResourceW(module, name, (LPCWSTR)RT_DIALOG);
    if (!res) {
        printf("{\"name\":%s,\"missing\":true}\n", JsonString(Utf8(name, wcslen(name))).c_str());
        return;
    }
    const DLGTEMPLATE *t = (const DLGTEMPLATE *)LockResource(LoadResource(module, res));
    const WORD *p = (const WORD *)(t + 1);
    std::string menu, cls, caption, font;
    p = ReadSz(p, &menu);
    p = ReadSz(p, &cls);
    p = ReadSz(p, &caption);
    unsigned pointSize = 0;
    if (t->style & DS_SETFONT) {
        pointSize = *p++;
        p = ReadSz(p, &font);
    }
    printf("{\"name\":%s,\"style\":%lu,\"exStyle\":%lu,\"x\":%d,\"y\":%d,\"cx\":%d,\"cy\":%d,"
           "\"menu\":%s,\"class\":%s,\"caption\":%s,\"pointSize\":%u,\"font\":%s,\"controls\":[",
           JsonString(Utf8(name, wcslen(name))).c_str(), (unsigned long)t->style, (unsigned long)t->dwExtendedStyle, t->x,
           t->y, t->cx, t->cy, JsonString(menu).c_str(), JsonString(cls).c_str(), JsonString(caption).c_str(), pointSize,
           JsonString(font).c_str());
    for (int i = 0; i < t->cdit; i++) {
        const DLGITEMTEMPLATE *item = (const DLGITEMTEMPLATE *)Align4(p);
        const WORD *q = (const WORD *)(item + 1);
        std::string itemClass, text;
        q = ReadSz(q, &itemClass);
        q = ReadSz(q, &text);
        WORD extra = *q++;
        p = (const WORD *)((const BYTE *)q + extra);
        printf("%s{\"id\":%d,\"class\":%s,\"text\":%s,\"style\":%lu,\"exStyle\":%lu,\"x\":%d,\"y\":%d,\"cx\":%d,"
               "\"cy\":%d}",
               i ? "," : "", (short)item->id, JsonString(itemClass).c_str(), JsonString(text).c_str(),
               (unsigned long)item->style, (unsigned long)item->dwExtendedStyle, item->x, item->y, item->cx,
               item->cy);
    }
    printf("]}\n");
}

// An ordinal as "#n", a name as its text.
static std::string IdText(LPCWSTR id)
{
    return IS_INTRESOURCE(id) ? "#" + std::to_string((ULONG_PTR)id) : Utf8(id, wcslen(id));
}

// "#n" as an ordinal, anything else as a name.
static LPCWSTR IdFromText(const wchar_t *text)
{
    if (text[0] == L'#' && text[1])
        return MAKEINTRESOURCEW(_wtoi(text + 1));
    return text;
}

// One line per resource: type (a number for the predefined ones, else its name), name,
// language and size.
static BOOL CALLBACK OnLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR)
{
    HRSRC res = FindResourceExW(module, type, name, language);
    std::string typeJson = IS_INTRESOURCE(type) ? std::to_string((ULONG_PTR)type) : JsonString(IdText(type));
    printf("{\"resource\":%s,\"type\":%s,\"language\":%u,\"size\":%lu}\n", JsonString(IdText(name)).c_str(),
           typeJson.c_str(), language, res ? (unsigned long)SizeofResource(module, res) : 0ul);
    return TRUE;
}

static BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR)
{
    return EnumResourceLanguagesW(module, type, name, OnLanguage, 0);
}

static BOOL CALLBACK OnType(HMODULE module, LPWSTR type, LONG_PTR)
{
    return EnumResourceNamesW(module, type, OnName, 0);
}

static int DumpData(HMODULE module, const wchar_t *type, const wchar_t *name)
{
    HRSRC res = FindResourceW(module, IdFromText(name), IdFromText(type));
    const unsigned char *bytes = res ? (const unsigned char *)LockResource(LoadResource(module, res)) : NULL;
    if (!bytes) {
        fprintf(stderr, "resdump: no resource %ls %ls\n", type, name);
        return 1;
    }
    DWORD size = SizeofResource(module, res);
    printf("{\"size\":%lu,\"hex\":\"", (unsigned long)size);
    for (DWORD i = 0; i < size; i++)
        printf("%02x", bytes[i]);
    printf("\"}\n");
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: resdump EXE [DIALOG... | --data TYPE NAME]\n");
        return 2;
    }
    HMODULE module = LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        fprintf(stderr, "resdump: cannot load %ls\n", argv[1]);
        return 1;
    }
    int result = 0;
    if (argc == 2)
        EnumResourceTypesW(module, OnType, 0);
    else if (wcscmp(argv[2], L"--data") == 0)
        result = argc == 5 ? DumpData(module, argv[3], argv[4]) : 2;
    else
        for (int i = 2; i < argc; i++)
            Dump(module, argv[i]);
    FreeLibrary(module);
    if (result == 2)
        fprintf(stderr, "usage: resdump EXE --data TYPE NAME\n");
    return result;
}
