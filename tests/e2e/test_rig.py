"""test_rig.py -- proves the rig through the probe: code page, boxes, controls, clipboard, exits."""

import os
import unittest

import rig
from updater_case import UpdaterCase

BOX_CAPTION = "ＴＯＶＥＬＡ テスト"
BOX_TEXT = "ファイル[ソ表]のテスト"  # ソ and 表 end in the byte 0x5C
DIALOG_CAPTION = "プローブ ダイアログ"
IDC_EDIT, IDC_CHECK, IDC_BOX, IDC_NOTE = 101, 102, 103, 104
RED, BLUE = (255, 0, 0), (0, 0, 255)


class RigSelfTest(UpdaterCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.probe = rig.win32_exe("probe.exe")

    def open_dialog(self):
        pid = self.launch(self.probe, args="dialog")
        dlg = self.ui.find(caption=DIALOG_CAPTION, pid=pid, enabled=True)
        return pid, dlg["hwnd"]

    def test_code_page_is_932(self):
        self.assertEqual(self.ui.acp, 932)

    def test_message_box_by_japanese_caption_clipboard_and_full_exit_code(self):
        self.ui.setclip("known テキスト")
        self.assertEqual(self.ui.clipboard(), "known テキスト")
        pid = self.ui.launch(self.probe)
        box = self.ui.msgbox(caption=BOX_CAPTION, timeout=10000)
        self.assertEqual(box["pid"], pid)
        self.assertEqual(box["owner"], 0)
        self.assertEqual(box["text"], BOX_TEXT)
        self.assertEqual(box["buttons"], [rig.IDOK])
        # The probe copies before it shows the box, as the program's own boxes do.
        self.assertEqual(self.ui.clipboard(), BOX_TEXT)
        self.assertEqual(self.ui.clipboard_bytes(), BOX_TEXT.encode("cp932"))
        self.assertIn(b"\x83\x5c", self.ui.clipboard_bytes())
        self.ui.answer(box, rig.IDOK)
        self.assertEqual(self.ui.wait(pid), 0xFFFFFFFF)
        self.assertEqual(self.ui.clipboard(), BOX_TEXT)  # outlives its writer

    def test_dialog_controls_owned_box_and_screen(self):
        pid, dlg = self.open_dialog()
        self.assertIn(dlg, [w["hwnd"] for w in self.ui.windows(pid=pid)])
        controls = {c["id"]: c for c in self.ui.controls(dlg)}
        self.assertEqual(controls[IDC_EDIT]["class"], "Edit")
        self.assertEqual(controls[IDC_CHECK]["checked"], 0)
        self.assertEqual(controls[rig.IDOK]["text"], "OK")
        self.assertIn("Name:", [c["text"] for c in controls.values()])
        # Holds an unaddressed static, but also an edit: not a message box.
        with self.assertRaises(rig.DriverTimeout):
            self.ui.msgbox(pid=pid, timeout=200)

        self.ui.settext(dlg, IDC_EDIT, "入力ソ表")
        self.assertEqual(self.ui.control(dlg, IDC_EDIT)["text"], "入力ソ表")
        self.ui.check(dlg, IDC_CHECK, 1)
        self.ui.waitfor(dlg, IDC_CHECK, checked=1)

        self.ui.click(dlg, IDC_BOX)
        box = self.ui.msgbox(owner=dlg)
        self.assertEqual((box["caption"], box["text"]), ("確認", "続けますか？"))
        self.assertEqual(box["buttons"], [rig.IDYES, rig.IDNO])
        with self.assertRaises(rig.DriverError) as refused:  # the owner is disabled under its box
            self.ui.click(dlg, rig.IDOK, timeout=100)
        self.assertEqual(refused.exception.code, "not-ready")
        # An owned pop-up is captured with its own pixels, not as a black hole.
        self.lane.wait_screen(self.ui.rect(box["hwnd"])["client"],
                              lambda i: i.count((0, 0, 0)) < i.width * i.height // 10)
        self.ui.answer(box, rig.IDYES)
        self.ui.waitfor(dlg, IDC_NOTE, text="はい")
        self.ui.waitfor(dlg, enabled=True)

        client = self.ui.rect(dlg)["client"]
        img = self.lane.wait_screen(
            client, lambda i: i.pixel(20, 20) == RED and i.pixel(70, 20) == BLUE)
        self.assertEqual((img.width, img.height), (client[2] - client[0], client[3] - client[1]))
        self.assertEqual(img.count(RED), 40 * 32)

        self.ui.click(dlg, rig.IDOK)
        self.assertEqual(self.ui.wait(pid), 0x10001)  # Linux would see only the low byte, 1
        self.assertEqual(self.ui.clipboard(), "入力ソ表")

    def test_keys_and_close(self):
        cases = [
            ("esc", lambda dlg: self.ui.key(dlg, "esc"), 2),
            ("enter", lambda dlg: self.ui.key(dlg, "enter"), 0x10000),
            ("WM_CLOSE", lambda dlg: self.ui.close(dlg), 2),
            ("IDCANCEL", lambda dlg: self.ui.command(dlg, rig.IDCANCEL), 2),
        ]
        for name, act, code in cases:
            with self.subTest(name):
                pid, dlg = self.open_dialog()
                act(dlg)
                self.assertEqual(self.ui.wait(pid), code)

    def test_driver_refusals(self):
        cases = [  # (command line, error code)
            ("bogus", "unknown-command"),
            ('find caption="unterminated', "bad-args"),
            ("find", "bad-args"),
            ("click 1", "bad-args"),
            ("controls 12345", "no-window"),
            ("wait 99999 10", "no-process"),
            ("regget HKXX\\Software", "bad-args"),
            ("regget HKCU\\Software\\NoSuchKeyHere", "no-key"),
            ('find caption="no such window" timeout=50', "timeout"),
        ]
        for line, code in cases:
            with self.subTest(line):
                self.ui.proc.stdin.write(line.encode() + b"\n")
                self.ui.proc.stdin.flush()
                reply = self.ui._read(30)
                self.assertEqual((reply["ok"], reply["error"]), (False, code), reply)
        self.assertTrue(self.ui.ping()["ok"])  # still in step

    def test_registry_through_driver_and_wine_reg(self):
        key = "HKCU\\Software\\RigProbe\\設定"
        self.ui.regset(key, "名前", "値ソ表")
        self.ui.regset(key, "Count", 0x80000001)
        self.assertEqual(self.ui.regget(key, "名前"), {"type": "REG_SZ", "data": "値ソ表"})
        self.assertEqual(self.ui.regget(key, "Count")["data"], 0x80000001)
        self.assertEqual(self.lane.reg_query(key, "名前"), {"名前": ("REG_SZ", "値ソ表")})
        self.assertEqual(self.lane.reg_query(key)["Count"], ("REG_DWORD", "0x80000001"))
        self.lane.reg_import('Windows Registry Editor Version 5.00\n\n'
                             '[HKEY_LOCAL_MACHINE\\Software\\RigProbe]\n'
                             '"InstTo"="C:\\\\ゲーム\\\\表"\n"IsInst"=dword:00000001\n')
        self.assertEqual(self.ui.regget("HKLM\\Software\\RigProbe", "InstTo")["data"],
                         "C:\\ゲーム\\表")
        self.ui.regdel("HKCU\\Software\\RigProbe")
        with self.assertRaises(rig.DriverError) as gone:
            self.ui.regget(key)
        self.assertEqual(gone.exception.code, "no-key")
        self.assertIsNone(self.lane.reg_query(key))

    def test_paths_and_wine_run(self):
        temp = self.lane.to_linux("c:\\USERS\\%s\\temp" % self.lane.user)
        self.assertEqual(temp, self.lane.temp_dir)
        self.assertTrue(os.path.isdir(temp))
        self.assertFalse(os.path.islink(os.path.join(self.lane.user_dir, "Desktop")))
        self.assertEqual(self.lane.to_windows(os.path.join(temp, "ア.txt")),
                         "C:\\users\\%s\\Temp\\ア.txt" % self.lane.user)
        self.assertEqual(self.lane.to_windows("/usr/bin"), "Z:\\usr\\bin")
        self.assertEqual(self.lane.to_windows(os.path.join(self.lane.drive_c, ".x")), "C:\\.x")
        self.assertEqual(self.lane.to_windows(self.lane.drive_c), "C:\\")
        with open(os.path.join(temp, "ア.txt"), "w") as f:
            f.write("x")
        r = self.lane.run("cmd", ["/c", "dir", "/b", "C:\\users\\%s\\Temp" % self.lane.user])
        self.assertIn("ア.txt", r.stdout.decode("cp932"))

    def test_program_started_from_linux_shows_low_byte_only(self):
        proc = self.lane.popen(self.probe)
        box = self.ui.msgbox(caption=BOX_CAPTION, timeout=10000)
        self.ui.answer(box, rig.IDOK)
        self.assertEqual(proc.wait(30), 255)  # -1 as Linux sees it: use Driver.wait instead


if __name__ == "__main__":
    unittest.main()
