"""runner.py -- working the Updater as a user does, for the tests of locating and of the update run.

    class Mine(runner.UpdaterCase):          # one lane for the class, leftovers ended per test
        def test_x(self):
            exe = self.package({"install.env": runner.environment(KEYS), "game.exe": b"new"})
            run = self.start(exe, "Title")     # waits for the Main window "Title アップデート"
            run.press_update()
            run.question("[C:\\Game]をアップデートします", rig.IDYES)
            ...
            self.assertEqual(run.exit_code(), 0)
"""

import glob
import hashlib
import json
import os
import shutil
import subprocess
import time
import unittest

import package
import rig

UPDATE_LABEL = "アップデート"
ABANDONED = "アップデートを中止しました"
CONFIRM = "[%s]をアップデートします"
ASK_MANUAL = "[ %s ] 本体のインストール先を特定できませんでした。\nインストール先を手動で指定しますか？"
NOT_INSTALLED = "本体がインストールされていません"
NOT_FOUND = "インストール先が特定できませんでした\n本体プログラムをインストールしてから実行してください"
TOO_OLD = "アップデート元のバージョンが不適合です"
ALREADY = "既にアップデート適応済みです"
PROGRESS_CAPTION = "ファイルのコピー中..."
SETUP_CAPTION = "アップデート先のフォルダの指定"
SHORTCUT_CAPTION = "ショートカットの作成"
COMPLETION_CAPTION = "インストール終了"
IDC_SETUP_FOLDER = 1000
IDC_CHECK = 1007  # the completion dialog's readme box; MAKESHORTCUT's desktop box
WORK_FOLDER_GLOB = "TempGPInstallFolder_*"
PROGRAMS = "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
COMMON_PROGRAMS = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"
COMMON_DESKTOP = "C:\\users\\Public\\Desktop"
EMPTY_SECTIONS = ("[delfiles]", "[delfiles_user]", "[ini]", "[reg]", "[delfiles_afterinst]")


def environment(keys, ini=(), reg=(), after=()):
    """An Environment file: key lines (value None leaves the key out; a blank in a value is
    written as "|"), "[EOF]", then the five sections, each closed by "-"."""
    lines = ["// package of an end-to-end test"]
    for key, value in keys.items():
        if value is not None:
            lines.append("%s\t%s" % (key, str(value).replace(" ", "|")))
    lines.append("[EOF]")
    bodies = {"[ini]": ini, "[reg]": reg, "[delfiles_afterinst]": after}
    for head in EMPTY_SECTIONS:
        lines.append(head)
        lines.extend(bodies.get(head, ()))
        lines.append("-\t// end")
    return "\r\n".join(lines) + "\r\n"


def write_files(root, files):
    """files: {backslash name: content}; a name ending in a backslash is a folder (content
    ignored); content is bytes, str (written as Shift-JIS) or (bytes or str, mtime in ns)."""
    for name, content in files.items():
        if name.endswith("\\"):
            package.write_tree(root, {name: None})
            continue
        mtime_ns = package.FIXED_MTIME * 10 ** 9
        if isinstance(content, tuple):
            content, mtime_ns = content
        package.write_tree(root, {name: content}, mtime=None)
        path = os.path.join(root, *[p for p in name.split("\\") if p])
        os.utime(path, ns=(mtime_ns, mtime_ns))


def snapshot(root):
    """Everything below root: {backslash name: "folder"} for folders (the name ends in a
    backslash) and {name: (bytes, last-write time in ns)} for files."""
    tree = {}
    for base, dirs, names in os.walk(root):
        rel = os.path.relpath(base, root)
        prefix = "" if rel == "." else rel.replace("/", "\\") + "\\"
        for d in dirs:
            tree[prefix + d + "\\"] = "folder"
        for n in names:
            path = os.path.join(base, n)
            with open(path, "rb") as f:
                tree[prefix + n] = (f.read(), os.stat(path).st_mtime_ns)
    return tree


def expected_tree(files):
    """The snapshot that write_files(files) gives, times as they land in 100 ns units."""
    tree = {}
    for name, content in files.items():
        parts = name.rstrip("\\").split("\\")
        for i in range(1, len(parts)):
            tree["\\".join(parts[:i]) + "\\"] = "folder"
        if name.endswith("\\"):
            tree[name] = "folder"
            continue
        mtime_ns = package.FIXED_MTIME * 10 ** 9
        if isinstance(content, tuple):
            content, mtime_ns = content
        data = content.encode("cp932") if isinstance(content, str) else content
        tree[name] = (data, mtime_ns // 100 * 100)
    return tree


def associate_text_files(ui):
    """Lets the shell open .txt files with notepad, as on Windows (Wine's prefix knows the
    txtfile type but does not map the extension to it)."""
    ui.regset("HKCR\\.txt", "", "txtfile")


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
        deadline = time.monotonic() + timeout
        while True:
            owned = [w for w in self.ui.windows(pid=self.pid)
                     if w["owner"] == owner and w["enabled"]]
            if owned:
                return owned[0]
            if time.monotonic() > deadline:
                raise AssertionError("no window owned by %d" % owner)
            time.sleep(0.05)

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
    """A lane for the class; each test's processes are ended after it; timings printed."""

    lane = ui = None

    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        cls.lane = rig.Lane()
        cls.addClassCleanup(cls.lane.close)
        cls.ui = cls.lane.driver()
        cls.packages = {}
        print("\nlane ready in %.2f s" % (time.monotonic() - started))

    def setUp(self):
        self.started = time.monotonic()
        self.pids = []
        for folder in self.work_folders():
            shutil.rmtree(folder, ignore_errors=True)
        self.addCleanup(self.end_processes)

    def tearDown(self):
        print("  %s: %.2f s" % (self.id().rsplit(".", 1)[-1], time.monotonic() - self.started))

    def end_processes(self):
        """Ends what the test started and left running (after a failure): a leftover Updater
        would hold the single-instance guard against the next one."""
        pids, self.pids = self.pids, []
        for pid in pids:
            try:
                self.ui.wait(pid, 0)
            except rig.DriverTimeout:
                self.ui.kill(pid)
            except rig.DriverError:
                pass

    # -- packages and the prefix

    def package(self, files, name="update.exe"):
        """Packs the files (see write_files) into an Updater in the lane, named name; the same
        files under the same name are packed once per class."""
        key = (name, hashlib.sha256(repr(sorted(files.items())).encode()).hexdigest())
        if key not in self.packages:
            source = os.path.join(self.lane.dir, name + ".src")
            shutil.rmtree(source, ignore_errors=True)
            os.makedirs(source)
            write_files(source, files)
            out = os.path.join(self.lane.dir, name)
            # --force: some cases pack what the checks would refuse, to see the Updater meet it.
            r = subprocess.run([rig.native_exe("pack"), "build", "--force", "-o", out,
                                rig.win32_exe("updater.exe"), source],
                               capture_output=True, text=True)
            if r.returncode != 0:
                raise rig.RigError("pack failed: %s" % r.stderr.strip())
            self.packages[key] = out
        return self.packages[key]

    def linux(self, winpath):
        return self.lane.to_linux(winpath)

    def reset_folder(self, winpath, files=None):
        """Empties a folder of the prefix (made when missing) and fills it with files."""
        path = self.linux(winpath)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        if files:
            write_files(path, files)
        return path

    def put(self, winpath, data):
        """Writes one file of the prefix, making its folder."""
        path = self.linux(winpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def work_folders(self):
        return sorted(glob.glob(os.path.join(self.lane.temp_dir, WORK_FOLDER_GLOB)))

    def register(self, reg_global, reg_local, inst_to=None, is_inst="1", version=None,
                 version_name="Version"):
        """The installer's values: HKLM IsInst and InstTo, HKCU version; old values removed."""
        key = "Software\\%s\\%s" % (reg_global, reg_local)
        for root in ("HKLM\\", "HKCU\\"):
            try:
                self.ui.regdel(root + key)
            except rig.DriverError:
                pass
        if is_inst is not None:
            self.ui.regset("HKLM\\" + key, "IsInst", is_inst)
        if inst_to is not None:
            self.ui.regset("HKLM\\" + key, "InstTo", inst_to)
        if version is not None:
            self.ui.regset("HKCU\\" + key, version_name, str(version))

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

    # -- running

    def start(self, exe, title, cwd=None):
        """Starts the Updater (from cwd, a Linux or Windows folder) and waits for its Main
        window, whose caption is the title and the update label."""
        pid = self.ui.launch(exe, cwd=cwd)
        self.pids.append(pid)
        main = self.ui.find(caption="%s %s" % (title, UPDATE_LABEL), pid=pid, enabled=True,
                            timeout=20000)
        return Run(self, pid, main)
