"""test_mainwindow.py -- the Main window of a real Updater under Wine: its buttons for each kind of
package and Work folder, its place on the screen, the title image, and what each button does."""

import os
import shutil
import subprocess
import time
import unittest

import package
import rig
from updater_case import UpdaterCase

EXIT, DIRECTX, UPDATE = "終了", "DirectXインストール", "アップデート"
README_CAPTION = "お読みください"
README_TEXT = "読んでね\r\nソ表\r\n"
LONG_README = "お読み" + "X" * 134             # 140 bytes in Shift-JIS
TITLE_SIZE = 256
# Pre-extracting this many bytes leaves a test the time to put something into the new Work folder.
SLOW_TEXT_SIZE = 64 << 20
ABSENT = object()


def environment(title, readme=ABSENT):
    lines = ["TITLEBAR\t" + title]
    if readme is not ABSENT:
        lines.append("INSTREADME\t" + readme)
    lines += ["INSTREADMEFL\treadme.txt", "[EOF]"]
    return "\r\n".join(lines) + "\r\n"


class MainWindow(UpdaterCase):
    open_text_files = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        png = os.path.join(cls.lane.dir, "title.png")
        subprocess.run([rig.native_exe("pack"), "image", "decode", package.DEMO_IMAGE, png],
                       check=True, capture_output=True)
        cls.title = rig.Image.load(png)
        cls.runs = 0

    # -- helpers

    def start_updater(self, title, readme=ABSENT):
        """Packs and starts an Updater; returns (pid, Main window hwnd, Linux path of its Work
        folder when it was a new one, else None)."""
        type(self).runs += 1
        exe = self.package({
            "install.env": environment(title, readme),
            "insttscr.rct": package.demo_image(),
            "readme.txt": README_TEXT,
        }, name="update%d.exe" % self.runs)
        before = set(self.work_folders())
        pid = self.launch(exe)
        main = self.ui.find(pid=pid, cls="#32770", timeout=15000)
        self.assertEqual(main["caption"][:len(title) + 1], title + " ", "the Update title")
        new = set(self.work_folders()) - before
        work = new.pop() if len(new) == 1 else None
        return pid, main["hwnd"], work

    def buttons(self, hwnd):
        return {c["id"]: c["text"] for c in self.ui.controls(hwnd) if c["class"] == "Button"}

    def start_with_work_folder_entry(self, title, readme, make):
        """Starts an Updater whose pre-extraction takes a while (a large text file) and puts an
        entry into its new Work folder meanwhile, with make(path), before the Main window looks
        for it. Returns (pid, Main window hwnd, Linux path of the Work folder)."""
        type(self).runs += 1
        exe = self.package({
            "install.env": environment(title, readme),
            "insttscr.rct": package.demo_image(),
            "readme.txt": README_TEXT,
            "zz-slow.txt": bytes(SLOW_TEXT_SIZE),
        }, name="slow%d.exe" % self.runs)
        pid = self.launch(exe)
        deadline = time.monotonic() + 20
        while not self.work_folders() and time.monotonic() < deadline:
            time.sleep(0.002)
        work = self.only_work_folder()
        slow = os.path.join(work, "zz-slow.txt")
        make(work)
        written = os.path.getsize(slow) if os.path.exists(slow) else 0
        self.assertLess(written, SLOW_TEXT_SIZE, "made while pre-extraction still ran")
        main = self.ui.find(pid=pid, cls="#32770", timeout=15000)
        return pid, main["hwnd"], work

    def assert_ends_cleanly(self, pid, hwnd, how, work):
        if how == "button":
            self.ui.click(hwnd, 1000)
        else:
            self.ui.close(hwnd)
        self.assertEqual(self.ui.wait(pid), 0)
        self.assertFalse(os.path.exists(work), "the Work folder is removed")

    # -- tests

    def test_button_layouts_and_ends(self):
        cases = [  # (INSTREADME, buttons by ID, how the window is ended)
            (ABSENT, {1000: EXIT, 1001: UPDATE}, "button"),
            ("-", {1000: EXIT, 1001: UPDATE}, "close"),
            ("-" + README_CAPTION, {1000: EXIT, 1001: UPDATE}, "button"),
            (README_CAPTION, {1000: EXIT, 1001: README_CAPTION, 1002: UPDATE}, "close"),
            (LONG_README, {1000: EXIT, 1001: LONG_README.encode("cp932")[:127].decode("cp932"),
                           1002: UPDATE}, "button"),
        ]
        for i, (readme, expected, how) in enumerate(cases):
            with self.subTest(readme=readme if readme is not ABSENT else "absent", end=how):
                pid, hwnd, work = self.start_updater("配置%d" % i, readme)
                self.assertIsNotNone(work, "a new Work folder")
                self.assertTrue(os.path.isfile(os.path.join(work, "install.env")))
                self.assertEqual(self.buttons(hwnd), expected)
                self.assert_ends_cleanly(pid, hwnd, how, work)

    def test_placement_title_image_and_esc(self):
        pid, hwnd, work = self.start_updater("表示")
        rect = self.ui.rect(hwnd)
        self.assert_centred(rect["window"])

        # Both origin values come from the client height: the margins left and top are equal.
        client = rect["client"]
        origin = int((client[3] - client[1] - TITLE_SIZE) / 2)
        self.assertGreater(origin, 0)
        # The buttons cover the image's right edge; compare the columns left of them.
        right_edge = min([c["rect"][0] - client[0] for c in self.ui.controls(hwnd)] +
                         [origin + TITLE_SIZE])
        width = right_edge - origin
        self.assertGreater(width, TITLE_SIZE - 8)
        expected = self.title.crop((0, 0, width, TITLE_SIZE)).rgb
        self.lane.wait_screen(
            client, lambda img: img.crop((origin, origin, origin + width, origin + TITLE_SIZE)).rgb
            == expected)

        before = self.ui.controls(hwnd)
        self.ui.key(hwnd, "esc")
        self.ui.command(hwnd, rig.IDCANCEL)
        with self.assertRaises(rig.DriverTimeout):
            self.ui.wait(pid, 500)
        self.assertEqual(self.ui.controls(hwnd), before)
        self.assertTrue(os.path.isdir(work))
        # Nothing is left busy: the exit button still works.
        self.assert_ends_cleanly(pid, hwnd, "button", work)

    def test_directx_and_readme_buttons(self):
        marker = os.path.join(self.lane.dir, "marker.exe")
        shutil.copy(rig.win32_exe("marker.exe"), marker)

        def make(path):
            os.makedirs(os.path.join(path, "DirectX"))
            os.link(marker, os.path.join(path, "DirectX", "dxsetup.exe"))

        pid, hwnd, work = self.start_with_work_folder_entry("ＤＸ", README_CAPTION, make)
        self.assertEqual(self.buttons(hwnd),
                         {1000: EXIT, 1001: DIRECTX, 1002: README_CAPTION, 1003: UPDATE})

        self.ui.click(hwnd, 1001)
        started = os.path.join(work, "DirectX", "started.txt")
        deadline = time.monotonic() + 10
        while not os.path.exists(started) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.1)
        with open(started, "rb") as f:
            command_line, folder = f.read().decode("cp932").splitlines()
        self.assertEqual(command_line, '"DirectX\\dxsetup.exe"')
        self.assertEqual(folder.lower(), self.lane.to_windows(work).lower())

        self.ui.click(hwnd, 1002)
        editor = self.ui.find(cls="Notepad", timeout=15000)
        self.addCleanup(self.end_process, editor["pid"])
        # The editor names its window after the file once it has read it.
        deadline = time.monotonic() + 10
        while not editor["caption"].startswith("readme.txt") and time.monotonic() < deadline:
            time.sleep(0.05)
            editor = self.ui.info(editor["hwnd"])
        self.assertTrue(editor["caption"].startswith("readme.txt"), editor["caption"])
        edit = next(c for c in self.ui.controls(editor["hwnd"]) if c["class"].lower() == "edit")
        self.assertEqual(edit["text"], README_TEXT)
        self.ui.kill(editor["pid"])

        # Both leave the window open, with its buttons, and ready for the next command.
        self.ui.waitfor(hwnd, enabled=True)
        self.assertEqual(len(self.buttons(hwnd)), 4)
        self.ui.click(hwnd, 1000)
        self.assertEqual(self.ui.wait(pid), 0)
        # Its files are deleted; the folder stays because it holds a folder.
        self.assertEqual(sorted(os.listdir(work)), ["DirectX"])

    def test_file_named_directx_is_no_folder(self):
        def make(path):
            with open(os.path.join(path, "DirectX"), "wb") as f:
                f.write(b"not a folder")

        pid, hwnd, work = self.start_with_work_folder_entry("ファイル", README_CAPTION, make)
        self.assertEqual(self.buttons(hwnd), {1000: EXIT, 1001: README_CAPTION, 1002: UPDATE})
        self.assert_ends_cleanly(pid, hwnd, "close", work)


if __name__ == "__main__":
    unittest.main()
