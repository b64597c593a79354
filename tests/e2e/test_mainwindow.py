"""test_mainwindow.py -- the Main window of a real Updater under Wine: its buttons for each kind of
package and Work folder, its place on the screen, the title image, and what each button does."""

import os
import shutil
import subprocess
import time
import unittest

import package
import rig

EXIT, DIRECTX, UPDATE = "終了", "DirectXインストール", "アップデート"
README_CAPTION = "お読みください"
README_TEXT = "読んでね\r\nソ表\r\n"
LONG_README = "お読み" + "X" * 134             # 140 bytes in Shift-JIS
WORK_PREFIX = "TempGPInstallFolder_"
BUTTON_IDS = range(1000, 1009)
TITLE_SIZE = 256
SCREEN_W, SCREEN_H = (int(v) for v in rig.SCREEN.split("x")[:2])
ABSENT = object()


def environment(title, readme=ABSENT):
    lines = ["TITLEBAR\t" + title]
    if readme is not ABSENT:
        lines.append("INSTREADME\t" + readme)
    lines += ["INSTREADMEFL\treadme.txt", "[EOF]"]
    return "\r\n".join(lines) + "\r\n"


def work_folder_name(ticks):
    """The Work folder's name for a timeGetTime value, taken as a signed 32-bit number."""
    ticks &= 0xFFFFFFFF
    return "%s%09d" % (WORK_PREFIX, ticks - (1 << 32) if ticks >= 1 << 31 else ticks)


class MainWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        cls.lane = rig.Lane()
        cls.addClassCleanup(cls.lane.close)
        cls.ui = cls.lane.driver()
        # A fresh Wine prefix lacks the .txt association that Windows has; without it the shell's
        # "open" shows an error instead of starting the editor.
        cls.ui.regset("HKCR\\.txt", "", "txtfile")
        png = os.path.join(cls.lane.dir, "title.png")
        subprocess.run([rig.native_exe("pack"), "image", "decode",
                        os.path.join(package.SOURCE_DIR, "demo", "package", "insttscr.rct"), png],
                       check=True, capture_output=True)
        cls.title = rig.Image.load(png)
        cls.runs = 0
        print("\nlane ready in %.2f s" % (time.monotonic() - started))

    def setUp(self):
        self.started = time.monotonic()

    def tearDown(self):
        print("  %s: %.2f s" % (self.id().rsplit(".", 1)[-1], time.monotonic() - self.started))

    # -- helpers

    def end_process(self, pid):
        try:
            self.ui.wait(pid, 0)
        except rig.DriverTimeout:
            self.ui.kill(pid)

    def work_folders(self):
        return {n for n in os.listdir(self.lane.temp_dir) if n.startswith(WORK_PREFIX)}

    def start(self, title, readme=ABSENT):
        """Packs and starts an Updater; returns (pid, Main window hwnd, Linux path of its Work
        folder when it was a new one, else None)."""
        type(self).runs += 1
        exe = package.build(self.lane.dir, {
            "install.env": environment(title, readme),
            "insttscr.rct": package.demo_image(),
            "readme.txt": README_TEXT,
        }, name="update%d.exe" % self.runs)
        before = self.work_folders()
        pid = self.ui.launch(exe)
        self.addCleanup(self.end_process, pid)
        main = self.ui.find(pid=pid, cls="#32770", timeout=15000)
        self.assertEqual(main["caption"][:len(title) + 1], title + " ", "the Update title")
        new = self.work_folders() - before
        work = os.path.join(self.lane.temp_dir, new.pop()) if len(new) == 1 else None
        return pid, main["hwnd"], work

    def buttons(self, hwnd):
        return {c["id"]: c["text"] for c in self.ui.controls(hwnd) if c["class"] == "Button"}

    def plant_work_folders(self, make, span=4000):
        """The Work folder is named after the prefix's timeGetTime at start, and a folder of that
        name that exists already is used as it is: makes (with make(path)) the folders of the
        next span milliseconds, so that the Updater about to start finds one of them."""
        first = self.ui.ticks()
        paths = [os.path.join(self.lane.temp_dir, work_folder_name(t))
                 for t in range(first, first + span)]
        self.addCleanup(self.remove_folders, paths)
        for path in paths:
            make(path)
        return paths

    def adopted(self, planted):
        """The planted folder that the Updater took (it holds the pre-extracted install.env); the
        others are removed."""
        taken = [p for p in planted if os.path.exists(os.path.join(p, "install.env"))]
        self.assertEqual(len(taken), 1, "the Updater did not start within the planted span")
        self.remove_folders(p for p in planted if p != taken[0])
        return taken[0]

    @staticmethod
    def remove_folders(paths):
        for p in paths:
            shutil.rmtree(p, ignore_errors=True)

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
                pid, hwnd, work = self.start("配置%d" % i, readme)
                self.assertIsNotNone(work, "a new Work folder")
                self.assertTrue(os.path.isfile(os.path.join(work, "install.env")))
                self.assertEqual(self.buttons(hwnd), expected)
                self.assert_ends_cleanly(pid, hwnd, how, work)

    def test_placement_title_image_and_esc(self):
        pid, hwnd, work = self.start("表示")
        rect = self.ui.rect(hwnd)
        left, top, right, bottom = rect["window"]
        self.assertEqual((left, top), ((SCREEN_W - (right - left)) // 2,
                                       (SCREEN_H - (bottom - top)) // 2), "centred")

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

        planted = self.plant_work_folders(make)
        pid, hwnd, _ = self.start("ＤＸ", README_CAPTION)
        work = self.adopted(planted)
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
            os.makedirs(path)
            with open(os.path.join(path, "DirectX"), "wb") as f:
                f.write(b"not a folder")

        planted = self.plant_work_folders(make)
        pid, hwnd, _ = self.start("ファイル", README_CAPTION)
        work = self.adopted(planted)
        self.assertEqual(self.buttons(hwnd), {1000: EXIT, 1001: README_CAPTION, 1002: UPDATE})
        self.assert_ends_cleanly(pid, hwnd, "close", work)


if __name__ == "__main__":
    unittest.main()
