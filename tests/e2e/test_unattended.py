"""test_unattended.py -- updates that nobody attends, as a launcher runs them: /S with no window
ever shown and the same results as an interactive update, /NODESKTOP, /D= with blanks,
/PASSIVE with the Progress window alone, every exit code of an unattended run with the folder
as it was, the log of a good and of a failed run read back line by line (a read-only file and a
damaged install.env each logged as what they are; files that [delfiles_afterinst] could not
remove named with the cause), and /? and an unwritable log in an interactive run."""

import codecs
import os
import re
import time
import unittest

import package
import rig
import test_update_run as standard
from updater_case import (CONFIRM, PROGRESS_CAPTION, READ_FAILURE, READ_ONLY, WRITE_FAILURE, Run, UpdaterCase,
                          update_title)

TITLE, INSTALL = standard.TITLE, standard.INSTALL
REG_KEY = "HKCU\\Software\\%s\\%s" % (standard.REG_GLOBAL, standard.REG_LOCAL)
LOGS = "C:\\logs"
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")
EXIT_FAILED = 0xFFFFFFFF


class Unattended(UpdaterCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.exe = cls.package(standard.PAYLOAD)

    def setUp(self):
        super().setUp()
        self.reset_folder(INSTALL, standard.INSTALLED)
        self.register(standard.REG_GLOBAL, standard.REG_LOCAL, INSTALL, version=100)
        ini = self.linux("C:\\windows\\" + standard.INI_NAME)
        if os.path.exists(ini):
            os.remove(ini)
        for folder in (self.programs, self.desktop, standard.COMMON_PROGRAMS, standard.COMMON_DESKTOP):
            self.reset_folder(folder)
        self.reset_folder(LOGS)

    def tearDown(self):
        super().tearDown()
        self.take_work_folders()

    def run_unattended(self, args, exe=None, timeout=120000):
        """Starts the Updater with the arguments and watches its windows until it ends:
        (exit code, captions of every window it ever showed)."""
        pid = self.launch(exe or self.exe, args=args)
        code, shown = self.ui.watch(pid, timeout)
        return code, [w["caption"] for w in shown]

    def read_log(self, name):
        """The log's lines without their times; each line must carry one, end in CR LF and hold
        no other line break or control character."""
        with open(self.linux(LOGS + "\\" + name), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(codecs.BOM_UTF8), data[:16])
        lines = data[3:].decode("utf-8").split("\r\n")
        self.assertEqual(lines[-1], "")
        for line in lines[:-1]:
            self.assertRegex(line, STAMP)
            self.assertFalse(CONTROL.search(line), repr(line))
        return [STAMP.sub("", line) for line in lines[:-1]]

    def assert_untouched(self, before):
        """Nothing of the update anywhere: the folder as it was, no INI file, no new registry
        value, no shortcut, no Work folder."""
        self.assertEqual(package.snapshot(self.linux(INSTALL)), before)
        self.assertFalse(os.path.exists(self.linux("C:\\windows\\" + standard.INI_NAME)))
        self.assertEqual(self.user_values(standard.REG_GLOBAL, standard.REG_LOCAL),
                         {"Version": ("REG_SZ", "100")})
        for folder in (self.programs, self.desktop):
            self.assertEqual(os.listdir(self.linux(folder)), [], folder)
        self.assertEqual(self.work_folders(), [])

    def assert_standard_results(self, desktop=True):
        """What the interactive update of test_update_run leaves (its readme box unticked)."""
        self.assertEqual(package.snapshot(self.linux(INSTALL)), standard.updated_tree(standard.PAYLOAD, [
            "install.env", "insttscr.rct", "save\\a.tmp", "save\\b.tmp", "save\\", "keep\\c.tmp"]))
        with open(self.linux("C:\\windows\\" + standard.INI_NAME), "rb") as f:
            self.assertEqual(f.read().decode("cp932"),
                             "[設定]\r\nInstallPath=C:\\ゲーム\\ソフト表\r\n"
                             "DataPath=C:\\ゲーム\\ソフト表\\data\r\nCd=E:\\game\r\na=b=c\r\n")
        self.assertEqual(self.user_values(standard.REG_GLOBAL, standard.REG_LOCAL), {
            "Version": ("REG_SZ", "100"), "Path": ("REG_SZ", "C:\\ゲーム\\ソフト表\\save"),
            "Cd": ("REG_SZ", "E:\\DRIVE"), "Label": ("REG_SZ", "表ソフト"),
            "Dir": ("REG_SZ", "ソフト表\\ソ表")})
        group = self.programs + "\\E2E Soft\\ソフト表"
        links = [group + "\\ソフト表.LNK", group + "\\ソフト表 お読みください.LNK",
                 group + "\\ソフト表 アンインストール.LNK"]
        self.assertEqual(standard.link_facts(self.shortcuts(*links)), [
            standard.link("game.exe"), standard.link("readme.txt"), standard.link("UnInst.exe")])
        on_desktop = os.listdir(self.linux(self.desktop))
        if desktop:
            self.assertEqual(on_desktop, ["ソフト表.LNK"])
            self.assertEqual(standard.link_facts(self.shortcuts(self.desktop + "\\ソフト表.LNK")),
                             [standard.link("game.exe")])
        else:
            self.assertEqual(on_desktop, [])
        self.assertEqual(self.work_folders(), [])

    def test_silent_update_shows_nothing_and_logs_every_step(self):
        same = "data\\セーブ表.dat"  # already installed as the update has it: left alone
        package.write_tree(self.linux(INSTALL), {same: standard.PAYLOAD[same]})
        self.ui.setclip("before the update")
        code, shown = self.run_unattended("/S /LOG=%s\\silent.log" % LOGS)
        self.assertEqual((code, shown), (0, []))
        self.assert_standard_results()
        self.assertEqual(self.ui.clipboard(), "before the update")
        with self.assertRaises(rig.DriverTimeout):  # the readme is never opened
            self.ui.find(cls="Notepad", timeout=300)

        lines = self.read_log("silent.log")
        self.assertEqual(lines[:6], [
            "コマンドライン: /S /LOG=%s\\silent.log" % LOGS,
            "%s (/S)" % update_title(TITLE),
            "対象バージョン: 100 - 101 (Version)",
            "インストール済みのバージョン: 100",
            "インストール先 (レジストリ): " + INSTALL,
            "[%s]をアップデートします → はい" % INSTALL])
        self.assertEqual(lines[-1], "終了 (終了コード 0)")
        files = [n for n, v in standard.updated_tree(standard.PAYLOAD, []).items()
                 if v != package.FOLDER and n in standard.PAYLOAD and n != same]
        self.assertNotIn("書き込み: %s\\%s" % (INSTALL, same), lines)
        wanted = (["パッケージの確認: 正常", "そのまま: %s\\%s" % (INSTALL, same)]
                  + ["書き込み: %s\\%s" % (INSTALL, n) for n in files]
                  + ["フォルダ作成: %s\\%s" % (INSTALL, n) for n in ("extra\\", "save\\", "keep\\", "keep\\sub\\")]
                  + ["INI: %s [設定] %s" % (standard.INI_NAME, line) for line in (
                      "InstallPath=C:\\ゲーム\\ソフト表", "DataPath=C:\\ゲーム\\ソフト表\\data",
                      "Cd=E:\\game", "a=b=c")]
                  + ['レジストリ: %s "%s"="%s"' % (REG_KEY, n, d) for n, d in (
                      ("Path", "C:\\ゲーム\\ソフト表\\save"), ("Cd", "E:\\DRIVE"), ("Label", "表ソフト"),
                      ("Dir", "ソフト表\\ソ表"))]
                  + ["削除: %s\\%s" % (INSTALL, n) for n in (
                      "install.env", "insttscr.rct", "save\\a.tmp", "save\\b.tmp", "keep\\c.tmp")]
                  + ["フォルダ削除: %s\\save" % INSTALL]
                  + ["ショートカット作成: %s -> %s\\%s" % (link, INSTALL, target) for link, target in (
                      (self.programs + "\\E2E Soft\\ソフト表\\ソフト表.LNK", "game.exe"),
                      (self.programs + "\\E2E Soft\\ソフト表\\ソフト表 お読みください.LNK", "readme.txt"),
                      (self.programs + "\\E2E Soft\\ソフト表\\ソフト表 アンインストール.LNK", "UnInst.exe"),
                      (self.desktop + "\\ソフト表.LNK", "game.exe"))])
        for line in wanted:
            self.assertIn(line, lines)
        kept = [line for line in lines if line.startswith("退避: ")]
        self.assertEqual(sorted(line.split(" -> ")[0] for line in kept),
                         ["退避: %s\\%s" % (INSTALL, n) for n in ("data\\big.bin", "game.exe")])
        # Writing comes after the check, settings after writing, shortcuts last.
        order = [lines.index(w) for w in ("パッケージの確認: 正常", wanted[-1])]
        self.assertLess(order[0], order[1])

    def test_silent_update_without_desktop_shortcut(self):
        code, shown = self.run_unattended("/S /NODESKTOP")
        self.assertEqual((code, shown), (0, []))
        self.assert_standard_results(desktop=False)

    def test_silent_update_into_a_folder_given_with_blanks(self):
        given = "C:\\My Games\\ソフト 表"
        before = package.snapshot(self.linux(INSTALL))  # the registered folder stays as it is
        # The folder runs up to the next switch, whatever follows it.
        for args in ("/S /D=%s" % given, "/S /D=%s /LOG=%s\\d.log /NODESKTOP" % (given, LOGS),
                     '/S /D="%s" /LOG=%s\\d.log /NODESKTOP' % (given, LOGS)):
            with self.scenario(args):
                for folder in (self.desktop, LOGS):
                    self.reset_folder(folder)
                self.reset_folder(given, standard.INSTALLED)
                code, shown = self.run_unattended(args)
                self.assertEqual((code, shown), (0, []))
                self.assertEqual(package.snapshot(self.linux(INSTALL)), before)
                tree = package.snapshot(self.linux(given))
                self.assertEqual(tree["game.exe"], package.expected_tree(standard.PAYLOAD)["game.exe"])
                self.assertEqual(self.user_values(standard.REG_GLOBAL, standard.REG_LOCAL)["Path"],
                                 ("REG_SZ", given + "\\save"))
                if "/LOG=" in args:
                    lines = self.read_log("d.log")
                    self.assertIn("インストール先 (/D= で指定): " + given, lines)
                    self.assertEqual(os.listdir(self.linux(self.desktop)), [])

    def test_passive_update_shows_only_the_progress_window(self):
        code, shown = self.run_unattended("/PASSIVE /LOG=%s\\passive.log" % LOGS)
        self.assertEqual(code, 0)
        self.assertEqual(set(shown), {PROGRESS_CAPTION})
        self.assert_standard_results()
        self.assertEqual(self.read_log("passive.log")[1], "%s (/PASSIVE)" % update_title(TITLE))

    def test_attended_update_keeps_a_log_too(self):
        pid = self.launch(self.exe, args="/LOG=%s\\attended.log" % LOGS)
        run = Run(self, pid, self.main_window(pid, update_title(TITLE), timeout=20000))
        run.press_update()
        run.question(CONFIRM % INSTALL, rig.IDNO)  # the person's own answer is logged
        run.abandoned()
        run.close()
        lines = self.read_log("attended.log")
        self.assertEqual(lines[1], "%s (通常)" % update_title(TITLE))
        self.assertEqual(lines[-3:], ["[%s]をアップデートします → いいえ" % INSTALL, "アップデートを中止しました",
                                      "終了 (終了コード 0)"])

    def test_runs_that_do_not_update_end_with_their_code_and_write_nothing(self):
        before = package.snapshot(self.linux(INSTALL))
        cases = [
            ("not installed", 1, "/S", lambda: self.register(
                standard.REG_GLOBAL, standard.REG_LOCAL, None, is_inst=None, version=100)),
            ("version too old", 1, "/S", lambda: self.register(
                standard.REG_GLOBAL, standard.REG_LOCAL, INSTALL, version=99)),
            ("already updated", 9, "/S", lambda: self.register(
                standard.REG_GLOBAL, standard.REG_LOCAL, INSTALL, version=102)),
            ("already updated, passive", 9, "/PASSIVE", lambda: self.register(
                standard.REG_GLOBAL, standard.REG_LOCAL, INSTALL, version=102)),
            ("given folder already updated", 9, "/S /D=%s" % INSTALL, lambda: self.register(
                standard.REG_GLOBAL, standard.REG_LOCAL, INSTALL, version=102)),
            ("given folder without the key file", 1, "/S /D=C:\\windows", None),
            ("given folder is a root", 1, "/PASSIVE /D=C:\\", None),
            ("unknown switch", 6, "/S /SILENT", None),
            ("colon after the drive's in /D=", 6, "/S /D=C:\\Games:x", None),
            ("/LOG= glued to /D=", 6, "/S /D=C:\\Games/LOG=C:\\logs\\d.log", None),
            ("silent help", 6, "/S /?", None),
            ("log that cannot be written", 7, "/S /LOG=C:\\nosuchfolder\\u.log", None),
        ]
        for label, expected, args, arrange in cases:
            with self.scenario(label):
                self.register(standard.REG_GLOBAL, standard.REG_LOCAL, INSTALL, version=100)
                if arrange:
                    arrange()
                code, shown = self.run_unattended(args)
                self.assertEqual((code, shown), (expected, []))
                self.register(standard.REG_GLOBAL, standard.REG_LOCAL, INSTALL, version=100)
                self.assert_untouched(before)

        # The log names the argument that made the command line bad.
        for bad in ("/SILENT", "/D=C:\\Games:x", "/D=C:\\Games/LOG=C:\\x.log", "/?"):
            with self.scenario("named: " + bad):
                code, shown = self.run_unattended("/S /LOG=%s\\bad.log %s" % (LOGS, bad))
                self.assertEqual((code, shown), (6, []))
                self.assertEqual(self.read_log("bad.log")[1:], ["コマンドラインに誤りがあります: [%s]" % bad,
                                                                "終了 (終了コード 6)"])
                self.assert_untouched(before)

        with self.scenario("a message of two lines, each logged with its time"):
            self.register(standard.REG_GLOBAL, standard.REG_LOCAL, None, version=100)  # no InstTo
            code, shown = self.run_unattended("/S /LOG=%s\\lines.log" % LOGS)
            self.assertEqual((code, shown), (1, []))
            lines = self.read_log("lines.log")
            at = lines.index("インストール先が特定できませんでした")
            self.assertEqual(lines[at + 1], "本体プログラムをインストールしてから実行してください")
            self.assert_untouched(before)

    def test_second_instance_ends_with_5_whatever_its_log(self):
        """A launcher with one fixed log path: the second run's lines follow the first's in the
        same file, tagged with its process id, and the first's log stays whole."""
        before = package.snapshot(self.linux(INSTALL))
        pid = self.launch(self.exe, args="/LOG=%s\\first.log" % LOGS)
        run = Run(self, pid, self.main_window(pid, update_title(TITLE), timeout=20000))
        running = "[ %s ] は既に起動中です" % update_title(TITLE)
        for args in ("/S /LOG=%s\\first.log", "/PASSIVE /LOG=%s\\FIRST.LOG", "/S /LOG=%s\\second.log",
                     "/S /LOG=%s\\nosuchfolder\\third.log"):
            with self.subTest(args):
                self.assertEqual(self.run_unattended(args % LOGS), (5, []))
        self.assertEqual(self.read_log("second.log")[-2:], [running, "終了 (終了コード 5)"])
        run.close()
        lines = self.read_log("first.log")
        self.assertEqual(lines[0], "コマンドライン: /LOG=%s\\first.log" % LOGS)
        self.assertEqual(lines[-1], "終了 (終了コード 0)")
        tagged = [re.sub(r"^\[PID \d+\] ", "", line) for line in lines if line.startswith("[PID ")]
        self.assertEqual(tagged[0], "コマンドライン: /S /LOG=%s\\first.log" % LOGS)
        self.assertEqual([line for line in tagged if line in (running, "終了 (終了コード 5)")],
                         [running, "終了 (終了コード 5)"] * 2)
        self.assert_untouched(before)

    def test_failed_updates_are_undone_with_their_code_and_logged(self):
        before = package.snapshot(self.linux(INSTALL))
        with open(self.exe, "rb") as f:
            damaged = bytearray(f.read())
        big = [e for e in package.payload_map(damaged).entries if e.name == "data\\big.bin"][0]
        damaged[big.data_at + big.packed // 2] ^= 0xFF
        damaged_exe = self.write_exe("damaged.exe", damaged)
        with self.scenario("damaged package"):
            code, shown = self.run_unattended("/S /LOG=%s\\damaged.log" % LOGS, exe=damaged_exe)
            self.assertEqual((code, shown), (2, []))
            self.assert_untouched(before)
            lines = self.read_log("damaged.log")
            self.assertIn("パッケージの確認: 破損しています", lines)
            self.assertEqual(lines[-1], "終了 (終了コード 2)")

        env = [e for e in package.payload_map(damaged).entries if e.name == "install.env"][0]
        damaged_env = bytearray(damaged)
        damaged_env[env.data_at + env.packed // 2] ^= 0xFF
        damaged_env_exe = self.write_exe("damaged-env.exe", damaged_env)
        with self.scenario("damaged install.env, met at the start"):
            code, shown = self.run_unattended("/S /LOG=%s\\env.log" % LOGS, exe=damaged_env_exe)
            self.assertEqual((code, shown), (2, []))
            self.assert_untouched(before)
            lines = self.read_log("env.log")
            self.assertEqual(lines[-3:], ["失敗: パッケージが壊れています: install.env", READ_FAILURE,
                                          "終了 (終了コード 2)"])
            self.assertFalse([line for line in lines if "書き込" in line], lines)

        with self.scenario("a file that may not be replaced"):
            held = INSTALL + "\\data\\big.bin"
            os.chmod(self.linux(held), 0o444)
            self.addCleanup(os.chmod, self.linux(held), 0o644)
            before_read_only = package.snapshot(self.linux(INSTALL))
            code, shown = self.run_unattended("/S /LOG=%s\\failed.log" % LOGS)
            self.assertEqual((code, shown), (4, []))
            self.assertEqual(package.snapshot(self.linux(INSTALL)), before_read_only)
            lines = self.read_log("failed.log")
            # The file and why, as the box of an attended run says it; not a damaged download.
            failure = "失敗: ファイルを置き換えられません (%s): %s" % (READ_ONLY, held)
            at = lines.index(failure)
            self.assertEqual(lines[at + 1], "アップデートを取り消し、フォルダを元に戻しました")
            self.assertEqual("\n".join(lines[at + 2:-1]), WRITE_FAILURE % (held, READ_ONLY))
            self.assertEqual(lines[-1], "終了 (終了コード 4)")
            self.assertNotIn("INI", " ".join(lines))

    def test_files_that_cannot_be_removed_after_the_update_are_logged_with_the_cause(self):
        # [delfiles_afterinst] takes save\*.tmp and keep\*.tmp: two of the user's files that it
        # matches cannot go, one held by another program, one read-only.
        held, read_only = INSTALL + "\\save\\held.tmp", INSTALL + "\\keep\\ro.tmp"
        package.write_tree(self.linux(INSTALL), {"save\\held.tmp": b"held", "keep\\ro.tmp": b"read-only"})
        os.chmod(self.linux(read_only), 0o444)
        self.addCleanup(os.chmod, self.linux(read_only), 0o644)
        holder = self.launch(rig.win32_exe("holder.exe"), args='"%s"' % held)
        self.ui.find(caption="holder", pid=holder, timeout=20000)

        code, shown = self.run_unattended("/S /LOG=%s\\removal.log" % LOGS)
        self.assertEqual((code, shown), (0, []))  # files that stay never fail the update
        tree = package.snapshot(self.linux(INSTALL))
        self.assertEqual([n for n in ("save\\held.tmp", "keep\\ro.tmp", "save\\a.tmp") if n in tree],
                         ["save\\held.tmp", "keep\\ro.tmp"])
        lines = self.read_log("removal.log")
        self.assertIn("削除できません (他のプログラムが使用中です): " + held, lines)
        self.assertIn("削除できません (%s): %s" % (READ_ONLY, read_only), lines)
        self.assertIn("削除: %s\\save\\a.tmp" % INSTALL, lines)

    def test_file_held_by_another_program_is_retried_a_minute_then_undone(self):
        held = INSTALL + "\\data\\big.bin"  # not the key file, which must stay readable
        holder = self.launch(rig.win32_exe("holder.exe"), args='"%s"' % held)
        self.ui.find(caption="holder", pid=holder, timeout=20000)
        before = package.snapshot(self.linux(INSTALL))
        started = time.monotonic()
        code, shown = self.run_unattended("/S /LOG=%s\\held.log" % LOGS, timeout=180000)
        self.assertEqual((code, shown), (3, []))
        self.assertGreater(time.monotonic() - started, 55)  # a minute of retries, not a few
        self.assertEqual(package.snapshot(self.linux(INSTALL)), before)
        lines = self.read_log("held.log")
        self.assertIn("60 秒待ちましたが解消しません → キャンセル", lines)
        self.assertIn("アップデートを取り消し、フォルダを元に戻しました", lines)
        self.assertEqual(lines[-1], "終了 (終了コード 3)")


class Interactive(UpdaterCase):
    """Switches in a run that a person attends."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.exe = cls.package(standard.PAYLOAD)

    def test_help_box_bad_switches_and_a_log_that_cannot_be_written(self):
        with self.scenario("/?"):
            pid = self.launch(self.exe, args="/?")
            box = self.box(pid)
            self.assertEqual(box["caption"], update_title(TITLE))
            lines = box["text"].split("\n")
            # No column hangs on a tab stop: each switch on a line of its own, its explanation
            # indented below it in Japanese and English; each exit code at a line's start.
            self.assertNotIn("\t", box["text"])
            for switch, english in (("/S", "Updates with no window"), ("/PASSIVE", "Shows only the progress"),
                                    ("/NODESKTOP", "Makes no desktop shortcut"), ("/LOG=", "Writes a log"),
                                    ("/D=", "The folder to update"), ("/?", "Shows this help")):
                at = [i for i, line in enumerate(lines) if line.startswith(switch)][0]
                self.assertTrue(lines[at + 1].startswith("        ") and not lines[at + 1].isascii(), lines[at + 1])
                self.assertTrue(lines[at + 2].startswith("        " + english), lines[at + 2])
            for code in range(10):
                self.assertEqual(len([l for l in lines if l.startswith("%d    " % code)]), 1, code)
            self.assertIn("9    既にアップデート済み  Already updated", lines)
            self.ui.answer(box, rig.IDOK)
            self.assert_exit(pid, 0)
        for bad, args in (("/SILENT", "/SILENT"), ("/D=C:\\Games:x", "/D=C:\\Games:x /NODESKTOP")):
            with self.scenario("bad argument " + bad):
                pid = self.launch(self.exe, args=args)
                box = self.box(pid)
                self.assertTrue(box["text"].startswith("使えない引数です: [%s]\nThis argument cannot be used: [%s]\n\n/S\n"
                                                       % (bad, bad)), box["text"])
                self.ui.answer(box, rig.IDOK)
                self.assert_exit(pid, EXIT_FAILED)
                self.assertEqual(self.work_folders(), [])
        with self.scenario("unwritable log"):
            pid = self.launch(self.exe, args="/LOG=C:\\nosuchfolder\\u.log")
            box = self.box(pid)
            self.assertEqual(box["text"], "ログファイル[C:\\nosuchfolder\\u.log]に書き込めません。")
            self.ui.answer(box, rig.IDOK)
            self.assert_exit(pid, EXIT_FAILED)
            self.assertEqual(self.work_folders(), [])


if __name__ == "__main__":
    unittest.main()
