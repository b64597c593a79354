"""faults.py -- what the tests of failed updates share: an application to update and the Updater
worked through its windows to its end.

    app = faults.App(lane, ui, "C:\\Game", {"game.exe": b"1.0"})   # installs the old version
    before = package.snapshot(app.path)
    outcome = faults.run_update(ui, exe)              # Outcome(stage, text, code)
    self.assertEqual(outcome.text, faults.READ_FAILURE)
    self.assertEqual(package.snapshot(app.path), before)
"""

import collections
import os
import shutil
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
