"""test_launchers.py -- the Updater started by a launcher that passes no program name of its own
(CreateProcess with the whole command line), from a folder whose name holds the trail byte 0x5C
(ソ, 表), quoted and unquoted, attended and silent, on a Japanese and on a Western Windows: the
switches are read as given and the program's own path is never taken for one."""

import codecs
import os
import re
import shutil
import unittest

import package
from updater_case import UpdaterCase, update_title

TITLE = "冒険ソフト"
INSTALL = "C:\\Games\\Adventure"
REG_GLOBAL, REG_LOCAL = "E2ELaunch", "Adventure"
PROGRAM = "C:\\ソフト表\\アップデート.exe"  # 83 5C and 95 5C in the folder's name
LOGS = "C:\\logs"
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")
KEYS = {"TITLEBAR": TITLE, "REG_GLOBAL": REG_GLOBAL, "REG_LOCAL": REG_LOCAL, "EXENAME": "game.exe",
        "KEYFILE": "game.exe", "INST_GROUP": "-"}
PAYLOAD = {
    "install.env": package.environment(KEYS),
    "insttscr.rct": package.demo_image(),
    "game.exe": b"MZ new game",
    "data\\level.dat": b"new level",
}


class JapaneseLauncher(UpdaterCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        assert cls.ui.acp == cls.codepage, cls.ui.acp
        exe = cls.linux(PROGRAM)
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        shutil.copyfile(cls.package(PAYLOAD), exe)

    def setUp(self):
        super().setUp()
        self.reset_folder(INSTALL, {"game.exe": b"MZ old game"})
        self.register(REG_GLOBAL, REG_LOCAL, INSTALL)
        self.reset_folder(LOGS)

    def log_lines(self, name):
        with open(self.linux(LOGS + "\\" + name), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(codecs.BOM_UTF8), data[:16])
        return [STAMP.sub("", line) for line in data[3:].decode("utf-8").split("\r\n")[:-1]]

    def test_program_path_with_trail_bytes_quoted_and_unquoted(self):
        for label, program in (("unquoted", PROGRAM), ("quoted", '"%s"' % PROGRAM)):
            with self.scenario(label + ", silent"):
                self.reset_folder(INSTALL, {"game.exe": b"MZ old game"})
                args = "/S /LOG=%s\\run.log" % LOGS
                pid = self.launch(PROGRAM, line=program + " " + args)
                code, shown = self.ui.watch(pid, 60000)
                self.assertEqual((code, shown), (0, []))
                self.assertEqual(self.log_lines("run.log")[0], "コマンドライン: " + args)
                self.assertEqual(package.snapshot(self.linux(INSTALL)),
                                 package.expected_tree(PAYLOAD, base=package.expected_tree(
                                     {"game.exe": b"MZ old game"})))
            with self.scenario(label + ", attended, no arguments"):
                run_pid = self.launch(PROGRAM, line=program)
                main = self.main_window(run_pid, update_title(TITLE), timeout=20000)
                self.ui.close(main["hwnd"])
                self.assertEqual(self.ui.wait(run_pid, 20000), 0)
                self.assertEqual(self.work_folders(), [])


class WesternLauncher(JapaneseLauncher):
    codepage = 1252

    def test_a_folder_that_the_code_page_cannot_spell_is_a_bad_command_line(self):
        args = "/S /LOG=%s\\w.log /D=C:\\ゲーム" % LOGS
        pid = self.launch(PROGRAM, line='"%s" %s' % (PROGRAM, args))
        self.assertEqual(self.ui.watch(pid, 60000), (6, []))
        self.assertEqual(self.log_lines("w.log")[1:], ["コマンドラインに誤りがあります: [%s]" % args,
                                                       "終了 (終了コード 6)"])
        self.assertEqual(package.snapshot(self.linux(INSTALL)),
                         package.expected_tree({"game.exe": b"MZ old game"}))



if __name__ == "__main__":
    unittest.main()
