"""test_old_bytes.py -- an update over an older version of many small files keeps their old bytes
in a backup file of the keep folder while it writes over the files in place: nothing is lost that
way either.

Real faults under Wine: a drive that fills while the old bytes are kept, a file with a second
hard link (writing over it in place would change its other name too), and the Updater killed
while it keeps old bytes, while it writes over files, and while it deletes what it kept. After
each, the Install folder is compared byte for byte (last-write times and the read-only flag
included) with what it held before, or with the new version once a run completed.
"""

import os
import random
import subprocess
import unittest

import faults
import package
import rig
from test_nothing_lost import KEEP, SmallDiskCase, damaged_copy, kept_copies
from updater_case import READ_FAILURE, SHORTCUT_CAPTION, Outcome, UpdaterCase, poll

# More small files than the first ones that are moved aside before a backup file pays.
SMALL = 40


def versions(seed, old_size, new_size, extra_new=None, extra_old=None):
    """(new files, old files): SMALL files of data\\ with other bytes in each version."""
    rnd = random.Random(seed)
    new = {"install.env": faults.ENV, "insttscr.rct": package.demo_image()}
    old = {}
    for i in range(SMALL):
        name = "data\\f%03d.dat" % i
        old[name] = rnd.randbytes(old_size(i))
        new[name] = rnd.randbytes(new_size(i))
    new.update(extra_new or {})
    old.update(extra_old or {})
    return new, old


def journal_lines(case, folder):
    """The fields of each line of the journal in the folder's keep folder ([] when none)."""
    try:
        with open(os.path.join(case.linux(folder), KEEP, "journal.log"), "rb") as f:
            text = f.read().decode("cp932")
    except OSError:
        return []
    return [line.split("\t") for line in text.split("\r\n") if line]


def backup_files(case, folder):
    keep = os.path.join(case.linux(folder), KEEP)
    return sorted(n for n in os.listdir(keep) if n.startswith("bytes")) if os.path.isdir(keep) else []


class FullDiskWhileKeeping(SmallDiskCase):
    """The Install folder lies on drive X:, a 2 MiB tmpfs of its own, nearly filled by the old
    version's 40 files of 40 KiB; the new files are small, so that only keeping the old bytes
    needs room."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.new, old = versions(7, lambda i: 40 * 1024, lambda i: 1024)
        cls.exe = cls.package(cls.new)
        cls.app = faults.App(cls, cls.FOLDER, old)

    def test_a_disk_that_fills_while_old_bytes_are_kept_stops_and_undoes_the_update(self):
        before = package.snapshot(self.app.path)
        free = self.free()
        self.assertLess(free, (SMALL // 2) * 40 * 1024)  # room for the old bytes of half the files

        log = "C:\\keeping.log"
        # Named: the file whose old bytes found the disk full.
        path = self.update_that_fills_the_disk(log)
        self.assertRegex(path, r"^X:\\Game\\data\\f\d{3}\.dat$")
        self.assertEqual(package.snapshot(self.app.path), before)
        self.assertEqual(self.free(), free)
        self.assertEqual(len(self.take_work_folders()), 0)

        # With room the same Updater goes through: the space was all that was missing.
        subprocess.run(["mount", "-o", "remount,size=4m", self.disk], check=True)
        outcome = self.run_update(self.exe, faults.TITLEBAR)
        self.assertEqual(outcome, Outcome("done", None, 0))
        self.assertEqual(package.snapshot(self.app.path), package.expected_tree(self.new, before))


class SecondHardLink(UpdaterCase):
    """data\\g_shared.dat has a second name, save\\shared.sav, in the old version: the update
    replaces the first name only; the second keeps the old bytes, after a completed update and
    after an undone one alike."""

    maxDiff = None
    FOLDER = "C:\\Game"
    # After the small files that are moved aside before a backup file pays: only its second
    # name makes it one to move aside. The held file comes after it in the payload.
    LINKED, OTHER = "data\\g_shared.dat", "save\\shared.sav"
    HELD = "C:\\Game\\data\\h_held.dat"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.new, old = versions(8, lambda i: 3000 + 50 * i, lambda i: 3100 + 40 * i,
                                {cls.LINKED: b"shared 1.1\r\n" * 50, "data\\h_held.dat": b"held 1.1"},
                                {cls.LINKED: b"shared 1.0\r\n" * 40, "data\\h_held.dat": b"held 1.0"})
        cls.exe = cls.package(cls.new)
        cls.app = faults.App(cls, cls.FOLDER, old)

    def setUp(self):
        super().setUp()
        self.app.reinstall()
        other = os.path.join(self.app.path, *self.OTHER.split("\\"))
        os.makedirs(os.path.dirname(other))
        os.link(os.path.join(self.app.path, *self.LINKED.split("\\")), other)
        self.before = package.snapshot(self.app.path)

    def tearDown(self):
        super().tearDown()
        self.take_work_folders()

    def names(self):
        return [os.stat(os.path.join(self.app.path, *n.split("\\"))) for n in (self.LINKED, self.OTHER)]

    def test_the_other_name_keeps_the_old_bytes_after_the_update(self):
        outcome = self.run_update(self.exe, faults.TITLEBAR)
        self.assertEqual(outcome, Outcome("done", None, 0))
        self.assertEqual(package.snapshot(self.app.path), package.expected_tree(self.new, self.before))
        self.assertEqual(self.before[self.OTHER], package.snapshot(self.app.path)[self.OTHER])

    def test_both_names_keep_the_old_bytes_after_an_undo(self):
        holder = self.launch(rig.win32_exe("holder.exe"), args='"%s"' % self.HELD)
        self.ui.find(caption="holder", pid=holder, timeout=20000)
        pid, box = self.start_update(self.exe, faults.TITLEBAR)
        self.assertIsNone(box)
        box = self.ui.msgbox(pid=pid, timeout=30000)
        self.assertEqual(box["text"], faults.IN_USE % self.HELD)
        # Halfway: files before the held one are written over in place; the shared one, planned so
        # too, was moved aside to its line's kept path instead and written anew.
        lines = {f[1]: f for f in journal_lines(self, self.FOLDER) if len(f) > 1}
        shared = lines[self.FOLDER + "\\" + self.LINKED]
        self.assertEqual(shared[0], "B")
        self.assertTrue(os.path.exists(self.lane.to_linux(shared[2])), shared[2])
        self.assertIn("B", [f[0] for f in lines.values() if f is not shared])
        self.assertTrue(poll(lambda: package.snapshot(self.app.path)[self.LINKED].content == self.new[self.LINKED]))

        self.ui.answer(box, rig.IDCANCEL)
        self.assertEqual(self.ui.wait(pid, 20000), faults.EXIT_FAILED)
        self.assertEqual(package.snapshot(self.app.path), self.before)
        linked, other = self.names()
        self.assertEqual((linked.st_ino, linked.st_nlink), (other.st_ino, 2), "still one file of two names")


class Killed(UpdaterCase):
    """The Updater killed at three moments of an update over many small files; then run again
    (a damaged copy, which finishes what the killed run left and stops at its own check, or the
    good one)."""

    maxDiff = None
    FOLDER = "C:\\Game"
    HELD = "C:\\Game\\data\\f030.dat"
    MANY = 3000  # files whose old bytes take long enough to keep that a kill meets it

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.new, cls.old = versions(9, lambda i: 2000 + 37 * i, lambda i: 2100 + 29 * i)
        cls.exe = cls.package(cls.new)
        cls.damaged = damaged_copy(cls, cls.exe, "damaged.exe")
        rnd = random.Random(10)
        cls.many_new = dict(cls.new, **{"many\\m%04d.dat" % i: rnd.randbytes(1500) for i in range(cls.MANY)})
        cls.many_old = dict(cls.old, **{"many\\m%04d.dat" % i: rnd.randbytes(1200) for i in range(cls.MANY)})
        cls.many_exe = cls.package(cls.many_new, name="many.exe")
        cls.many_damaged = damaged_copy(cls, cls.many_exe, "many-damaged.exe")
        cls.app = faults.App(cls, cls.FOLDER, cls.old)

    def tearDown(self):
        super().tearDown()
        self.take_work_folders()

    def held_run(self, exe):
        """Starts the update while a file late in the payload is held; returns (pid, the holder's
        pid, the in-use box) once it asks: the files before it are written by then."""
        holder = self.launch(rig.win32_exe("holder.exe"), args='"%s"' % self.HELD)
        self.ui.find(caption="holder", pid=holder, timeout=20000)
        pid, box = self.start_update(exe, faults.TITLEBAR)
        self.assertIsNone(box)
        box = self.ui.msgbox(pid=pid, timeout=60000)
        self.assertEqual(box["text"], faults.IN_USE % self.HELD)
        return pid, holder, box

    def rerun(self, damaged, good, before, new):
        """After a kill: the damaged copy puts the folder back first, the good one completes."""
        self.assertEqual(self.run_update(damaged, faults.TITLEBAR), Outcome("update", READ_FAILURE, faults.EXIT_FAILED))
        self.assertEqual(package.snapshot(self.app.path), before)
        self.assertEqual(self.run_update(good, faults.TITLEBAR), Outcome("done", None, 0))
        self.assertEqual(package.snapshot(self.app.path), package.expected_tree(new, before))

    def test_killed_while_old_bytes_are_kept(self):
        self.app.files = self.many_old
        self.app.reinstall()
        self.addCleanup(setattr, self.app, "files", self.old)
        before = package.snapshot(self.app.path)
        pid, box = self.start_update(self.many_exe, faults.TITLEBAR)
        self.assertIsNone(box)
        keep = os.path.join(self.app.path, KEEP)
        try:
            self.assertTrue(poll(lambda: any(os.path.getsize(os.path.join(keep, n)) > 0
                                             for n in backup_files(self, self.FOLDER)), 30.0, 0.001))
            self.ui.kill(pid)
        finally:
            self.end_process(pid)
        # Keeping runs ahead of the writing: some files may be written over already. The next
        # run puts every one back from what was kept.
        self.assertTrue(backup_files(self, self.FOLDER))
        self.rerun(self.many_damaged, self.many_exe, before, self.many_new)

    def test_killed_while_files_are_written_over(self):
        self.app.reinstall()
        before = package.snapshot(self.app.path)
        pid, holder, box = self.held_run(self.exe)
        try:
            # Written over in place before the held file: files whose old bytes are kept.
            overwritten = [f[1][len(self.FOLDER) + 1:] for f in journal_lines(self, self.FOLDER)
                           if f[0] == "B" and f[1] < self.HELD]
            self.assertTrue(overwritten)
            self.assertTrue(poll(lambda: all(package.snapshot(self.app.path)[n].content == self.new[n]
                                             for n in overwritten)))
            self.ui.kill(pid)
        finally:
            self.end_process(pid)
            self.end_process(holder)
        self.rerun(self.damaged, self.exe, before, self.new)

    def test_killed_while_what_was_kept_is_deleted_is_never_undone(self):
        self.app.reinstall()
        before = package.snapshot(self.app.path)
        pid, first_holder, box = self.held_run(self.exe)
        journal = os.path.join(self.app.path, KEEP, "journal.log")
        kept = kept_copies(self, journal)  # the first files are moved aside, before a backup pays
        self.assertTrue(kept)
        # Another program holds a moved-aside copy: the deletion cannot finish while the run
        # goes on.
        second_holder = self.launch(rig.win32_exe("holder.exe"), args='"%s"' % kept[0])
        self.ui.find(caption="holder", pid=second_holder, timeout=20000)
        self.end_process(first_holder)
        self.ui.answer(box, rig.IDRETRY)
        self.ui.find(caption=SHORTCUT_CAPTION, pid=pid, timeout=60000)
        with open(journal, "rb") as f:
            self.assertTrue(f.read().endswith(b"K\t%s\r\n" % self.FOLDER.encode()), "the update is marked kept")
        self.assertEqual(poll(lambda: not backup_files(self, self.FOLDER), 10.0), True, "the backup files deleted")
        self.ui.kill(pid)
        self.end_processes()  # lets go of the old copy

        after = {k: v for k, v in package.snapshot(self.app.path).items() if not k.startswith(KEEP + "\\")}
        self.assertEqual(after, package.expected_tree(self.new, before))
        self.assertEqual(self.run_update(self.damaged, faults.TITLEBAR),
                         Outcome("update", READ_FAILURE, faults.EXIT_FAILED))
        self.assertEqual(package.snapshot(self.app.path), package.expected_tree(self.new, before))


if __name__ == "__main__":
    unittest.main()
