// locate_win.cpp -- finding and confirming the Install folder: through the registry, or chosen.
#include "update/locate.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "base/log.h"
#include "base/msgbox.h"
#include "base/path.h"
#include "base/runmode.h"
#include "base/widetext.h"
#include "config/accessors.h"
#include "fileio/lookup.h"
#include "ui/dialogs.h"
#include "update/folderchoice.h"
#include "update/registry.h"

// 0 when the installed version lies in the accepted window (or no version is checked), else
// the refusal told to the user: -2 below the window, LOCATE_ALREADY_UPDATED above it.
static int CheckVersion(void)
{
    const char *valueName = GetChkReg();
    if (!valueName)
        return 0;
    int version = ReadUserRegInt(GetRegGlobal(), GetRegLocal(), valueName, 0);
    LogProgramText("インストール済みのバージョン: %d", version);
    if (version < GetChkRegVer()) {
        ShowNoticeBox("アップデート元のバージョンが不適合です");
        return -2;
    }
    if (version > GetChkRegVerHigh()) {
        ShowNoticeBox("既にアップデート適応済みです");
        return LOCATE_ALREADY_UPDATED;
    }
    return 0;
}

// True when no key file is asked for, or "<folder>\<KEYFILE>" is found.
static int KeyFilePresent(const char *folder)
{
    const char *keyFile = GetKeyFile();
    if (!keyFile)
        return 1;
    char path[260];
    int length = snprintf(path, sizeof path, "%s\\%s", folder, keyFile);
    return length > 0 && length < (int)sizeof path && FileExists(path);
}

// Asks whether to update the folder, a name from the system (registry or the user's choice).
static int ConfirmFolder(const char *folder)
{
    wchar_t wide[260];
    return AskYesNo(QUESTION_CONFIRM_FOLDER, "[%ls]をアップデートします", SystemToWide(folder, wide, 260));
}

int LocateInstallFolder(char *out)
{
    char saved[260];
    if (!GetCurrentDirectoryA(sizeof saved, saved))
        saved[0] = '\0';
    int version = CheckVersion();
    if (version != 0) {
        SetCurrentDirectoryA(saved);
        return version;
    }
    if (ReadMachineRegInt(GetRegGlobal(), GetRegLocal(), "IsInst", 0) == 0) {
        ShowNoticeBox("本体がインストールされていません");
        SetCurrentDirectoryA(saved);
        return -1;
    }
    char *folder = GetFolderText();
    ReadMachineRegString(GetRegGlobal(), GetRegLocal(), "InstTo", "", folder, 260);
    if (!folder[0] || !KeyFilePresent(folder) || !SetCurrentDirectoryA(folder)) {
        ShowNoticeBox("インストール先が特定できませんでした\n本体プログラムをインストールしてから実行してください");
        SetCurrentDirectoryA(saved);
        return -1;
    }
    SetCurrentDirectoryA(saved);
    LogSystemText("インストール先 (レジストリ): ", "%s", folder);
    if (!ConfirmFolder(folder))
        return -2;
    CopyPath(out, 260, folder);
    return 0;
}

// Normalises a folder named by hand (how: the log's label for the way it came), checks it
// and the version window and asks for confirmation. Returns 0 with the folder in out,
// LOCATE_ALREADY_UPDATED, or -1 for every other refusal.
static int AcceptNamedFolder(char *folder, const char *windowsFolder, const char *how, char *out)
{
    int verdict = NormaliseChosenFolder(folder, 260, windowsFolder, GetInstMakeFol(), GetInstFol(), GetInstTo());
    LogSystemText(how, "%s", folder);
    if (verdict == CHOICE_NETWORK) {
        ShowNoticeBox("ネットワークドライブには対応していません。\nローカルドライブを選択して下さい。");
        return -1;
    }
    if (verdict == CHOICE_TOO_LONG) {
        LogProgramText("フォルダのパスが長すぎます");
        return -1;
    }
    if (verdict == CHOICE_ROOT) {
        ShowRetryBox(QUESTION_GIVE_UP_ROOT, "ルートには適応できません");
        return -1;
    }
    if (!KeyFilePresent(folder)) {
        ShowNoticeBox("指定されたフォルダには [ %s ] 本体は発見できませんでした", GetTitleBar());
        return -1;
    }
    int version = CheckVersion();
    if (version != 0)
        return version == LOCATE_ALREADY_UPDATED ? version : -1;
    if (!ConfirmFolder(folder))
        return -1;
    CopyPath(out, 260, folder);
    return 0;
}

static void ReadWindowsFolder(char *windowsFolder)
{
    if (!GetWindowsDirectoryA(windowsFolder, 260))
        windowsFolder[0] = '\0';
}

int ChooseInstallFolder(char *out)
{
    char saved[520];
    if (!GetCurrentDirectoryA(sizeof saved, saved))
        saved[0] = '\0';
    char windowsFolder[260];
    ReadWindowsFolder(windowsFolder);

    char *folder = GetFolderText();
    ProposeInstallFolder(folder, 260, windowsFolder, GetInstFol(), GetInstTo());
    if (ReadMachineRegInt(GetRegGlobal(), GetRegLocal(), "IsInst", 0) != 0) {
        char proposal[260];
        CopyPath(proposal, sizeof proposal, folder);
        ReadMachineRegString(GetRegGlobal(), GetRegLocal(), "InstTo", proposal, folder, 260);
    }
    INT_PTR chosen = RunSetupDialog();
    SetCurrentDirectoryA(saved);
    if (chosen != 1)
        return -1;
    return AcceptNamedFolder(folder, windowsFolder, "インストール先 (手動で指定): ", out);
}

int TakeGivenFolder(const char *given, char *out)
{
    char windowsFolder[260], folder[260];
    ReadWindowsFolder(windowsFolder);
    if (CopyPath(folder, sizeof folder, given) != 0)
        return -1;
    return AcceptNamedFolder(folder, windowsFolder, "インストール先 (/D= で指定): ", out);
}
