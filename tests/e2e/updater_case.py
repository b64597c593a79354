"""updater_case.py -- working real Updaters as a user does: UpdaterCase, the TestCase base of the
end-to-end tests (a lane and its driver per class, the processes of a test ended after it so that
one failure does not spill into the next, the Work folders, packages built once, the installer's
registry values), Run (one Updater worked through its Main window, boxes and dialogs) and the
Updater's texts that the tests compare.

    class Mine(UpdaterCase):
        def test_x(self):
            exe = self.package({"install.env": package.environment(KEYS), "game.exe": b"new"})
            run = self.start(exe, "Title")     # waits for the Main window "Title アップデート"
            run.press_update()
            run.question(CONFIRM % "C:\\Game", rig.IDYES)
            ...
            self.assertEqual(run.exit_code(), 0)
"""

import collections
import contextlib
import hashlib
import json
import os
import re
import shutil
import time
import unittest

import package
import rig
from package import FIXED_MTIME  # by name: the class body below has a method named package

UPDATE_LABEL = "アップデート"  # the fixed label after the application's title
DEFAULT_TITLEBAR = "ＴＯＶＥＬＡ アプリケーション"
ABANDONED = "アップデートを中止しました"
CONFIRM = "[%s]をアップデートします"
ASK_MANUAL = "[ %s ] 本体のインストール先を特定できませんでした。\nインストール先を手動で指定しますか？"
NOT_INSTALLED = "本体がインストールされていません"
NOT_FOUND = "インストール先が特定できませんでした\n本体プログラムをインストールしてから実行してください"
TOO_OLD = "アップデート元のバージョンが不適合です"
ALREADY = "既にアップデート適応済みです"
READ_FAILURE = "ファイルの読み込みに失敗しました。ファイルが壊れている可能性があります。"
WRITE_FAILURE = "ファイル[%s]に書き込めませんでした。\n%s。"  # the file, and why
READ_ONLY = "読み取り専用のファイルです"
DISK_FULL = "ディスクの空き容量が足りません"
ASK_STOP = "アップデートを中止しますか？\n中止すると、フォルダはアップデート前の状態に戻ります。"
WAITING_FOR = "使用中のファイルを待っています: %s"  # the Progress window's name field
PROGRESS_CAPTION = "ファイルのコピー中..."
SETUP_CAPTION = "アップデート先のフォルダの指定"
SHORTCUT_CAPTION = "ショートカットの作成"
COMPLETION_CAPTION = "インストール終了"
ID_EXIT_BUTTON = 1000
IDC_SETUP_FOLDER = 1000
IDC_CHECK = 1007  # the completion dialog's readme box; MAKESHORTCUT's desktop box

LOG_TIME = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")
WORK_FOLDER_PREFIX = "TempGPInstallFolder_"
WORK_FOLDER_NAME = re.compile(r"^TempGPInstallFolder_(-\d{8,}|\d{9,})$")
PROGRAMS = "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
COMMON_PROGRAMS = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"
COMMON_DESKTOP = "C:\\users\\Public\\Desktop"
SCREEN_W, SCREEN_H = (int(v) for v in rig.SCREEN.split("x")[:2])


# How run_update ended: stage "start-up" (a notice before the Main window), "update" (a notice
# after the update was confirmed) or "done" (the update completed); text: the notice; code: the
# exit code.
Outcome = collections.namedtuple("Outcome", "stage text code")


def update_title(titlebar=DEFAULT_TITLEBAR):
    """The Main window's text, the mutex name: the title, a blank and the update label."""
    return "%s %s" % (titlebar, UPDATE_LABEL)


def work_folder_number(path):
    """The timeGetTime value in a Work folder's name."""
    return int(WORK_FOLDER_NAME.match(os.path.basename(path)).group(1))


def work_folder_name(ticks):
    """The Work folder's name for a timeGetTime value, taken as a signed 32-bit number."""
    ticks &= 0xFFFFFFFF
    return "%s%09d" % (WORK_FOLDER_PREFIX, ticks - (1 << 32) if ticks >= 1 << 31 else ticks)


def poll(probe, timeout=5.0, interval=0.05):
    """probe() until it gives something true; that value, or the last one after the time limit."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


class Run:
    """One running Updater and its Main window."""

    def __init__(self, case, pid, main):
        self.case, self.ui, self.pid, self.main = case, case.ui, pid, main

    @property
    def hwnd(self):
        return self.main["hwnd"]

    def buttons(self):
        """The Main window's buttons: {id: text} of the visible ones."""
        return {c["id"]: c["text"] for c in self.ui.controls(self.hwnd)
                if c["class"] == "Button" and c["visible"]}

    def press(self, text):
        button = [i for i, t in self.buttons().items() if t == text]
        self.case.assertEqual(len(button), 1, "one button %r in %r" % (text, self.buttons()))
        self.ui.click(self.hwnd, button[0])

    def press_update(self):
        self.press(UPDATE_LABEL)

    def box(self, text, buttons, timeout=15000):
        """Waits for a message box of this run, checks its text, caption, owner and buttons."""
        box = self.ui.msgbox(pid=self.pid, timeout=timeout)
        self.case.assertEqual(box["text"], text)
        self.case.assertEqual((box["caption"], box["owner"]), (self.main["caption"], self.hwnd),
                              "caption and owner of %r" % text)
        self.case.assertEqual(box["buttons"], buttons, "buttons of %r" % text)
        return box

    def notice(self, text, timeout=15000):
        """A notice box with this text, also put on the clipboard; answered with OK."""
        box = self.box(text, [rig.IDOK], timeout)
        self.case.assertEqual(self.ui.clipboard(), text, "clipboard under %r" % text)
        self.ui.answer(box, rig.IDOK)

    def retry_box(self, text, answer):
        box = self.box(text, [rig.IDRETRY, rig.IDCANCEL])
        self.case.assertEqual(self.ui.clipboard(), text, "clipboard under %r" % text)
        self.ui.answer(box, answer)

    def question(self, text, answer, timeout=15000):
        """A Yes/No box with this text, which leaves the clipboard as it was."""
        before = self.ui.clipboard()
        box = self.box(text, [rig.IDYES, rig.IDNO], timeout)
        self.case.assertEqual(self.ui.clipboard(), before, "clipboard under %r" % text)
        self.ui.answer(box, answer)

    def dialog(self, caption, timeout=15000):
        """A dialog of this run, owned by the Main window, once it is ready."""
        dlg = self.ui.find(caption=caption, pid=self.pid, enabled=True, timeout=timeout)
        self.case.assertEqual(dlg["owner"], self.hwnd, "owner of %s" % caption)
        return dlg

    def owned_window(self, owner, timeout=10.0):
        """The first visible window of this run that the given window owns, once enabled."""
        owned = poll(lambda: next((w for w in self.ui.windows(pid=self.pid)
                                   if w["owner"] == owner and w["enabled"]), None), timeout)
        if owned is None:
            raise AssertionError("no window owned by %d" % owner)
        return owned

    def setup_dialog(self):
        """The SETUP dialog; returns (its hwnd, the folder it proposes)."""
        dlg = self.dialog(SETUP_CAPTION)
        return dlg["hwnd"], self.ui.control(dlg["hwnd"], IDC_SETUP_FOLDER)["text"]

    def choose(self, typed):
        """Types a folder into the SETUP dialog and presses 次へ."""
        hwnd, _ = self.setup_dialog()
        self.ui.settext(hwnd, IDC_SETUP_FOLDER, typed)
        self.ui.click(hwnd, rig.IDOK)
        self.ui.gone(hwnd)

    def abandoned(self):
        """The closing notice of an abandoned run; the Main window is usable again after it."""
        self.notice(ABANDONED)
        self.ui.waitfor(self.hwnd, enabled=True)

    def finish_shortcut_dialog(self, ok=True, ticked=None):
        dlg = self.dialog(SHORTCUT_CAPTION, timeout=60000)["hwnd"]
        self.case.assertEqual(self.ui.control(dlg, IDC_CHECK)["checked"], 1)
        if ticked is not None:
            self.ui.check(dlg, IDC_CHECK, ticked)
        self.ui.click(dlg, rig.IDOK if ok else rig.IDCANCEL)
        self.ui.gone(dlg)

    def completion_dialog(self):
        """The completion dialog: (hwnd, {id: control})."""
        dlg = self.dialog(COMPLETION_CAPTION)["hwnd"]
        return dlg, {c["id"]: c for c in self.ui.controls(dlg)}

    def exit_code(self, timeout=20000):
        return self.ui.wait(self.pid, timeout)

    def close(self):
        """Ends the Updater with its 終了 button; it ends with 0."""
        self.press("終了")
        self.case.assertEqual(self.exit_code(), 0)


class UpdaterCase(unittest.TestCase):
    """A lane and its driver for the class. Each test starts without Work folders; the processes
    it started are ended after it (a leftover Updater would hold the single-instance guard
    against the next one); timings are printed."""

    # True: the shell opens .txt files with notepad, as on Windows. A fresh Wine prefix knows the
    # txtfile type but does not map the extension to it: "open" would show an error instead.
    open_text_files = False
    # The system's ANSI code page in the class's lane: 932 (Japanese) or 1252 (Western).
    codepage = 932

    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        cls.lane = rig.Lane(codepage=cls.codepage)
        cls.addClassCleanup(cls.close_lane)
        cls.prepare_lane()
        cls.ui = cls.lane.driver()
        cls.packages = {}
        if cls.open_text_files:
            cls.ui.regset("HKCR\\.txt", "", "txtfile")
        print("\nlane ready in %.2f s on %s" % (time.monotonic() - started, cls.lane.display))

    @classmethod
    def prepare_lane(cls):
        """Called once the lane exists, before its driver starts (drives and the like)."""

    @classmethod
    def close_lane(cls):
        cls.lane.close()

    def setUp(self):
        self.started = time.monotonic()
        self.pids = []
        self.procs = []
        self.take_work_folders()

    def tearDown(self):
        self.end_processes()
        print("  %s: %.2f s" % (self.id().rsplit(".", 1)[-1], time.monotonic() - self.started))

    @contextlib.contextmanager
    def scenario(self, label):
        """A subTest that starts without Work folders and ends every process it started."""
        with self.subTest(label):
            self.take_work_folders()
            try:
                yield
            finally:
                self.end_processes()

    # -- processes

    def launch(self, exe, cwd=None, args=None, line=None):
        """Starts a program through the driver (line: the whole command line, see Driver.launch);
        it is ended after the test if still running."""
        pid = self.ui.launch(exe, cwd=cwd, args=args, line=line)
        self.pids.append(pid)
        return pid

    def popen(self, exe, cwd=None, extra_env=None):
        """Starts a program from Linux (for extra environment); ended after the test."""
        proc = self.lane.popen(exe, cwd=cwd, extra_env=extra_env)
        self.procs.append(proc)
        return proc

    def end_process(self, pid):
        """Ends a process if it still runs."""
        try:
            self.ui.wait(pid, 0)
        except rig.DriverTimeout:
            self.ui.kill(pid)
        except rig.DriverError:
            pass  # already gone

    def end_processes(self):
        """Ends what the test started and left running (after a failure)."""
        pids, self.pids = self.pids, []
        procs, self.procs = self.procs, []
        for pid in pids:
            self.end_process(pid)
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def main_window(self, pid, title, timeout=10000):
        """The Main window of the process, once shown with this caption."""
        return self.ui.find(caption=title, pid=pid, enabled=True, timeout=timeout)

    def box(self, pid, timeout=10000):
        return self.ui.msgbox(pid=pid, timeout=timeout)

    def assert_exit(self, pid, code):
        self.assertEqual(self.ui.wait(pid), code)

    def assert_centred(self, rect):
        """A window's rect (left, top, right, bottom) lies in the middle of the screen."""
        left, top, right, bottom = rect
        self.assertEqual((left, top), ((SCREEN_W - (right - left)) // 2,
                                       (SCREEN_H - (bottom - top)) // 2), "centred")

    # -- Work folders

    def work_folders(self):
        """Linux paths of the Work folders in the prefix's temporary folder, oldest name first."""
        temp = self.lane.temp_dir
        names = [n for n in os.listdir(temp) if n.startswith(WORK_FOLDER_PREFIX)]
        for n in names:
            self.assertRegex(n, WORK_FOLDER_NAME)
        return sorted((os.path.join(temp, n) for n in names), key=work_folder_number)

    def only_work_folder(self):
        folders = self.work_folders()
        self.assertEqual(len(folders), 1, folders)
        return folders[0]

    def take_work_folders(self):
        """Removes the Work folders that runs left, so that one left behind is reported once;
        returns their paths."""
        folders = self.work_folders()
        for path in folders:
            shutil.rmtree(path)
        return folders

    # -- packages and the prefix

    @classmethod
    def package(cls, files, name="update.exe"):
        """Packs the files (as package.write_tree takes them) into an Updater in the lane, named
        name; packed again only when other files are asked for under that name."""
        key = hashlib.sha256(repr(sorted(files.items())).encode()).hexdigest()
        if cls.packages.get(name, (None,))[0] != key:
            cls.packages[name] = (key, package.build(cls.lane.dir, files, name=name))
        return cls.packages[name][1]

    @classmethod
    def linux(cls, winpath):
        return cls.lane.to_linux(winpath)

    @classmethod
    def reset_folder(cls, winpath, files=None, mtime=FIXED_MTIME):
        """Empties a folder of the prefix (made when missing) and fills it with files (as
        package.write_tree takes them); returns its Linux path."""
        path = cls.linux(winpath)
        if os.path.isdir(path):
            for name in os.listdir(path):
                p = os.path.join(path, name)
                if os.path.isdir(p) and not os.path.islink(p):
                    shutil.rmtree(p)
                else:
                    os.remove(p)
        os.makedirs(path, exist_ok=True)
        package.write_tree(path, files or {}, mtime)
        return path

    @classmethod
    def write_exe(cls, name, data):
        """Writes an Updater's bytes (a damaged copy, say) into the lane; returns its path."""
        path = os.path.join(cls.lane.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def put(self, winpath, data):
        """Writes one file of the prefix, making its folder."""
        path = self.linux(winpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    @classmethod
    def register(cls, reg_global, reg_local, inst_to=None, is_inst="1", version=None,
                 version_name="Version"):
        """The installer's values (see package.register); old values removed."""
        package.register(cls.ui, reg_global, reg_local, inst_to, is_inst, version, version_name)

    def user_values(self, reg_global, reg_local):
        """{name: (type, data)} under HKCU\\Software\\<global>\\<local>, {} when absent."""
        try:
            values = self.ui.regget("HKCU\\Software\\%s\\%s" % (reg_global, reg_local))["values"]
        except rig.DriverError:
            return {}
        return {k: (v["type"], v["data"]) for k, v in values.items()}

    def shortcuts(self, *winpaths):
        """lnkinfo of each link: [{"target", "workdir", "description", ...}]."""
        r = self.lane.run(rig.win32_exe("lnkinfo.exe"), list(winpaths))
        out = [json.loads(line) for line in r.stdout.decode("utf-8").splitlines() if line.strip()]
        self.assertEqual(len(out), len(winpaths), r.stdout)
        return out

    @property
    def programs(self):
        return "C:\\users\\%s\\%s" % (self.lane.user, PROGRAMS)

    @property
    def desktop(self):
        return "C:\\users\\%s\\Desktop" % self.lane.user

    def log_lines(self, winpath):
        """The lines of a log that the Updater wrote (UTF-8 after a byte-order mark, CR LF
        ends), each without the time at its start."""
        with open(self.linux(winpath), "rb") as f:
            text = f.read().decode("utf-8-sig")
        return [LOG_TIME.sub("", line) for line in text.split("\r\n") if line]

    # -- running

    def start(self, exe, title, cwd=None):
        """Starts the Updater (from cwd, a Linux or Windows folder) and waits for its Main
        window, whose caption is the title and the update label."""
        pid = self.launch(exe, cwd=cwd)
        main = self.ui.find(caption=update_title(title), pid=pid, enabled=True, timeout=20000)
        return Run(self, pid, main)

    def start_update(self, exe, titlebar, timeout=30.0, args=None):
        """Starts the Updater (with the arguments), presses its update button and agrees to the
        confirmation, whatever folder it names. Returns (pid, None) once the update runs, or
        (pid, box) when a notice stopped the start-up first. A start that goes otherwise ends the
        Updater."""
        pid = self.launch(exe, args=args)
        try:
            return pid, self._confirm_update(pid, update_title(titlebar), timeout)
        except BaseException:
            self.end_process(pid)
            raise

    def _confirm_update(self, pid, title, timeout):
        which, found = _first_window(
            timeout, lambda: self.ui.msgbox(pid=pid, timeout=0),
            lambda: self.ui.find(caption=title, pid=pid, enabled=True, timeout=0))
        if which == 0:
            return found
        Run(self, pid, found).press_update()
        confirm = self.ui.msgbox(pid=pid, timeout=int(timeout * 1000))
        if not confirm["text"].endswith("をアップデートします"):
            raise AssertionError("unexpected question: %r" % confirm["text"])
        self.ui.answer(confirm, rig.IDYES)
        return None

    def finish_update(self, pid, timeout=60.0):
        """Waits for the run's end after the confirmation: a notice (answered with OK), or the
        shortcut and completion dialogs (answered with OK). Returns the Outcome."""
        # The shortcut dialog holds only statics and buttons: the driver takes it for a box too.
        _, found = _first_window(timeout,
                                 lambda: self.ui.find(caption=SHORTCUT_CAPTION, pid=pid, timeout=0),
                                 lambda: self.ui.msgbox(pid=pid, timeout=0))
        if found["caption"] != SHORTCUT_CAPTION:
            return self._answer_notice(pid, found, "update")
        self.ui.click(found["hwnd"], rig.IDOK)
        done = self.ui.find(caption=COMPLETION_CAPTION, pid=pid, timeout=20000)
        self.ui.click(done["hwnd"], rig.IDOK)
        return Outcome("done", None, self.ui.wait(pid, 20000))

    def _answer_notice(self, pid, box, stage):
        self.ui.answer(box, rig.IDOK)
        return Outcome(stage, box["text"], self.ui.wait(pid, 20000))

    def run_update(self, exe, titlebar, args=None):
        """Works the Updater (started with the arguments) from its start to its end, agreeing to
        everything; the Outcome. A run that goes otherwise is ended, so that the next one starts
        clean."""
        pid = None
        try:
            pid, box = self.start_update(exe, titlebar, args=args)
            if box is not None:
                return self._answer_notice(pid, box, "start-up")
            return self.finish_update(pid)
        except BaseException:
            if pid is not None:
                self.end_process(pid)
            raise


def _first_window(timeout, *probes):
    """Tries each probe (a driver call that waits for no window) in turn until one finds its
    window: (the probe's index, the window)."""
    def first():
        for i, probe in enumerate(probes):
            try:
                return i, probe()
            except rig.DriverTimeout:
                pass
        return None

    found = poll(first, timeout, 0.02)
    if found is None:
        raise AssertionError("the Updater showed none of the windows waited for")
    return found
