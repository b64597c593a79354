"""test_files_in_place.py -- files already in place are left alone; any difference replaces them.

An installed file with the new file's size, last-write time and content is neither moved aside nor
written: it keeps its inode, and a file that may not be changed (read-only, hidden, immutable to
Linux) no longer stops the update. A file with the same size and time but other bytes is replaced.
"""

import os
import subprocess

import faults
import package
from updater_case import Outcome, UpdaterCase

NEW = {
    "install.env": faults.ENV,
    "insttscr.rct": package.demo_image(),
    "game.exe": b"game version 1.1\r\n" * 100,
    "data\\stage.dat": b"stage 1.1\r\n" * 100,
}
OLD_STAGE = {"data\\stage.dat": (b"stage 1.0", faults.OLD_MTIME * 10 ** 9)}  # really replaced


class FilesInPlace(UpdaterCase):
    maxDiff = None
    FOLDER = "C:\\Game"
    GAME = "C:\\Game\\game.exe"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.exe = cls.package(NEW)
        cls.register(faults.REG_GLOBAL, faults.REG_LOCAL, cls.FOLDER, version=100)

    def install(self, game):
        """The installed version: game.exe as given (same time as the new one), an older stage."""
        return self.reset_folder(self.FOLDER, dict(OLD_STAGE, **{"game.exe": game}))

    def attrib(self, *args):
        r = self.lane.run("attrib", list(args))
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode("cp932")

    def immutable(self, path):
        r = subprocess.run(["chattr", "+i", path], capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest("no immutable files here: %s" % r.stderr.strip())
        self.addCleanup(subprocess.run, ["chattr", "-i", path], capture_output=True)

    def test_identical_files_are_left_alone_even_when_they_may_not_be_changed(self):
        def read_only(path):
            os.chmod(path, 0o444)

        def hidden_and_read_only(path):
            os.chmod(path, 0o444)
            os.setxattr(path, "user.DOSATTRIB", b"0x2")  # where Wine keeps the hidden flag
            flags = self.attrib(self.GAME).split(self.GAME)[0]
            self.assertIn("H", flags)
            self.assertIn("R", flags)

        for label, protect in (("read-only", read_only), ("hidden and read-only", hidden_and_read_only),
                               ("immutable", self.immutable)):
            with self.scenario(label):
                root = self.install(NEW["game.exe"])
                game = os.path.join(root, "game.exe")
                protect(game)
                before = package.snapshot(root)
                inode = os.stat(game).st_ino

                self.assertEqual(self.run_update(self.exe, faults.TITLEBAR), Outcome("done", None, 0))
                expected = package.expected_tree(NEW, before)
                expected["game.exe"] = before["game.exe"]  # read-only flag and all
                self.assertEqual(package.snapshot(root), expected)
                self.assertEqual(os.stat(game).st_ino, inode, "left alone, not written again")
                if label == "immutable":
                    subprocess.run(["chattr", "-i", game], check=True)
                os.chmod(game, 0o644)

    def test_same_size_and_time_with_other_content_is_replaced(self):
        other = bytearray(NEW["game.exe"])
        other[len(other) // 2] ^= 0x01
        root = self.install(bytes(other))
        game = os.path.join(root, "game.exe")
        before = package.snapshot(root)
        self.assertEqual(before["game.exe"].mtime_ns, package.FIXED_MTIME * 10 ** 9)
        inode = os.stat(game).st_ino

        self.assertEqual(self.run_update(self.exe, faults.TITLEBAR), Outcome("done", None, 0))
        self.assertEqual(package.snapshot(root), package.expected_tree(NEW, before))
        self.assertNotEqual(os.stat(game).st_ino, inode)


if __name__ == "__main__":
    import unittest
    unittest.main()
