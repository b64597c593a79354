"""test_codepage.py -- the Updater on a Western Windows (ANSI code page 1252), as a player there
meets it: every text reads right through the wide functions, names on disk are what a plain ANSI
game there makes of the same bytes, a name the system cannot carry stops the update before it
writes, and a temporary folder under "Zoë" is no obstacle; and on a Japanese Windows the clipboard
copy of a box keeps its Shift-JIS bytes beside the Unicode text."""

import os
import re
import unittest

import faults
import package
import rig
from updater_case import (ASK_MANUAL, COMMON_DESKTOP, COMMON_PROGRAMS, CONFIRM, IDC_CHECK,
                          NOT_INSTALLED, PROGRESS_CAPTION, READ_ONLY, WAITING_FOR, WORK_FOLDER_PREFIX,
                          WRITE_FAILURE, Outcome, UpdaterCase, update_title)

TITLE = "冒険ソフト"  # ソ is 83 5C: a backslash to code page 1252
INSTALL = "C:\\Games\\Zoë"  # a system name that Shift-JIS could not hold
REG_GLOBAL, REG_LOCAL = "E2EWest", "Adventure"
INI_NAME = "e2ewest.ini"
HELD = "ファイル.dat"  # 83 74 83 40 83 43 83 8B: carried by code page 1252 there and back

KEYS = {
    "TITLEBAR": TITLE,
    "REG_GLOBAL": REG_GLOBAL,
    "REG_LOCAL": REG_LOCAL,
    "INST_GROUP": "冒険社",
    "INSTTO": "冒険ゲーム",
    "EXENAME": "game.exe",
    "KEYFILE": "game.exe",
    "INSTREADME": "お読みください",
    "INSTREADMEFL": "readme.txt",
    "INI_FILE": INI_NAME,
    "INI_SECTION": "Settings",
}
PAYLOAD = {
    "install.env": package.environment(KEYS, ini=["Path=REP_INSTALL"], reg=['"Path"="REP_INSTALL"']),
    "insttscr.rct": package.demo_image(),
    "readme.txt": "冒険ソフトのお知らせ\r\n",
    "game.exe": b"MZ new game",
    HELD: b"new data",
    "フォルダ\\": None,
    "フォルダ\\マップ.dat": b"map",
}
INSTALLED = {"game.exe": b"MZ old game", HELD: b"old data"}
BILINGUAL = ("[%s] という名前は、この Windows の設定では正しく書き込めないため、"
             "アップデートを中止しました。何も変更していません。\n"
             "コントロール パネルの「地域」で「Unicode 対応ではないプログラムの言語」を日本語にしてから、"
             "もう一度実行してください。\n\n"
             "The name [%s] cannot be written faithfully with this Windows setting, so the update "
             "has stopped. Nothing was changed.\n"
             "In Control Panel, Region, set \"Language for non-Unicode programs\" to Japanese, "
             "then run the update again.")


STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")

README_NAME = ("[%s] という名前は、この Windows の設定では正しく開けません。\n"
               "コントロール パネルの「地域」で「Unicode 対応ではないプログラムの言語」を日本語にしてから、"
               "もう一度実行してください。\n\n"
               "The name [%s] cannot be opened faithfully with this Windows setting.\n"
               "In Control Panel, Region, set \"Language for non-Unicode programs\" to Japanese, "
               "then run the update again.")


def as_system(name):
    """What code page 1252 reads in a Shift-JIS name's bytes: the name a plain ANSI program there
    gives its file (the five bytes 1252 leaves undefined stand for the control characters)."""
    return "".join(bytes([b]).decode("cp1252", errors="ignore") or chr(b)
                   for b in name.encode("cp932"))


class WesternWindows(UpdaterCase):
    codepage = 1252
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        assert cls.ui.acp == 1252, cls.ui.acp

    def prepare(self, payload):
        path = self.reset_folder(INSTALL, {as_system(n): c for n, c in INSTALLED.items()})
        self.register(REG_GLOBAL, REG_LOCAL, INSTALL)
        for folder in (self.programs, self.desktop, COMMON_PROGRAMS, COMMON_DESKTOP):
            self.reset_folder(folder)
        return path, self.package(payload)

    def old_links(self):
        """The shortcuts of an earlier installation, in the spelling that this program makes and
        in the one that ANSI versions made of the same bytes here (ソ's 0x5C a folder break)."""
        links = []
        for spell in (str, as_system):
            group = COMMON_PROGRAMS + "\\" + spell("冒険社") + "\\" + spell(TITLE)
            links += [group + "\\" + spell(TITLE + words + ".LNK")
                      for words in ("", " お読みください", " アンインストール")]
            links.append(COMMON_DESKTOP + "\\" + spell(TITLE + ".LNK"))
        return links

    def hold(self, winpath):
        pid = self.launch(rig.win32_exe("holder.exe"), args='"%s"' % winpath)
        return self.ui.find(caption="holder", pid=pid, timeout=20000)["hwnd"], pid

    def test_read_only_file_is_named_as_the_user_reads_it_with_the_cause(self):
        path, exe = self.prepare(PAYLOAD)
        on_disk = os.path.join(path, as_system(HELD))
        os.chmod(on_disk, 0o444)
        self.addCleanup(os.chmod, on_disk, 0o644)
        before = package.snapshot(path)
        outcome = self.run_update(exe, TITLE)
        self.assertEqual(outcome, Outcome("update", WRITE_FAILURE % (INSTALL + "\\" + HELD, READ_ONLY),
                                          faults.EXIT_FAILED))
        self.assertEqual(package.snapshot(path), before)

    def test_update_reads_right_and_writes_the_names_a_plain_program_would(self):
        path, exe = self.prepare(PAYLOAD)
        for link in self.old_links():
            self.put(link, b"old shortcut")
        run = self.start(exe, TITLE)  # the title's ソ makes no separator of the guard's name
        self.assertEqual(run.main["caption"], update_title(TITLE))
        self.assertEqual(run.buttons(), {1000: "終了", 1001: "お読みください", 1002: "アップデート"})

        holder, holder_pid = self.hold(INSTALL + "\\" + as_system(HELD))
        run.press_update()
        run.question(CONFIRM % INSTALL, rig.IDYES)  # the system's name and the program's text
        progress = self.ui.find(caption=PROGRESS_CAPTION, pid=run.pid, timeout=10000)["hwnd"]
        shown = INSTALL + "\\" + HELD
        box = run.box(faults.IN_USE % shown, [rig.IDRETRY, rig.IDCANCEL], timeout=30000)
        self.assertEqual(self.ui.clipboard_unicode(), box["text"])
        self.assertEqual(self.ui.control(progress, 1012)["text"], WAITING_FOR % shown)
        self.ui.close(holder)
        self.assertEqual(self.ui.wait(holder_pid, 10000), 0)
        self.ui.answer(box, rig.IDRETRY)

        run.finish_shortcut_dialog(ok=True)
        dlg, controls = run.completion_dialog()
        self.assertEqual(controls[IDC_CHECK]["text"], "お読みください")
        self.ui.click(dlg, rig.IDOK)
        self.assertEqual(run.exit_code(), 0)

        # The names on disk: those a plain ANSI program of this system makes from the same bytes.
        reference = self.reset_folder("C:\\reference")
        names = [n for n, c in PAYLOAD.items() if c is not None]
        r = self.lane.run(rig.win32_exe("ansinames.exe"), ["C:\\reference"] +
                          [n.encode("cp932").hex() for n in names])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(sorted(package.snapshot(path)), sorted(package.snapshot(reference)))
        with open(os.path.join(path, as_system(HELD)), "rb") as f:
            self.assertEqual(f.read(), PAYLOAD[HELD])

        # Settings go to Windows in its own code page, as the game reads them.
        with open(self.linux("C:\\windows\\" + INI_NAME), "rb") as f:
            self.assertIn(("Path=%s" % INSTALL).encode("cp1252"), f.read())
        self.assertEqual(self.user_values(REG_GLOBAL, REG_LOCAL)["Path"], ("REG_SZ", INSTALL))

        # Shortcut names are texts a person reads; their targets are the real names on disk.
        group = self.programs + "\\冒険社\\" + TITLE
        links = [group + "\\" + TITLE + ".LNK", group + "\\" + TITLE + " お読みください.LNK",
                 group + "\\" + TITLE + " アンインストール.LNK", self.desktop + "\\" + TITLE + ".LNK"]
        targets = ["game.exe", "readme.txt", "UnInst.exe", "game.exe"]
        for info, target in zip(self.shortcuts(*links), targets):
            self.assertEqual((info["target"], info["workdir"], info["description"]),
                             (INSTALL + "\\" + target, INSTALL, "冒険ゲーム"))
        self.assertEqual([l for l in self.old_links() if os.path.exists(self.linux(l))], [])

    def test_log_spells_each_path_as_on_disk_with_the_program_reading_beside_it(self):
        name = "データ\\ステージ１.dat"  # 81 5B in both words: a byte that 1252 leaves undefined
        path, exe = self.prepare(dict(PAYLOAD, **{"データ\\": None, name: b"stage"}))
        self.reset_folder("C:\\logs")
        pid = self.launch(exe, args="/S /LOG=C:\\logs\\west.log")
        self.assertEqual(self.ui.watch(pid, 60000), (0, []))
        self.assertTrue(os.path.isfile(os.path.join(path, *as_system(name).split("\\"))))
        with open(self.linux("C:\\logs\\west.log"), "rb") as f:
            lines = f.read()[3:].decode("utf-8").split("\r\n")[:-1]
        for line in lines:
            self.assertRegex(line, STAMP)
            self.assertNotRegex(line, "[\x00-\x1f\x7f-\x9f]")
        lines = [STAMP.sub("", line) for line in lines]

        def logged(n):  # on disk, control characters shown, and beside it the program's reading
            on_disk = re.sub("[\x80-\x9f]", lambda m: "<U+%04X>" % ord(m.group()), as_system(n))
            return "%s\\%s (表示名: %s\\%s)" % (INSTALL, on_disk, INSTALL, n)
        self.assertIn("書き込み: " + logged(name), lines)
        self.assertIn("書き込み: " + logged(HELD), lines)
        self.assertIn("フォルダ作成: " + logged("データ\\"), lines)
        self.assertIn("書き込み: %s\\game.exe" % INSTALL, lines)  # one spelling where both read alike

    def test_readme_button_names_a_readme_the_system_cannot_open(self):
        readme = "ソナタの説明.txt"  # ソ's 0x5C: a folder break to code page 1252
        env = dict(KEYS, INSTREADMEFL=readme)
        _, exe = self.prepare(dict(PAYLOAD, **{"install.env": package.environment(env), readme: "説明\r\n"}))
        run = self.start(exe, TITLE)
        run.press("お読みください")
        box = run.box(README_NAME % (readme, readme), [rig.IDOK])
        self.assertEqual(self.ui.clipboard_unicode(), box["text"])
        self.ui.answer(box, rig.IDOK)
        run.close()

    def test_folder_dialog_and_browser_read_right(self):
        _, exe = self.prepare(PAYLOAD)
        self.register(REG_GLOBAL, REG_LOCAL, is_inst=None)
        run = self.start(exe, TITLE)
        run.press_update()
        run.notice(NOT_INSTALLED)
        run.question(ASK_MANUAL % TITLE, rig.IDYES)
        dlg, _ = run.setup_dialog()  # found by its Japanese caption
        self.ui.click(dlg, 1021)
        browser = run.owned_window(dlg)
        self.assertIn("フォルダを作成する場所を選択してください",
                      [c["text"] for c in self.ui.controls(browser["hwnd"])])
        self.ui.click(browser["hwnd"], rig.IDCANCEL)
        self.ui.gone(browser["hwnd"])
        self.ui.click(dlg, rig.IDCANCEL)
        run.abandoned()
        run.close()

    def test_a_name_the_system_cannot_carry_stops_before_anything_is_written(self):
        env = dict(KEYS, KEYFILE=None)
        cases = [  # (what holds the name, the payload, the name the box gives)
            ("payload entry", dict(PAYLOAD, **{"data\\ソフト表.dat": b"x"}), "data\\ソフト表.dat"),
            ("payload folder", dict(PAYLOAD, **{"能力\\": None}), "能力\\"),
            ("registry key", dict(PAYLOAD, **{"install.env": package.environment(
                dict(env, REG_LOCAL="ソフト"))}), "ソフト"),
            ("registry value", dict(PAYLOAD, **{"install.env": package.environment(
                env, reg=['"予定"="1"'])}), "予定"),
            ("removal after the update", dict(PAYLOAD, **{"install.env": package.environment(
                env, after=["save\\十.tmp"])}), "save\\十.tmp"),
        ]
        for label, payload, name in cases:
            with self.scenario(label):
                path, exe = self.prepare(payload)
                before = package.snapshot(path)
                run = self.start(exe, TITLE)
                run.press_update()
                box = run.box(BILINGUAL % (name, name), [rig.IDOK])
                self.assertEqual(self.ui.clipboard_unicode(), box["text"])
                self.ui.answer(box, rig.IDOK)
                self.assertEqual(run.exit_code(), faults.EXIT_FAILED)
                self.assertEqual(package.snapshot(path), before)
                self.assertEqual(os.listdir(self.linux(self.programs)), [])
                self.assertEqual(self.take_work_folders(), [])

class JapaneseWindows(UpdaterCase):
    """Code page 932: the boxes' clipboard copies carry the same Shift-JIS bytes as ever, and
    the Unicode text beside them."""

    def test_clipboard_holds_both_forms_of_a_box_text(self):
        self.register(REG_GLOBAL, REG_LOCAL, is_inst=None)
        exe = self.package({"install.env": package.environment(KEYS), "insttscr.rct": package.demo_image()})
        run = self.start(exe, TITLE)
        run.press_update()
        run.notice(NOT_INSTALLED)
        self.assertEqual(self.ui.clipboard_bytes(), NOT_INSTALLED.encode("cp932"))
        self.assertEqual(self.ui.clipboard_unicode(), NOT_INSTALLED)
        run.question(ASK_MANUAL % TITLE, rig.IDNO)
        run.abandoned()
        run.close()


class WesternTempFolder(UpdaterCase):
    """A user whose temporary folder lies under "Zoë": ë (0xEB) is a Shift-JIS lead byte, which
    must not hide the backslash after it."""

    codepage = 1252
    TEMP = "C:\\users\\%s\\Zoë"

    def test_update_with_the_temporary_folder_under_zoe(self):
        temp = self.TEMP % self.lane.user
        os.makedirs(self.linux(temp + "\\"), exist_ok=True)
        for name in ("TEMP", "TMP"):
            self.ui.regset("HKCU\\Environment", name, temp)
        self.lane.restart_server()  # programs started from now on take the new folder
        type(self).ui = self.lane.driver()
        path = self.reset_folder("C:\\Games\\Plain", {"game.exe": b"old"})
        self.register(REG_GLOBAL, REG_LOCAL, "C:\\Games\\Plain")
        exe = self.package({"install.env": package.environment(dict(KEYS, TITLEBAR="Plain")),
                            "insttscr.rct": package.demo_image(), "game.exe": b"new"})
        run = self.start(exe, "Plain")
        work = [n for n in os.listdir(self.linux(temp)) if n.startswith(WORK_FOLDER_PREFIX)]
        self.assertEqual(len(work), 1, os.listdir(self.linux(temp)))
        run.press_update()
        run.question(CONFIRM % "C:\\Games\\Plain", rig.IDYES)
        self.assertEqual(self.finish_update(run.pid), Outcome("done", None, 0))
        with open(os.path.join(path, "game.exe"), "rb") as f:
            self.assertEqual(f.read(), b"new")
        self.assertEqual([n for n in os.listdir(self.linux(temp)) if n.startswith(WORK_FOLDER_PREFIX)], [])


if __name__ == "__main__":
    unittest.main()
