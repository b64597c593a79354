"""test_templates.py -- the dialog templates and the animation that the Updater carries, read from
the built exe through the resource functions under Wine."""

import json
import os
import struct
import subprocess
import tempfile
import time
import unittest

import rig

JAPANESE = 1041
FONT = ("ＭＳ Ｐゴシック", 9)

# Styles as the definition names them.
DIALOG = 0x80C800C0             # WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT
PUSH = 0x50010000               # WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON
DEFPUSH = 0x50010001            # ... | BS_DEFPUSHBUTTON
AUTOCHECK = 0x50010003          # ... | BS_AUTOCHECKBOX
TEXT = 0x50020000               # WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT
EDIT = 0x50810080               # WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL
GROUPBOX = 0x50000007           # WS_CHILD | WS_VISIBLE | BS_GROUPBOX
PROGRESS = 0x50800001           # WS_CHILD | WS_VISIBLE | WS_BORDER | PBS_SMOOTH
CENTRED_TEXT = 0x50020201       # WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER | SS_CENTERIMAGE
ANIMATION = 0x50000003          # WS_CHILD | WS_VISIBLE | ACS_CENTER | ACS_TRANSPARENT

BUTTON, EDIT_CLASS, STATIC = "#128", "#129", "#130"  # predefined classes are stored as ordinals

# name: (style, (width, height), caption, controls); every template is at (0, 0) with FONT, no
# extended style, menu or class. A control: (class, id, text, x, y, width, height, style).
EXPECTED = {
    "MAINDIALOG": (0x80C802C0, (234, 179), "ＴＯＶＥＬＡ アプリケーション スタートアップ", [
        (BUTTON, 1007, "Button8", 155, 55, 75, 14, PUSH),
        (BUTTON, 1006, "Button7", 155, 70, 75, 14, PUSH),
        (BUTTON, 1005, "Button6", 155, 85, 75, 14, PUSH),
        (BUTTON, 1004, "Button5", 155, 100, 75, 14, PUSH),
        (BUTTON, 1003, "Button4", 155, 115, 75, 14, PUSH),
        (BUTTON, 1002, "Button3", 155, 130, 75, 14, PUSH),
        (BUTTON, 1001, "Button2", 155, 145, 75, 14, PUSH),
        (BUTTON, 1000, "Button1", 155, 160, 75, 14, PUSH),
        (BUTTON, 1008, "Button9", 177, 7, 50, 14, PUSH),
    ]),
    "SETUP": (0x90C800C0, (203, 95), "アップデート先のフォルダの指定", [
        (BUTTON, 1, "次へ", 115, 75, 40, 14, PUSH),
        (BUTTON, 2, "ｷｬﾝｾﾙ", 160, 75, 40, 14, PUSH),
        (EDIT_CLASS, 1000, "", 10, 26, 130, 12, EDIT),
        (BUTTON, 1021, "参照(&B)", 145, 25, 50, 14, PUSH),
        (BUTTON, -1, "", 5, 15, 195, 30, GROUPBOX),
        (STATIC, -1, "[参照]ボタンで、既存のフォルダを参照できます\n[次へ]ボタンでインストールを開始します",
         5, 50, 191, 20, TEXT),
        (STATIC, -1, "アップデート先フォルダを指定してください", 10, 5, 190, 8, TEXT),
    ]),
    "COPYINGDELUX": (0x90C002C0, (194, 109), "ファイルのコピー中...", [
        ("msctls_progress32", 1010, "Progress1", 5, 50, 185, 10, PROGRESS),
        (STATIC, 1012, "コピー中ファイル名", 5, 75, 185, 10, CENTRED_TEXT),
        (BUTTON, 2, "ｷｬﾝｾﾙ", 140, 90, 50, 14, PUSH),
        ("msctls_progress32", 1019, "Progress2", 5, 60, 185, 10, PROGRESS),
        ("SysAnimate32", 1020, "Animate1", 5, 5, 180, 40, ANIMATION),
    ]),
    "ENDINSTALL": (DIALOG, (178, 71), "インストール終了", [
        (BUTTON, 1, "OK", 121, 50, 50, 14, DEFPUSH),
        (STATIC, -1, "インストールを終了しました。\n以下のメニューを選択してＯＫを押して下さい。",
         6, 5, 165, 20, TEXT),
        (BUTTON, 1007, "readme", 5, 35, 160, 10, AUTOCHECK),
    ]),
    "ENDINSTALL_SHORT": (DIALOG, (175, 55), "インストール終了", [
        (BUTTON, 1, "OK", 62, 34, 50, 14, DEFPUSH),
        (STATIC, -1, "インストールを終了しました。", 5, 5, 165, 20, TEXT),
    ]),
    "MAKESHORTCUT": (DIALOG, (174, 75), "ショートカットの作成", [
        (BUTTON, 1, "OK", 65, 55, 50, 14, DEFPUSH),
        (BUTTON, 2, "ｷｬﾝｾﾙ", 120, 55, 50, 14, PUSH),
        (STATIC, -1, "デスクトップ上に、ゲームを起動するショートカットを\n作成できます", 5, 5, 165, 20, TEXT),
        (BUTTON, 1007, "デスクトップにショートカットを作成", 5, 35, 160, 10, AUTOCHECK),
    ]),
}

RT_DIALOG = 5
BI_RLE8 = 1


def riff_chunks(data, start, end):
    """(id, body start, body end) of the chunks between start and end; a LIST's id is its form."""
    pos = start
    while pos + 8 <= end:
        cid, size = struct.unpack_from("<4sI", data, pos)
        body = pos + 8
        if body + size > end:
            raise AssertionError("chunk %r at %d runs past its parent" % (cid, pos))
        yield cid, body, body + size
        pos = body + size + (size & 1)


class Templates(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        cls.lane = rig.Lane()
        cls.addClassCleanup(cls.lane.close)
        cls.lane.driver()
        cls.exe = cls.lane.to_windows(rig.win32_exe("updater.exe"))
        print("\nlane ready in %.2f s" % (time.monotonic() - started))

    def setUp(self):
        self.started = time.monotonic()

    def tearDown(self):
        print("  %s: %.2f s" % (self.id().rsplit(".", 1)[-1], time.monotonic() - self.started))

    def resdump(self, *args):
        r = self.lane.run(rig.win32_exe("resdump.exe"), [self.exe] + list(args))
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return [json.loads(line) for line in r.stdout.decode("utf-8").splitlines() if line]

    def test_resources_are_japanese(self):
        languages = {}
        for res in self.resdump():
            languages.setdefault((res["type"], res["resource"]), []).append(res["language"])
        dialogs = {name: langs for (rtype, name), langs in languages.items() if rtype == RT_DIALOG}
        self.assertEqual(dialogs, {name: [JAPANESE] for name in EXPECTED})
        self.assertEqual(languages.get(("AVI", "AVI_FILECOPY")), [JAPANESE])

    def test_dialog_templates(self):
        dumps = {d["name"]: d for d in self.resdump(*EXPECTED)}
        for name, (style, size, caption, controls) in EXPECTED.items():
            with self.subTest(name):
                d = dumps[name]
                self.assertNotIn("missing", d)
                self.assertEqual((hex(d["style"]), d["exStyle"]), (hex(style), 0))
                self.assertEqual((d["x"], d["y"], d["cx"], d["cy"]), (0, 0) + size)
                self.assertEqual((d["menu"], d["class"], d["caption"]), ("", "", caption))
                self.assertEqual((d["font"], d["pointSize"]), FONT)
                got = [(c["class"], c["id"], c["text"], c["x"], c["y"], c["cx"], c["cy"],
                        hex(c["style"])) for c in d["controls"]]
                want = [c[:7] + (hex(c[7]),) for c in controls]
                # windres stores class names in capitals; window classes match regardless of case.
                got = [(g[0].lower(),) + g[1:] if not g[0].startswith("#") else g for g in got]
                want = [(w[0].lower(),) + w[1:] if not w[0].startswith("#") else w for w in want]
                self.assertEqual(got, want)
                self.assertEqual([c["exStyle"] for c in d["controls"]], [0] * len(controls))

    def test_animation_resource(self):
        reply = self.resdump("--data", "AVI", "AVI_FILECOPY")[0]
        data = bytes.fromhex(reply["hex"])
        self.assertEqual(len(data), reply["size"])
        with open(os.path.join(rig.native_dir(), "generated", "AVI_FILECOPY.avi"), "rb") as f:
            self.assertEqual(data, f.read(), "the embedded animation is the generated file")

        self.assertEqual((data[:4], data[8:12]), (b"RIFF", b"AVI "))
        riff_end = 8 + struct.unpack_from("<I", data, 4)[0]
        self.assertEqual(riff_end, len(data))
        top = list(riff_chunks(data, 12, riff_end))
        lists = {data[s:s + 4]: (s + 4, e) for cid, s, e in top if cid == b"LIST"}
        chunks = {cid: (s, e) for cid, s, e in top if cid != b"LIST"}
        self.assertIn(b"hdrl", lists)
        self.assertIn(b"movi", lists)
        self.assertIn(b"idx1", chunks, "an index chunk")

        hdrl = list(riff_chunks(data, *lists[b"hdrl"]))
        avih = next(s for cid, s, e in hdrl if cid == b"avih")
        us_per_frame, _, _, flags, frames, _, streams, _, width, height = struct.unpack_from(
            "<10I", data, avih)
        self.assertEqual((us_per_frame, frames, streams, width, height), (100000, 17, 1, 260, 40))
        self.assertTrue(flags & 0x10, "AVIF_HASINDEX")

        strls = [(s + 4, e) for cid, s, e in hdrl if cid == b"LIST" and data[s:s + 4] == b"strl"]
        self.assertEqual(len(strls), 1, "a single stream, no sound")
        strl = {cid: (s, e) for cid, s, e in riff_chunks(data, *strls[0])}
        fcc_type, handler = struct.unpack_from("<4s4s", data, strl[b"strh"][0])
        scale, rate, _, length = struct.unpack_from("<4I", data, strl[b"strh"][0] + 20)
        self.assertEqual((fcc_type, handler, rate / scale, length), (b"vids", b"RLE ", 10, 17))
        (bi_size, bi_width, bi_height, planes, bits, compression, size_image, _, _, colours_used,
         _) = struct.unpack_from("<IiiHHIIiiII", data, strl[b"strf"][0])
        self.assertEqual((bi_width, bi_height, bits, compression, colours_used),
                         (260, 40, 8, BI_RLE8, 16))
        # Wine's animation control draws nothing without the frame size here.
        self.assertGreater(size_image, 0)

        idx1 = chunks[b"idx1"]
        self.assertEqual((idx1[1] - idx1[0]) // 16, 17, "one index entry per frame")

        # Every frame decodes into a whole picture: the generator's own reader, run natively.
        with tempfile.NamedTemporaryFile(suffix=".avi", dir=self.lane.dir) as f:
            f.write(data)
            f.flush()
            r = subprocess.run([rig.native_exe("avigen"), "--check", f.name], capture_output=True,
                               text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("260 x 40, 17 frames of 100000 us, 16 colours", r.stdout)


if __name__ == "__main__":
    unittest.main()
