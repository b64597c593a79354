"""test_workfolder.py -- the Work folder that no other program can touch: the descriptor it is made
with, names taken beforehand (folders and links) passed over and left as they were, too many of
them ending the start-up, a rename refused, and a link put in the folder's place or inside it while
the Main window is up never followed when the folder is removed."""

import os
import shutil
import unittest

import package
import rig
from updater_case import (ID_EXIT_BUTTON, UpdaterCase, update_title, work_folder_name,
                          work_folder_number)

TITLEBAR = "作業フォルダ"
ENV = "TITLEBAR\t%s\r\nREG_GLOBAL\t-\r\nREG_LOCAL\t-\r\n[EOF]\r\n" % TITLEBAR
MISSING_FILES = ("起動に必要なファイルが不足しています。\n"
                 "インストールの異常終了、起動するフォルダ異常、等を確認してください。")
PRE_EXTRACTED = ["install.env", "insttscr.rct", "readme.txt"]
ATTEMPTS = 10000  # names tried from the tick count on (WORK_FOLDER_ATTEMPTS)
# Milliseconds of names taken ahead: the Updater starts within them. Below ATTEMPTS, so that the
# Updater finds the first free name after them.
SPAN = 8000

USER = "S-1-5-21-1-2-3-1001"
FULL = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
WITH_USER = FULL + "(A;OICI;FA;;;%s)" % USER
HIGH, MEDIUM = "S:(ML;OICI;NW;;;S-1-16-12288)", "S:(ML;OICI;NW;;;S-1-16-8192)"


def decoy_tree(root, tag):
    """A folder of someone else's files, named as the Updater's own ones are; its snapshot."""
    files = {name: "%s の %s" % (tag, name) for name in PRE_EXTRACTED + ["other.dat"]}
    files["sub\\deep.txt"] = "奥"
    os.makedirs(root, exist_ok=True)
    package.write_tree(root, files)
    return package.snapshot(root)


class WorkFolder(UpdaterCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.exe = cls.package({"install.env": ENV, "insttscr.rct": package.demo_image(),
                               "readme.txt": "お読みください", "game.exe": b"MZ"})
        cls.title = update_title(TITLEBAR)

    def take_names(self, count, make):
        """Makes the next count Work folder names from the prefix's tick count on, each with
        make(path, i); returns the tick count of the first. Removed after the test."""
        first = self.ui.ticks()
        paths = [os.path.join(self.lane.temp_dir, work_folder_name(first + i))
                 for i in range(count)]
        self.addCleanup(self.remove_paths, paths)
        for i, path in enumerate(paths):
            make(path, i)
        return first

    @staticmethod
    def remove_paths(paths):
        for p in paths:
            if os.path.islink(p):
                os.remove(p)
            else:
                shutil.rmtree(p, ignore_errors=True)

    def test_descriptor(self):
        cases = [  # (label, user, administrator, integrity RID, SDDL)
            ("elevated", USER, 1, 0x3000, FULL + HIGH),
            ("running as SYSTEM: the label stays High", USER, 1, 0x4000, FULL + HIGH),
            ("not elevated: the user too, the highest label it may set", USER, 0, 0x2000,
             WITH_USER + MEDIUM),
            ("no integrity levels, not an administrator", USER, 0, 0, WITH_USER),
            ("no integrity levels, administrator", USER, 1, 0, FULL),
        ]
        args = [a for _, user, admin, rid, _ in cases for a in (user, str(admin), "%x" % rid)]
        r = self.lane.run(rig.win32_exe("wfsecurity.exe"), args)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode("ascii").splitlines()
        self.assertEqual(len(lines), len(cases), lines)
        for (label, *_, sddl), line in zip(cases, lines):
            with self.subTest(label):
                self.assertEqual(line, sddl)

        # This process's own token, under the Updater's manifest: elevated, at High.
        r = self.lane.run(rig.win32_exe("wfsecurity.exe"))
        self.assertEqual(r.returncode, 0, r.stderr)
        user, admin, rid, sddl = r.stdout.decode("ascii").split()
        self.assertRegex(user, r"^S-1-5-21-")
        self.assertEqual((admin, rid, sddl), ("1", "3000", FULL + HIGH))

    def test_taken_names_are_passed_over(self):
        decoy = os.path.join(self.lane.dir, "decoy-taken")
        decoy_before = decoy_tree(decoy, "よそ")

        def make(path, i):  # every other name a folder with a file, the others links to a decoy
            if i % 2:
                os.symlink(decoy, path)
            else:
                os.makedirs(path)
                with open(os.path.join(path, "planted.txt"), "w") as f:
                    f.write(str(i))

        first = self.take_names(SPAN, make)
        taken = [os.path.join(self.lane.temp_dir, work_folder_name(first + i)) for i in range(SPAN)]
        pid = self.launch(self.exe)
        hwnd = self.main_window(pid, self.title)["hwnd"]
        made = [p for p in self.work_folders() if p not in taken]
        self.assertEqual(len(made), 1, made)
        # The first free name after the taken ones: every one of them was tried and passed over.
        self.assertEqual(work_folder_number(made[0]), first + SPAN)
        self.assertFalse(os.path.islink(made[0]))
        self.assertEqual(sorted(os.listdir(made[0])), PRE_EXTRACTED)

        self.ui.click(hwnd, ID_EXIT_BUTTON)
        self.assert_exit(pid, 0)
        self.assertFalse(os.path.exists(made[0]))
        for i, path in enumerate(taken):
            if i % 2:
                self.assertEqual(os.readlink(path), decoy)
            else:
                self.assertEqual(os.listdir(path), ["planted.txt"], path)
        self.assertEqual(package.snapshot(decoy), decoy_before)

    def test_too_many_taken_names_end_the_start_up(self):
        first = self.take_names(ATTEMPTS + SPAN, lambda path, i: os.mkdir(path))
        before = sorted(os.listdir(self.lane.temp_dir))
        pid = self.launch(self.exe)
        box = self.box(pid, timeout=30000)
        self.assertEqual((box["text"], box["owner"], box["buttons"]), (MISSING_FILES, 0, [rig.IDOK]))
        self.ui.answer(box, rig.IDOK)
        self.assert_exit(pid, 0xFFFFFFFF)
        self.assertEqual(sorted(os.listdir(self.lane.temp_dir)), before)
        self.assertTrue(all(not os.listdir(os.path.join(self.lane.temp_dir, work_folder_name(t)))
                            for t in range(first, first + ATTEMPTS + SPAN)))

    def test_links_in_and_in_place_of_the_work_folder(self):
        decoy = os.path.join(self.lane.dir, "decoy-place")
        inner = os.path.join(self.lane.dir, "decoy-inner")
        for swap in (False, True):
            with self.scenario("folder replaced by a link" if swap else "links inside"):
                for d in (decoy, inner):
                    shutil.rmtree(d, ignore_errors=True)
                decoy_before = decoy_tree(decoy, "よそ")
                inner_before = decoy_tree(inner, "中")
                pid = self.launch(self.exe)
                hwnd = self.main_window(pid, self.title)["hwnd"]
                work = self.only_work_folder()
                self.addCleanup(self.remove_paths, [work, work + ".moved"])

                # Another program of the prefix cannot rename it away: it is held open.
                r = self.lane.run("cmd", ["/c", "move", self.lane.to_windows(work),
                                          self.lane.to_windows(work + ".moved")])
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(sorted(os.listdir(work)), PRE_EXTRACTED)

                os.symlink(os.path.join(inner, "other.dat"), os.path.join(work, "file-link.dat"))
                os.symlink(inner, os.path.join(work, "folder-link"))
                if swap:  # from Linux, where Wine's handle does not keep the name in place
                    os.rename(work, work + ".moved")
                    os.symlink(decoy, work)

                self.ui.click(hwnd, ID_EXIT_BUTTON)
                self.assert_exit(pid, 0)
                self.assertEqual(package.snapshot(decoy), decoy_before)
                self.assertEqual(package.snapshot(inner), inner_before)
                if not swap:  # the Updater's own files are gone; what may stay is a link
                    left = os.listdir(work) if os.path.lexists(work) else []
                    self.assertTrue(all(os.path.islink(os.path.join(work, n)) for n in left), left)


if __name__ == "__main__":
    unittest.main()
