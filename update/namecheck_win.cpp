// namecheck_win.cpp -- the names an update will use on disk and in the registry, checked before it writes.
#include "update/namecheck.h"

#include <stdio.h>

#include "base/msgbox.h"
#include "base/runmode.h"
#include "base/widetext.h"
#include "base/workfolder.h"
#include "config/accessors.h"
#include "config/sections.h"
#include "config/settings.h"
#include "payload/archive.h"
#include "payload/extract.h"
#include "update/linesyntax.h"

// Holds the name that Unfaithful last kept. FirstUnfaithfulName returns a pointer to this buffer,
// so a later check overwrites what an earlier caller was given. snprintf cuts a name longer than
// 511 bytes.
static char g_name[512];

// Keeps the name and says so when it is not carried exactly.
static int Unfaithful(const char *name)
{
    if (!name || IsNameFaithful(name))
        return 0;
    snprintf(g_name, sizeof g_name, "%s", name);
    return 1;
}

// Walks the payload's entry headers in archive order and stops at the first name that is not
// carried exactly. A payload that cannot be opened, or a header or skip that fails, ends the walk
// with no find for the entries after it.
static int UnfaithfulEntry(void)
{
    FILE *archive = OpenPayload();
    if (!archive)
        return 0;
    int found = 0;
    ArchiveEntry e;
    while (!found && ReadEntryHeader(archive, &e) == ARCHIVE_OK) {
        found = Unfaithful(e.name);
        // Folder entries have no data, so only file entries skip theirs to reach the next header.
        if (!ArchiveIsFolder(&e) && SkipEntryData(archive, &e) != ARCHIVE_OK)
            break;
    }
    fclose(archive);
    return found;
}

// A setting whose default "-" means "none".
static const char *Named(const char *value) { return value[0] == '-' ? NULL : value; }

// The readme name falls back to HELP_FILE when INSTREADMEFL is unset, and Named drops values
// starting with "-". The install folder names are checked only when INST_MAKEFOL is nonzero. The
// || chain stops at the first match, so its order decides which name is reported.
static int UnfaithfulSetting(void)
{
    char readme[260], helpFile[260];
    GetSettingString("HELP_FILE", helpFile, sizeof helpFile, "");
    GetSettingString("INSTREADMEFL", readme, sizeof readme, helpFile);
    int makesFolders = GetInstMakeFol() != 0;
    return Unfaithful(Named(GetRegGlobal())) || Unfaithful(Named(GetRegLocal())) || Unfaithful(GetChkReg()) ||
           Unfaithful(Named(GetIniFile())) || Unfaithful(GetExeName()) || Unfaithful(GetKeyFile()) ||
           Unfaithful(Named(readme)) || (makesFolders && (Unfaithful(GetInstFol()) || Unfaithful(GetInstTo())));
}

static int UnfaithfulLine(void)
{
    char name[512];
    // Registry lines whose value name RegLineName cannot parse (nonzero result) are skipped;
    // delete-after-install lines are checked as whole text.
    for (const SectionLine *line = GetSectionList(SECTION_REG); line; line = line->next)
        if (RegLineName(line->text, name) == 0 && Unfaithful(name))
            return 1;
    for (const SectionLine *line = GetSectionList(SECTION_DELFILES_AFTERINST); line; line = line->next)
        if (Unfaithful(line->text))
            return 1;
    return 0;
}

const char *FirstUnfaithfulName(void)
{
    // On a system whose code page is the program's own, no name is checked and NULL is returned.
    if (SystemUsesProgramCodePage())
        return NULL;
    // Archive entries come first, then settings, then section lines; g_name holds the first name
    // found.
    return UnfaithfulEntry() || UnfaithfulSetting() || UnfaithfulLine() ? g_name : NULL;
}

// What a user can do about such a name, in both languages.
static const char kAdvice[] = "コントロール パネルの「地域」で「Unicode 対応ではないプログラムの言語」を日本語にしてから、"
                              "もう一度実行してください。";
static const char kAdviceEnglish[] = "In Control Panel, Region, set \"Language for non-Unicode programs\" to Japanese, "
                                     "then run the update again.";

// Never returns, so the update stops before anything is written.
[[noreturn]] void StopForUnfaithfulName(const char *name)
{
    ShowNoticeBox("[%s] という名前は、この Windows の設定では正しく書き込めないため、"
                  "アップデートを中止しました。何も変更していません。\n%s\n\n"
                  "The name [%s] cannot be written faithfully with this Windows setting, so the update "
                  "has stopped. Nothing was changed.\n%s",
                  name, kAdvice, name, kAdviceEnglish);
    // The work folder is removed here because EndRun does not return.
    RemoveWorkFolder();
    EndRun(OUTCOME_REFUSED, -1);
}

// Gives the same advice as StopForUnfaithfulName but lets the caller go on.
void ShowUnopenableName(const char *name)
{
    ShowNoticeBox("[%s] という名前は、この Windows の設定では正しく開けません。\n%s\n\n"
                  "The name [%s] cannot be opened faithfully with this Windows setting.\n%s",
                  name, kAdvice, name, kAdviceEnglish);
}
