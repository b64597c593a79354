"""test_config.py -- the Environment file and the title image as a user meets them at start-up: an
unclosed section, the Update title in the Main window's caption, and a missing title image with
its retry box, owned by the Main window that is about to show."""

import os
import unittest

import package
import rig
from updater_case import (DEFAULT_TITLEBAR, ID_EXIT_BUTTON, UpdaterCase, update_title)

UNCLOSED_INI = "[設定.env]の[ini]が終了していません"
NO_TITLE_IMAGE = "Ffopen : ファイル[insttscr.rct]の読み込みで失敗しました"


def colours(img):
    return set(img.rgb[i:i + 3] for i in range(0, len(img.rgb), 3))


class Configuration(UpdaterCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.rct = package.demo_image()

    def build(self, name, files):
        return package.build(self.lane.dir, files, name=name)

    def test_unclosed_section_ends_the_run_whatever_the_answer(self):
        env = ("TITLEBAR\t未終了\r\n[EOF]\r\n[delfiles_afterinst]\r\ninstall.env\r\n-\r\n"
               "[ini]\r\nKey=REP_INSTALL\r\n")
        exe = self.build("unclosed.exe", {"install.env": env, "insttscr.rct": self.rct})
        answers = [("Retry", lambda box: self.ui.answer(box, rig.IDRETRY)),
                   ("Cancel", lambda box: self.ui.answer(box, rig.IDCANCEL)),
                   ("Escape", lambda box: self.ui.key(box["hwnd"], "esc"))]
        for label, answer in answers:
            with self.scenario(label):
                pid = self.launch(exe)
                box = self.box(pid)
                # Before the Main window exists: no owner, no caption.
                self.assertEqual((box["text"], box["caption"], box["owner"], box["buttons"]),
                                 (UNCLOSED_INI, "", 0, [rig.IDRETRY, rig.IDCANCEL]))
                self.assertEqual(self.ui.clipboard_bytes(), UNCLOSED_INI.encode("cp932"))
                answer(box)
                self.assert_exit(pid, 0xFFFFFFFF)
                # Not removed on this path.
                self.assertEqual(sorted(os.listdir(self.only_work_folder())),
                                 ["install.env", "insttscr.rct"])

    def test_update_title_in_the_main_window(self):
        cases = [  # (label, name of the Environment file entry, its text, Main window caption)
            ("blank for |, comment dropped, ポ kept", "install.env",
             "TITLEBAR\tポップ|ゲーム\t// 説明\r\n", "ポップ ゲーム"),
            ("no TITLEBAR", "install.env", "// 題なし\r\nREG_GLOBAL\t-\r\n", DEFAULT_TITLEBAR),
            ("first of two, other case ignored, file name in capitals", "INSTALL.ENV",
             "titlebar\t小文字\r\nTITLEBAR\t一番目\r\nTITLEBAR\t二番目\r\n", "一番目"),
            ("value of 200 bytes cut to 127", "install.env", "TITLEBAR " + "T" * 200 + "\r\n",
             "T" * 127),
        ]
        for i, (label, entry, env, titlebar) in enumerate(cases):
            with self.scenario(label):
                exe = self.build("title-%d.exe" % i, {entry: env, "insttscr.rct": self.rct})
                pid = self.launch(exe)
                main = self.main_window(pid, update_title(titlebar))
                self.assertEqual(self.ui.control(main["hwnd"], ID_EXIT_BUTTON)["text"], "終了")
                self.ui.close(main["hwnd"])
                self.assert_exit(pid, 0)
                self.assertEqual(self.work_folders(), [])

    def test_missing_title_image_retried_until_it_is_there(self):
        title = update_title("画像なし")
        exe = self.build("no-image.exe", {"install.env": "TITLEBAR 画像なし\r\n"})
        pid = self.launch(exe)
        box = self.box(pid)
        self.assertEqual((box["text"], box["buttons"]),
                         (NO_TITLE_IMAGE, [rig.IDRETRY, rig.IDCANCEL]))
        self.assertEqual(self.ui.clipboard_bytes(), NO_TITLE_IMAGE.encode("cp932"))
        # The Main window exists already, not yet shown: the box is its, with its caption.
        self.assertEqual(box["caption"], title)
        owner = self.ui.info(box["owner"])
        self.assertEqual((owner["pid"], owner["caption"], owner["visible"]), (pid, title, False))

        self.ui.answer(box, rig.IDRETRY)  # still missing: asked again
        box = self.box(pid)
        self.assertEqual((box["text"], box["owner"]), (NO_TITLE_IMAGE, owner["hwnd"]))

        folder = self.only_work_folder()
        with open(os.path.join(folder, "insttscr.rct"), "wb") as f:
            f.write(self.rct)
        self.ui.answer(box, rig.IDRETRY)
        main = self.main_window(pid, title)
        self.assertEqual(main["hwnd"], owner["hwnd"])
        # The image read on Retry is painted: the left part, clear of the buttons, holds more
        # than the dialog's plain background.
        left, top, right, bottom = self.ui.rect(main["hwnd"])["client"]
        self.lane.wait_screen([left, top, left + (right - left) // 2, bottom],
                              lambda img: len(colours(img)) > 8)
        self.ui.click(main["hwnd"], ID_EXIT_BUTTON)
        self.assert_exit(pid, 0)
        self.assertEqual(self.work_folders(), [])

    def test_missing_title_image_cancelled(self):
        exe = self.build("no-image-cancel.exe", {"install.env": "TITLEBAR 画像なし\r\n"})
        pid = self.launch(exe)
        box = self.box(pid)
        self.assertEqual(box["text"], NO_TITLE_IMAGE)
        self.ui.answer(box, rig.IDCANCEL)
        self.assert_exit(pid, 0xFFFFFFFF)
        self.assertEqual(os.listdir(self.only_work_folder()), ["install.env"])


if __name__ == "__main__":
    unittest.main()
