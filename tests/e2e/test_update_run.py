"""test_update_run.py -- a whole update found through the registry, as a user meets it: the
confirmation, the Progress window, the files, the INI file, the registry values, the removals
after the update, the shortcuts, the completion dialog and the readme."""

import os
import random
import unittest

import package
import rig
import runner

TITLE = "ソフト表"  # ソ and 表 end in the byte 0x5C
INSTALL = "C:\\ゲーム\\ソフト表"
REG_GLOBAL, REG_LOCAL = "E2ESoft", "ソフト表"
INI_NAME = "e2erun.ini"
BLOCK = 131072

KEYS = {
    "TITLEBAR": TITLE,
    "REG_GLOBAL": REG_GLOBAL,
    "REG_LOCAL": REG_LOCAL,
    "INST_GROUP": "E2E Soft",
    "INSTFOL": "E2ESoft",
    "INSTTO": "表ゲーム",
    "EXENAME": "game.exe",
    "KEYFILE": "game.exe",
    "CHKREG": "Version",
    "CHKREGVER": "100",
    "CHKREGVERHIGH": "101",
    "INSTREADME": "お読みください",
    "INSTREADMEFL": "readme.txt",
    "INI_FILE": INI_NAME,
    "INI_SECTION": "設定",
}
INI_LINES = ["InstallPath=REP_INSTALL", "DataPath=REP_INSTALL\\data", "Cd=REP_CDROMDRIVEgame",
             "a=b=c", "no separator here"]
REG_LINES = ['[HKEY_CURRENT_USER\\Software\\E2ESoft\\ignored]', '"Path"="REP_INSTALL\\\\save"',
             '"Cd"="REP_CDROMDRIVE"', '"Label"="表ソフト"', '"Dir"="ソフト表\\\\ソ\\表"',
             '@="default value"',
             '"Count"=dword:00000001']
AFTER = ["install.env", "insttscr.rct", "save\\*.tmp", "keep\\*.tmp"]

README = "ソフト表 1.1 のお知らせ\r\n"
BIG = random.Random(20240611).randbytes(12 * BLOCK)  # incompressible: the bars have work
PAYLOAD = {
    "install.env": runner.environment(KEYS, INI_LINES, REG_LINES, AFTER),
    "insttscr.rct": package.demo_image(),
    "readme.txt": README,
    "game.exe": (b"MZ new game " * 100, 1300000000123456700),
    "empty.dat": (b"", 1100000000000000000),
    "extra\\": None,
    "data\\big.bin": (BIG, 1200000000987654300),
    "data\\セーブ表.dat": ("表の中身", 1250000000500000000),
    "save\\a.tmp": b"a",
    "save\\b.tmp": b"b",
    "keep\\c.tmp": b"c",
    "keep\\sub\\": None,
}
INSTALLED = {
    "game.exe": b"MZ old game",
    "data\\old.dat": b"kept from the installation",
    "data\\big.bin": b"old big",
}


def updated_tree(payload, removed):
    """The Install folder after the update: the installation overlaid with the payload, less
    what [delfiles_afterinst] removes."""
    tree = runner.expected_tree(INSTALLED)
    tree.update(runner.expected_tree(payload))
    for name in removed:
        del tree[name]
    return tree


def link(target, description="表ゲーム"):
    return {"target": INSTALL + "\\" + target, "workdir": INSTALL, "description": description,
            "arguments": ""}


def link_facts(infos):
    return [{k: info.get(k) for k in ("target", "workdir", "description", "arguments")}
            for info in infos]


class UpdateThroughRegistry(runner.UpdaterCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        runner.associate_text_files(cls.ui)

    def prepare(self, payload):
        self.reset_folder(INSTALL, INSTALLED)
        self.register(REG_GLOBAL, REG_LOCAL, INSTALL, version=100)
        ini = self.linux("C:\\windows\\" + INI_NAME)
        if os.path.exists(ini):
            os.remove(ini)
        for folder in (self.programs, self.desktop, runner.COMMON_PROGRAMS, runner.COMMON_DESKTOP):
            self.reset_folder(folder)
        return self.package(payload)

    def test_whole_update(self):
        exe = self.prepare(PAYLOAD)
        self.ui.setclip("before the update")
        run = self.start(exe, TITLE, cwd="C:\\windows")  # the current folder plays no part
        self.assertEqual(run.buttons(), {1000: "終了", 1001: "お読みください", 1002: "アップデート"})
        self.assertEqual(len(self.work_folders()), 1)
        run.press_update()
        run.question(runner.CONFIRM % INSTALL, rig.IDYES)
        progress = self.ui.find(caption=runner.PROGRESS_CAPTION, pid=run.pid, timeout=10000)
        self.assertEqual(progress["owner"], run.hwnd)

        run.finish_shortcut_dialog(ok=True)
        dlg, controls = run.completion_dialog()
        readme_box = controls[runner.IDC_CHECK]
        self.assertEqual((readme_box["text"], readme_box["checked"]), ("お読みください", 0))
        self.assertNotIn(1009, controls)
        self.ui.check(dlg, runner.IDC_CHECK, 1)
        self.ui.click(dlg, rig.IDOK)
        self.assertEqual(run.exit_code(), 0)
        self.assertEqual(self.work_folders(), [])

        # The readme is opened by its name in the Install folder: notepad shows that file.
        notepad = self.ui.find(caption="readme.txt - メモ帳", cls="Notepad", timeout=20000)
        try:
            edit = [c for c in self.ui.controls(notepad["hwnd"]) if c["class"].lower() == "edit"]
            self.assertEqual(edit[0]["text"], README)
        finally:
            self.ui.kill(notepad["pid"])

        # save\ held only *.tmp files and goes; keep\ holds a folder and stays.
        self.assertEqual(runner.snapshot(self.linux(INSTALL)), updated_tree(PAYLOAD, [
            "install.env", "insttscr.rct", "save\\a.tmp", "save\\b.tmp", "save\\",
            "keep\\c.tmp"]))
        with open(self.linux("C:\\windows\\" + INI_NAME), "rb") as f:
            self.assertEqual(f.read().decode("cp932"),
                             "[設定]\r\n"
                             "InstallPath=C:\\ゲーム\\ソフト表\r\n"
                             "DataPath=C:\\ゲーム\\ソフト表\\data\r\n"
                             "Cd=E:\\game\r\n"
                             "a=b=c\r\n")
        self.assertEqual(self.user_values(REG_GLOBAL, REG_LOCAL), {
            "Version": ("REG_SZ", "100"),
            "Path": ("REG_SZ", "C:\\ゲーム\\ソフト表\\save"),
            "Cd": ("REG_SZ", "E:\\DRIVE"),
            "Label": ("REG_SZ", "表ソフト"),
            "Dir": ("REG_SZ", "ソフト表\\ソ表"),  # trail bytes 0x5C are no escapes
        })

        group = self.programs + "\\E2E Soft\\ソフト表"
        self.assertEqual(sorted(os.listdir(self.linux(group))),
                         ["ソフト表 お読みください.LNK", "ソフト表 アンインストール.LNK", "ソフト表.LNK"])
        self.assertEqual(os.listdir(self.linux(self.programs)), ["E2E Soft"])
        self.assertEqual(os.listdir(self.linux(self.desktop)), ["ソフト表.LNK"])
        links = [group + "\\ソフト表.LNK", group + "\\ソフト表 お読みください.LNK",
                 group + "\\ソフト表 アンインストール.LNK", self.desktop + "\\ソフト表.LNK"]
        self.assertEqual(link_facts(self.shortcuts(*links)), [
            link("game.exe"), link("readme.txt"), link("UnInst.exe"), link("game.exe")])

    def test_short_form_without_group_readme_ini_or_desktop_shortcut(self):
        keys = dict(KEYS, TITLEBAR="表ソフト", INST_GROUP=None, INSTREADME=None,
                    INSTREADMEFL=None, INI_FILE=None)
        env = runner.environment(keys, INI_LINES, (), ["install.env", "insttscr.rct"])
        payload = dict(PAYLOAD, **{"install.env": env})
        del payload["readme.txt"]
        exe = self.prepare(payload)
        windows_before = sorted(os.listdir(self.linux("C:\\windows")))
        old_links = {runner.COMMON_DESKTOP + "\\表ソフト.LNK": b"old",
                     runner.COMMON_PROGRAMS + "\\表ソフト\\表ソフト.LNK": b"old",
                     runner.COMMON_PROGRAMS + "\\表ソフト\\表ソフト アンインストール.LNK": b"old"}
        for path, data in old_links.items():
            self.put(path, data)

        run = self.start(exe, "表ソフト", cwd=INSTALL)  # started from the Install folder itself
        self.assertEqual(run.buttons(), {1000: "終了", 1001: "アップデート"})
        run.press_update()
        run.question(runner.CONFIRM % INSTALL, rig.IDYES)
        run.finish_shortcut_dialog(ok=False)
        dlg, controls = run.completion_dialog()
        self.assertEqual(sorted((c["id"], c["text"]) for c in controls.values()),
                         [(1, "OK"), (0xFFFF, "インストールを終了しました。")])
        self.ui.click(dlg, rig.IDOK)
        self.assertEqual(run.exit_code(), 0)
        self.assertEqual(self.work_folders(), [])

        self.assertEqual(runner.snapshot(self.linux(INSTALL)),
                         updated_tree(payload, ["install.env", "insttscr.rct"]))
        self.assertEqual(sorted(os.listdir(self.linux("C:\\windows"))), windows_before)  # no INI
        self.assertEqual(self.user_values(REG_GLOBAL, REG_LOCAL), {"Version": ("REG_SZ", "100")})

        # No group folder, no readme shortcut, no desktop shortcut; the old all-users ones gone.
        group = self.programs + "\\表ソフト"
        self.assertEqual(os.listdir(self.linux(self.programs)), ["表ソフト"])
        self.assertEqual(sorted(os.listdir(self.linux(group))),
                         ["表ソフト アンインストール.LNK", "表ソフト.LNK"])
        links = [group + "\\表ソフト.LNK", group + "\\表ソフト アンインストール.LNK"]
        self.assertEqual(link_facts(self.shortcuts(*links)), [link("game.exe"), link("UnInst.exe")])
        self.assertEqual(os.listdir(self.linux(self.desktop)), [])
        self.assertEqual(os.listdir(self.linux(runner.COMMON_DESKTOP)), [])
        self.assertEqual(os.listdir(self.linux(runner.COMMON_PROGRAMS)), [])
        with self.assertRaises(rig.DriverTimeout):
            self.ui.find(cls="Notepad", timeout=300)


class CdromMachine(runner.UpdaterCase):
    """A machine with CD-ROM drives D: and F:: the placeholders name the first one."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for letter in "df":
            media = os.path.join(cls.lane.dir, "cdrom-" + letter)
            os.makedirs(media)
            os.symlink(media, os.path.join(cls.lane.prefix, "dosdevices", letter + ":"))
            cls.ui.regset("HKLM\\Software\\Wine\\Drives", letter + ":", "cdrom")
        cls.lane.restart_server()  # the drive types are read when the server starts
        cls.ui = cls.lane.driver()

    def test_placeholders_name_the_first_cdrom_drive(self):
        keys = dict(KEYS, INST_GROUP=None, INSTREADME=None, INSTREADMEFL=None)
        ini = ["Cd=REP_CDROMDRIVE", "Twice=REP_CDROMDRIVE;REP_CDROMDRIVE"]
        reg = ['"Cd"="REP_CDROMDRIVE"', '"Root"="REP_CDROM"']
        exe = self.package({"install.env": runner.environment(keys, ini, reg),
                            "insttscr.rct": package.demo_image(), "game.exe": b"new"})
        self.reset_folder(INSTALL, INSTALLED)
        self.register(REG_GLOBAL, REG_LOCAL, INSTALL, version=101)
        run = self.start(exe, TITLE)
        run.press_update()
        run.question(runner.CONFIRM % INSTALL, rig.IDYES)
        run.finish_shortcut_dialog(ok=True)
        dlg, _ = run.completion_dialog()
        self.ui.click(dlg, rig.IDOK)
        self.assertEqual(run.exit_code(), 0)
        with open(self.linux("C:\\windows\\" + INI_NAME), "rb") as f:
            self.assertEqual(f.read().decode("cp932"),
                             "[設定]\r\nCd=D:\\\r\nTwice=D:\\;REP_CDROMDRIVE\r\n")
        self.assertEqual(self.user_values(REG_GLOBAL, REG_LOCAL), {
            "Version": ("REG_SZ", "101"), "Cd": ("REG_SZ", "D:\\DRIVE"),
            "Root": ("REG_SZ", "D:\\")})


if __name__ == "__main__":
    unittest.main()
