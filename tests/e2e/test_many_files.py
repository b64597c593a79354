"""test_many_files.py -- silent updates that replace many files, as a launcher runs them: every file
gets its new bytes and time, and nothing of the update (the folder of old copies) is left once the
process has ended."""

import os
import random
import unittest

import faults
import package
from updater_case import UpdaterCase

FOLDER = "C:\\Many"
KEEP = "~update-backup"


def tree(names, seed, mtime_ns, sizes=(1024, 4096)):
    """Files of the given names with random bytes of sizes in the range, all with one time."""
    r = random.Random(seed)
    return {n: (r.randbytes(r.randint(*sizes)), mtime_ns) for n in names}


class ManyFiles(UpdaterCase):
    def assert_tree(self, after, wanted):
        """The folder holds exactly the wanted files and folders; the names that differ are
        listed, not thousands of contents."""
        self.assertEqual(sorted(n for n in set(after) | set(wanted) if after.get(n) != wanted.get(n)), [])

    def run_silent(self, new, old):
        """Installs old, updates it silently with new; the folder's snapshot once it has ended."""
        exe = self.package(dict(new, **{"install.env": faults.ENV, "insttscr.rct": package.demo_image()}))
        path = self.reset_folder(FOLDER, old)
        self.register(faults.REG_GLOBAL, faults.REG_LOCAL, FOLDER, version=100)
        pid = self.launch(exe, args="/S")
        self.assertEqual(self.ui.watch(pid, 240000), (0, []))
        return path, package.snapshot(path)

    def test_thousands_of_small_files_leave_no_old_copies_behind(self):
        names = ["data%02d\\file%04d.dat" % (i % 30, i) for i in range(3000)]
        new = tree(names, 1, package.FIXED_MTIME * 10 ** 9)
        path, after = self.run_silent(new, tree(names, 2, faults.OLD_MTIME * 10 ** 9))
        kept = [base for base, dirs, _ in os.walk(path) for d in dirs if d == KEEP]
        self.assertEqual(kept, [])
        self.assert_tree(after, package.expected_tree(dict(new, **{
            "install.env": faults.ENV, "insttscr.rct": package.demo_image()})))

    def test_a_folder_of_80_files_all_replaced_gets_every_new_file(self):
        names = ["data\\f%02d.dat" % i for i in range(80)]
        new = tree(names, 3, package.FIXED_MTIME * 10 ** 9, sizes=(100, 20000))
        old = tree(names, 4, faults.OLD_MTIME * 10 ** 9, sizes=(100, 20000))
        for n in names[::5]:  # some of the same size: only their bytes and time tell
            old[n] = (bytes(len(new[n][0])), old[n][1])
        _, after = self.run_silent(new, old)
        self.assert_tree(after, package.expected_tree(dict(new, **{
            "install.env": faults.ENV, "insttscr.rct": package.demo_image()})))


if __name__ == "__main__":
    unittest.main()
