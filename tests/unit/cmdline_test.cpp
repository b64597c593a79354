// cmdline_test.cpp -- the switches read from command lines, and the command lines refused.
#include <gtest/gtest.h>

#include <string>

#include "config/cmdline.h"

namespace {

struct Expected {
    int silent, passive, noDesktop, help;
    const char *folder, *log;
};

TEST(CommandLine, SwitchesAreRead)
{
    const struct {
        const char *line;
        Expected want;
    } cases[] = {
        {"", {0, 0, 0, 0, "", ""}},
        {"   ", {0, 0, 0, 0, "", ""}},
        {"/S", {1, 0, 0, 0, "", ""}},
        {"/s /nodesktop", {1, 0, 1, 0, "", ""}},
        {"/PASSIVE", {0, 1, 0, 0, "", ""}},
        {"/?", {0, 0, 0, 1, "", ""}},
        {"\"/S\"", {1, 0, 0, 0, "", ""}},
        // The folder takes the rest of the line, blanks and all; trailing blanks are dropped.
        {"/S /D=C:\\My Games\\ゲーム  ", {1, 0, 0, 0, "C:\\My Games\\ゲーム", ""}},
        {"/S /d=C:\\Game", {1, 0, 0, 0, "C:\\Game", ""}},
        {"/S \"/D=C:\\My Games\"", {1, 0, 0, 0, "C:\\My Games", ""}},
        {"/S /D=\"C:\\My Games\"  ", {1, 0, 0, 0, "C:\\My Games", ""}},
        // The folder runs up to the next switch: a blank followed by a slash.
        {"/D=C:\\a /S", {1, 0, 0, 0, "C:\\a", ""}},
        {"/S /D=C:\\Games\\My Game /LOG=C:\\logs\\d.log", {1, 0, 0, 0, "C:\\Games\\My Game", "C:\\logs\\d.log"}},
        {"/D=C:\\My Games\\ソフト 表   /nodesktop /S", {1, 0, 1, 0, "C:\\My Games\\ソフト 表", ""}},
        {"/S /D=\"C:\\My Games\" /NODESKTOP", {1, 0, 1, 0, "C:\\My Games", ""}},
        {"/S \"/D=C:\\a b\" /LOG=x.log", {1, 0, 0, 0, "C:\\a b", "x.log"}},
        {"/D=C:/Games/x", {0, 0, 0, 0, "C:/Games/x", ""}},
        {"/D=\\\\server\\share\\a b", {0, 0, 0, 0, "\\\\server\\share\\a b", ""}},
        // A trail byte 0x5C (ソ) is part of the name, not a separator.
        {"/D=C:\\ソ", {0, 0, 0, 0, "C:\\ソ", ""}},
        {"/LOG=C:\\update.log /S", {1, 0, 0, 0, "", "C:\\update.log"}},
        {"/LOG=\"C:\\my logs\\u.log\" /PASSIVE", {0, 1, 0, 0, "", "C:\\my logs\\u.log"}},
        {"\"/LOG=C:\\my logs\\u.log\" /D=C:\\x", {0, 0, 0, 0, "C:\\x", "C:\\my logs\\u.log"}},
        {"\t/S\t/LOG=a.log\t", {1, 0, 0, 0, "", "a.log"}},
    };
    for (const auto &c : cases) {
        CommandLine got;
        EXPECT_EQ(0, ParseCommandLine(c.line, &got)) << c.line;
        EXPECT_EQ(c.want.silent, got.silent) << c.line;
        EXPECT_EQ(c.want.passive, got.passive) << c.line;
        EXPECT_EQ(c.want.noDesktop, got.noDesktop) << c.line;
        EXPECT_EQ(c.want.help, got.help) << c.line;
        EXPECT_STREQ(c.want.folder, got.folder) << c.line;
        EXPECT_STREQ(c.want.log, got.log) << c.line;
    }
}

TEST(CommandLine, BadLinesAreRefusedNamingTheArgumentAndStillTellASilentRun)
{
    const std::string longPath(300, 'a');
    const struct {
        std::string line;
        int silent;       // what a refused line must still report
        std::string bad;  // the argument named
    } cases[] = {
        {"/X", 0, "/X"},
        {"/S /X", 1, "/X"},
        {"/X /S", 1, "/X"},
        {"update", 0, "update"},
        {"/S /SILENT", 1, "/SILENT"},
        {"/S /D=", 1, "/D="},
        {"/S /D=   ", 1, "/D=   "},
        {"/S /D=\"C:\\a", 1, "/D=\"C:\\a"},  // unterminated quote
        {"/S /D=" + longPath, 1, "/D=" + std::string(COMMAND_LINE_BAD_SIZE - 7, 'a') + "..."},
        // A folder with a colon after the drive's, or a /LOG= glued to it, is none.
        {"/S /D=C:\\Games/LOG=C:\\logs\\d.log", 1, "/D=C:\\Games/LOG=C:\\logs\\d.log"},
        {"/S /D=C:\\Games/LOG=d.log", 1, "/D=C:\\Games/LOG=d.log"},
        {"/D=C:\\a:b /S", 1, "/D=C:\\a:b"},
        {"/D=C:\\a* /S", 1, "/D=C:\\a*"},
        {"/D=C:\\My \"Game\" /S", 1, "/D=C:\\My \"Game\""},
        {"/D=C:\\a /Q /S", 1, "/Q"},  // a switch after the folder is read as one
        {"/S /LOG=", 1, "/LOG="},
        {"/S /LOG=\"a.log", 1, "/LOG=\"a.log"},
        {"/S /LOG=" + longPath, 1, "/LOG=" + std::string(COMMAND_LINE_BAD_SIZE - 9, 'a') + "..."},
        {"/S /PASSIVE", 1, "/PASSIVE"},  // one mode at a time
        {"/S/NODESKTOP", 0, "/S/NODESKTOP"},
        {"/X /Y", 0, "/X"},  // the first one
        // A long argument is cut at a character boundary, never inside ソ (83 5C).
        {"/" + std::string(COMMAND_LINE_BAD_SIZE - 6, 'x') + "ソソ", 0,
         "/" + std::string(COMMAND_LINE_BAD_SIZE - 6, 'x') + "..."},
    };
    for (const auto &c : cases) {
        CommandLine got;
        EXPECT_EQ(-1, ParseCommandLine(c.line.c_str(), &got)) << c.line;
        EXPECT_EQ(c.silent, got.silent) << c.line;
        EXPECT_EQ(c.bad, got.bad) << c.line;
    }
}

TEST(CommandLine, ProgramNameIsSkippedAsTheSystemFoundIt)
{
    const wchar_t *program = L"C:\\Program Files\\ソフト表\\アップデート.exe";
    const struct {
        const wchar_t *line;
        const wchar_t *arguments;
    } cases[] = {
        // Unquoted, with trail bytes 0x5C in the name (ソ, 表): the whole name, nothing of it left.
        {L"C:\\ソフト表\\アップデート.exe /S /LOG=C:\\l.log", L"/S /LOG=C:\\l.log"},
        {L"C:\\ソフト表\\アップデート.exe", L""},
        {L"\"C:\\ソフト表\\アップデート.exe\" /S", L"/S"},
        {L"\"C:\\ソフト表\\アップデート.exe\"/S", L"/S"},
        {L"\"C:\\a b\\u.exe", L""},  // no closing quote
        {L"u.exe\t\t/PASSIVE ", L"/PASSIVE "},
        // The program's own path, blanks and all, when the line begins with it.
        {L"C:\\Program Files\\ソフト表\\アップデート.exe /S", L"/S"},
        {L"c:\\PROGRAM FILES\\ソフト表\\アップデート.EXE", L""},
        {L"C:\\Program Files\\ソフト表\\アップデート.exe2 /S", L"Files\\ソフト表\\アップデート.exe2 /S"},
        {L"", L""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.arguments, SkipProgramName(c.line, program)) << (const void *)c.line;
    EXPECT_STREQ(L"/S", SkipProgramName(L"a.exe /S", nullptr));
    EXPECT_STREQ(L"", SkipProgramName(nullptr, program));
}

TEST(CommandLine, NullIsAnEmptyLine)
{
    CommandLine got;
    EXPECT_EQ(0, ParseCommandLine(nullptr, &got));
    EXPECT_EQ(0, got.silent);
    EXPECT_STREQ("", got.folder);
}

}  // namespace
