"""test_startup.py -- start-up as a user meets it: what the Work folder holds while the Main window
is up and that it is gone after, a payload without its Environment file, damaged payloads, a
second instance, and a winmm.dll planted beside the Updater."""

import os
import shutil
import struct
import time
import unittest
import zlib

import package
import rig
from updater_case import (ID_EXIT_BUTTON, WORK_FOLDER_NAME, UpdaterCase, update_title,
                          work_folder_number)

TITLEBAR = "起動テスト"
ENV = "// 起動のテスト\r\nTITLEBAR\t%s\r\nREG_GLOBAL\t-\r\nREG_LOCAL\t-\r\n[EOF]\r\n" % TITLEBAR
MISSING_FILES = ("起動に必要なファイルが不足しています。\n"
                 "インストールの異常終了、起動するフォルダ異常、等を確認してください。")
READ_FAILURE = "ファイルの読み込みに失敗しました。ファイルが壊れている可能性があります。"
SECOND_INSTANCE = "[ %s ] は既に起動中です"


def host_ticks():
    """Wine's tick count (timeGetTime, GetTickCount): the host's raw monotonic clock in ms."""
    return int(time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1000)


def tick_diff(a, b):
    """a - b on the 32-bit tick counter, as a signed number."""
    return (a - b + 2**31) % 2**32 - 2**31


def ns_time(seconds, hundreds):
    """A last-write time in nanoseconds with 100-ns digits, so that a lost digit shows."""
    return seconds * 10**9 + hundreds * 100


# ---- payloads written and altered byte by byte ---------------------------------------------------

FILETIME_2001 = 126227808000000000  # 2001-01-01 00:00:00 UTC


def payload_entries(data):
    """The entries of the payload at the end of an Updater's bytes, as dicts with the name (bytes),
    the offsets of the header, of the sizes and of the data, and the compressed size."""
    pos = struct.unpack_from("<I", data, len(data) - 4)[0]
    entries = []
    while True:
        (length,) = struct.unpack_from("<H", data, pos)
        if length == 0:
            return entries
        sizes = pos + 2 + length
        size, packed = struct.unpack_from("<II", data, sizes)
        entry = {"name": data[pos + 2:sizes - 1], "header": pos, "sizes": sizes, "packed": packed}
        if size == 0xFFFFFFFF:
            pos = sizes + 8
        else:
            entry["data"] = sizes + 16
            pos = entry["data"] + packed
        entries.append(entry)


def entry_named(data, name):
    for e in payload_entries(data):
        if e["name"] == name.encode("cp932"):
            return e
    raise AssertionError("no entry %s" % name)


def flip_stream_byte(data, name):
    e = entry_named(data, name)
    data[e["data"] + e["packed"] // 2] ^= 0x55


def trailer_past_end(data):
    struct.pack_into("<I", data, len(data) - 4, len(data) + 16)


def packed_size_past_end(data, name):
    struct.pack_into("<I", data, entry_named(data, name)["sizes"] + 4, len(data))


def with_payload(stub, files):
    """The stub followed by a payload written here, names taken as given (the packer refuses the
    hostile ones): files is a list of (name, bytes)."""
    out = bytearray(stub)
    start = len(out)
    for name, content in files:
        raw = name.encode("cp932") + b"\0"
        packed = zlib.compress(content)
        out += struct.pack("<H", len(raw)) + raw
        out += struct.pack("<IIQ", len(content), len(packed), FILETIME_2001) + packed
    out += b"\0\0\0\0" + struct.pack("<I", start)
    return bytes(out)


class StartUp(UpdaterCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.rct = package.demo_image()
        cls.base = {"install.env": ENV, "insttscr.rct": cls.rct, "readme.txt": "お読みください"}
        cls.good = package.build(cls.lane.dir, cls.base)
        cls.title = update_title(TITLEBAR)

    def write_exe(self, name, data):
        path = os.path.join(self.lane.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def snapshot(self, folder):
        """{name: (bytes, last-write ns)} of the files in a folder; subfolders as None."""
        out = {}
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isdir(path):
                out[name] = None
                continue
            with open(path, "rb") as f:
                out[name] = (f.read(), os.stat(path).st_mtime_ns)
        return out

    def assert_start_up_notice(self, pid, text):
        """A box shown before the Main window exists: no owner, empty caption, OK only, its text
        on the clipboard; the process ends with -1 after OK."""
        box = self.box(pid)
        self.assertEqual((box["text"], box["caption"], box["owner"], box["buttons"]),
                         (text, "", 0, [rig.IDOK]))
        self.assertEqual(self.ui.clipboard_bytes(), text.encode("cp932"))
        self.ui.answer(box, rig.IDOK)
        self.assert_exit(pid, 0xFFFFFFFF)

    def test_good_payload_work_folder_while_main_window_is_up(self):
        kept = [  # (name, content, last-write time): what start-up puts into the Work folder
            ("install.env", ENV, ns_time(1262304000, 1234567)),
            ("insttscr.rct", self.rct, ns_time(1293840000, 1)),
            ("readme.txt", "お読みください\r\n", ns_time(1325376000, 9999999)),
            ("NOTES.TXT", "大文字の拡張子\r\n", ns_time(1356998400, 5050505)),
            ("表示ソ.txt", "名前の2バイト目が0x5C\r\n", ns_time(1388534400, 7)),
            ("empty.txt", b"", ns_time(1420070400, 4444444)),
            ("big.txt", bytes((i * 7 + i // 251) & 0xFF for i in range(2 * 131072)),  # 2 blocks
             ns_time(1451606400, 8765432)),
        ]
        expected = {name: (c.encode("cp932") if isinstance(c, str) else c, ns)
                    for name, c, ns in kept}
        files = {name: (c, ns) for name, c, ns in kept}
        files.update({"game.exe": b"MZ game", "setup.ini": "[x]\r\n",
                      "data\\stage.dat": b"\0" * 999, "manual\\guide.txt": "フォルダの中のテキスト",
                      "manual\\img\\a.bmp": b"BM"})
        exe = package.build(self.lane.dir, files, name="good-times.exe")
        endings = [("exit button", lambda w: self.ui.click(w, ID_EXIT_BUTTON)),
                   ("WM_CLOSE", lambda w: self.ui.close(w))]
        for how, end in endings:
            with self.scenario(how):
                launched = host_ticks()
                pid = self.launch(exe)
                hwnd = self.main_window(pid, self.title)["hwnd"]
                folder = self.only_work_folder()
                self.assertEqual(os.path.dirname(folder), self.lane.temp_dir)
                # Named by the milliseconds since the system started, read at start-up.
                after = tick_diff(work_folder_number(folder), launched)
                self.assertGreaterEqual(after, -50)
                self.assertLessEqual(after, tick_diff(host_ticks(), launched) + 50)
                self.assertEqual(self.snapshot(folder), expected)
                self.assertEqual(self.ui.control(hwnd, ID_EXIT_BUTTON)["text"], "終了")
                end(hwnd)
                self.assert_exit(pid, 0)
                self.assertEqual(self.work_folders(), [])

    def test_payload_without_environment_file(self):
        exe = package.build(self.lane.dir, {"insttscr.rct": self.rct, "readme.txt": "x"},
                            name="no-env.exe")
        pid = self.launch(exe)
        self.assert_start_up_notice(pid, MISSING_FILES)
        self.assertEqual(self.work_folders(), [])

    def test_damaged_payloads(self):
        with open(self.good, "rb") as f:
            good = f.read()
        with open(rig.win32_exe("updater.exe"), "rb") as f:
            stub = f.read()
        first = [("install.env", ENV.encode("cp932")), ("insttscr.rct", self.rct)]

        def altered(change, *args):
            data = bytearray(good)
            change(data, *args)
            return bytes(data)

        cases = [  # (label, exe bytes, a file outside the Work folder it would have written)
            ("flipped byte in readme.txt's stream", altered(flip_stream_byte, "readme.txt"), None),
            ("trailer past the end of the file", altered(trailer_past_end), None),
            ("compressed size past the end", altered(packed_size_past_end, "readme.txt"), None),
            ("name ..\\escaped.txt", with_payload(stub, first + [("..\\escaped.txt", b"out")]),
             "escaped.txt"),
            ("name sub\\..\\..\\escaped2.txt",
             with_payload(stub, first + [("sub\\..\\..\\escaped2.txt", b"out")]), "escaped2.txt"),
        ]
        for i, (label, data, outside) in enumerate(cases):
            with self.scenario(label):
                exe = self.write_exe("damaged-%d.exe" % i, data)
                before = sorted(os.listdir(self.lane.temp_dir))
                pid = self.launch(exe)
                self.assert_start_up_notice(pid, READ_FAILURE)
                self.assertEqual(self.work_folders(), [])
                self.assertEqual(sorted(os.listdir(self.lane.temp_dir)), before)
                if outside:
                    self.assertFalse(os.path.exists(os.path.join(self.lane.temp_dir, outside)))

    def test_second_instance(self):
        other = package.build(self.lane.dir, dict(self.base, **{"install.env": "TITLEBAR 別の本体"}),
                              name="other.exe")
        backslash = package.build(self.lane.dir,
                                  dict(self.base, **{"install.env": "TITLEBAR メーカー\\二重"}),
                                  name="backslash.exe")
        for exe, titlebar in [(self.good, TITLEBAR), (backslash, "メーカー\\二重")]:
            with self.scenario(titlebar):
                title = update_title(titlebar)
                first = self.launch(exe)
                main = self.main_window(first, title)["hwnd"]
                (folder,) = self.work_folders()
                kept = self.snapshot(folder)
                self.ui.setclip("前の内容")

                second = self.launch(exe)
                box = self.box(second)
                self.assertEqual((box["text"], box["caption"], box["owner"], box["buttons"]),
                                 (SECOND_INSTANCE % title, titlebar, 0, [rig.IDOK]))
                self.assertEqual(len(self.work_folders()), 2)  # its own, made before the check
                self.ui.answer(box, rig.IDOK)
                self.assert_exit(second, 0)
                self.assertEqual(self.work_folders(), [folder])
                self.assertEqual(self.snapshot(folder), kept)
                self.assertEqual(self.ui.clipboard(), "前の内容")  # this box copies nothing

                # The guard is the title's: another package runs beside the first.
                third = self.launch(other)
                self.ui.close(self.main_window(third, update_title("別の本体"))["hwnd"])
                self.assert_exit(third, 0)

                with self.assertRaises(rig.DriverTimeout):
                    self.ui.wait(first, 0)
                self.assertTrue(self.ui.info(main)["visible"])
                self.ui.click(main, ID_EXIT_BUTTON)
                self.assert_exit(first, 0)
                self.assertEqual(self.work_folders(), [])

    def test_shift_jis_temporary_and_program_folders(self):
        # Both names end in ソ, whose second byte is 0x5C: no backslash to drop or double.
        program = os.path.join(self.lane.drive_c, "ダウンロード", "ソフト表")
        os.makedirs(program, exist_ok=True)
        shutil.copy(self.good, program)
        temp = os.path.join(self.lane.user_dir, "一時ソ")
        os.makedirs(temp, exist_ok=True)
        env_key = "HKCU\\Environment"
        for name in ("TEMP", "TMP"):  # read by programs started from Linux, not the driver's
            self.addCleanup(self.ui.regset, env_key, name, self.ui.regget(env_key, name)["data"])
            self.ui.regset(env_key, name, self.lane.to_windows(temp))

        updater = self.popen(os.path.join(program, os.path.basename(self.good)), cwd=program)
        main = self.ui.find(caption=self.title, enabled=True, timeout=10000)
        (folder,) = os.listdir(temp)
        self.assertRegex(folder, WORK_FOLDER_NAME)
        self.assertEqual(sorted(os.listdir(os.path.join(temp, folder))),
                         ["install.env", "insttscr.rct", "readme.txt"])
        self.ui.close(main["hwnd"])
        self.assertEqual(updater.wait(30), 0)
        self.assertEqual(os.listdir(temp), [])
        self.assertEqual(self.work_folders(), [])

    def test_planted_winmm_is_not_loaded(self):
        folder = os.path.join(self.lane.drive_c, "Downloads")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(rig.win32_exe("planted_winmm.dll"), os.path.join(folder, "winmm.dll"))
        shutil.copy(rig.win32_exe("loadwinmm.exe"), folder)
        shutil.copy(self.good, os.path.join(folder, "update.exe"))
        log = os.path.join(folder, "winmm-planted.log")
        plant_first = {"WINEDLLOVERRIDES": "winmm=n,b"}

        # The control: a program that loads winmm.dll by its name gets the planted one.
        control = self.popen(os.path.join(folder, "loadwinmm.exe"), cwd=folder,
                             extra_env=plant_first)
        self.assertEqual(control.wait(30), 0)
        with open(log, encoding="cp932") as f:
            self.assertIn("loadwinmm.exe", f.read())
        os.remove(log)

        updater = self.popen(os.path.join(folder, "update.exe"), cwd=folder, extra_env=plant_first)
        main = self.ui.find(caption=self.title, enabled=True, timeout=10000)
        self.assertEqual(len(self.work_folders()), 1)
        self.ui.click(main["hwnd"], ID_EXIT_BUTTON)
        self.assertEqual(updater.wait(30), 0)
        self.assertFalse(os.path.exists(log), "the Updater loaded the planted winmm.dll")
        self.assertEqual(self.work_folders(), [])


if __name__ == "__main__":
    unittest.main()
