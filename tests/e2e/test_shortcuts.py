"""test_shortcuts.py -- the shortcuts an update leaves: the Start-menu group with and without
INST_GROUP, the readme shortcut, the desktop shortcut as the MAKESHORTCUT dialog decides, the
removal of old ones, and a second update over the first."""

import os
import unittest

import package
import rig
import runner

TITLE = "ソフト表"
INSTALL = "C:\\Games\\ソフト表"
REG_GLOBAL, REG_LOCAL = "E2ELinks", "ソフト表"
KEYS = {
    "TITLEBAR": TITLE,
    "REG_GLOBAL": REG_GLOBAL,
    "REG_LOCAL": REG_LOCAL,
    "INSTTO": "表ゲーム",
    "EXENAME": "game.exe",
    "KEYFILE": "game.exe",
}
APP, UNINST = TITLE + ".LNK", TITLE + " アンインストール.LNK"


def link(target, workdir=INSTALL):
    return {"target": INSTALL + "\\" + target, "workdir": workdir, "description": "表ゲーム"}


def updater_files(keys):
    return {"install.env": runner.environment(keys, (), (), ["install.env", "insttscr.rct"]),
            "insttscr.rct": package.demo_image(), "game.exe": b"MZ new",
            "doc\\help.txt": b"help"}


class Shortcuts(runner.UpdaterCase):
    def setUp(self):
        super().setUp()
        self.reset_state()

    def reset_state(self):
        self.reset_folder(INSTALL, {"game.exe": b"MZ old"})
        self.register(REG_GLOBAL, REG_LOCAL, INSTALL)
        for folder in (self.programs, self.desktop, runner.COMMON_PROGRAMS, runner.COMMON_DESKTOP):
            self.reset_folder(folder)

    def update(self, keys, shortcut="ok", name="update.exe"):
        """A whole update; shortcut: "ok" (box as preset), "unticked", "cancel" or "esc"."""
        run = self.start(self.package(updater_files(keys), name=name), TITLE)
        run.press_update()
        run.question(runner.CONFIRM % INSTALL, rig.IDYES)
        if shortcut in ("ok", "unticked", "cancel"):
            run.finish_shortcut_dialog(ok=shortcut != "cancel",
                                       ticked=0 if shortcut == "unticked" else None)
        else:
            dlg = run.dialog(runner.SHORTCUT_CAPTION, timeout=60000)["hwnd"]
            self.ui.key(dlg, "esc")
            self.ui.gone(dlg)
        dlg, _ = run.completion_dialog()
        self.ui.click(dlg, rig.IDOK)
        self.assertEqual(run.exit_code(), 0)

    def links(self, folder):
        """{file name: {target, workdir, description}} of the shortcuts in a folder."""
        names = sorted(os.listdir(self.linux(folder)))
        infos = self.shortcuts(*[folder + "\\" + n for n in names]) if names else []
        return {n: {k: i.get(k) for k in ("target", "workdir", "description")}
                for n, i in zip(names, infos)}

    def test_group_readme_and_desktop_shortcut(self):
        cases = [  # (name, keys, MAKESHORTCUT, group folder, links beside the usual, desktop links)
            ("INST_GROUP, INSTREADMEFL, desktop OK",
             dict(INST_GROUP="E2E メーカー", INSTREADME="説明書", INSTREADMEFL="readme.txt"),
             "ok", "E2E メーカー\\" + TITLE, {TITLE + " 説明書.LNK": link("readme.txt")}, [APP]),
            ("no INST_GROUP, HELP_FILE in a subfolder, box unticked",
             dict(HELP_FILE="doc\\help.txt"), "unticked", TITLE,
             {TITLE + " お読みください.LNK": link("doc\\help.txt", INSTALL + "\\doc")}, []),
            ("EXENAME in a subfolder", dict(EXENAME="bin\\game.exe"), "ok", TITLE,
             {APP: link("bin\\game.exe", INSTALL + "\\bin")}, [APP]),
            ("INSTREADMEFL '-' outweighs HELP_FILE, Cancel",
             dict(INSTREADMEFL="-", HELP_FILE="x.txt"), "cancel", TITLE, {}, []),
            ("no readme target at all, Esc", dict(INSTREADME="説明書"), "esc", TITLE, {}, []),
        ]
        for i, (name, keys, shortcut, group, readme, desktop) in enumerate(cases):
            with self.subTest(name):
                self.end_processes()
                self.reset_state()
                self.update(dict(KEYS, **keys), shortcut, name="case%d.exe" % i)
                top = group.split("\\")[0]
                self.assertEqual(os.listdir(self.linux(self.programs)), [top])
                expected = {APP: link("game.exe"), UNINST: link("UnInst.exe")}
                expected.update(readme)
                self.assertEqual(self.links(self.programs + "\\" + group), expected)
                self.assertEqual(sorted(self.links(self.desktop)), desktop)
                if desktop:
                    self.assertEqual(self.links(self.desktop)[APP], expected[APP])

    def test_second_update_leaves_one_set(self):
        keys = dict(KEYS, INST_GROUP="E2E", INSTREADMEFL="readme.txt")
        self.update(keys)
        self.update(keys)
        group = self.programs + "\\E2E\\" + TITLE
        self.assertEqual(runner.snapshot(self.linux(self.programs)).keys(),
                         {"E2E\\", "E2E\\" + TITLE + "\\", "E2E\\%s\\%s" % (TITLE, APP),
                          "E2E\\%s\\%s" % (TITLE, UNINST),
                          "E2E\\%s\\%s お読みください.LNK" % (TITLE, TITLE)})
        self.assertEqual(self.links(group)[APP], link("game.exe"))
        self.assertEqual(os.listdir(self.linux(self.desktop)), [APP])

    def test_old_entries_removed_from_the_all_users_folders(self):
        keys = dict(KEYS, INST_GROUP="E2E", INSTREADMEFL="readme.txt")
        old_group = runner.COMMON_PROGRAMS + "\\E2E\\" + TITLE
        cases = [  # (name, other files, what stays in the all-users Programs folder)
            ("only the old shortcuts: both folders go", {}, set()),
            ("a file left in the group keeps it",
             {old_group + "\\other.txt": b"x"},
             {"E2E\\", "E2E\\%s\\" % TITLE, "E2E\\%s\\other.txt" % TITLE}),
            ("another group keeps INST_GROUP",
             {runner.COMMON_PROGRAMS + "\\E2E\\Other\\x.LNK": b"x"},
             {"E2E\\", "E2E\\Other\\", "E2E\\Other\\x.LNK"}),
        ]
        for name, others, stays in cases:
            with self.subTest(name):
                self.end_processes()
                self.reset_state()
                for n in (APP, UNINST, TITLE + " お読みください.LNK"):
                    self.put(old_group + "\\" + n, b"old")
                self.put(runner.COMMON_DESKTOP + "\\" + APP, b"old")
                for path, data in others.items():
                    self.put(path, data)
                self.update(keys, "cancel")
                self.assertEqual(runner.snapshot(self.linux(runner.COMMON_PROGRAMS)).keys(), stays)
                self.assertEqual(os.listdir(self.linux(runner.COMMON_DESKTOP)), [])
                self.assertEqual(len(self.links(self.programs + "\\E2E\\" + TITLE)), 3)


if __name__ == "__main__":
    unittest.main()
