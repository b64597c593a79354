"""test_damaged_payload.py -- an Updater with one damaged byte never half-updates the folder.

One good Updater is built; each case is a copy of it with one byte changed somewhere in its
payload (entry headers, names, sizes, times, streams, the end marker, the gap before the trailer,
the trailer). A damage that the start-up reading of the payload meets stops the program before
its Main window; any other damage is found by the check of the whole payload that comes before
the first write; both stops give the read-failure notice and leave the Install folder exactly as
it was. The packer's integrity record covers every byte from the first entry to the end of the
end marker, so that check also finds changed times, names and the fields that the reader itself
never relies on (the uncompressed size, a folder entry's compressed size, the end marker's last
two bytes). A damaged record stops the update too, except a damaged magic: the record is then
taken as absent and every stream is inflated instead, which finds the archive sound.
"""

import os
import random
import time
import unittest

import faults
import package
import rig

FOLDER = "C:\\Game"

OLD = {
    "game.exe": b"game version 1.0\r\n" * 40,
    "data\\stage.dat": b"stage 1.0",
    "save\\user.sav": "ユーザーのセーブデータ",  # the user's own: no update touches it
}


def new_files():
    rnd = random.Random(7)
    text = "".join(rnd.choice("abcdefghij \r\n") for _ in range(60000)).encode()
    return {
        "install.env": faults.ENV,
        "insttscr.rct": package.demo_image(),
        "readme.txt": "フォルト 1.1 の説明\r\n",
        "game.exe": text,                                  # compressible: a short stream
        "data\\stage.dat": rnd.randbytes(300 * 1024),      # three 128 KiB input chunks
        "data\\sub\\map.dat": b"map 1.1\r\n" * 500,        # in a folder that the update makes
    }


# Stages: where the damage shows. START: the start-up reading (which inflates install.env,
# insttscr.rct and the text files, walks the other headers, and ends at the first folder entry
# below the top level, here data\sub\); UPDATE: the check before the first write; DONE: harmless.
START, UPDATE, DONE = "start-up", "update", "done"


def flip(b):
    return b ^ 0xFF


def to(value):
    return lambda b: value


def damage_table(m):
    """Every case: (what, file offset, change of the byte, where the damage shows)."""
    e = {x.name: x for x in m.entries}
    env, rct, readme, game = e["install.env"], e["insttscr.rct"], e["readme.txt"], e["game.exe"]
    data, sub, stage, mapf = e["data\\"], e["data\\sub\\"], e["data\\stage.dat"], e["data\\sub\\map.dat"]
    cases = [
        # the trailer: pointing outside the file, or one byte into the first entry
        ("trailer, high byte", m.trailer + 3, flip, START),
        ("trailer, low bit", m.trailer, lambda b: b ^ 1, START),
        # the first entry, read and inflated at start-up
        ("install.env: name length, low byte", env.offset, flip, START),
        ("install.env: name length, high byte", env.offset + 1, flip, START),
        ("install.env: name letter becomes ':'", env.name_at + 4, to(ord(":")), START),
        ("install.env: name terminator", env.size_at - 1, flip, START),
        ("install.env: compressed size, low byte", env.packed_at, flip, START),
        ("install.env: compressed size one too large", env.packed_at, lambda b: b + 1, START),
        ("install.env: stream header", env.data_at, flip, START),
        ("install.env: stream middle", env.data_at + env.packed // 2, flip, START),
        ("install.env: stream checksum", env.data_at + env.packed - 1, flip, START),
        ("insttscr.rct: stream middle", rct.data_at + rct.packed // 2, flip, START),
        ("readme.txt: name terminator", readme.size_at - 1, flip, START),
        ("readme.txt: stream middle", readme.data_at + readme.packed // 2, flip, START),
        # a file that start-up passes over: its header is read then, its stream only checked later
        ("game.exe: name length, high byte", game.offset + 1, flip, START),
        ("game.exe: name letter becomes ':'", game.name_at + 1, to(ord(":")), START),
        ("game.exe: compressed size, low byte", game.packed_at, flip, START),
        ("game.exe: stream header", game.data_at, flip, UPDATE),
        ("game.exe: stream, first third", game.data_at + game.packed // 3, flip, UPDATE),
        ("game.exe: stream, second third", game.data_at + 2 * game.packed // 3, flip, UPDATE),
        ("game.exe: stream checksum", game.data_at + game.packed - 4, flip, UPDATE),
        # folder entries
        ("data\\: folder marker", data.size_at, flip, START),
        ("data\\: name terminator", data.size_at - 1, flip, START),
        ("data\\sub\\: name letter becomes ':'", sub.name_at + 6, to(ord(":")), START),
        ("data\\sub\\: folder marker", sub.size_at + 3, flip, START),
        # entries after the start-up reading ended: only the check before writing sees them
        ("data\\stage.dat: name length, low byte", stage.offset, flip, UPDATE),
        ("data\\stage.dat: name length, high byte", stage.offset + 1, flip, UPDATE),
        ("data\\stage.dat: name letter becomes ':'", stage.name_at + 2, to(ord(":")), UPDATE),
        ("data\\stage.dat: name starts with a backslash", stage.name_at, to(0x5C), UPDATE),
        ("data\\stage.dat: name terminator", stage.size_at - 1, flip, UPDATE),
        ("data\\stage.dat: compressed size, low byte", stage.packed_at, flip, UPDATE),
        ("data\\stage.dat: compressed size, top byte", stage.packed_at + 3, flip, UPDATE),
        ("data\\stage.dat: stream header", stage.data_at + 1, flip, UPDATE),
        ("data\\stage.dat: stream, first chunk", stage.data_at + 40000, flip, UPDATE),
        ("data\\stage.dat: stream, second chunk", stage.data_at + 131072 + 5, flip, UPDATE),
        ("data\\stage.dat: stream, third chunk", stage.data_at + 2 * 131072 + 777, flip, UPDATE),
        ("data\\stage.dat: stream checksum", stage.data_at + stage.packed - 2, flip, UPDATE),
        ("data\\sub\\map.dat: name length, low byte", mapf.offset, flip, UPDATE),
        ("data\\sub\\map.dat: compressed size one too large", mapf.packed_at, lambda b: b + 1, UPDATE),
        ("data\\sub\\map.dat: compressed size one too small", mapf.packed_at, lambda b: b - 1, UPDATE),
        ("data\\sub\\map.dat: stream middle", mapf.data_at + mapf.packed // 2, flip, UPDATE),
        ("data\\sub\\map.dat: stream checksum", mapf.data_at + mapf.packed - 1, flip, UPDATE),
        # the end marker: its first two bytes are read, the other two covered by the checksum
        ("end marker, first byte", m.end_marker, flip, UPDATE),
        ("end marker, second byte", m.end_marker + 1, flip, UPDATE),
        ("end marker, third byte", m.end_marker + 2, flip, UPDATE),
        ("end marker, fourth byte", m.end_marker + 3, flip, UPDATE),
        # fields that the reader does not use, which the checksum covers all the same
        ("install.env: uncompressed size", env.size_at, flip, UPDATE),
        ("game.exe: uncompressed size", game.size_at + 1, flip, UPDATE),
        ("data\\stage.dat: uncompressed size", stage.size_at + 2, flip, UPDATE),
        ("data\\: compressed size", data.packed_at, flip, UPDATE),
        ("data\\sub\\: compressed size", sub.packed_at + 3, flip, UPDATE),
        # stored times and names
        ("game.exe: time", game.time_at + 3, flip, UPDATE),
        ("data\\sub\\map.dat: time", mapf.time_at + 4, flip, UPDATE),
        ("game.exe: name letter changed", game.name_at, to(ord("h")), UPDATE),
    ]
    # before the trailer: zero padding, then the integrity record (magic, size, range, checksum)
    record = m.trailer - 24
    for i in range(m.end_marker + 4, m.trailer):
        outcome = DONE if record <= i < record + 8 else UPDATE
        cases.append(("before the trailer, byte %d" % (i - m.end_marker - 4), i, flip, outcome))
    return cases


class DamagedPayload(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.lane = rig.Lane()
        cls.addClassCleanup(cls.lane.close)
        cls.ui = cls.lane.driver()
        cls.new = new_files()
        good = package.build(cls.lane.dir, cls.new)
        with open(good, "rb") as f:
            cls.good = f.read()
        cls.map = faults.payload_map(cls.good)
        cls.app = faults.App(cls.lane, cls.ui, FOLDER, OLD)
        cls.before = faults.snapshot(cls.app.path)

    def expected_after_update(self):
        return faults.expected_tree(self.new, package.FIXED_MTIME * 10**9, self.before)

    def test_one_damaged_byte(self):
        started = time.monotonic()
        cases = damage_table(self.map)
        for number, (what, at, change, stage) in enumerate(cases):
            with self.subTest(what):
                damaged = bytearray(self.good)
                damaged[at] = change(damaged[at]) & 0xFF
                self.assertNotEqual(damaged[at], self.good[at])
                exe = os.path.join(self.lane.dir, "damaged-%02d.exe" % number)
                with open(exe, "wb") as f:
                    f.write(damaged)
                try:
                    outcome = faults.run_update(self.ui, exe)
                    after = faults.snapshot(self.app.path)
                finally:
                    os.remove(exe)
                    left = faults.take_work_folders(self.lane)
                    if faults.snapshot(self.app.path) != self.before:
                        self.app.reinstall()  # the next case starts from the old version
                if stage == DONE:
                    self.assertEqual(outcome, faults.Outcome(DONE, None, 0))
                    self.assertEqual(after, self.expected_after_update())
                else:
                    self.assertEqual(outcome, faults.Outcome(stage, faults.READ_FAILURE, faults.EXIT_FAILED))
                    self.assertEqual(after, self.before)
                self.assertEqual(left, [])
        print("\n%d damaged copies in %.1f s" % (len(cases), time.monotonic() - started))


if __name__ == "__main__":
    unittest.main()
