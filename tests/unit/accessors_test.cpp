// The typed accessors of the settings: their defaults, cuts and caching.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "config/accessors.h"
#include "config/settings.h"

namespace {

// Clears whatever was loaded before, then parses the whole string through a memory reader, so each
// call leaves exactly the keys in text loaded.
void LoadText(const std::string &text)
{
    FreeSettings();
    TextReader reader;
    OpenTextMemory(&reader, text.data(), text.size());
    LoadSettings(&reader);
}

std::string Text(const char *s) { return s ? s : "<none>"; }

// With no keys, only the title bar, install target and executable name have built-in values and
// the other four accessors give null; the second load shows that '|' in a value becomes a space
// and that a tab followed by a comment is dropped.
TEST(Accessors, EachCallStringsFallBackToTheirDefaults)
{
    LoadText("// no keys\n");
    EXPECT_EQ(Text(GetTitleBar()), "ＴＯＶＥＬＡ アプリケーション");
    EXPECT_EQ(Text(GetInstTo()), "TOVELA_APP");
    EXPECT_EQ(Text(GetExeName()), "tovela.exe");
    EXPECT_EQ(Text(GetInstGroup()), "<none>");
    EXPECT_EQ(Text(GetInstFol()), "<none>");
    EXPECT_EQ(Text(GetKeyFile()), "<none>");
    EXPECT_EQ(Text(GetChkReg()), "<none>");

    LoadText("TITLEBAR 体験版|ゲーム\t// title\nINSTTO Game\nEXENAME game.exe\n"
             "INST_GROUP Maker\nINSTFOL MakerSoft\nKEYFILE data.pak\nCHKREG Version\n");
    EXPECT_EQ(Text(GetTitleBar()), "体験版 ゲーム");
    EXPECT_EQ(Text(GetInstTo()), "Game");
    EXPECT_EQ(Text(GetExeName()), "game.exe");
    EXPECT_EQ(Text(GetInstGroup()), "Maker");
    EXPECT_EQ(Text(GetInstFol()), "MakerSoft");
    EXPECT_EQ(Text(GetKeyFile()), "data.pak");
    EXPECT_EQ(Text(GetChkReg()), "Version");

    // Looked up again on every call.
    LoadText("titlebar lower\nTITLEBAR first\nTITLEBAR second\n");
    // The lowercase key is not matched and the first of two TITLEBAR lines wins; KEYFILE is null
    // again because nothing from the previous load survives LoadText.
    EXPECT_EQ(Text(GetTitleBar()), "first");
    EXPECT_EQ(Text(GetKeyFile()), "<none>");
    // Frees the settings so the next test does not start with these keys loaded.
    FreeSettings();
}

TEST(Accessors, LongValuesAreCutTo127Bytes)
{
    // 200 bytes is well past the cut, so both accessors must stop after 127 and drop the other 73.
    const std::string title(200, 'T');
    LoadText("TITLEBAR " + title + "\nKEYFILE " + title + "\n");
    EXPECT_EQ(Text(GetTitleBar()), title.substr(0, 127));
    EXPECT_EQ(Text(GetKeyFile()), title.substr(0, 127));
    FreeSettings();
}

// First-use strings and cached integers keep their first result for the whole process, so
// this runs in a fresh process of its own: the child reports the first difference.
std::string CachingDifference()
{
    // Returns an empty string on a match and otherwise a readable "key: got instead of want" line,
    // which becomes the child's stderr.
    auto differs = [](const char *what, const std::string &got, const std::string &want) {
        return got == want ? std::string() : std::string(what) + ": " + got + " instead of " + want;
    };
    std::string d;

    // REG_LOCAL and INI_SECTION are absent here, so their first results are defaults; INSTMAKEFOL
    // is set to -1 on purpose.
    LoadText("REG_GLOBAL Maker\nINI_FILE -\nCHKREGVER 100\nINSTMAKEFOL -1\n");
    // Each check stores its message in d and returns at the first mismatch, so the report names a
    // single key.
    if (!(d = differs("REG_GLOBAL", GetRegGlobal(), "Maker")).empty()) return d;
    if (!(d = differs("REG_LOCAL default", GetRegLocal(), "-")).empty()) return d;
    if (!(d = differs("INI_FILE", GetIniFile(), "-")).empty()) return d;
    if (!(d = differs("INI_SECTION default", GetIniSection(), "-")).empty()) return d;
    if (!(d = differs("CHKREGVER", std::to_string(GetChkRegVer()), "100")).empty()) return d;
    if (!(d = differs("CHKREGVERHIGH default", std::to_string(GetChkRegVerHigh()), "0")).empty()) return d;
    if (!(d = differs("INSTMAKEFOL", std::to_string(GetInstMakeFol()), "-1")).empty()) return d;

    // Every key now has a new value, so any accessor that read again would return it and fail a
    // "kept" check.
    LoadText("REG_GLOBAL Other\nREG_LOCAL Game\nINI_FILE game.ini\nINI_SECTION Setup\n"
             "CHKREGVER 200\nCHKREGVERHIGH 300\nINSTMAKEFOL 1\n");
    if (!(d = differs("REG_GLOBAL kept", GetRegGlobal(), "Maker")).empty()) return d;
    // REG_LOCAL was only defaulted on first use, yet "Game" is still ignored: the default is kept
    // as firmly as a read value.
    if (!(d = differs("REG_LOCAL kept", GetRegLocal(), "-")).empty()) return d;
    if (!(d = differs("INI_FILE kept", GetIniFile(), "-")).empty()) return d;
    if (!(d = differs("INI_SECTION kept", GetIniSection(), "-")).empty()) return d;
    if (!(d = differs("CHKREGVER kept", std::to_string(GetChkRegVer()), "100")).empty()) return d;
    if (!(d = differs("CHKREGVERHIGH kept", std::to_string(GetChkRegVerHigh()), "0")).empty()) return d;
    // A stored -1 is the "not read" mark: read again.
    return differs("INSTMAKEFOL read again", std::to_string(GetInstMakeFol()), "1");
}

// The threadsafe style starts the test binary afresh for the child, so no value cached by another
// test is present; "^$" requires an empty stderr, and on failure gtest shows the difference text.
TEST(Accessors, FirstUseStringsAndIntegersKeepTheirFirstResult)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string difference = CachingDifference();
            fprintf(stderr, "%s", difference.c_str());
            exit(difference.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

// "1st" yields 1 and "v2" yields 0 because only leading digits count, and the absent CHKREGVER
// also gives 0; a child process is used because these integers are cached.
TEST(Accessors, IntegersReadTheirLeadingDigits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any stderr, so only the exit code decides.
    EXPECT_EXIT(
        {
            LoadText("INSTMAKEFOL 1st\nCHKREGVERHIGH v2\n");
            int ok = GetInstMakeFol() == 1 && GetChkRegVerHigh() == 0 && GetChkRegVer() == 0;
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
