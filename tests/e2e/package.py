"""package.py -- the files of the end-to-end tests and the demo: file trees written and read back,
Environment files, real Updaters built with the packer and the map of their payload, and the
installed application that they update.

    exe = package.build(lane.dir, {"install.env": package.environment({"TITLEBAR": "デモ"}),
                                   "insttscr.rct": package.demo_image(),
                                   "data\\stage.dat": (b"...", 1300000000123456700)})
    package.install_app(lane, ui, "C:\\Games\\Demo", {"game.exe": b"old"}, reg_global="Maker",
                        reg_local="Game", version=100)
    self.assertEqual(package.snapshot(lane.to_linux("C:\\Games\\Demo")),
                     package.expected_tree(files, base=before))
"""

import collections
import hashlib
import os
import shutil
import struct
import subprocess

import rig

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEMO_IMAGE = os.path.join(SOURCE_DIR, "demo", "package", "insttscr.rct")

# 2000-01-02 03:04:05 UTC: a time no test machine gives a freshly written file.
FIXED_MTIME = 946782245

EMPTY_SECTIONS = ("[delfiles]", "[delfiles_user]", "[ini]", "[reg]", "[delfiles_afterinst]")


def demo_image():
    with open(DEMO_IMAGE, "rb") as f:
        return f.read()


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


# ---- file trees ---------------------------------------------------------------------------------

def _split(name):
    return [p for p in name.split("\\") if p]


def _file_data(content):
    return content.encode("cp932") if isinstance(content, str) else content


def write_tree(root, files, mtime=FIXED_MTIME):
    """Writes files ({backslash name: bytes or str}; a name ending in a backslash is a folder)
    under root with the given last-write time (None: now). str contents are written as
    Shift-JIS. A content given as (content, ns) gets its own time, in nanoseconds since 1970
    (a multiple of 100 survives packing exactly)."""
    for name, content in files.items():
        path = os.path.join(root, *_split(name))
        own_ns = None
        if isinstance(content, tuple):
            content, own_ns = content
        if name.endswith("\\"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(_file_data(content))
        if own_ns is not None:
            os.utime(path, ns=(own_ns, own_ns))
        elif mtime is not None:
            os.utime(path, (mtime, mtime))


FOLDER = "folder"
File = collections.namedtuple("File", "content mtime_ns read_only")
SHOWN_BYTES = 4096


def _shown(data):
    """A file's content as a snapshot holds it: the bytes, or for a larger file its length and
    digest, so that a failed comparison prints a line rather than megabytes."""
    if len(data) <= SHOWN_BYTES:
        return data
    return "%d bytes, sha256 %s" % (len(data), hashlib.sha256(data).hexdigest())


def snapshot(root):
    """Everything below root: {backslash name: FOLDER} for folders (the name ends in a backslash)
    and {name: File(content, last-write time in ns, read-only)} for files. Folders count by
    presence only: adding and removing a file changes a folder's time. Of the mode only the
    read-only flag counts (no write bit, as Wine shows it): the other bits depend on who wrote
    the file (Wine gives programs execute bits)."""
    tree = {}
    for base, dirs, names in os.walk(root):
        rel = os.path.relpath(base, root)
        prefix = "" if rel == "." else rel.replace(os.sep, "\\") + "\\"
        for d in dirs:
            tree[prefix + d + "\\"] = FOLDER
        for n in names:
            path = os.path.join(base, n)
            st = os.lstat(path)
            with open(path, "rb") as f:
                tree[prefix + n] = File(_shown(f.read()), st.st_mtime_ns, not st.st_mode & 0o222)
    return tree


def expected_tree(files, base=None, mtime=FIXED_MTIME):
    """The snapshot of a folder that holds these files (as write_tree takes them; mtime for those
    without a time of their own), over a base snapshot; the times as they land, in 100 ns."""
    tree = dict(base or {})
    for name, content in files.items():
        parts = _split(name)
        for i in range(1, len(parts)):
            tree["\\".join(parts[:i]) + "\\"] = FOLDER
        if name.endswith("\\"):
            tree["\\".join(parts) + "\\"] = FOLDER
            continue
        mtime_ns = mtime * 10 ** 9
        if isinstance(content, tuple):
            content, mtime_ns = content
        tree["\\".join(parts)] = File(_shown(_file_data(content)), mtime_ns // 100 * 100, False)
    return tree


# ---- Updaters -----------------------------------------------------------------------------------

def build(workdir, files, name="update.exe", stub=None, mtime=FIXED_MTIME, options=("--force",)):
    """Packs the files (as write_tree takes them) into a copy of the Updater stub and returns the
    Linux path of the result. options go to pack build; the default --force lets tests build
    faulty packages on purpose, which the checks would refuse. Raises RigError when pack fails."""
    source = os.path.join(workdir, name + ".src")
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    write_tree(source, files, mtime)
    out = os.path.join(workdir, name)
    r = subprocess.run([rig.native_exe("pack"), "build"] + list(options) +
                       ["-o", out, stub or rig.win32_exe("updater.exe"), source],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise rig.RigError("pack failed: %s" % r.stderr.strip())
    return out


Entry = collections.namedtuple("Entry", "name offset name_at size_at packed_at time_at data_at packed folder")
Payload = collections.namedtuple("Payload", "start entries end_marker trailer")


def payload_map(exe_bytes):
    """Where every field of the archive appended to an Updater lies in the file."""
    trailer = len(exe_bytes) - 4
    start = struct.unpack_from("<I", exe_bytes, trailer)[0]
    pos, entries = start, []
    while True:
        (n,) = struct.unpack_from("<H", exe_bytes, pos)
        if n == 0:
            return Payload(start, entries, pos, trailer)
        name = bytes(exe_bytes[pos + 2:pos + 2 + n - 1]).decode("cp932")
        size, packed = struct.unpack_from("<II", exe_bytes, pos + 2 + n)
        folder = size == 0xFFFFFFFF
        time_at = None if folder else pos + 2 + n + 8
        data_at = None if folder else time_at + 8
        entries.append(Entry(name, pos, pos + 2, pos + 2 + n, pos + 6 + n, time_at, data_at,
                             0 if folder else packed, folder))
        pos = pos + 2 + n + 8 if folder else data_at + packed


# ---- the installed application ------------------------------------------------------------------

def register(ui, reg_global, reg_local, inst_to=None, is_inst="1", version=None,
             version_name="Version"):
    """The installer's values: IsInst and InstTo under HKLM, the version under HKCU (None leaves
    a value out); the keys of an earlier set-up are removed first."""
    key = "Software\\%s\\%s" % (reg_global, reg_local)
    for root in ("HKLM\\", "HKCU\\"):
        try:
            ui.regdel(root + key)
        except rig.DriverError:
            pass
    if is_inst is not None:
        ui.regset("HKLM\\" + key, "IsInst", is_inst)
    if inst_to is not None:
        ui.regset("HKLM\\" + key, "InstTo", inst_to)
    if version is not None:
        ui.regset("HKCU\\" + key, version_name, str(version))


def install_app(lane, ui, folder, files, reg_global, reg_local, version=None, version_name="Version",
                mtime=FIXED_MTIME):
    """Puts an installed application into the prefix: its files in folder (a Windows path) and
    the installer's registry values (IsInst, InstTo under HKLM, the version under HKCU)."""
    write_tree(lane.to_linux(folder), files, mtime)
    register(ui, reg_global, reg_local, folder, version=version, version_name=version_name)
