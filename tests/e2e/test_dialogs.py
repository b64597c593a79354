"""test_dialogs.py -- the dialogs of the update run (folder choice, completion, desktop shortcut) and
the Progress window, with their real procedures and templates, opened one at a time by
dialog_harness.exe over a stand-in Main window under Wine."""

import os
import tempfile
import time
import unittest

import rig
from updater_case import UpdaterCase, poll

HARNESS_MAIN = "ダイアログ ハーネス"
SETUP, COMPLETION, SHORTCUT = "アップデート先のフォルダの指定", "インストール終了", "ショートカットの作成"
PROGRESS = "ファイルのコピー中..."
INITIAL = "C:\\初期\\フォルダ"
TYPED = "D:\\ゲーム\\ソ表 フォルダ"       # ソ and 表 end in the byte 0x5C
README = "お読みください"
SHORT_TEXT = "インストールを終了しました。"
FOLDER = "C:\\Games\\デモ ゲーム"
UNIT = 131072
MAGENTA = (255, 0, 255)
ABSENT = object()


class Dialogs(UpdaterCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.harness_exe = rig.win32_exe("dialog_harness.exe")

    # -- helpers

    def harness(self, mode, argument="", readme=ABSENT):
        """Starts the harness in a folder of its own (with an install.env setting INSTREADME
        unless readme is ABSENT); returns (pid, stand-in Main window, folder)."""
        folder = tempfile.mkdtemp(prefix=mode + "-", dir=self.lane.dir)
        if readme is not ABSENT:
            with open(os.path.join(folder, "install.env"), "wb") as f:
                f.write(("INSTREADME\t%s\r\n[EOF]\r\n" % readme).encode("cp932"))
        pid = self.launch(self.harness_exe, cwd=folder,
                          args=mode + (" " + argument if argument else ""))
        main = self.ui.find(caption=HARNESS_MAIN, pid=pid, timeout=10000)
        return pid, main["hwnd"], folder

    def dialog(self, caption, pid, main, modal=True):
        """The dialog, once ready; checks that the Main window owns it, that it is centred and that
        a modal one disables the Main window."""
        d = self.ui.find(caption=caption, pid=pid, enabled=True, timeout=10000)
        self.assertEqual(d["owner"], main, "owned by the Main window")
        self.assert_centred(d["rect"])
        self.assertEqual(self.ui.info(main)["enabled"], not modal)
        return d["hwnd"]

    @staticmethod
    def noted(folder):
        """The lines the harness has noted so far."""
        try:
            with open(os.path.join(folder, "harness.txt"), "rb") as f:
                return f.read().decode("cp932").splitlines()
        except FileNotFoundError:
            return []

    def notes(self, pid, folder):
        """What the harness noted, as (key, value) pairs, once it has ended with 0."""
        self.assertEqual(self.ui.wait(pid), 0)
        lines = self.noted(folder)
        self.assertEqual(lines[-1:], ["done"])
        return [tuple(line.split("=", 1)) for line in lines[:-1]]

    def end_with(self, hwnd, how):
        if how == "esc":
            self.ui.key(hwnd, "esc")
        elif how == "close":
            self.ui.close(hwnd)
        else:
            self.ui.click(hwnd, how)

    # -- SETUP

    def test_setup_confirms_the_typed_text(self):
        long_text = "C:\\" + "a" * 256                 # 259 bytes: the most the Folder text holds
        cases = [(TYPED, TYPED), (long_text, long_text), ("C:\\" + "b" * 300, ("C:\\" + "b" * 300)[:259])]
        for typed, expected in cases:
            with self.subTest(typed=typed[:20], length=len(typed)):
                pid, main, folder = self.harness("setup", INITIAL)
                dlg = self.dialog(SETUP, pid, main)
                self.assertEqual(self.ui.control(dlg, 1000)["text"], INITIAL)
                self.ui.settext(dlg, 1000, typed)
                self.ui.click(dlg, rig.IDOK)
                self.assertEqual(self.notes(pid, folder), [("result", "1"), ("folder", expected)])

    def test_setup_cancel_keeps_the_old_text(self):
        for how in (rig.IDCANCEL, "esc", "close"):
            with self.subTest(how=how):
                pid, main, folder = self.harness("setup", INITIAL)
                dlg = self.dialog(SETUP, pid, main)
                self.ui.settext(dlg, 1000, TYPED)
                self.end_with(dlg, how)
                self.assertEqual(self.notes(pid, folder), [("result", "0"), ("folder", INITIAL)])

    def test_setup_cancelled_browse_puts_the_old_text_back(self):
        pid, main, folder = self.harness("setup", INITIAL)
        dlg = self.dialog(SETUP, pid, main)
        self.ui.settext(dlg, 1000, TYPED)
        self.ui.click(dlg, 1021)
        browser = poll(lambda: next((w for w in self.ui.windows(pid=pid) if w["owner"] == dlg
                                     and w["enabled"]), None))
        self.assertIsNotNone(browser, "the folder browser, owned by SETUP")
        texts = [c["text"] for c in self.ui.controls(browser["hwnd"])]
        self.assertIn("フォルダを作成する場所を選択してください", texts)
        self.ui.click(browser["hwnd"], rig.IDCANCEL)
        self.ui.gone(browser["hwnd"])
        self.ui.waitfor(dlg, 1000, text=INITIAL)
        self.ui.click(dlg, rig.IDOK)
        self.assertEqual(self.notes(pid, folder), [("result", "1"), ("folder", INITIAL)])

    # -- completion

    def test_completion_forms_and_choices(self):
        cases = [  # (INSTREADME, tick the box first, how it ends, readme chosen)
            (ABSENT, False, rig.IDOK, False),
            ("-", False, "esc", False),
            (README, True, rig.IDOK, True),
            (README, False, rig.IDOK, False),
            (README, True, "esc", False),
            (README, True, "close", False),
        ]
        for readme, tick, how, chosen in cases:
            name = "absent" if readme is ABSENT else readme
            with self.subTest(readme=name, tick=tick, how=how):
                pid, main, folder = self.harness("completion", readme=readme)
                dlg = self.dialog(COMPLETION, pid, main)
                controls = {c["id"]: c for c in self.ui.controls(dlg)}
                texts = [c["text"] for c in controls.values()]
                if readme is ABSENT or readme.startswith("-"):  # ENDINSTALL_SHORT
                    self.assertNotIn(1007, controls)
                    self.assertIn(SHORT_TEXT, texts)
                else:                                             # ENDINSTALL
                    self.assertEqual((controls[1007]["text"], controls[1007]["checked"]), (readme, 0))
                    self.assertNotIn(SHORT_TEXT, texts)
                if tick:
                    self.ui.check(dlg, 1007, 1)
                self.end_with(dlg, how)
                notes = dict(self.notes(pid, folder))
                self.assertEqual(notes["startapp"], "0")
                self.assertEqual(notes["readme"] != "0", chosen, notes)

    # -- MAKESHORTCUT

    def test_shortcut_only_on_ok_with_the_box_ticked(self):
        cases = [  # (untick the box first, how it ends, shortcut made)
            (False, rig.IDOK, True),
            (True, rig.IDOK, False),
            (False, rig.IDCANCEL, False),
            (False, "esc", False),
            (False, "close", False),
        ]
        for untick, how, made in cases:
            with self.subTest(untick=untick, how=how):
                pid, main, folder = self.harness("shortcut", FOLDER)
                dlg = self.dialog(SHORTCUT, pid, main)
                self.assertEqual(self.ui.control(dlg, 1007)["checked"], 1, "ticked at the start")
                if untick:
                    self.ui.check(dlg, 1007, 0)
                self.end_with(dlg, how)
                expected = ([("shortcut", FOLDER)] if made else []) + [("asked", "1")]
                self.assertEqual(self.notes(pid, folder), expected)

    # -- Progress window

    def test_progress_ranges_and_single_window(self):
        cases = [  # (totals opened one after the other, overall range's high end)
            ("0", 1),
            (str(UNIT - 1), 1),
            (str(10 * UNIT + 5), 10),
            ("5 %d" % (10 * UNIT + 5), 10),
        ]
        for totals, high in cases:
            with self.subTest(totals=totals):
                pid, main, folder = self.harness("progress", totals)
                # A window shows before OpenProgressWindow sets the overall range and returns;
                # the second opening replaces the first window.
                opened = len(totals.split())
                self.assertTrue(poll(lambda: len(self.noted(folder)) == opened))
                pw = self.dialog(PROGRESS, pid, main, modal=False)
                self.assertEqual(self.ui.progress(pw, 1019), {"low": 0, "high": high, "pos": 0})
                self.assertEqual(self.ui.progress(pw, 1010), {"low": 0, "high": 1, "pos": 0})
                self.assertEqual(self.ui.control(pw, 1012)["text"], "")
                windows = [w for w in self.ui.windows(pid=pid, all=True) if w["caption"] == PROGRESS]
                self.assertEqual(len(windows), 1)
                self.ui.close(main)
                self.assertEqual(self.notes(pid, folder),
                                 [("opened", "1")] * opened + [("closed", "0")])

    def test_progress_animation_draws_and_cancel_stops_it(self):
        pid, main, folder = self.harness("progress", "0")
        pw = self.dialog(PROGRESS, pid, main, modal=False)
        area = self.ui.control(pw, 1020)["rect"]
        client = self.ui.rect(pw)["client"]
        face = self.lane.screenshot([client[0], client[1], client[0] + 4, client[1] + 4]).pixel(2, 2)

        def drawn(shot):
            """Folders and paper on the dialog's colour, no magenta."""
            background = shot.count(face)
            return (shot.count(MAGENTA) == 0 and background > shot.width * shot.height // 2
                    and shot.width * shot.height - background > 500)

        first = self.lane.wait_screen(area, drawn)
        self.lane.wait_screen(area, lambda shot: shot.rgb != first.rgb and drawn(shot))

        # Cancel goes to the run's handler; once it stops the update, the animation stands still
        # and the button cannot be pressed again; the window stays until the run closes it.
        self.ui.click(pw, rig.IDCANCEL)
        self.ui.waitfor(pw, rig.IDCANCEL, enabled=False)
        time.sleep(0.3)
        stopped = self.lane.screenshot(area)
        time.sleep(0.4)
        self.assertEqual(self.lane.screenshot(area).rgb, stopped.rgb, "the animation stands still")
        self.assertTrue(self.ui.info(pw)["visible"])
        self.ui.command(pw, rig.IDCANCEL)  # Esc, say: the update is already stopping
        self.ui.close(main)
        self.assertEqual(self.notes(pid, folder), [("opened", "1"), ("cancel", "1"), ("closed", "0")])


if __name__ == "__main__":
    unittest.main()
