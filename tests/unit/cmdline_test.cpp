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
        // Everything after /D= belongs to the folder, switches too.
        {"/D=C:\\a /S", {0, 0, 0, 0, "C:\\a /S", ""}},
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

TEST(CommandLine, BadLinesAreRefusedAndStillTellASilentRun)
{
    const std::string longPath(300, 'a');
    const struct {
        std::string line;
        int silent;  // what a refused line must still report
    } cases[] = {
        {"/X", 0},
        {"/S /X", 1},
        {"/X /S", 1},
        {"update", 0},
        {"/S /SILENT", 1},
        {"/S /D=", 1},
        {"/S /D=   ", 1},
        {"/S /D=\"C:\\a", 1},             // unterminated quote
        {"/S /D=\"C:\\a\" /NODESKTOP", 1},  // something after the folder
        {"/S \"/D=C:\\a\" /NODESKTOP", 1},
        {"/S /D=" + longPath, 1},
        {"/S /LOG=", 1},
        {"/S /LOG=\"a.log", 1},
        {"/S /LOG=" + longPath, 1},
        {"/S /PASSIVE", 1},  // one mode at a time
        {"/S/NODESKTOP", 0},
    };
    for (const auto &c : cases) {
        CommandLine got;
        EXPECT_EQ(-1, ParseCommandLine(c.line.c_str(), &got)) << c.line;
        EXPECT_EQ(c.silent, got.silent) << c.line;
    }
}

TEST(CommandLine, NullIsAnEmptyLine)
{
    CommandLine got;
    EXPECT_EQ(0, ParseCommandLine(nullptr, &got));
    EXPECT_EQ(0, got.silent);
    EXPECT_STREQ("", got.folder);
}

}  // namespace
