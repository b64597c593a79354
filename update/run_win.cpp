// run_win.cpp -- the update run: locate, extract, apply settings, tidy, shortcuts, report.
#include "update/run.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "base/fileerror.h"
#include "base/log.h"
#include "base/msgbox.h"
#include "base/runmode.h"
#include "config/accessors.h"
#include "config/cmdline.h"
#include "config/sections.h"
#include "config/settings.h"
#include "fileio/filesearch.h"
#include "payload/extract.h"
#include "ui/dialogs.h"
#include "update/afterinstall.h"
#include "update/cdrom.h"
#include "update/launch.h"
#include "update/linesyntax.h"
#include "update/locate.h"
#include "update/namecheck.h"
#include "update/registry.h"
#include "update/shortcuts.h"

// Skipped when the INI file setting starts with "-". Each line that SplitIniLine parses is written
// as key=value in the INI section. A failed write is logged and the next line is still tried.
static void ApplyIniLines(void)
{
    if (GetIniFile()[0] == '-')
        return;
    char key[512], value[512];
    for (const SectionLine *line = GetSectionList(SECTION_INI); line; line = line->next)
        if (SplitIniLine(line->text, key, value) == 0) {
            BOOL written = WritePrivateProfileStringA(GetIniSection(), key, value, GetIniFile());
            LogSystemText(written ? "INI: " : "INI (失敗): ", "%s [%s] %s=%s", GetIniFile(), GetIniSection(), key, value);
        }
}

// Skipped when the global registry name starts with "-". Each line SplitRegLine parses becomes a
// REG_SZ under HKCU\Software\<global>\<local>. Failures are logged and do not stop the loop.
static void ApplyRegLines(void)
{
    if (GetRegGlobal()[0] == '-')
        return;
    char name[512], data[512];
    for (const SectionLine *line = GetSectionList(SECTION_REG); line; line = line->next)
        if (SplitRegLine(line->text, name, data) == 0) {
            int result = WriteUserRegString(GetRegGlobal(), GetRegLocal(), name, data);
            LogSystemText(result == 0 ? "レジストリ: " : "レジストリ (失敗): ", "HKCU\\Software\\%s\\%s \"%s\"=\"%s\"",
                          GetRegGlobal(), GetRegLocal(), name, data);
        }
}

// Set by RemoveAfterInstallFiles before the note callbacks run, because those callbacks receive
// only the path relative to the folder.
static const char *g_tidiedFolder;

// One path, whole: the log shows the program's reading of the entry beside the on-disk one.
static void LogTidied(const char *label, const char *path)
{
    char whole[520];
    // A folder and path longer than 519 bytes together are cut in the log line only.
    snprintf(whole, sizeof whole, "%s\\%s", g_tidiedFolder, path);
    LogSystemText(label, "%s", whole);
}

static void NoteRemoved(const char *path) { LogTidied("削除: ", path); }

// A file that stays is no reason to stop, but support must be able to tell why it is there.
static void NoteKept(const char *path, unsigned long error)
{
    char cause[128], label[192];
    snprintf(label, sizeof label, "削除できません (%s): ", DescribeFileError(path, error, cause, sizeof cause));
    LogTidied(label, path);
}

void RemoveAfterInstallFiles(const char *folder)
{
    // Must be set before DeleteMatchingFilesNoting calls NoteRemoved or NoteKept.
    g_tidiedFolder = folder;
    char subfolder[260];
    for (const SectionLine *line = GetSectionList(SECTION_DELFILES_AFTERINST); line; line = line->next) {
        // Entries that would reach outside the Install folder, or not fit, are skipped.
        if (PrepareAfterInstallEntry(folder, line->text, subfolder, sizeof subfolder) != 0)
            continue;
        DeleteMatchingFilesNoting(folder, line->text, NoteRemoved, NoteKept);
        // An empty subfolder means the entry names none. RemoveDirectoryA fails on a folder that
        // still holds files, so only an emptied folder goes.
        if (subfolder[0] && RemoveDirectoryA(subfolder))
            LogSystemText("フォルダ削除: ", "%s", subfolder);
    }
}

int RunUpdate(void)
{
    // Before anything else: a name the system cannot carry would be written as another one.
    const char *unfaithful = FirstUnfaithfulName();
    // StopForUnfaithfulName does not return.
    if (unfaithful)
        StopForUnfaithfulName(unfaithful);

    char installFolder[260] = "";
    const char *given = GetSwitches()->folder;
    // A folder given on the command line is taken as it is. Otherwise the Install folder is
    // located.
    int found = given[0] ? TakeGivenFolder(given, installFolder) : LocateInstallFolder(installFolder);
    // Manual choice is offered only when locating failed with -1 and no folder was given.
    if (found == -1 && !given[0] &&
        AskYesNo(QUESTION_CHOOSE_BY_HAND,
                 "[ %s ] 本体のインストール先を特定できませんでした。\nインストール先を手動で指定しますか？", GetTitleBar()))
        found = ChooseInstallFolder(installFolder);
    // Any nonzero result stops the run. LOCATE_ALREADY_UPDATED maps to OUTCOME_ALREADY_UPDATED,
    // and every other result maps to OUTCOME_REFUSED.
    if (found != 0) {
        ShowNoticeBox("アップデートを中止しました");
        return found == LOCATE_ALREADY_UPDATED ? OUTCOME_ALREADY_UPDATED : OUTCOME_REFUSED;
    }

    // The log folder is set before extraction. The placeholder folder and the CD-ROM provider are
    // set after it and before the INI and registry lines are applied.
    SetLogPackageFolder(installFolder);
    ExtractPayload(installFolder, EXTRACT_FULL);
    SetInstallFolderForPlaceholders(installFolder);
    SetCdromRootProvider(FindCdromRoot);
    ApplyIniLines();
    ApplyRegLines();
    RemoveAfterInstallFiles(installFolder);
    // Old Start-menu entries and the desktop shortcut are removed before the new ones are made.
    RemoveOldStartMenuEntries();
    RemoveDesktopShortcut();
    CreateStartMenuShortcuts(installFolder);
    if (AskDesktopShortcut())
        CreateDesktopShortcut(installFolder);
    ShowCompletionDialog();

    // Makes relative program and readme names resolve inside the Install folder.
    SetCurrentDirectoryA(installFolder);
    if (StartAppChoice)
        LaunchApplication(GetExeName());
    if (OpenReadmeChoice) {
        char readme[512];
        // Uses INSTREADMEFL, or "readme.txt" when it is unset; HELP_FILE is not consulted here.
        GetSettingString("INSTREADMEFL", readme, sizeof readme, "readme.txt");
        OpenDocument(readme);
    }
    return OUTCOME_UPDATED;
}
