"""test_locate.py -- the manual choice of the Install folder in the SETUP dialog: the folder it
proposes, how a typed folder is completed, the folders it refuses, and a chosen folder that is
then updated."""

import unittest

import package
import rig
import runner

TITLE = "ソフト表"
REG_GLOBAL, REG_LOCAL = "E2EChoice", "ソフト表"
BASE_KEYS = {
    "TITLEBAR": TITLE,
    "REG_GLOBAL": REG_GLOBAL,
    "REG_LOCAL": REG_LOCAL,
    "INSTFOL": "E2ESoft",
    "INSTTO": "表ゲーム",
    "EXENAME": "game.exe",
}
NETWORK = "ネットワークドライブには対応していません。\nローカルドライブを選択して下さい。"
ROOT = "ルートには適応できません"
NO_KEY_FILE = "指定されたフォルダには [ %s ] 本体は発見できませんでした" % TITLE
ASK_MANUAL = runner.ASK_MANUAL % TITLE
IDC_BROWSE = 1021


def updater_files(keys, extra=None):
    files = {"install.env": runner.environment(keys, (), (), ["install.env", "insttscr.rct"]),
             "insttscr.rct": package.demo_image(), "game.exe": b"MZ chosen"}
    files.update(extra or {})
    return files


class ManualChoice(runner.UpdaterCase):
    def setUp(self):
        super().setUp()
        self.register(REG_GLOBAL, REG_LOCAL, is_inst=None)
        self.ui.setclip("known text")

    def to_setup(self, run, first_notice=runner.NOT_INSTALLED):
        """From the update button to the SETUP dialog: the registry leads nowhere, and the user
        asks for the manual choice."""
        run.press_update()
        run.notice(first_notice)
        run.question(ASK_MANUAL, rig.IDYES)

    def each_case(self, exe, cases, act):
        """Runs act(run, case) for each case in one Updater, as a user who tries again after each
        abandoned update; a case that fails leaves the next one a fresh Updater."""
        run = None
        for case in cases:
            with self.subTest(case[0]):
                if run is None:
                    run = self.start(exe, TITLE)
                try:
                    act(run, case)
                except BaseException:
                    self.end_processes()
                    run = None
                    raise
        if run is not None:
            run.close()

    def test_proposals(self):
        cases = [
            ("not installed: Program Files", dict(is_inst=None), runner.NOT_INSTALLED,
             "C:\\Program Files\\E2ESoft\\表ゲーム"),
            ("installed, folder gone: the registered one", dict(inst_to="C:\\消えた\\表ゲーム"),
             runner.NOT_FOUND, "C:\\消えた\\表ゲーム"),
            ("installed, no InstTo: Program Files", dict(inst_to=None), runner.NOT_FOUND,
             "C:\\Program Files\\E2ESoft\\表ゲーム"),
        ]

        def act(run, case):
            _, registry, notice, proposal = case
            self.register(REG_GLOBAL, REG_LOCAL, **registry)
            self.to_setup(run, notice)
            hwnd, shown = run.setup_dialog()
            self.assertEqual(shown, proposal)
            self.ui.click(hwnd, rig.IDCANCEL)
            run.abandoned()

        self.each_case(self.package(updater_files(BASE_KEYS)), cases, act)

    def test_typed_folders_are_completed(self):
        cases = [  # (typed, the folder the confirmation names)
            ("C:/Games/App", "C:\\Games\\App"),
            ("C:\\Games\\App\\", "C:\\Games\\App"),
            ("Games\\App", "C:\\Games\\App"),
            ("C:Games", "C:\\Games"),
            ("C:\\ゲーム\\ソフト表", "C:\\ゲーム\\ソフト表"),  # the trail byte 0x5C stays
            ("C:\\ゲーム\\ソフト表\\", "C:\\ゲーム\\ソフト表"),
        ]

        def act(run, case):
            typed, confirmed = case
            self.to_setup(run)
            run.choose(typed)
            run.question(runner.CONFIRM % confirmed, rig.IDNO)
            run.abandoned()

        self.each_case(self.package(updater_files(BASE_KEYS)), cases, act)

    def test_install_folders_appended(self):
        cases = [
            ("C:\\Games", "C:\\Games\\E2ESoft\\表ゲーム"),
            ("D:\\", "D:\\E2ESoft\\表ゲーム"),
            ("", "C:\\E2ESoft\\表ゲーム"),
            ("C:\\Games\\表ゲーム版", "C:\\Games\\表ゲーム版"),  # holds INSTTO already
        ]

        def act(run, case):
            typed, confirmed = case
            self.to_setup(run)
            run.choose(typed)
            run.question(runner.CONFIRM % confirmed, rig.IDNO)
            run.abandoned()

        keys = dict(BASE_KEYS, INSTMAKEFOL="1")
        self.each_case(self.package(updater_files(keys), name="makefol.exe"), cases, act)

    def test_refused_choices(self):
        cases = [  # (typed, the box: "notice" or "retry", its text)
            ("C:\\", "retry", ROOT),
            ("D:", "retry", ROOT),
            ("", "retry", ROOT),
            ("\\\\server\\share\\game", "notice", NETWORK),
            ("//server/share", "notice", NETWORK),
            ("C:\\\\Games", "notice", NETWORK),
        ]

        def act(run, case):
            typed, kind, text = case
            self.to_setup(run)
            run.choose(typed)
            if kind == "retry":
                run.retry_box(text, rig.IDRETRY)
            else:
                run.notice(text)
            run.abandoned()

        self.each_case(self.package(updater_files(BASE_KEYS)), cases, act)

    def test_browse_cancelled_and_setup_left_with_esc(self):
        run = self.start(self.package(updater_files(BASE_KEYS)), TITLE)
        self.to_setup(run)
        hwnd, proposal = run.setup_dialog()
        self.ui.settext(hwnd, runner.IDC_SETUP_FOLDER, "C:\\typed")
        self.ui.click(hwnd, IDC_BROWSE)
        browser = run.owned_window(hwnd)
        self.assertIn("フォルダを作成する場所を選択してください",
                      [c["text"] for c in self.ui.controls(browser["hwnd"])])
        self.ui.click(browser["hwnd"], rig.IDCANCEL)
        # The typing is gone: the edit shows the Folder text, still the proposal.
        self.ui.waitfor(hwnd, runner.IDC_SETUP_FOLDER, text=proposal, enabled=True)
        self.ui.waitfor(hwnd, enabled=True)
        self.ui.key(hwnd, "esc")
        self.ui.gone(hwnd)
        run.abandoned()
        run.close()

    def test_cancel_on_root_ends_the_program(self):
        run = self.start(self.package(updater_files(BASE_KEYS)), TITLE)
        self.to_setup(run)
        run.choose("C:\\")
        run.retry_box(ROOT, rig.IDCANCEL)
        self.assertEqual(run.exit_code(), 0xFFFFFFFF)

    def test_key_file_and_version_checked_in_the_chosen_folder(self):
        keys = dict(BASE_KEYS, KEYFILE="game.exe", CHKREG="Version", CHKREGVER="5",
                    CHKREGVERHIGH="5")
        exe = self.package(updater_files(keys), name="keyfile.exe")
        self.reset_folder("C:\\Games\\Empty")
        self.reset_folder("C:\\Games\\Found", {"game.exe": b"MZ old"})
        version_key = "HKCU\\Software\\%s\\%s" % (REG_GLOBAL, REG_LOCAL)
        self.ui.regset(version_key, "Version", "5")
        run = self.start(exe, TITLE)
        self.to_setup(run)
        run.choose("C:\\Games\\Empty")
        run.notice(NO_KEY_FILE)
        run.abandoned()
        # The version is checked again after the choice: here it changed meanwhile.
        self.to_setup(run)
        self.ui.regset(version_key, "Version", "4")
        run.choose("C:\\Games\\Found")
        run.notice(runner.TOO_OLD)
        run.abandoned()

        # The right version: the chosen folder is updated.
        self.ui.regset(version_key, "Version", "5")
        self.to_setup(run)
        run.choose("C:/Games/Found/")
        run.question(runner.CONFIRM % "C:\\Games\\Found", rig.IDYES)
        run.finish_shortcut_dialog(ok=False)
        dlg, _ = run.completion_dialog()
        self.ui.click(dlg, rig.IDOK)
        self.assertEqual(run.exit_code(), 0)
        self.assertEqual(runner.snapshot(self.linux("C:\\Games\\Found")),
                         runner.expected_tree({"game.exe": b"MZ chosen"}))
        self.assertEqual(runner.snapshot(self.linux("C:\\Games\\Empty")), {})


if __name__ == "__main__":
    unittest.main()
