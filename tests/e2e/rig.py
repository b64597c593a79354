"""rig.py -- frame of the end-to-end tests: Wine prefix in code page 932 (or 1252), Xvfb display, UI driver.

A test file uses it like this (run by ctest as e2e.<file stem>, or by hand with
UPDATER_WIN32_DIR=<windows build dir> python3 -m unittest test_x.py from this folder):

    import unittest, rig

    class ProbeBox(unittest.TestCase):
        @classmethod
        def setUpClass(cls):
            cls.lane = rig.Lane()             # own prefix copy, Xvfb, wineserver; gone at close()
            cls.addClassCleanup(cls.lane.close)
            cls.ui = cls.lane.driver()         # persistent uidriver.exe in that prefix

        def test_box(self):
            pid = self.ui.launch(rig.win32_exe("probe.exe"))
            box = self.ui.msgbox(pid=pid)      # waits until a ready message box shows
            self.assertEqual(box["text"], "ファイル[ソ表]のテスト")
            self.ui.answer(box, rig.IDOK)
            self.assertEqual(self.ui.wait(pid), 0xFFFFFFFF)   # full 32-bit exit code

Tests of one class share the lane, so registry values and files carry over between them; make a
Lane per test (about 1.5 s) where a pristine prefix matters. Wine's own output goes to
<lane>/wine.log, never to the test's output; UPDATER_E2E_KEEP=1 keeps a lane's folder (prefix,
logs) after the test for a post-mortem.
"""

import atexit
import fcntl
import json
import os
import pwd
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO = 1, 2, 3, 4, 5, 6, 7

# Bump when the template's make-up changes, so that old build dirs rebuild it.
TEMPLATE_VERSION = "2"
DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"
SCREEN = "1024x768x24"
DISPLAY_FIRST = 140  # leaves the usual low display numbers to people
DISPLAY_COUNT = 200


class RigError(Exception):
    """The rig itself failed: a missing program, a Wine or Xvfb start-up failure."""


class DriverError(Exception):
    """The driver answered a command with ok=false; .reply holds the whole reply."""

    def __init__(self, command, reply):
        self.command, self.reply = command, reply
        self.code = reply.get("error", "")
        super().__init__("%s: %s (%s)" % (command, self.code, reply.get("detail", "")))


class DriverTimeout(DriverError):
    """The state waited for did not come within the time limit."""


# ---- locations --------------------------------------------------------------------------------

def win32_dir():
    d = os.environ.get("UPDATER_WIN32_DIR")
    if not d:
        raise RigError("UPDATER_WIN32_DIR is not set (the Windows build dir with the programs)")
    return os.path.abspath(d)


def native_dir():
    d = os.environ.get("UPDATER_NATIVE_DIR")
    if not d:
        raise RigError("UPDATER_NATIVE_DIR is not set (the native build dir)")
    return os.path.abspath(d)


def _existing(path):
    if not os.path.isfile(path):
        raise RigError("not built: %s" % path)
    return path


def win32_exe(name):
    """Linux path of a program of the Windows build, e.g. win32_exe("updater.exe")."""
    return _existing(os.path.join(win32_dir(), name))


def native_exe(name):
    """Linux path of a program of the native build."""
    return _existing(os.path.join(native_dir(), name))


def state_dir():
    """Where the locale, the template prefix and the lanes live: one per build dir."""
    d = os.environ.get("UPDATER_E2E_STATE")
    if not d:
        base = os.environ.get("UPDATER_NATIVE_DIR") or win32_dir()
        d = os.path.join(base, "e2e")
    d = os.path.abspath(d)
    os.makedirs(d, exist_ok=True)
    return d


class _FileLock:
    """An flock on a file; released by the kernel when its holder dies, so never stale."""

    def __init__(self, path):
        self.path = path
        self.fd = None

    def acquire(self, blocking=True):
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | (0 if blocking else fcntl.LOCK_NB))
        except OSError:
            os.close(fd)
            return False
        self.fd = fd
        return True

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def _base_env():
    """This process's environment without the settings that would change Wine's locale or prefix."""
    drop = ("LANG", "LANGUAGE", "LOCPATH", "WINEPREFIX", "WINEARCH", "WINEDEBUG",
            "WINEDLLOVERRIDES", "DISPLAY", "WINELOADER", "WINESERVER")
    return {k: v for k, v in os.environ.items() if k not in drop and not k.startswith("LC_")}


def _wine_version():
    return subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()


# ---- the shared set-up: locale and template prefix, made once per build dir ---------------------

# The Unix locale that gives Wine each ANSI code page the tests use.
LOCALES = {932: "ja_JP", 1252: "en_US"}


def _ensure_locale(state):
    """The ja_JP.UTF-8 and en_US.UTF-8 locales in state/locale: without the first Wine's ANSI
    code page is 1252, not 932; the second gives 1252 on purpose, as on a Western Windows."""
    locpath = os.path.join(state, "locale")
    names = ["%s.UTF-8" % LOCALES[cp] for cp in sorted(LOCALES)]
    if all(os.path.isfile(os.path.join(locpath, n, "LC_CTYPE")) for n in names):
        return locpath
    tmp = locpath + ".new"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    for name in names:
        r = subprocess.run(["localedef", "-i", name.split(".")[0], "-f", "UTF-8",
                            os.path.join(tmp, name)], capture_output=True, text=True)
        if not os.path.isfile(os.path.join(tmp, name, "LC_CTYPE")):
            raise RigError("localedef failed (%d): %s" % (r.returncode, r.stderr.strip()))
    shutil.rmtree(locpath, ignore_errors=True)
    os.rename(tmp, locpath)
    return locpath


_TEMPLATE_REG = r"""Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"mscoree"=""
"mshtml"=""
"winemenubuilder.exe"=""

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"ＭＳ Ｐゴシック"="IPAPGothic"
"ＭＳ ゴシック"="IPAGothic"
"MS UI Gothic"="IPAPGothic"
"MS Shell Dlg"="IPAPGothic"
"MS Shell Dlg 2"="IPAPGothic"
"Tahoma"="IPAPGothic"
"""


def _build_template(locpath, template, log):
    """A 32-bit prefix with unmanaged windows (no 2 s wait per hidden window without a window
    manager), no Mono/Gecko, no menu entries, no crash dialog, real user folders, and the
    Japanese dialog fonts mapped to the IPA fonts (Wine has none of its own)."""
    tmp = template + ".new"
    shutil.rmtree(tmp, ignore_errors=True)
    env = _base_env()
    env.update(WINEPREFIX=tmp, WINEARCH="win32", WINEDEBUG="-all", WINEDLLOVERRIDES=DLL_OVERRIDES,
               LOCPATH=locpath, LANG="ja_JP.UTF-8")

    def wine(*args, timeout=180):
        r = subprocess.run(list(args), env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                           timeout=timeout)
        return r.returncode

    if wine("wineboot", "-i") != 0:
        raise RigError("wineboot failed; see %s" % log.name)
    regfile = os.path.join(tmp, "drive_c", "rig-template.reg")
    with open(regfile, "w", encoding="utf-16", newline="\r\n") as f:
        f.write(_TEMPLATE_REG)
    if wine("wine", "reg", "import", "C:\\rig-template.reg") != 0:
        raise RigError("reg import failed; see %s" % log.name)
    os.remove(regfile)
    wine("wineserver", "-k")  # writes the registry files
    wine("wineserver", "-w")
    with open(os.path.join(tmp, "user.reg"), encoding="utf-8", errors="replace") as f:
        if '"Managed"="N"' not in f.read():
            raise RigError("template registry was not written")
    users = os.path.join(tmp, "drive_c", "users")
    for user in os.listdir(users):
        for name in os.listdir(os.path.join(users, user)):
            path = os.path.join(users, user, name)
            if os.path.islink(path):  # Desktop, Documents... point into the home folder
                os.remove(path)
                os.mkdir(path)
    shutil.rmtree(template, ignore_errors=True)
    os.rename(tmp, template)


def _ensure_setup():
    """Locale and template prefix, made by the first test of a build dir; the others wait."""
    state = state_dir()
    lock = _FileLock(os.path.join(state, "setup.lock"))
    lock.acquire()
    try:
        locpath = _ensure_locale(state)
        template = os.path.join(state, "template")
        stamp_path = os.path.join(template, ".rig-stamp")
        stamp = "%s %s" % (TEMPLATE_VERSION, _wine_version())
        try:
            with open(stamp_path) as f:
                current = f.read().strip() == stamp
        except OSError:
            current = False
        if not current:
            sys.stderr.write("rig: making the Wine prefix template %s (once)\n" % template)
            started = time.monotonic()
            with open(os.path.join(state, "template.log"), "w") as log:
                _build_template(locpath, template, log)
            with open(stamp_path, "w") as f:
                f.write(stamp + "\n")
            sys.stderr.write("rig: template ready in %.1f s\n" % (time.monotonic() - started))
        return state, locpath, template
    finally:
        lock.release()


# ---- lanes ------------------------------------------------------------------------------------

_open_lanes = []


def _close_all():
    for lane in list(_open_lanes):
        lane.close()


atexit.register(_close_all)


def _on_sigterm(signum, frame):
    raise SystemExit(128 + signum)  # runs the cleanups on the way out


def _pid_runs(pid, name):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0]).decode() == name
    except (OSError, ValueError):
        return False


def _kill_pid(pid, name):
    """Ends a process this rig started, by its id, when it still is what we started: gently
    first, so that Xvfb removes its lock and socket."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        if not pid or not _pid_runs(pid, name):
            return
        try:
            os.kill(pid, sig)
        except OSError:
            return
        for _ in range(20):
            time.sleep(0.1)
            if not _pid_runs(pid, name):
                return


def _sweep_stale_lanes(lanes_dir, env):
    """Removes lanes whose test died without cleaning up (killed by a ctest time-out)."""
    for name in os.listdir(lanes_dir):
        if not name.endswith(".lock"):
            continue
        lock_path = os.path.join(lanes_dir, name)
        try:
            if time.time() - os.path.getmtime(lock_path) < 60:
                continue  # may be a lane that is being made right now
        except OSError:
            continue
        lock = _FileLock(lock_path)
        if not lock.acquire(blocking=False):
            continue  # its owner lives
        try:
            lane_dir = lock_path[:-len(".lock")]
            prefix = os.path.join(lane_dir, "prefix")
            if os.path.isdir(prefix):
                e = dict(env, WINEPREFIX=prefix)
                subprocess.run(["wineserver", "-k"], env=e, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30)
            try:
                with open(os.path.join(lane_dir, "xvfb.pid")) as f:
                    _kill_pid(int(f.read().strip()), "Xvfb")
            except (OSError, ValueError):
                pass
            shutil.rmtree(lane_dir, ignore_errors=True)
            os.remove(lock_path)
        finally:
            lock.release()


def _acquire_slot(state):
    """At most UPDATER_E2E_LANES (2) lanes per build dir at once, whatever ctest -j says."""
    count = int(os.environ.get("UPDATER_E2E_LANES", "2"))
    slots = os.path.join(state, "slots")
    os.makedirs(slots, exist_ok=True)
    while True:
        for i in range(count):
            lock = _FileLock(os.path.join(slots, "slot-%d.lock" % i))
            if lock.acquire(blocking=False):
                return lock
        time.sleep(0.2)


class Lane:
    """One test's own Wine world: a fresh copy of the template prefix, its own Xvfb display and a
    persistent wineserver. close() (also run at exit and on SIGTERM) ends and removes it all."""

    def __init__(self, screen=SCREEN, display=None, codepage=932):
        """display: an X display to use (the user's) instead of a private Xvfb; codepage: the
        system's ANSI code page, 932 (Japanese) or 1252 (Western), set through the Unix locale."""
        self.state, self.locpath, template = _ensure_setup()
        self._closed = False
        self._driver = None
        self._xvfb = None
        self._display_lock = None
        self._slot = _acquire_slot(self.state)
        _open_lanes.append(self)
        if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
            try:
                signal.signal(signal.SIGTERM, _on_sigterm)
            except ValueError:
                pass  # not the main thread
        try:
            lanes_dir = os.path.join(self.state, "lanes")
            os.makedirs(lanes_dir, exist_ok=True)
            _sweep_stale_lanes(lanes_dir, _base_env())
            fd, lock_path = tempfile.mkstemp(prefix="lane-", suffix=".lock", dir=lanes_dir)
            os.close(fd)
            self._lane_lock = _FileLock(lock_path)
            self._lane_lock.acquire()
            self.dir = lock_path[:-len(".lock")]
            os.mkdir(self.dir)
            self.log_path = os.path.join(self.dir, "wine.log")
            self._log = open(self.log_path, "ab")
            self.prefix = os.path.join(self.dir, "prefix")
            if display:
                self.display = display
            else:
                self._start_xvfb(screen)  # starts while the prefix is copied
            r = subprocess.run(["cp", "-a", template, self.prefix], capture_output=True, text=True)
            if r.returncode != 0:
                raise RigError("copying the template failed: %s" % r.stderr.strip())
            if not display:
                self._wait_xvfb()
            self.env = _base_env()
            self.codepage = codepage
            self.env.update(WINEPREFIX=self.prefix, DISPLAY=self.display, LOCPATH=self.locpath,
                            LANG="%s.UTF-8" % LOCALES[codepage], WINEDEBUG="-all")
            # A persistent server: each program start then costs tens of ms, not a server start.
            r = subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                               stdout=self._log, stderr=self._log)
            if r.returncode != 0:
                raise RigError("wineserver -p failed with %d" % r.returncode)
        except BaseException:
            self.close()
            raise

    # -- Xvfb

    def _start_xvfb(self, screen, first=DISPLAY_FIRST):
        """Starts Xvfb on the first display number that no lane holds. Another X server on it
        makes Xvfb end at once (_wait_xvfb then goes on); stale X lock files it clears itself."""
        for n in range(first, DISPLAY_FIRST + DISPLAY_COUNT):
            lock = _FileLock("/tmp/.rig-display-%d.lock" % n)
            if not lock.acquire(blocking=False):
                continue
            rfd, wfd = os.pipe()
            proc = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", screen, "-nolisten", "tcp",
                                     "-noreset", "-displayfd", str(wfd)],
                                    pass_fds=(wfd,), stdin=subprocess.DEVNULL, stdout=self._log,
                                    stderr=self._log)
            os.close(wfd)
            self._xvfb, self._xvfb_fd, self._display_lock = proc, rfd, lock
            self._screen, self._display_number = screen, n
            self.display = ":%d" % n
            with open(os.path.join(self.dir, "xvfb.pid"), "w") as f:
                f.write("%d\n" % proc.pid)
            return
        raise RigError("no free X display")

    def _wait_xvfb(self):
        """Xvfb writes its display number to the pipe once it accepts clients; when it ends
        instead (the display was taken meanwhile), the next numbers are tried."""
        for _attempt in range(10):
            ready, _, _ = select.select([self._xvfb_fd], [], [], 15)
            data = os.read(self._xvfb_fd, 64) if ready else b""
            os.close(self._xvfb_fd)
            if data.strip():
                return
            self._stop_xvfb()
            self._start_xvfb(self._screen, self._display_number + 1)
        raise RigError("Xvfb did not start; see %s" % self.log_path)

    def _stop_xvfb(self):
        if self._xvfb is not None:
            if self._xvfb.poll() is None:
                self._xvfb.terminate()
                try:
                    self._xvfb.wait(5)
                except subprocess.TimeoutExpired:
                    self._xvfb.kill()
                    self._xvfb.wait()
            self._xvfb = None
        if self._display_lock is not None:
            self._display_lock.release()
            self._display_lock = None

    # -- running programs

    def wine_cmd(self, exe, args=()):
        return ["wine", exe] + [str(a) for a in args]

    def _env(self, extra_env):
        return dict(self.env, **extra_env) if extra_env else self.env

    def popen(self, exe, args=(), cwd=None, extra_env=None, **kw):
        """Starts a program under Wine (exe: a Linux path or a Windows path) and returns the Popen;
        extra_env adds variables (e.g. WINEDLLOVERRIDES). Linux sees only the low byte of its exit
        code: take exit codes from Driver.wait."""
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", self._log)
        kw.setdefault("stderr", self._log)
        return subprocess.Popen(self.wine_cmd(exe, args), env=self._env(extra_env), cwd=cwd, **kw)

    def run(self, exe, args=(), cwd=None, timeout=60, input=None, extra_env=None):
        """Runs a program (wine builtins too: run("reg", [...])) to its end; its output is captured
        as bytes in the result (Windows text tools write code page 932)."""
        # The first program of a prefix starts Wine's background services, which would inherit
        # the captured pipes and keep this call waiting for their end: the driver starts them.
        self.driver()
        return subprocess.run(self.wine_cmd(exe, args), env=self._env(extra_env), cwd=cwd,
                              timeout=timeout, input=input, capture_output=True,
                              stdin=None if input is not None else subprocess.DEVNULL)

    def restart_server(self):
        """Ends every program of the prefix (the driver too) and the server, which writes the
        registry files, and starts a fresh persistent server: what Wine reads once per server,
        such as the drive types of HKLM\\Software\\Wine\\Drives, is read anew. driver() then
        starts a new driver."""
        if self._driver is not None:
            self._driver.quit()
            self._driver = None
        for args in (["-k"], ["-w"]):
            subprocess.run(["wineserver"] + args, env=self.env, stdin=subprocess.DEVNULL,
                           stdout=self._log, stderr=self._log, timeout=60)
        r = subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=self._log, stderr=self._log)
        if r.returncode != 0:
            raise RigError("wineserver -p failed with %d" % r.returncode)

    def driver(self):
        """The lane's UI driver (started on first use, ended by close())."""
        if self._driver is None:
            self._driver = Driver(self)
        return self._driver

    # -- registry through wine reg (code page 932 output)

    def reg_query(self, key, value=None):
        """Values of a key as {name: (type, data)}: data as printed by reg (a string), or None
        when the key (or the value) does not exist."""
        args = ["query", key] + (["/v", value] if value is not None else [])
        r = self.run("reg", args)
        if r.returncode != 0:
            return None
        out = {}
        for line in r.stdout.decode("cp932", errors="replace").splitlines():
            if not line.startswith("    "):
                continue
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                out[parts[0]] = (parts[1], "    ".join(parts[2:]))
        return out

    def reg_import(self, text):
        """Imports regedit-format text ("Windows Registry Editor Version 5.00" plus keys and
        values); one Wine start for any number of values."""
        path = os.path.join(self.prefix, "drive_c", "rig-import.reg")
        with open(path, "w", encoding="utf-16", newline="\r\n") as f:
            f.write(text)
        try:
            r = self.run("reg", ["import", "C:\\rig-import.reg"])
            if r.returncode != 0:
                raise RigError("reg import failed: %s" % r.stderr.decode("cp932", "replace"))
        finally:
            os.remove(path)

    # -- paths

    @property
    def user(self):
        """The Windows user name: Wine takes the Unix one."""
        name = pwd.getpwuid(os.getuid()).pw_name
        users = os.path.join(self.prefix, "drive_c", "users")
        if os.path.isdir(os.path.join(users, name)):
            return name
        others = [u for u in os.listdir(users) if u != "Public"]
        return others[0] if others else name

    @property
    def drive_c(self):
        return os.path.join(self.prefix, "drive_c")

    @property
    def user_dir(self):
        """Linux path of C:\\users\\<user>."""
        return os.path.join(self.drive_c, "users", self.user)

    @property
    def temp_dir(self):
        """Linux path of the Windows %TEMP% (C:\\users\\<user>\\Temp)."""
        return os.path.join(self.user_dir, "Temp")

    def to_linux(self, winpath):
        """Linux path of a Windows path such as C:\\users\\root\\Temp\\x.txt; components are
        matched without regard to case, as Windows does."""
        p = winpath.replace("/", "\\")
        if len(p) < 2 or p[1] != ":":
            raise ValueError("not an absolute Windows path: %r" % winpath)
        cur = os.path.realpath(os.path.join(self.prefix, "dosdevices", p[0].lower() + ":"))
        for comp in [c for c in p[2:].split("\\") if c and c != "."]:
            if comp == "..":
                cur = os.path.dirname(cur)
                continue
            cand = os.path.join(cur, comp)
            if not os.path.lexists(cand):
                try:
                    for name in os.listdir(cur):
                        if name.lower() == comp.lower():
                            cand = os.path.join(cur, name)
                            break
                except OSError:
                    pass
            cur = cand
        return cur

    def to_windows(self, linux_path):
        """Windows path of a Linux path: C:\\... inside the prefix's drive_c, Z:\\... elsewhere."""
        p = os.path.abspath(linux_path)
        c = os.path.realpath(self.drive_c)
        rp = os.path.realpath(p)
        if rp == c:
            return "C:\\"
        if rp.startswith(c + os.sep):
            return "C:\\" + os.path.relpath(rp, c).replace("/", "\\")
        return "Z:" + p.replace("/", "\\")

    # -- screen

    def screenshot(self, rect=None):
        """The screen, or the rectangle [left, top, right, bottom] of it, as an Image.
        (xwd -root shows owned pop-ups of Wine as black here; ImageMagick's import does not.)"""
        r = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8",
                            "ppm:-"], capture_output=True)
        if r.returncode != 0:
            raise RigError("import failed: %s" % r.stderr.decode(errors="replace"))
        img = Image.from_ppm(r.stdout)
        return img.crop(rect) if rect is not None else img

    def wait_screen(self, rect, check, timeout=5.0):
        """Screenshots the rectangle until check(image) holds (windows paint after they show);
        returns that image, or fails with the last one saved as <lane>/screen-fail.png."""
        deadline = time.monotonic() + timeout
        while True:
            img = self.screenshot(rect)
            if check(img):
                return img
            if time.monotonic() > deadline:
                path = os.path.join(self.dir, "screen-fail.png")
                img.save_png(path)
                raise AssertionError("screen never showed the expected pixels; last: %s" % path)
            time.sleep(0.05)

    def wait_painted(self, ui, hwnd, quiet=0.4, timeout=10.0):
        """A picture of the window once it is fully drawn: every control it has is visible and
        the picture has stayed the same for quiet seconds (a window shows before it paints, and
        its controls paint one by one). Fails, with the last picture saved, after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            controls = ui.controls(hwnd)
            if controls and all(c["visible"] for c in controls):
                break
            if time.monotonic() > deadline:
                raise AssertionError("the window's controls never all showed")
            time.sleep(0.05)
        rect = ui.rect(hwnd)["window"]
        last, since = self.screenshot(rect), time.monotonic()
        while True:
            time.sleep(0.1)
            img = self.screenshot(rect)
            if img.rgb != last.rgb:
                last, since = img, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return img
            if time.monotonic() > deadline:
                path = os.path.join(self.dir, "screen-fail.png")
                img.save_png(path)
                raise AssertionError("the window's picture never settled; last: %s" % path)

    # -- end

    def close(self):
        """Ends every program of the prefix, the server, Xvfb; removes the lane. Safe to repeat."""
        if self._closed:
            return
        self._closed = True
        try:
            if self._driver is not None:
                self._driver.quit()
            if getattr(self, "env", None):
                try:
                    subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=self._log, stderr=self._log, timeout=30)
                except (subprocess.TimeoutExpired, OSError):
                    pass
            self._stop_xvfb()
            if getattr(self, "_log", None):
                self._log.close()
            if getattr(self, "dir", None):
                if os.environ.get("UPDATER_E2E_KEEP"):
                    sys.stderr.write("rig: lane kept in %s\n" % self.dir)
                else:
                    shutil.rmtree(self.dir, ignore_errors=True)
            if getattr(self, "_lane_lock", None):
                if not os.environ.get("UPDATER_E2E_KEEP"):
                    try:
                        os.remove(self._lane_lock.path)
                    except OSError:
                        pass
                self._lane_lock.release()
        finally:
            self._slot.release()
            if self in _open_lanes:
                _open_lanes.remove(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def wine_log(self, tail=4000):
        """The end of Wine's output in this lane, for a failure message."""
        try:
            with open(self.log_path, "rb") as f:
                f.seek(0, os.SEEK_END)
                f.seek(max(0, f.tell() - tail))
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""


# ---- the UI driver ----------------------------------------------------------------------------

def _arg(v):
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, int):
        return str(v)
    return json.dumps(str(v))  # ASCII with \u escapes, read back as UTF-16 by the driver


class Driver:
    """uidriver.exe running in a lane's prefix; one command per call, replies as dicts.
    Every waiting method takes timeout= in milliseconds and raises DriverTimeout when it passes;
    other refusals raise DriverError."""

    def __init__(self, lane, start_timeout=60):
        self.lane = lane
        self._buf = b""
        self._broken = False
        self.proc = subprocess.Popen(lane.wine_cmd(win32_exe("uidriver.exe")), env=lane.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=lane._log)
        hello = self._read(start_timeout)
        if not hello.get("hello"):
            raise RigError("uidriver did not greet: %r" % hello)
        self.pid, self.acp = hello["pid"], hello["acp"]

    def _read(self, timeout):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self._buf:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([fd], [], [], max(0, left))
            if not ready:
                raise RigError("uidriver gave no answer within %.0f s" % timeout)
            chunk = os.read(fd, 65536)
            if not chunk:
                raise RigError("uidriver ended (exit %s); see %s"
                               % (self.proc.poll(), self.lane.log_path))
            self._buf += chunk
        line, self._buf = self._buf.split(b"\n", 1)
        return json.loads(line.decode("utf-8"))

    def call(self, command, *args, check=True, **opts):
        """Sends one command; returns the reply dict. None-valued options are left out."""
        parts = [command] + [_arg(a) for a in args]
        parts += ["%s=%s" % (k.rstrip("_"), _arg(v)) for k, v in opts.items() if v is not None]
        line = " ".join(parts)
        if self._broken:
            raise RigError("uidriver is out of step after an earlier failure")
        wait_ms = opts.get("timeout") or 5000
        if command == "wait" and len(args) > 1:
            wait_ms = args[1]
        try:
            self.proc.stdin.write(line.encode("utf-8") + b"\n")
            self.proc.stdin.flush()
            reply = self._read(wait_ms / 1000.0 + 30)
        except BaseException:
            self._broken = True  # a reply may still be on its way: no later one can be trusted
            raise
        if check and not reply.get("ok"):
            cls = DriverTimeout if reply.get("error") == "timeout" else DriverError
            raise cls(line, reply)
        return reply

    # -- windows

    def ping(self):
        return self.call("ping")

    def find(self, caption=None, cls=None, pid=None, enabled=None, visible=True, timeout=5000):
        """The first top-level window (z-order) with exactly this caption and/or class; with
        enabled=True it waits until the window is also enabled. Returns its info dict:
        hwnd, pid, caption, class, owner, visible, enabled, rect."""
        return self.call("find", caption=caption, class_=cls, pid=pid, enabled=enabled,
                         visible=visible, timeout=timeout)

    def msgbox(self, owner=None, pid=None, caption=None, exclude=None, timeout=5000):
        """Waits for a ready message box; its info dict plus text, buttons (visible button IDs in
        order) and labels (their texts)."""
        return self.call("msgbox", owner=owner, pid=pid, caption=caption, exclude=exclude,
                         timeout=timeout)

    def answer(self, box, button, timeout=5000):
        """Presses a message box's button and waits until the box is gone."""
        self.click(box["hwnd"], button, timeout=timeout)
        self.gone(box["hwnd"], timeout=timeout)

    def controls(self, hwnd):
        """Every descendant control: hwnd, id, parent, class, text, style, visible, enabled,
        checked (0/1/2, None for non-check controls), rect (screen)."""
        return self.call("controls", hwnd)["controls"]

    def control(self, hwnd, cid):
        for c in self.controls(hwnd):
            if c["id"] == cid:
                return c
        raise DriverError("control %d %d" % (hwnd, cid), {"error": "no-control"})

    def info(self, hwnd):
        return self.call("info", hwnd)

    def windows(self, pid=None, all=False):
        """Top-level windows (visible ones unless all=True) of a process, or of every process."""
        return self.call("windows", pid=pid, all=all or None)["windows"]

    def rect(self, hwnd):
        """{"window": [l, t, r, b], "client": [l, t, r, b]} in screen coordinates."""
        return self.call("rect", hwnd)

    def bar(self, hwnd, cid):
        """A progress bar's state: {"low", "high", "pos"}."""
        r = self.call("bar", hwnd, cid)
        return {"low": r["low"], "high": r["high"], "pos": r["pos"]}

    def waitfor(self, hwnd, cid=None, text=None, visible=None, enabled=None, checked=None,
                timeout=5000):
        """Waits until the window (or its control cid) shows every given state; returns the
        control's dict."""
        args = (hwnd,) if cid is None else (hwnd, cid)
        return self.call("waitfor", *args, text=text, visible=visible, enabled=enabled,
                         checked=checked, timeout=timeout)["control"]

    def gone(self, hwnd, timeout=5000):
        return self.call("gone", hwnd, timeout=timeout)

    # -- input

    def click(self, hwnd, cid, timeout=5000):
        """BM_CLICK to a control, once it and its window are visible and enabled."""
        return self.call("click", hwnd, cid, timeout=timeout)

    def check(self, hwnd, cid, state, timeout=5000):
        """Clicks a check box until its state is the one given."""
        return self.call("check", hwnd, cid, int(state), timeout=timeout)

    def command(self, hwnd, cid):
        """Posts WM_COMMAND(cid, BN_CLICKED) to the window, with no readiness check."""
        return self.call("command", hwnd, cid)

    def close(self, hwnd):
        """Posts WM_CLOSE to a window."""
        return self.call("close", hwnd)

    def quit(self):
        """Ends the driver (Lane.close does it)."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.flush()
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        for pipe in (self.proc.stdin, self.proc.stdout):
            try:
                pipe.close()
            except OSError:
                pass

    def key(self, hwnd, name):
        """Posts a keystroke (esc, enter, tab, space) to the window's focused control."""
        return self.call("key", hwnd, name)

    def settext(self, hwnd, cid, text):
        return self.call("settext", hwnd, cid, text=text)

    def progress(self, hwnd, cid):
        """A progress bar's {"low", "high", "pos"} (PBM_GETRANGE, PBM_GETPOS)."""
        reply = self.call("progress", hwnd, cid)
        return {k: reply[k] for k in ("low", "high", "pos")}

    def ticks(self):
        """The prefix's timeGetTime in milliseconds (an unsigned 32-bit value)."""
        return self.call("ticks")["ticks"]

    # -- clipboard

    def clipboard(self):
        """CF_TEXT decoded from Shift-JIS, or None when the clipboard holds no text."""
        return self.call("clipboard")["text"]

    def clipboard_unicode(self):
        """CF_UNICODETEXT, or None (the system makes it from CF_TEXT in its own code page when a
        program put only that there)."""
        return self.call("clipboard")["unicode"]

    def clipboard_bytes(self):
        """CF_TEXT as the raw bytes before the terminating NUL, or None."""
        h = self.call("clipboard")["hex"]
        return None if h is None else bytes.fromhex(h)

    def setclip(self, text=None):
        """Puts text as CF_TEXT (code page 932) on the clipboard; None empties it."""
        return self.call("setclip", text=text) if text is not None else self.call("setclip")

    # -- processes

    def launch(self, exe, cwd=None, args=None, line=None):
        """Starts a program (Linux or Windows path; cwd likewise) and returns its pid. With line,
        the whole command line is line and exe is not passed: the system finds the program in
        the line, quoted or not, as CreateProcess(NULL, line) does."""
        if exe.startswith("/"):
            exe = self.lane.to_windows(exe)
        pos = [exe]
        if cwd is not None:
            pos.append(self.lane.to_windows(cwd) if cwd.startswith("/") else cwd)
        return self.call("launch", *pos, args=args, line=line)["pid"]

    def wait(self, pid, timeout=10000):
        """The full 32-bit exit code (0..0xFFFFFFFF) once the process has ended."""
        return self.call("wait", pid, timeout)["code"]

    def watch(self, pid, timeout=60000):
        """Watches the process's top-level windows every millisecond until it ends: (its exit
        code, [info dict of every window that was ever visible, in the order first seen])."""
        r = self.call("watch", pid, timeout=timeout)
        return r["code"], r["shown"]

    # -- measuring, on the prefix's performance counter (milliseconds)

    def launch_timed(self, exe, cwd=None, args=None, show=None, timeout=30000):
        """Starts a program like launch; returns {"pid", "clock": counter just before the start}
        and, with show=CAPTION, "shown_ms": the time until a visible window of the program had
        that caption (polled every millisecond inside the prefix)."""
        if exe.startswith("/"):
            exe = self.lane.to_windows(exe)
        pos = [exe]
        if cwd is not None:
            pos.append(self.lane.to_windows(cwd) if cwd.startswith("/") else cwd)
        return self.call("launch", *pos, args=args, show=show, timeout=timeout if show else None)

    def wait_timed(self, pid, timeout=10000):
        """Like wait; returns {"code", "clock": the counter when the end was seen}."""
        return self.call("wait", pid, timeout)

    def clock(self):
        return self.call("clock")["clock"]

    def memory(self, pid):
        """GetProcessMemoryInfo of a running process: working_set, peak_working_set, pagefile,
        peak_pagefile (bytes)."""
        return self.call("memory", pid)

    def kill(self, pid, code=1):
        return self.call("kill", pid, code)

    # -- registry, read and written by the driver itself (no extra Wine start)

    def regget(self, key, name=None):
        """A value as {"type", "data"} (REG_SZ text, REG_DWORD number, REG_MULTI_SZ list, else
        hex), or with name=None every value of the key as {"values": {...}, "subkeys": [...]}.
        Raises DriverError with code no-key / no-value when absent."""
        reply = self.call("regget", key, name=name)
        return reply if name is None else {"type": reply["type"], "data": reply["data"]}

    def regset(self, key, name, data, type=None):
        """Creates the key and sets a value: str as REG_SZ, int as REG_DWORD unless type says."""
        if type is None:
            type = "REG_DWORD" if isinstance(data, int) else "REG_SZ"
        return self.call("regset", key, name=name, type=type, data=data)

    def regdel(self, key, name=None):
        """Deletes a value, or the whole key with its subkeys when name is None."""
        return self.call("regdel", key, name=name)


# ---- images -----------------------------------------------------------------------------------

class Image:
    """An RGB image: width, height and bytes of 3 per pixel, rows top-down."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, bytes(rgb)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, rect):
        left, top, right, bottom = rect
        left, top = max(0, left), max(0, top)
        right, bottom = min(self.width, right), min(self.height, bottom)
        rows = [self.rgb[(y * self.width + left) * 3:(y * self.width + right) * 3]
                for y in range(top, bottom)]
        return Image(max(0, right - left), max(0, bottom - top), b"".join(rows))

    def count(self, color):
        """How many pixels have exactly this (r, g, b) colour."""
        target = bytes(color)
        return sum(1 for i in range(0, len(self.rgb), 3) if self.rgb[i:i + 3] == target)

    @staticmethod
    def from_ppm(data):
        """An 8-bit binary PPM (P6)."""
        fields, pos = [], 2
        while len(fields) < 3:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(int(data[pos:end]))
            pos = end
        width, height, maxval = fields
        if not data.startswith(b"P6") or maxval != 255:
            raise RigError("only 8-bit binary PPM is read")
        return Image(width, height, data[pos + 1:pos + 1 + width * height * 3])

    def save_png(self, path):
        raw = b"".join(b"\0" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))

    def save_ppm(self, path):
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height))
            f.write(self.rgb)

    @staticmethod
    def load(path):
        """Reads a PPM (P6, 8 bits) or a non-interlaced 8-bit PNG (grey, RGB, palette, with or
        without alpha; alpha dropped)."""
        with open(path, "rb") as f:
            data = f.read()
        if data.startswith(b"P6"):
            return Image.from_ppm(data)
        if not data.startswith(b"\x89PNG\r\n\x1a\n"):
            raise RigError("not a PNG or PPM: %s" % path)
        pos, idat, palette = 8, b"", b""
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            elif kind == b"PLTE":
                palette = body
            elif kind == b"IDAT":
                idat += body
            pos += 12 + length
        if depth != 8 or interlace:
            raise RigError("only 8-bit non-interlaced PNG is read")
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
        raw = zlib.decompress(idat)
        stride = width * channels
        prev = bytearray(stride)
        out = bytearray()
        for y in range(height):
            ftype = raw[y * (stride + 1)]
            line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b = prev[i]
                c = prev[i - channels] if i >= channels else 0
                if ftype == 1:
                    line[i] = (line[i] + a) & 255
                elif ftype == 2:
                    line[i] = (line[i] + b) & 255
                elif ftype == 3:
                    line[i] = (line[i] + (a + b) // 2) & 255
                elif ftype == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                    line[i] = (line[i] + pred) & 255
            prev = line
            for x in range(width):
                px = line[x * channels:(x + 1) * channels]
                if ctype == 3:
                    out += palette[px[0] * 3:px[0] * 3 + 3]
                elif ctype in (0, 4):
                    out += bytes((px[0],)) * 3
                else:
                    out += px[:3]
        return Image(width, height, out)
