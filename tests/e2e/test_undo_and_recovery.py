"""test_undo_and_recovery.py -- an undo puts back exactly what the update changed and nothing else,
and the recovery of a killed run waits for a file that another program holds.

Real faults under Wine: a file held open without sharing (holder.exe), a read-only file, a file
that the user makes while the Updater asks about a held one, and the Updater killed halfway and
run again while another program holds a file that the recovery must put back.
"""

import os
import random
import time
import unittest

import faults
import package
import rig
from updater_case import READ_FAILURE, Outcome, UpdaterCase, poll

KEEP = "~update-backup"
EARLIER_LEFT = ("前回中断されたアップデートを元に戻せませんでした。\n"
                "次回の起動時に、前回のアップデートを完了するか取り消します。")

OLD = {
    "game.exe": b"game version 1.0\r\n" * 40,
    "data\\stage.dat": b"stage 1.0",
    "save\\user.sav": "ユーザーのセーブデータ",  # the user's own: no update touches it
}


class Holding(UpdaterCase):
    """What the cases share: the old version installed afresh, and other programs holding files."""

    maxDiff = None
    FOLDER = "C:\\Game"

    def setUp(self):
        super().setUp()
        self.app.reinstall()
        self.before = package.snapshot(self.app.path)

    def tearDown(self):
        super().tearDown()  # the holders and the Updater ended
        self.take_work_folders()

    def hold(self, winpath):
        """Starts a program that holds the file without sharing; returns (pid, its window)."""
        pid = self.launch(rig.win32_exe("holder.exe"), args='"%s"' % winpath)
        return pid, self.ui.find(caption="holder", pid=pid, timeout=20000)["hwnd"]

    def let_go(self, holder):
        pid, window = holder
        self.ui.close(window)
        self.assertEqual(self.ui.wait(pid, 10000), 0)

    def in_use_box(self, pid, winpath, timeout=60000):
        box = self.ui.msgbox(pid=pid, timeout=timeout)
        self.assertEqual(box["text"], faults.IN_USE % winpath)
        self.assertEqual(box["buttons"], [rig.IDRETRY, rig.IDCANCEL])
        return box


class Undo(Holding):
    """The update undone after Cancel in the in-use box or a read-only file."""

    HELD = "C:\\Game\\data\\big.bin"
    NEW_AFTER = "C:\\Game\\data\\zz_new.dat"  # a new file that comes after the held one

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rnd = random.Random(7)
        cls.new = {
            "install.env": faults.ENV,
            "insttscr.rct": package.demo_image(),
            "game.exe": b"game version 1.1\r\n" * 100,
            "data\\stage.dat": b"stage 1.1\r\n" * 100,
            # Large enough to be inflated on a file thread (smaller ones fill the bytes handed to
            # the threads at once): either way, while it is held, nothing after it is started.
            "data\\big.bin": rnd.randbytes(1 << 20),
            "data\\movie\\intro.dat": b"intro 1.1\r\n" * 100,  # a folder made inside an existing one
            "data\\zz_new.dat": b"new 1.1\r\n" * 100,
            # A top-level folder made after that one: the Install folder's time is noted twice.
            "extra\\bonus.dat": b"bonus 1.1\r\n" * 100,
        }
        cls.exe = cls.package(cls.new)
        cls.app = faults.App(cls, cls.FOLDER, dict(OLD, **{"data\\big.bin": b"old big"}))

    def folder_times(self):
        return {name: os.stat(os.path.join(self.app.path, name)).st_mtime_ns for name in ("", "data", "save")}

    def test_undo_puts_back_every_folder_time_the_install_folder_included(self):
        def cancel_in_the_in_use_box():
            holder = self.hold(self.HELD)
            pid, box = self.start_update(self.exe, faults.TITLEBAR)
            self.assertIsNone(box)
            box = self.in_use_box(pid, self.HELD)
            self.assertNotEqual(self.folder_times(), times)  # files replaced, folders made by now
            self.ui.answer(box, rig.IDCANCEL)
            self.assertEqual(self.ui.wait(pid, 20000), faults.EXIT_FAILED)
            self.let_go(holder)

        def read_only_file():
            path = self.lane.to_linux(self.HELD)
            os.chmod(path, 0o444)
            self.addCleanup(os.chmod, path, 0o644)
            outcome = self.run_update(self.exe, faults.TITLEBAR)
            self.assertEqual(outcome.code, faults.EXIT_FAILED)
            os.chmod(path, 0o644)

        for stop in (cancel_in_the_in_use_box, read_only_file):
            with self.subTest(stop.__name__):
                self.app.reinstall()
                for i, name in enumerate(("", "data", "save")):  # distinct times from long ago
                    ns = (faults.OLD_MTIME - 86400 * (i + 1)) * 10 ** 9
                    os.utime(os.path.join(self.app.path, name), ns=(ns, ns))
                before = package.snapshot(self.app.path)
                times = self.folder_times()
                stop()
                self.assertEqual(package.snapshot(self.app.path), before)
                self.assertEqual(self.folder_times(), times)

    def test_a_file_that_the_user_made_after_the_plan_is_not_removed_by_the_undo(self):
        holder = self.hold(self.HELD)
        pid, box = self.start_update(self.exe, faults.TITLEBAR)
        self.assertIsNone(box)
        box = self.in_use_box(pid, self.HELD)
        # While the box is up the user makes a file where the update is to make its new one.
        mine = self.lane.to_linux(self.NEW_AFTER)
        self.assertFalse(os.path.exists(mine), "the update made its file before the held one")
        with open(mine, "wb") as f:
            f.write(b"the user's own file")
        mtime = os.stat(mine).st_mtime_ns
        self.let_go(holder)
        self.ui.answer(box, rig.IDRETRY)

        box = self.ui.msgbox(pid=pid, timeout=60000)
        self.ui.answer(box, rig.IDOK)
        self.assertEqual(self.ui.wait(pid, 20000), faults.EXIT_FAILED)
        after = package.snapshot(self.app.path)
        self.assertEqual(after.pop("data\\zz_new.dat", None), package.File(b"the user's own file", mtime, False))
        self.assertEqual(after, self.before)
        # The failure names the file and why it could not be written.
        self.assertEqual(box["text"], "ファイル[%s]に書き込めませんでした。\n同じ名前のファイルが後から作られました。"
                         % self.NEW_AFTER)


class RecoveryMeetsAHeldFile(Holding):
    """The Updater killed halfway; run again while another program holds a file that the recovery
    must put back."""

    FILES = 4
    HALT = "C:\\Game\\data\\big2.dat"  # held while the run is killed: the files before it are replaced

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rnd = random.Random(11)
        cls.new = {"install.env": faults.ENV, "insttscr.rct": package.demo_image(),
                   "game.exe": b"game version 1.1\r\n" * 100}
        cls.new.update({"data\\big%d.dat" % i: rnd.randbytes(1 << 20) for i in range(cls.FILES)})
        cls.exe = cls.package(cls.new)
        old = dict(OLD, **{"data\\big%d.dat" % i: b"old big %d" % i for i in range(cls.FILES)})
        cls.app = faults.App(cls, cls.FOLDER, old)

    def setUp(self):
        super().setUp()
        self.kill_halfway()

    def kill_halfway(self):
        holder = self.hold(self.HALT)
        pid, box = self.start_update(self.exe, faults.TITLEBAR)
        self.assertIsNone(box)
        self.in_use_box(pid, self.HALT)
        self.ui.kill(pid)
        self.let_go(holder)
        # A file replaced before the kill: the next run holds it while it recovers.
        with open(self.journal(), "rb") as f:
            lines = [line.split("\t") for line in f.read().decode("cp932").split("\r\n")]
        replaced = [f[1] for f in lines if f[0] == "R" and os.path.exists(self.lane.to_linux(f[2]))]
        self.assertTrue(replaced, "nothing replaced before the kill")
        self.put_back = replaced[0]
        self.take_work_folders()  # a killed run cannot tidy

    def journal(self):
        return os.path.join(self.app.path, KEEP, "journal.log")

    def test_retry_once_let_go_puts_it_back_and_the_update_goes_on(self):
        holder = self.hold(self.put_back)
        pid, box = self.start_update(self.exe, faults.TITLEBAR)
        self.assertIsNone(box)
        box = self.in_use_box(pid, self.put_back)
        self.ui.answer(box, rig.IDRETRY)  # still held: asked again
        box = self.in_use_box(pid, self.put_back)
        self.let_go(holder)
        self.ui.answer(box, rig.IDRETRY)
        self.assertEqual(self.finish_update(pid), Outcome("done", None, 0))
        self.assertEqual(package.snapshot(self.app.path), package.expected_tree(self.new, self.before))

    def test_cancel_leaves_the_earlier_update_for_the_next_run(self):
        holder = self.hold(self.put_back)
        pid, box = self.start_update(self.exe, faults.TITLEBAR)
        self.assertIsNone(box)
        self.ui.answer(self.in_use_box(pid, self.put_back), rig.IDCANCEL)
        notice = self.ui.msgbox(pid=pid, timeout=20000)
        self.assertEqual(notice["text"], EARLIER_LEFT)
        self.ui.answer(notice, rig.IDOK)
        self.assertEqual(self.ui.wait(pid, 20000), faults.EXIT_FAILED)
        self.assertTrue(os.path.exists(self.journal()), "the journal stays for the next run")
        self.assertEqual(self.take_work_folders(), [])
        self.let_go(holder)

        self.assertEqual(self.run_update(self.exe, faults.TITLEBAR), Outcome("done", None, 0))
        self.assertEqual(package.snapshot(self.app.path), package.expected_tree(self.new, self.before))

    def test_silent_run_waits_a_minute_then_ends_with_3_and_the_next_finishes(self):
        holder = self.hold(self.put_back)
        started = time.monotonic()
        pid = self.launch(self.exe, args="/S")
        self.assertEqual(self.ui.wait(pid, 180000), 3)
        self.assertGreaterEqual(time.monotonic() - started, 59)
        self.assertTrue(os.path.exists(self.journal()), "the journal stays for the next run")
        self.let_go(holder)

        pid = self.launch(self.exe, args="/S")
        self.assertEqual(self.ui.wait(pid, 120000), 0)
        after = package.snapshot(self.app.path)
        self.assertEqual(after, package.expected_tree(self.new, self.before))


if __name__ == "__main__":
    unittest.main()
