// lnkinfo.cpp -- prints what shortcut files hold, one JSON line each, for the tests under Wine.
//
// Usage: lnkinfo LINK...
// Each link is loaded through the shell's link object and printed as UTF-8:
//   {"link":..., "target":..., "workdir":..., "description":..., "arguments":...,
//    "icon":..., "iconindex":n, "hotkey":n, "showcmd":n}
// or {"link":..., "error":"0x........"} when it cannot be loaded. The target is the path as
// stored, not resolved. Exit code 0 when every link was read, 1 when one was not, 2 on usage.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>

#include "tests/common/json_win.h"

// Buffers of the link's strings; INFOTIPSIZE is the longest description a link holds.
enum { TEXT_CHARS = INFOTIPSIZE > MAX_PATH ? INFOTIPSIZE : MAX_PATH };

static std::string JsonString(const wchar_t *text) { return JsonString(Utf8(text, wcslen(text))); }

static void AddField(std::string &line, const char *name, const std::string &value)
{
    line += ", \"";
    line += name;
    line += "\": ";
    line += value;
}

// Reads one link into a JSON line. Returns S_OK, or the failing result.
static HRESULT DescribeLink(const wchar_t *path, std::string &line)
{
    line = "{\"link\": " + JsonString(path);
    IShellLinkW *link;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      (void **)&link);
    if (SUCCEEDED(result)) {
        IPersistFile *file;
        result = link->QueryInterface(IID_IPersistFile, (void **)&file);
        if (SUCCEEDED(result)) {
            result = file->Load(path, STGM_READ);
            file->Release();
        }
        if (SUCCEEDED(result)) {
            static wchar_t text[TEXT_CHARS];
            int number = 0;
            WORD hotkey = 0;
            text[0] = 0;
            link->GetPath(text, TEXT_CHARS, NULL, SLGP_RAWPATH);
            AddField(line, "target", JsonString(text));
            text[0] = 0;
            link->GetWorkingDirectory(text, TEXT_CHARS);
            AddField(line, "workdir", JsonString(text));
            text[0] = 0;
            link->GetDescription(text, TEXT_CHARS);
            AddField(line, "description", JsonString(text));
            text[0] = 0;
            link->GetArguments(text, TEXT_CHARS);
            AddField(line, "arguments", JsonString(text));
            text[0] = 0;
            link->GetIconLocation(text, TEXT_CHARS, &number);
            AddField(line, "icon", JsonString(text));
            AddField(line, "iconindex", std::to_string(number));
            link->GetHotkey(&hotkey);
            AddField(line, "hotkey", std::to_string(hotkey));
            number = 0;
            link->GetShowCmd(&number);
            AddField(line, "showcmd", std::to_string(number));
        }
        link->Release();
    }
    if (FAILED(result)) {
        char code[16];
        snprintf(code, sizeof code, "\"0x%08lx\"", (unsigned long)result);
        AddField(line, "error", code);
    }
    line += "}\n";
    return result;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2) {
        fputs("usage: lnkinfo LINK...\n", stderr);
        return 2;
    }
    if (FAILED(CoInitialize(NULL))) {
        fputs("lnkinfo: COM cannot be initialised\n", stderr);
        return 1;
    }
    // Bytes as they are: the text is UTF-8 and lines end in a bare line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    int status = 0;
    for (int i = 1; i < argc; i++) {
        std::string line;
        if (FAILED(DescribeLink(argv[i], line)))
            status = 1;
        fwrite(line.data(), 1, line.size(), stdout);
    }
    fflush(stdout);
    CoUninitialize();
    return status;
}
