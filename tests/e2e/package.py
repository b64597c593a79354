"""package.py -- building real Updaters for the end-to-end tests and the demo, and setting up the
installed application that they update.

    exe = package.build(lane.dir, {"install.env": ENV, "insttscr.rct": package.demo_image(),
                                   "data\\stage.dat": b"..."})
    package.install_app(lane, ui, "C:\\Games\\Demo", {"game.exe": b"old"}, reg_global="Maker",
                        reg_local="Game", version=100)
"""

import os
import shutil
import subprocess

import rig

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# 2000-01-02 03:04:05 UTC: a time no test machine gives a freshly written file.
FIXED_MTIME = 946782245


def demo_image():
    with open(os.path.join(SOURCE_DIR, "demo", "package", "insttscr.rct"), "rb") as f:
        return f.read()


def write_tree(root, files, mtime=FIXED_MTIME):
    """Writes files ({backslash name: bytes or str}; a name ending in a backslash is a folder)
    under root with the given last-write time (None: now). str contents are written as
    Shift-JIS. A content given as (content, ns) gets its own time, in nanoseconds since 1970
    (a multiple of 100 survives packing exactly)."""
    for name, content in files.items():
        path = os.path.join(root, *[p for p in name.split("\\") if p])
        own_ns = None
        if isinstance(content, tuple):
            content, own_ns = content
        if name.endswith("\\"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = content.encode("cp932") if isinstance(content, str) else content
        with open(path, "wb") as f:
            f.write(data)
        if own_ns is not None:
            os.utime(path, ns=(own_ns, own_ns))
        elif mtime is not None:
            os.utime(path, (mtime, mtime))


def build(workdir, files, name="update.exe", stub=None, mtime=FIXED_MTIME):
    """Packs the files into a copy of the Updater stub and returns the Linux path of the result."""
    source = os.path.join(workdir, name + ".src")
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    write_tree(source, files, mtime)
    out = os.path.join(workdir, name)
    # --force: tests also build faulty packages on purpose, which the checks would refuse.
    r = subprocess.run([rig.native_exe("pack"), "build", "--force", "-o", out, stub or rig.win32_exe("updater.exe"),
                        source], capture_output=True, text=True)
    if r.returncode != 0:
        raise rig.RigError("pack failed: %s" % r.stderr.strip())
    return out


def install_app(lane, ui, folder, files, reg_global, reg_local, version=None, version_name="Version",
                mtime=FIXED_MTIME):
    """Puts an installed application into the prefix: its files in folder (a Windows path) and
    the installer's registry values (IsInst, InstTo under HKLM, the version under HKCU)."""
    write_tree(lane.to_linux(folder), files, mtime)
    key = "Software\\%s\\%s" % (reg_global, reg_local)
    ui.regset("HKLM\\" + key, "IsInst", "1")
    ui.regset("HKLM\\" + key, "InstTo", folder)
    if version is not None:
        ui.regset("HKCU\\" + key, version_name, str(version))
