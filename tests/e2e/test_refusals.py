"""test_refusals.py -- updates that do not happen: versions outside the window, an application that
is not installed or not found, a declined confirmation. Each ends with "アップデートを中止しました",
writes nothing, and leaves the Main window open and usable."""

import os
import unittest

import package
import rig
import runner

TITLE = "ソフト表"
INSTALL = "C:\\ゲーム\\拒否表"
REG_GLOBAL, REG_LOCAL = "E2ERefuse", "ソフト表"
INI_NAME = "e2erefuse.ini"
KEYS = {
    "TITLEBAR": TITLE,
    "REG_GLOBAL": REG_GLOBAL,
    "REG_LOCAL": REG_LOCAL,
    "INST_GROUP": "E2E",
    "INSTFOL": "E2E",
    "INSTTO": "拒否表",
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
PAYLOAD = {
    "install.env": runner.environment(KEYS, ["Path=REP_INSTALL"], ['"Path"="REP_INSTALL"'],
                                      ["install.env", "insttscr.rct"]),
    "insttscr.rct": package.demo_image(),
    "readme.txt": "readme\r\n",
    "game.exe": b"MZ new",
    "data\\new.dat": b"new data",
}
INSTALLED = {"game.exe": b"MZ old", "data\\old.dat": b"old data"}

ASK_MANUAL = runner.ASK_MANUAL % TITLE
CONFIRM = runner.CONFIRM % INSTALL

# (name, registry set-up, install folder files, what the user meets: ("notice", text) or
# ("question", text, answer) or ("setup", "cancel"))
CASES = [
    ("version below the window", dict(version=99), INSTALLED, [("notice", runner.TOO_OLD)]),
    ("no version value", dict(version=None), INSTALLED, [("notice", runner.TOO_OLD)]),
    ("version above the window", dict(version=102), INSTALLED, [("notice", runner.ALREADY)]),
    ("not installed", dict(is_inst=None), INSTALLED,
     [("notice", runner.NOT_INSTALLED), ("question", ASK_MANUAL, rig.IDNO)]),
    ("IsInst 0", dict(is_inst="0"), INSTALLED,
     [("notice", runner.NOT_INSTALLED), ("question", ASK_MANUAL, rig.IDNO)]),
    ("IsInst a number, not a text", dict(is_inst=1), INSTALLED,
     [("notice", runner.NOT_INSTALLED), ("question", ASK_MANUAL, rig.IDNO)]),
    ("InstTo missing", dict(inst_to=None), INSTALLED,
     [("notice", runner.NOT_FOUND), ("question", ASK_MANUAL, rig.IDNO)]),
    ("InstTo folder deleted", dict(inst_to="C:\\ゲーム\\消えた"), INSTALLED,
     [("notice", runner.NOT_FOUND), ("question", ASK_MANUAL, rig.IDNO)]),
    ("key file missing", dict(), {"data\\old.dat": b"old data"},
     [("notice", runner.NOT_FOUND), ("question", ASK_MANUAL, rig.IDNO)]),
    ("manual choice cancelled", dict(is_inst=None), INSTALLED,
     [("notice", runner.NOT_INSTALLED), ("question", ASK_MANUAL, rig.IDYES), ("setup", "cancel")]),
    ("confirmation declined", dict(), INSTALLED, [("question", CONFIRM, rig.IDNO)]),
]


class Refusals(runner.UpdaterCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        runner.associate_text_files(cls.ui)

    def prepare(self, registry, installed):
        self.reset_folder(INSTALL, installed)
        setup = dict(inst_to=INSTALL, version=100)
        setup.update(registry)
        self.register(REG_GLOBAL, REG_LOCAL, **setup)
        for folder in (self.programs, self.desktop):
            self.reset_folder(folder)

    def state(self):
        """What an update would change: the Install folder, the registry, the INI file, the
        shortcuts."""
        ini = self.linux("C:\\windows\\" + INI_NAME)
        return {"install": runner.snapshot(self.linux(INSTALL)),
                "values": self.user_values(REG_GLOBAL, REG_LOCAL),
                "ini": os.path.exists(ini),
                "programs": runner.snapshot(self.linux(self.programs)),
                "desktop": runner.snapshot(self.linux(self.desktop))}

    def meet(self, run, steps):
        for step in steps:
            if step[0] == "notice":
                run.notice(step[1])
            elif step[0] == "question":
                run.question(step[1], step[2])
            else:
                hwnd, _ = run.setup_dialog()
                self.ui.click(hwnd, rig.IDCANCEL)
                self.ui.gone(hwnd)

    def test_refusals_write_nothing_and_keep_the_main_window(self):
        exe = self.package(PAYLOAD)
        for name, registry, installed, steps in CASES:
            with self.subTest(name):
                self.end_processes()
                self.prepare(registry, installed)
                before = self.state()
                self.ui.setclip("known text")
                run = self.start(exe, TITLE)
                buttons = run.buttons()
                run.press_update()
                self.meet(run, steps)
                run.abandoned()
                self.assertEqual(self.state(), before)
                self.assertEqual(run.buttons(), buttons)
                self.assertEqual(len(self.work_folders()), 1)
                run.close()
                self.assertEqual(self.work_folders(), [])

    def test_update_after_a_refusal_in_the_same_window(self):
        exe = self.package(PAYLOAD)
        self.prepare(dict(version=102), INSTALLED)
        run = self.start(exe, TITLE)
        run.press_update()
        run.notice(runner.ALREADY)
        run.abandoned()
        self.ui.regset("HKCU\\Software\\%s\\%s" % (REG_GLOBAL, REG_LOCAL), "Version", "101")
        run.press_update()
        run.question(CONFIRM, rig.IDYES)
        run.finish_shortcut_dialog()
        # Ticked, but the dialog left with Esc: the readme is not opened.
        dlg, _ = run.completion_dialog()
        self.ui.check(dlg, runner.IDC_CHECK, 1)
        self.ui.key(dlg, "esc")
        self.assertEqual(run.exit_code(), 0)
        with self.assertRaises(rig.DriverTimeout):
            self.ui.find(cls="Notepad", timeout=500)
        self.assertEqual(runner.snapshot(self.linux(INSTALL)), runner.expected_tree({
            "game.exe": b"MZ new", "readme.txt": "readme\r\n", "data\\old.dat": b"old data",
            "data\\new.dat": b"new data"}))
        self.assertEqual(self.user_values(REG_GLOBAL, REG_LOCAL)["Path"], ("REG_SZ", INSTALL))
        self.assertEqual(self.work_folders(), [])

    def test_readme_button_after_a_refusal(self):
        # The refusal came after the Install folder had been entered; the readme button still
        # finds the readme beside the Updater's other unpacked files.
        self.prepare({}, INSTALLED)
        run = self.start(self.package(PAYLOAD), TITLE)
        run.press_update()
        run.question(CONFIRM, rig.IDNO)
        run.abandoned()
        run.press("お読みください")
        notepad = self.ui.find(caption="readme.txt - メモ帳", cls="Notepad", timeout=20000)
        self.ui.kill(notepad["pid"])
        run.close()


if __name__ == "__main__":
    unittest.main()
