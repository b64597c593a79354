// cmdline.cpp -- reading the switches of the command line.
#include "config/cmdline.h"

#include <string.h>

const char kCommandLineHelp[] =
    "/S\t画面を出さずにアップデートします\n"
    "/PASSIVE\t進行状況だけを表示し、何も尋ねずにアップデートします\n"
    "/NODESKTOP\tデスクトップにショートカットを作りません (/S, /PASSIVE)\n"
    "/LOG=ファイル\t経過をファイルに記録します (UTF-8)\n"
    "/D=フォルダ\tアップデート先のフォルダ (最後に指定します。空白を含むことができます)\n"
    "/?\tこの説明を表示します\n"
    "\n"
    "終了コード (/S, /PASSIVE):\n"
    "0 完了  1 中止 (未インストール、バージョン不適合、フォルダ不適)  2 パッケージの破損\n"
    "3 使用中のファイル (元に戻しました)  4 書き込みの失敗 (元に戻しました)\n"
    "5 既に起動中  6 コマンドラインの誤り  7 ログを書き込めません";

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

// Copies length bytes into a path buffer. Returns 0, or -1 when empty or too long.
static int TakeValue(char *out, const char *value, size_t length)
{
    if (length == 0 || length >= COMMAND_LINE_PATH_SIZE)
        return -1;
    memcpy(out, value, length);
    out[length] = '\0';
    return 0;
}

// Reads one argument at *p into arg (quotes removed, as the system's own parsing does) and
// moves *p past it. Returns its length, or -1 when it does not fit or a quote is not closed.
static int ReadArgument(const char **p, char *arg, size_t size)
{
    const char *s = *p;
    size_t n = 0;
    int quoted = 0;
    for (; *s && (quoted || !IsBlank(*s)); s++) {
        if (*s == '"') {
            quoted = !quoted;
            continue;
        }
        if (n + 1 >= size)
            return -1;
        arg[n++] = *s;
    }
    arg[n] = '\0';
    *p = s;
    return quoted ? -1 : (int)n;
}

// The folder of /D=: the rest of the line (p points after the '='). A quoted value ends at its
// closing quote, which only blanks may follow.
static int TakeFolder(const char *p, char *folder)
{
    const char *end;
    if (*p == '"') {
        p++;
        end = strchr(p, '"');
        if (!end)
            return -1;
        for (const char *rest = end + 1; *rest; rest++)
            if (!IsBlank(*rest))
                return -1;
    } else {
        end = p + strlen(p);
        while (end > p && IsBlank(end[-1]))
            end--;
    }
    return TakeValue(folder, p, (size_t)(end - p));
}

// Reads every switch into out. Returns 0, or -1 when any argument is wrong.
static int ReadArguments(const char *p, CommandLine *out)
{
    int result = 0;
    for (;;) {
        while (IsBlank(*p))
            p++;
        if (!*p)
            return result;
        // Unquoted, the folder is everything that follows: it may hold blanks.
        if (StartsWithSwitch(p, "/D="))
            return TakeFolder(p + 3, out->folder) == 0 ? result : -1;
        char arg[COMMAND_LINE_PATH_SIZE + 8];
        int length = ReadArgument(&p, arg, sizeof arg);
        if (length < 0) {
            result = -1;
            while (*p && !IsBlank(*p))
                p++;
            continue;
        }
        if (StartsWithSwitch(arg, "/D=")) {
            // Quoted whole: "/D=C:\My Games". Nothing may follow.
            while (IsBlank(*p))
                p++;
            if (*p || TakeValue(out->folder, arg + 3, (size_t)length - 3) != 0)
                return -1;
            return result;
        }
        if (StartsWithSwitch(arg, "/LOG=")) {
            if (TakeValue(out->log, arg + 5, (size_t)length - 5) != 0)
                result = -1;
            continue;
        }
        const struct {
            const char *name;
            int *flag;
        } flags[] = {
            {"/S", &out->silent},
            {"/PASSIVE", &out->passive},
            {"/NODESKTOP", &out->noDesktop},
            {"/?", &out->help},
        };
        int known = 0;
        for (const auto &f : flags)
            if (strlen(f.name) == (size_t)length && StartsWithSwitch(arg, f.name))
                *f.flag = known = 1;
        if (!known)
            result = -1;
    }
}

int ParseCommandLine(const char *arguments, CommandLine *out)
{
    memset(out, 0, sizeof *out);
    int result = ReadArguments(arguments ? arguments : "", out);
    // One mode at a time: /S and /PASSIVE contradict each other.
    return result == 0 && !(out->silent && out->passive) ? 0 : -1;
}

static CommandLine g_switches;

int LoadCommandLine(const char *arguments) { return ParseCommandLine(arguments, &g_switches); }

const CommandLine *GetSwitches(void) { return &g_switches; }
