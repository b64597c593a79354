"""test_patch.py -- a patch (pack build --base) over the installed old version, as a player
meets it: the folder afterwards equals the new version, bytes and times (a large file made
from a delta with inserts, deletes and a moved block, a file with only a new time, an added,
a changed and a removed file, the rest untouched); an installed file that is not the one a
delta was made from (one byte changed, missing, larger) stops the update before anything is
written, the box and the log naming the file(s); with --whole-fallback the same folders are
updated; and a run killed after a delta was applied is undone by the next one, which then
completes."""

import os
import random
import subprocess
import unittest

import package
import rig
from updater_case import Outcome, UpdaterCase, poll

TITLE = "パッチ"
FOLDER = "C:\\Game"
LOGS = "C:\\logs"
EXIT_FAILED = 0xFFFFFFFF
T0 = package.FIXED_MTIME * 10**9
T1 = T0 + 86400 * 10**9
BASE_DIFFERS = ("インストールされている次のファイルが、このアップデートの元になった版と違うか、見つかりません。\n"
                "%s\nアップデートを中止しました。ファイルは何も書き換えていません。")
IN_USE = ("ファイル[%s]は他のプログラムが使用中のため書き換えられません。\n"
          "そのプログラムを終了してから[再試行]を押してください。")


def environment(version):
    return package.environment({"TITLEBAR": TITLE, "REG_GLOBAL": "PatchSoft", "REG_LOCAL": "Game",
                                "EXENAME": "game.exe", "CHKREG": "Version", "CHKREGVER": 100,
                                "CHKREGVERHIGH": 100}, reg=['"Version"="%d"' % version])


def edited(data, seed):
    """data with an insert that shifts the rest, a delete, a block moved and changed bytes."""
    r = random.Random(seed)
    d = bytearray(data)
    d[5000:5000] = r.randbytes(3000)
    del d[700000:760000]
    block = d[2000000:2200000]
    del d[2000000:2200000]
    d[100:100] = block
    for at in range(300000, len(d) - 100, 400000):
        d[at:at + 64] = r.randbytes(64)
    return bytes(d)


_rnd = random.Random(23)
ARCHIVE = _rnd.randbytes(3 << 20)
STAMPED = _rnd.randbytes(200000)
OLD = {
    "install.env": (environment(100), T0),
    "insttscr.rct": (package.demo_image(), T0),
    "game.exe": (b"game 1.0\r\n" * 1000, T0),
    "data\\archive.pak": (ARCHIVE, T0),
    "data\\same.dat": (b"same" * 5000, T0),
    "data\\stamped.pak": (STAMPED, T0),
    "data\\removed.dat": (b"removed in 1.1", T0),
    "zz\\last.dat": (b"last 1.0", T0),
}
NEW = {
    "install.env": (environment(101), T1),
    "insttscr.rct": (package.demo_image(), T0),
    "game.exe": (b"game 1.1\r\n" * 1200, T1),
    "data\\archive.pak": (edited(ARCHIVE, 5), T1),
    "data\\same.dat": (b"same" * 5000, T0),
    "data\\stamped.pak": (STAMPED, T1),  # the same bytes with a new time
    "new\\added.dat": (b"added in 1.1", T1),
    "zz\\last.dat": (b"last 1.1", T1),  # after the deltas in the payload
}
ARCHIVE_PATH = FOLDER + "\\data\\archive.pak"
STAMPED_PATH = FOLDER + "\\data\\stamped.pak"


class Patch(UpdaterCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.exe = cls.build_patch("patch.exe")
        cls.fallback = cls.build_patch("fallback.exe", "--whole-fallback")

    @classmethod
    def build_patch(cls, name, *options):
        """The Updater of NEW built as a patch against OLD, as a publisher builds it."""
        trees = {}
        for label, files in (("v1.0", OLD), ("v1.1", NEW)):
            trees[label] = os.path.join(cls.lane.dir, label)
            cls.reset_tree(trees[label], files)
        out = os.path.join(cls.lane.dir, name)
        r = subprocess.run([rig.native_exe("pack"), "build", "-q", "--base", trees["v1.0"]] + list(options) +
                           ["-o", out, rig.win32_exe("updater.exe"), trees["v1.1"]], capture_output=True, text=True)
        if r.returncode != 0:
            raise rig.RigError("pack failed: %s" % r.stderr.strip())
        return out

    @staticmethod
    def reset_tree(root, files):
        if os.path.isdir(root):
            subprocess.run(["rm", "-rf", root], check=True)
        os.makedirs(root)
        package.write_tree(root, files, None)

    def setUp(self):
        super().setUp()
        self.path = self.reset_folder(FOLDER, OLD, None)
        self.register("PatchSoft", "Game", FOLDER, version=100)
        self.reset_folder(LOGS)

    def tearDown(self):
        super().tearDown()
        self.take_work_folders()

    def unattended(self, exe, log):
        pid = self.launch(exe, args="/S /LOG=%s\\%s" % (LOGS, log))
        code, shown = self.ui.watch(pid, 120000)
        return code, [w["caption"] for w in shown]

    def assert_new_version(self):
        """The folder is the new version: every file of NEW, bytes and times, the removed file
        gone; install.env as packed, with the removed file in its deletion list."""
        tree = package.snapshot(self.path)
        expected = package.expected_tree(NEW)
        env = tree.pop("install.env")
        expected.pop("install.env")
        self.assertEqual(tree, expected)
        self.assertIn(b"data\\removed.dat", env.content)
        self.assertEqual(self.work_folders(), [])

    def test_patch_makes_the_new_version_exactly(self):
        self.assertLess(os.path.getsize(self.exe) - os.path.getsize(rig.win32_exe("updater.exe")),
                        len(ARCHIVE) // 10, "only what changed travels")
        code, shown = self.unattended(self.exe, "patch.log")
        self.assertEqual((code, shown), (0, []))
        self.assert_new_version()
        lines = self.log_lines(LOGS + "\\patch.log")
        self.assertIn("削除: %s\\data\\removed.dat" % FOLDER, lines)
        self.assertEqual(lines[-1], "終了 (終了コード 0)")
        # Run again over the new version: the files made from deltas are in place and stay.
        self.register("PatchSoft", "Game", FOLDER, version=100)
        code, shown = self.unattended(self.exe, "again.log")
        self.assertEqual((code, shown), (0, []))
        self.assert_new_version()
        self.assertIn("そのまま: " + ARCHIVE_PATH, self.log_lines(LOGS + "\\again.log"))

    # What is done to the installed old version: (label, files changed, paths named).
    BASES = [
        ("one byte changed", {"data\\archive.pak": (ARCHIVE[:99] + b"\x00" + ARCHIVE[100:], T0)}, [ARCHIVE_PATH]),
        ("missing", {"data\\archive.pak": None}, [ARCHIVE_PATH]),
        ("one byte larger", {"data\\stamped.pak": (STAMPED + b"!", T0)}, [STAMPED_PATH]),
        ("two files", {"data\\archive.pak": None, "data\\stamped.pak": (b"other", T0)}, [ARCHIVE_PATH, STAMPED_PATH]),
    ]

    def change_installed(self, changes):
        for name, content in changes.items():
            target = os.path.join(self.path, *name.split("\\"))
            if content is None:
                os.remove(target)
            else:
                package.write_tree(self.path, {name: content}, None)

    def test_a_base_that_differs_stops_the_update_before_anything_is_written(self):
        for label, changes, named in self.BASES:
            with self.scenario(label):
                self.setUp()
                self.change_installed(changes)
                before = package.snapshot(self.path)
                code, shown = self.unattended(self.exe, "base.log")
                self.assertEqual((code, shown), (1, []))
                self.assertEqual(package.snapshot(self.path), before)
                lines = self.log_lines(LOGS + "\\base.log")
                for path in named:
                    self.assertIn("元の版と違うファイル: " + path, lines)
                self.assertIn(BASE_DIFFERS % "\n".join(named), "\n".join(lines))
                self.assertFalse([line for line in lines if line.startswith(("書き込み", "退避", "フォルダ作成", "削除"))],
                                 lines)
                self.assertEqual(lines[-1], "終了 (終了コード 1)")
        # Attended, the box names the files.
        self.setUp()
        self.change_installed(self.BASES[-1][1])
        before = package.snapshot(self.path)
        outcome = self.run_update(self.exe, TITLE)
        self.assertEqual(outcome, Outcome("update", BASE_DIFFERS % "\n".join(self.BASES[-1][2]), EXIT_FAILED))
        self.assertEqual(package.snapshot(self.path), before)

    def test_whole_fallback_updates_where_the_base_differs(self):
        for label, changes, _ in self.BASES:
            with self.scenario(label):
                self.setUp()
                self.change_installed(changes)
                code, shown = self.unattended(self.fallback, "fallback.log")
                self.assertEqual((code, shown), (0, []))
                self.assert_new_version()
        with self.scenario("bases in place"):
            self.setUp()
            self.assertEqual(self.unattended(self.fallback, "fallback.log"), (0, []))
            self.assert_new_version()

    def test_a_run_killed_after_a_delta_was_applied_is_undone_then_completed(self):
        held = FOLDER + "\\zz\\last.dat"
        before = package.snapshot(self.path)
        holder = self.ui.launch(rig.win32_exe("holder.exe"), args='"%s"' % held)
        try:
            self.ui.find(caption="holder", pid=holder, timeout=20000)
            pid, box = self.start_update(self.exe, TITLE)
            self.assertIsNone(box)
            try:
                box = self.ui.msgbox(pid=pid, timeout=60000)
                self.assertEqual(box["text"], IN_USE % held)
                # The delta was handed over whole before this file: once written, the new file
                # is in place and the old one kept aside.
                def applied():
                    with open(os.path.join(self.path, "data", "archive.pak"), "rb") as f:
                        return f.read() == NEW["data\\archive.pak"][0]
                self.assertTrue(poll(applied, timeout=20.0))
                self.ui.kill(pid)
            except BaseException:
                self.end_process(pid)
                raise
        finally:
            self.end_process(holder)
        self.assertNotEqual(package.snapshot(self.path), before)
        self.take_work_folders()
        # The next run puts the old version back first; then the bases are in place.
        self.assertEqual(self.run_update(self.exe, TITLE), Outcome("done", None, 0))
        self.assert_new_version()


if __name__ == "__main__":
    unittest.main()
