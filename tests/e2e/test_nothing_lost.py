"""test_nothing_lost.py -- an update that fails, is cancelled or is cut off leaves the folder
exactly as it was.

Real faults under Wine: a drive too small for the update, a read-only file (each reported as the
file that could not be written and why, never as a damaged download), a file that another
program holds open without sharing (Retry/Cancel box, the Progress window naming the file it
waits for), Cancel pressed in the Progress window (attended, and in /PASSIVE while a held file
is waited for), and the Updater killed in the middle of a large extraction and then run again.
After each, the Install folder is compared byte for byte with what it held before, last-write
times and the read-only flag included: no temporary file, kept file, journal or keep folder may
be left, and no file of the update.
"""

import atexit
import os
import random
import re
import shutil
import subprocess
import unittest

import faults
import package
import rig
from updater_case import (ABANDONED, ASK_STOP, DISK_FULL, PROGRESS_CAPTION, READ_FAILURE, READ_ONLY,
                          SHORTCUT_CAPTION, WAITING_FOR, WRITE_FAILURE, Outcome, UpdaterCase, poll)

NEW = {
    "install.env": faults.ENV,
    "insttscr.rct": package.demo_image(),
    "game.exe": b"game version 1.1\r\n" * 100,
    "data\\stage.dat": b"stage 1.1\r\n" * 100,
    "data\\movie\\intro.dat": b"intro 1.1\r\n" * 100,  # in a folder that the update makes
}
OLD = {
    "game.exe": b"game version 1.0\r\n" * 40,
    "data\\stage.dat": b"stage 1.0",
    "save\\user.sav": "ユーザーのセーブデータ",  # the user's own: no update touches it
}


KEEP = "~update-backup"


def damaged_copy(case, exe, name):
    """The same Updater with one byte of its last stream changed: it stops at the check, after
    finishing what an earlier run left."""
    with open(exe, "rb") as f:
        damaged = bytearray(f.read())
    last = package.payload_map(damaged).entries[-1]
    damaged[last.data_at + last.packed // 2] ^= 0xFF
    return case.write_exe(name, damaged)


def kept_copies(case, journal):
    """Windows paths of the kept copies that the journal names and that exist."""
    try:
        with open(journal, "rb") as f:
            lines = f.read().decode("cp932").split("\r\n")
    except OSError:
        return []
    fields = [line.split("\t") for line in lines]
    return [f[2] for f in fields if f[0] == "R" and len(f) == 3 and os.path.exists(case.lane.to_linux(f[2]))]


class SmallDiskCase(UpdaterCase):
    """The Install folder lies on drive X:, a 2 MiB tmpfs of the lane's own."""

    FOLDER = "X:\\Game"
    disk = None

    @classmethod
    def prepare_lane(cls):
        cls.disk = os.path.join(cls.lane.dir, "disk")
        os.mkdir(cls.disk)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0755", "tmpfs", cls.disk],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise unittest.SkipTest("cannot mount a small tmpfs here: %s" % r.stderr.strip())
        atexit.register(cls.unmount)  # also when the test is cut off
        os.symlink(cls.disk, os.path.join(cls.lane.prefix, "dosdevices", "x:"))

    @classmethod
    def close_lane(cls):
        super().close_lane()  # ends every Wine process first: nothing holds the drive then
        cls.unmount()
        shutil.rmtree(cls.lane.dir, ignore_errors=True)

    @classmethod
    def unmount(cls):
        if cls.disk and os.path.ismount(cls.disk):
            subprocess.run(["umount", "-l", cls.disk], capture_output=True)

    def free(self):
        st = os.statvfs(self.disk)
        return st.f_bavail * st.f_frsize

    def update_that_fills_the_disk(self, log):
        """Runs self.exe with /LOG=log where the disk fills: it must fail naming the file that found
        the disk full, and why (not a damaged download), in its message and its log. Returns that
        file's path."""
        outcome = self.run_update(self.exe, faults.TITLEBAR, args="/LOG=" + log)
        self.assertEqual(outcome[::2], ("update", faults.EXIT_FAILED))
        path = re.match(r"ファイル\[([^\]]+)\]", outcome.text or "")
        self.assertIsNotNone(path, outcome.text)
        path = path.group(1)
        self.assertEqual(outcome.text, WRITE_FAILURE % (path, DISK_FULL))
        self.assertIn("失敗: 書き込みに失敗しました (%s): %s" % (DISK_FULL, path), self.log_lines(log))
        return path


class FullDisk(SmallDiskCase):
    """The update needs more than the small disk holds."""

    maxDiff = None
    SIZE = 600 * 1024
    DISK, ROOMY = "2m", "4m"  # the disk's size for the update that does not fit, and for the one that does

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rnd = random.Random(3)
        # Poorly compressible, so that the files take their size on the disk as in the payload.
        cls.new = dict(NEW, **{"game.exe": rnd.randbytes(cls.SIZE),
                               "data\\stage.dat": rnd.randbytes(cls.SIZE),
                               "data\\movie\\intro.dat": rnd.randbytes(cls.SIZE)})
        cls.exe = cls.package(cls.new)
        cls.app = faults.App(cls, cls.FOLDER, dict(OLD, **{"game.exe": rnd.randbytes(300 * 1024)}))

    def test_update_larger_than_the_free_space_is_undone(self):
        subprocess.run(["mount", "-o", "remount,size=" + self.DISK, self.disk], check=True)
        before = package.snapshot(self.app.path)
        free = self.free()
        # Two of the new files fit beside the old ones (kept until the end), the third does not.
        self.assertGreater(free, 2 * self.SIZE + 64 * 1024)
        self.assertLess(free, 3 * self.SIZE)

        log = "C:\\full.log"
        path = self.update_that_fills_the_disk(log)
        self.assertTrue(path.startswith(self.FOLDER + "\\"), path)
        self.assertEqual(package.snapshot(self.app.path), before)
        self.assertEqual(self.free(), free)
        self.assertEqual(len(self.take_work_folders()), 0)

        # With room the same Updater goes through: the space was all that was missing.
        subprocess.run(["mount", "-o", "remount,size=" + self.ROOMY, self.disk], check=True)
        outcome = self.run_update(self.exe, faults.TITLEBAR)
        self.assertEqual(outcome, Outcome("done", None, 0))
        self.assertEqual(package.snapshot(self.app.path), package.expected_tree(self.new, before))


class FullDiskInAWholeEntry(FullDisk):
    """The same with files large enough to be inflated on the file threads, two at a time."""

    SIZE = 2560 * 1024
    DISK, ROOMY = "7m", "10m"


class InUseAndReadOnly(UpdaterCase):
    """A destination file that may not be replaced: read-only, or held by another program."""

    maxDiff = None
    FOLDER = "C:\\Game"
    HELD = "C:\\Game\\data\\stage.dat"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.exe = cls.package(NEW)
        cls.damaged = damaged_copy(cls, cls.exe, "damaged.exe")
        cls.app = faults.App(cls, cls.FOLDER, OLD)

    def setUp(self):
        super().setUp()
        self.app.reinstall()
        self.before = package.snapshot(self.app.path)
        self.holder = None

    def tearDown(self):
        super().tearDown()  # the holder and the Updater ended
        self.take_work_folders()

    def hold(self, path):
        self.holder = self.launch(rig.win32_exe("holder.exe"), args='"%s"' % path)
        return self.ui.find(caption="holder", pid=self.holder, timeout=20000)["hwnd"]

    def in_use_box(self, pid):
        box = self.ui.msgbox(pid=pid, timeout=30000)
        self.assertEqual(box["text"], faults.IN_USE % self.HELD)
        self.assertEqual(box["buttons"], [rig.IDRETRY, rig.IDCANCEL])
        self.assertEqual(self.ui.clipboard(), box["text"])
        return box

    def test_read_only_file_is_not_replaced_and_the_update_is_undone(self):
        path = self.lane.to_linux(self.HELD)
        os.chmod(path, 0o444)
        self.addCleanup(os.chmod, path, 0o644)
        before = package.snapshot(self.app.path)
        self.assertTrue(before["data\\stage.dat"].read_only)

        outcome = self.run_update(self.exe, faults.TITLEBAR)
        self.assertEqual(outcome, Outcome("update", WRITE_FAILURE % (self.HELD, READ_ONLY), faults.EXIT_FAILED))
        self.assertEqual(package.snapshot(self.app.path), before)

    def test_cancel_while_a_file_is_held_undoes_the_update(self):
        self.hold(self.HELD)
        pid, box = self.start_update(self.exe, faults.TITLEBAR)
        self.assertIsNone(box)
        box = self.in_use_box(pid)
        # Halfway: what came before the held file is already replaced, the old one kept aside.
        with open(os.path.join(self.app.path, "game.exe"), "rb") as f:
            self.assertEqual(f.read(), NEW["game.exe"])
        keep = os.path.join(self.app.path, "~update-backup")
        self.assertIn("journal.log", os.listdir(keep))

        self.ui.answer(box, rig.IDCANCEL)
        self.assertEqual(self.ui.wait(pid, 20000), faults.EXIT_FAILED)
        self.assertEqual(package.snapshot(self.app.path), self.before)
        self.assertEqual(self.take_work_folders(), [])

    def test_retry_after_the_holder_let_go_completes_the_update(self):
        holder_window = self.hold(self.HELD)
        pid, box = self.start_update(self.exe, faults.TITLEBAR)
        self.assertIsNone(box)
        box = self.in_use_box(pid)
        self.ui.answer(box, rig.IDRETRY)   # still held: asked again
        box = self.in_use_box(pid)
        self.ui.close(holder_window)
        self.assertEqual(self.ui.wait(self.holder, 10000), 0)
        self.ui.answer(box, rig.IDRETRY)

        self.assertEqual(self.finish_update(pid), Outcome("done", None, 0))
        self.assertEqual(package.snapshot(self.app.path), package.expected_tree(NEW, self.before))

    def folder_times(self):
        return {name: os.stat(os.path.join(self.app.path, name)).st_mtime_ns for name in ("", "data", "save")}

    def test_undo_puts_back_the_times_of_the_folders_it_touched(self):
        for i, name in enumerate(("", "data", "save")):  # distinct times from long ago
            ns = (faults.OLD_MTIME - 86400 * (i + 1)) * 10 ** 9
            os.utime(os.path.join(self.app.path, name), ns=(ns, ns))
        times = self.folder_times()
        self.hold(self.HELD)
        pid, box = self.start_update(self.exe, faults.TITLEBAR)
        self.assertIsNone(box)
        box = self.in_use_box(pid)
        self.assertNotEqual(self.folder_times(), times)  # files replaced, folders made by now

        self.ui.answer(box, rig.IDCANCEL)
        self.assertEqual(self.ui.wait(pid, 20000), faults.EXIT_FAILED)
        self.assertEqual(package.snapshot(self.app.path), self.before)
        self.assertEqual(self.folder_times(), times)

    def test_a_run_killed_while_the_old_copies_are_deleted_is_never_undone(self):
        holder_window = self.hold(self.HELD)
        first_holder = self.holder
        pid, box = self.start_update(self.exe, faults.TITLEBAR)
        self.assertIsNone(box)
        box = self.in_use_box(pid)
        journal = os.path.join(self.app.path, KEEP, "journal.log")
        kept = kept_copies(self, journal)
        self.assertTrue(kept)
        # Another program holds an old copy: deleting the copies, once the Progress window is
        # gone, cannot finish while the run goes on.
        self.hold(kept[0])
        self.ui.close(holder_window)
        # Retry only once the file is let go: else the run asks again, and no dialog comes.
        self.assertEqual(self.ui.wait(first_holder, 10000), 0)
        self.ui.answer(box, rig.IDRETRY)
        self.ui.find(caption=SHORTCUT_CAPTION, pid=pid, timeout=60000)
        with open(journal, "rb") as f:
            self.assertTrue(f.read().endswith(b"K\t%s\r\n" % self.FOLDER.encode()), "the update is marked kept")
        self.assertEqual(poll(lambda: kept_copies(self, journal) == kept[:1], 10.0), True, "the others deleted")
        self.ui.kill(pid)
        self.end_processes()  # lets go of the old copy

        after = {k: v for k, v in package.snapshot(self.app.path).items() if not k.startswith(KEEP + "\\")}
        self.assertEqual(after, package.expected_tree(NEW, self.before))
        # The next run finishes the deletion first, and does not undo the update: it stops at its
        # own check afterwards with the new version in place.
        self.assertEqual(self.run_update(self.damaged, faults.TITLEBAR),
                         Outcome("update", READ_FAILURE, faults.EXIT_FAILED))
        self.assertEqual(package.snapshot(self.app.path), package.expected_tree(NEW, self.before))


class Interrupted(UpdaterCase):
    """The Updater killed halfway through a large payload; then run again."""

    maxDiff = None
    FOLDER = "C:\\Game"
    FILES, SIZE = 6, 6 << 20
    HELD = "C:\\Game\\data\\big3.dat"  # halts the run halfway, whatever the machine's speed

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rnd = random.Random(5)
        # Poorly compressible: a payload of some size.
        big = {"data\\big%d.dat" % i: rnd.randbytes(cls.SIZE) for i in range(cls.FILES)}
        cls.new = dict(NEW, **big)
        cls.exe = package.build(cls.lane.dir, cls.new)
        cls.damaged = damaged_copy(cls, cls.exe, "damaged.exe")
        old = dict(OLD, **{"data\\big%d.dat" % i: b"old big %d" % i for i in range(cls.FILES)})
        cls.app = faults.App(cls, cls.FOLDER, old)

    def setUp(self):
        super().setUp()
        self.app.reinstall()
        self.before = package.snapshot(self.app.path)

    def kill_halfway(self):
        """Starts the update while a file in the middle of the payload is held by another program,
        and kills the Updater when it asks about that file: the files before it are replaced
        (their old copies kept aside). A fast machine finishes a whole payload before a test
        could catch it writing, so the held file is what stops it halfway."""
        holder = self.ui.launch(rig.win32_exe("holder.exe"), args='"%s"' % self.HELD)
        try:
            self.ui.find(caption="holder", pid=holder, timeout=20000)
            pid, box = self.start_update(self.exe, faults.TITLEBAR)
            self.assertIsNone(box)
            try:
                progress = self.ui.find(caption="ファイルのコピー中...", pid=pid, timeout=20000)["hwnd"]
                box = self.ui.msgbox(pid=pid, timeout=60000)
                self.assertEqual(box["text"], faults.IN_USE % self.HELD)
                bar = self.ui.bar(progress, 1019)
                name = self.ui.control(progress, 1012)["text"]
                self.ui.kill(pid)
            except BaseException:
                self.end_process(pid)
                raise
        finally:
            self.end_process(holder)
        journal = os.path.join(self.app.path, "~update-backup", "journal.log")
        self.assertTrue(0 < bar["pos"] < bar["high"], bar)
        self.assertEqual(name, WAITING_FOR % self.HELD)
        # Cut off halfway: the journal is still there, and so are replaced files.
        self.assertTrue(os.path.exists(journal), "the update ended before the kill")
        self.assertGreaterEqual(len(kept_copies(self, journal)), 2)
        self.assertNotEqual(package.snapshot(self.app.path), self.before)
        self.assertEqual(len(self.take_work_folders()), 1)  # a killed run cannot tidy

    def test_damaged_updater_after_a_kill_restores_the_folder_first(self):
        self.kill_halfway()
        outcome = self.run_update(self.damaged, faults.TITLEBAR)
        self.assertEqual(outcome, Outcome("update", READ_FAILURE, faults.EXIT_FAILED))
        self.assertEqual(package.snapshot(self.app.path), self.before)
        self.assertEqual(self.take_work_folders(), [])

    def hold_and_wait(self, args=None):
        """Holds HELD, starts the update and waits until it asks about that file, halfway (see
        kill_halfway); returns (pid, the in-use box, the Progress window, the holder's window)."""
        holder = self.launch(rig.win32_exe("holder.exe"), args='"%s"' % self.HELD)
        holder_window = self.ui.find(caption="holder", pid=holder, timeout=20000)["hwnd"]
        self.holder = holder
        pid, box = self.start_update(self.exe, faults.TITLEBAR, args=args)
        self.assertIsNone(box)
        progress = self.ui.find(caption=PROGRESS_CAPTION, pid=pid, timeout=20000)["hwnd"]
        box = self.ui.msgbox(pid=pid, timeout=60000)
        self.assertEqual(box["text"], faults.IN_USE % self.HELD)
        self.assertEqual(self.ui.control(progress, 1012)["text"], WAITING_FOR % self.HELD)
        return pid, box, progress, holder_window

    def test_cancel_in_the_progress_window_asks_once_and_undoes_on_yes(self):
        # The update waits for a held file halfway; Cancel is pressed in the Progress window.
        with self.scenario("No: the update goes on"):
            pid, in_use, progress, holder_window = self.hold_and_wait()
            self.ui.click(progress, rig.IDCANCEL)
            box = self.ui.msgbox(pid=pid, exclude=in_use["hwnd"], timeout=30000)
            self.assertEqual((box["text"], box["buttons"]), (ASK_STOP, [rig.IDYES, rig.IDNO]))
            self.ui.answer(box, rig.IDNO)
            self.ui.close(holder_window)
            self.assertEqual(self.ui.wait(self.holder, 10000), 0)
            self.ui.answer(in_use, rig.IDRETRY)
            self.assertEqual(self.finish_update(pid), Outcome("done", None, 0))
            self.assertEqual(package.snapshot(self.app.path), package.expected_tree(self.new, self.before))

        self.app.reinstall()
        with self.scenario("Yes: the folder as it was"):
            log = "C:\\cancel.log"
            pid, in_use, progress, _ = self.hold_and_wait(args="/LOG=" + log)
            self.assertNotEqual(package.snapshot(self.app.path), self.before)  # files replaced
            self.ui.click(progress, rig.IDCANCEL)
            box = self.ui.msgbox(pid=pid, exclude=in_use["hwnd"], timeout=30000)
            self.assertEqual(box["text"], ASK_STOP)
            self.ui.answer(box, rig.IDYES)
            # Asked once: the box about the held file goes too, and the next box is the end.
            self.ui.gone(in_use["hwnd"], timeout=10000)
            box = self.ui.msgbox(pid=pid, timeout=60000)
            self.assertEqual((box["text"], box["buttons"]), (ABANDONED, [rig.IDOK]))
            self.ui.gone(progress)
            self.ui.answer(box, rig.IDOK)
            self.assertEqual(self.ui.wait(pid, 20000), faults.EXIT_FAILED)
            self.assertEqual(package.snapshot(self.app.path), self.before)
            self.assertEqual(self.take_work_folders(), [])
            lines = self.log_lines(log)
            for line in ("キャンセルが押されました", "アップデートを取り消し、フォルダを元に戻しました", ABANDONED):
                self.assertIn(line, lines)

    def test_passive_run_cancelled_while_it_waits_for_a_held_file_ends_with_8(self):
        holder = self.launch(rig.win32_exe("holder.exe"), args='"%s"' % self.HELD)
        self.ui.find(caption="holder", pid=holder, timeout=20000)
        log = "C:\\passive.log"
        pid = self.launch(self.exe, args="/PASSIVE /LOG=" + log)
        progress = self.ui.find(caption=PROGRESS_CAPTION, pid=pid, timeout=20000)["hwnd"]
        self.ui.waitfor(progress, 1012, text=WAITING_FOR % self.HELD, timeout=60000)
        journal = os.path.join(self.app.path, KEEP, "journal.log")
        self.assertGreaterEqual(len(kept_copies(self, journal)), 2)  # halfway: files replaced

        self.ui.click(progress, rig.IDCANCEL)
        self.assertEqual(self.ui.wait(pid, 30000), 8)
        self.assertEqual(package.snapshot(self.app.path), self.before)
        self.assertEqual(self.take_work_folders(), [])
        lines = self.log_lines(log)
        for line in ("キャンセルが押されました", "アップデートを取り消し、フォルダを元に戻しました", ABANDONED):
            self.assertIn(line, lines)
        self.assertEqual(lines[-1], "終了 (終了コード 8)")

    def test_good_updater_after_a_kill_completes_from_the_old_version(self):
        self.kill_halfway()
        outcome = self.run_update(self.exe, faults.TITLEBAR)
        self.assertEqual(outcome, Outcome("done", None, 0))
        self.assertEqual(package.snapshot(self.app.path), package.expected_tree(self.new, self.before))
        self.assertEqual(self.take_work_folders(), [])


if __name__ == "__main__":
    unittest.main()
