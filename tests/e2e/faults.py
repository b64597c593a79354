"""faults.py -- what the tests of failed updates share: an application to update, a map of a built
Updater's payload, a snapshot of a folder, and the Updater worked through its windows to its end.

    app = faults.App(lane, ui, "C:\\Game", {"game.exe": b"1.0"})   # installs the old version
    before = faults.snapshot(app.path)
    outcome = faults.run_update(ui, exe)              # Outcome(stage, text, code)
    self.assertEqual(outcome.text, faults.READ_FAILURE)
    self.assertEqual(faults.snapshot(app.path), before)
"""

import collections
import hashlib
import os
import shutil
import struct
import time

import package
import rig

TITLE = "フォルト アップデート"
READ_FAILURE = "ファイルの読み込みに失敗しました。ファイルが壊れている可能性があります。"
IN_USE = ("ファイル[%s]は他のプログラムが使用中のため書き換えられません。\n"
          "そのプログラムを終了してから[再試行]を押してください。")
EXIT_FAILED = 0xFFFFFFFF
SHORTCUT = "ショートカットの作成"
REG_GLOBAL, REG_LOCAL = "FaultSoft", "Game"

# No [ini], [reg] or removals: a completed update changes nothing but the Install folder (and
# the shortcuts, which live elsewhere), so one installation serves many runs.
ENV = """TITLEBAR\tフォルト
REG_GLOBAL\tFaultSoft
REG_LOCAL\tGame
EXENAME\tgame.exe
CHKREG\tVersion
CHKREGVER\t100
CHKREGVERHIGH\t100
[EOF]
[delfiles]
-
[delfiles_user]
-
[ini]
-
[reg]
-
[delfiles_afterinst]
-
"""

# A month before the new version's files: a file put back shows its old time.
OLD_MTIME = package.FIXED_MTIME - 30 * 86400


# ---- the installed application ------------------------------------------------------------------

class App:
    """An installed application: files written with OLD_MTIME, the installer's registry values."""

    def __init__(self, lane, ui, folder, files):
        self.lane, self.ui, self.folder, self.files = lane, ui, folder, files
        self.path = lane.to_linux(folder)
        self.reinstall()
        package.install_app(lane, ui, folder, {}, REG_GLOBAL, REG_LOCAL, version=100)

    def reinstall(self):
        """Puts the old version back exactly, removing anything else in the folder."""
        if os.path.isdir(self.path):
            for name in os.listdir(self.path):
                p = os.path.join(self.path, name)
                if os.path.isdir(p) and not os.path.islink(p):
                    shutil.rmtree(p)
                else:
                    os.remove(p)
        os.makedirs(self.path, exist_ok=True)
        package.write_tree(self.path, self.files, OLD_MTIME)


def snapshot(root):
    """Everything under root: {relative path: ("dir",) or ("file", sha1, mtime_ns, read_only)}.
    Folders are compared by presence only: adding and removing a file changes a folder's time.
    Of the mode only the read-only flag counts (no write bit, as Wine shows it): the other bits
    depend on who wrote the file (Wine gives programs execute bits)."""
    out = {}
    for base, dirs, names in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(base, d), root)] = ("dir",)
        for n in names:
            p = os.path.join(base, n)
            st = os.lstat(p)
            with open(p, "rb") as f:
                digest = hashlib.sha1(f.read()).hexdigest()[:16]
            out[os.path.relpath(p, root)] = ("file", digest, st.st_mtime_ns, not st.st_mode & 0o222)
    return out


def expected_tree(files, mtime_ns, base=None):
    """The snapshot that a folder holding these files ({backslash name: bytes or str}) gives, on
    top of a base snapshot."""
    out = dict(base or {})
    for name, content in files.items():
        parts = [p for p in name.split("\\") if p]
        for i in range(1, len(parts)):
            out[os.path.join(*parts[:i])] = ("dir",)
        if name.endswith("\\"):
            out[os.path.join(*parts)] = ("dir",)
            continue
        data = content.encode("cp932") if isinstance(content, str) else content
        out[os.path.join(*parts)] = ("file", hashlib.sha1(data).hexdigest()[:16], mtime_ns, False)
    return out


def take_work_folders(lane):
    """The Work folders that runs left in the temporary folder; removed, so that one left
    behind is reported once."""
    try:
        names = sorted(n for n in os.listdir(lane.temp_dir) if n.startswith("TempGPInstallFolder_"))
    except OSError:
        return []
    for n in names:
        shutil.rmtree(os.path.join(lane.temp_dir, n), ignore_errors=True)
    return names


# ---- a built Updater's payload ------------------------------------------------------------------

Entry = collections.namedtuple("Entry", "name offset name_at size_at packed_at time_at data_at packed folder")
Payload = collections.namedtuple("Payload", "start entries end_marker trailer")


def payload_map(exe_bytes):
    """Where every field of the appended archive lies in the file."""
    trailer = len(exe_bytes) - 4
    start = struct.unpack_from("<I", exe_bytes, trailer)[0]
    pos, entries = start, []
    while True:
        (n,) = struct.unpack_from("<H", exe_bytes, pos)
        if n == 0:
            return Payload(start, entries, pos, trailer)
        name = exe_bytes[pos + 2:pos + 2 + n - 1].decode("cp932")
        size, packed = struct.unpack_from("<II", exe_bytes, pos + 2 + n)
        folder = size == 0xFFFFFFFF
        time_at = None if folder else pos + 2 + n + 8
        data_at = None if folder else time_at + 8
        entries.append(Entry(name, pos, pos + 2, pos + 2 + n, pos + 6 + n, time_at, data_at,
                             0 if folder else packed, folder))
        pos = pos + 2 + n + 8 if folder else data_at + packed


# ---- working the Updater ------------------------------------------------------------------------

Outcome = collections.namedtuple("Outcome", "stage text code")
# stage: "start-up" (a notice before the Main window), "update" (a notice after the update was
# confirmed) or "done" (the update completed); text: the notice; code: the exit code.


def _poll(deadline, *probes):
    """Tries each probe (a callable giving a value or None) until one gives a value."""
    while True:
        for i, probe in enumerate(probes):
            value = probe()
            if value is not None:
                return i, value
        if time.monotonic() > deadline:
            raise AssertionError("the Updater showed none of the windows waited for")
        time.sleep(0.02)


def _try(call):
    try:
        return call()
    except rig.DriverTimeout:
        return None


def start_update(ui, exe, timeout=30.0):
    """Starts the Updater, presses its update button and confirms the folder. Returns (pid, None)
    once the update runs, or (pid, box) when a notice stopped the start-up first."""
    pid = ui.launch(exe)
    try:
        return pid, _start(ui, pid, timeout)
    except BaseException:
        end_process(ui, pid)
        raise


def _start(ui, pid, timeout):
    deadline = time.monotonic() + timeout
    which, found = _poll(deadline,
                         lambda: _try(lambda: ui.msgbox(pid=pid, timeout=0)),
                         lambda: _try(lambda: ui.find(caption=TITLE, pid=pid, enabled=True, timeout=0)))
    if which == 0:
        return found
    button = next(c for c in ui.controls(found["hwnd"]) if c["text"] == "アップデート")
    ui.click(found["hwnd"], button["id"])
    confirm = ui.msgbox(pid=pid, timeout=int(timeout * 1000))
    if not confirm["text"].endswith("をアップデートします"):
        raise AssertionError("unexpected question: %r" % confirm["text"])
    ui.answer(confirm, rig.IDYES)
    return None


def finish(ui, pid, timeout=60.0):
    """Waits for the run's end after the confirmation: a notice (answered with OK), or the
    shortcut and completion dialogs (answered with OK). Returns the Outcome."""
    deadline = time.monotonic() + timeout
    # The shortcut dialog holds only statics and buttons: the driver takes it for a box too.
    which, found = _poll(deadline,
                         lambda: _try(lambda: ui.find(caption=SHORTCUT, pid=pid, timeout=0)),
                         lambda: _try(lambda: ui.msgbox(pid=pid, timeout=0)))
    if found["caption"] != SHORTCUT:
        return _notice(ui, pid, found, "update")
    ui.click(found["hwnd"], rig.IDOK)
    done = ui.find(caption="インストール終了", pid=pid, timeout=20000)
    ui.click(done["hwnd"], rig.IDOK)
    return Outcome("done", None, ui.wait(pid, 20000))


def _notice(ui, pid, box, stage):
    ui.answer(box, rig.IDOK)
    return Outcome(stage, box["text"], ui.wait(pid, 20000))


def run_update(ui, exe):
    """Works the Updater from its start to its end, agreeing to everything. A run that goes
    otherwise is ended, so that the next one starts clean."""
    pid = None
    try:
        pid, box = start_update(ui, exe)
        if box is not None:
            return _notice(ui, pid, box, "start-up")
        return finish(ui, pid)
    except BaseException:
        if pid is not None:
            end_process(ui, pid)
        raise


def end_process(ui, pid):
    """Ends a process that a failed scenario left running, so that the next one starts clean."""
    try:
        ui.wait(pid, 0)
    except rig.DriverTimeout:
        ui.kill(pid)
    except rig.DriverError:
        pass
