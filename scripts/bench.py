#!/usr/bin/env python3
"""bench.py -- measures the Updater's main job, a full update of a tree, against the physical
limit (raw zlib inflate of the same streams in memory) and a peer (a silent NSIS installer of the
same tree), all under Wine in one run, so that the ratios hold on a noisy machine: into a fresh
folder, over the same copy and over an older version. Also start-up time, peak memory and packing
time. Run through scripts/bench.sh; --quick for a small tree and few rounds while developing;
--tree DIR for any folder (a publisher's own game).

Payloads are generated here, deterministically (fixed seeds), into build/bench/, and checked by a
hash. Every timed run is checked against the tree (bytes and last-write times) before it counts.
The figures go to build/bench/results-<tree>.txt and, for other tools, results-<tree>.json.
"""

import argparse
import hashlib
import json
import os
import random
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.path.join(ROOT, "build")
OUT = os.path.join(BUILD, "bench")
os.environ.setdefault("UPDATER_WIN32_DIR", os.path.join(BUILD, "win32"))
os.environ.setdefault("UPDATER_NATIVE_DIR", BUILD)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import package  # noqa: E402
import rig  # noqa: E402

MiB = 1 << 20
KiB = 1 << 10
TITLE = "ベンチ"
CAPTION = TITLE + " アップデート"
TARGET = "C:\\bench\\target"
PHASE_LOG = "C:\\bench\\phase.log"
REG_GLOBAL, REG_LOCAL = "BenchSoft", "BenchGame"
PHASES = ("prepare", "verify", "inflate", "write", "files", "place", "create", "close", "progress", "cleanup")

# The packed configuration: no version or key-file check; the two packed configuration files are
# removed after the update, so that every target holds exactly the tree.
INSTALL_ENV = """// ベンチマークの更新
TITLEBAR	%s
REG_GLOBAL	%s
REG_LOCAL	%s
INST_GROUP	BenchSoft
INSTFOL		BenchSoft
INSTTO		BenchGame
EXENAME		game.exe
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
install.env
insttscr.rct
-
""" % (TITLE, REG_GLOBAL, REG_LOCAL)

# Digests of the generated trees (names, sizes, contents, times). A change of the generator on
# purpose changes them: put the new values here.
EXPECTED = {
    "large": "f20379563212f69a68f1cfe5b321214355bc4d8135e6764aa6c0893302524049",
    "small": "3986098feac731c3d84056b6c7054b426263ea45857f90c45c858fef93de72fe",
    "quick": "4718748cb361bd30c23fb7cbd4ddfdbc53388ca9d7bb3b85aee83a02d664e360",
    "smallfiles": "8c07e28d7dd5e3814008da37bd1f1132bd050e312f11149ba35d25bba089cbce",
    "large-older": "7fa7571274606f51ca82e3ab93c45a4011cab014d244b1b2203ca7f013a2aaad",
    "smallfiles-older": "a4451bcb3680592fef48903ecf35339e83925237a85d84007879230724488642",
    "quick-older": "d70ed7e2c37f7b1149fe81955ac3995105e1498e82cabeb39357b39443ca3548",
    "large-patch-1.0": "c79610cdd358df941645b5f861c53ac6a4a7f27980eecf517e44c2a162d1a707",
    "large-patch-1.1": "f3f41b00cf983f5a88e48327ce2945a3ccac7eb5d86672ac1f8750ff675d0a21",
    "smallfiles-patch-1.0": "7abc422a893ce1685ed5b52620b69e17e317d9c30ae6733f8057432fbf8f2b96",
    "smallfiles-patch-1.1": "1f16b23bbb98adc34becb4779cf0801bb62835991bcccc30e1c17c0e4d6e8838",
    "quick-patch-1.0": "0eb3bc2efc325dba148061db688d91db506c0d2a300db3950fd0c84cc26573a6",
    "quick-patch-1.1": "11d94572c335ef0347ef56df1e5944e45b6cbd4c7233576b34529cd7b14d5a4d",
}


# ---- payloads ---------------------------------------------------------------------------------

def log_uniform(rng, low, high):
    return int(low * (high / low) ** rng.random())


def tree_spec(name):
    """The files of a tree as (name, kind, size), in a fixed order, from a fixed seed."""
    rng = random.Random("spec-" + name)
    files = []
    if name == "small":  # about 5 MB in 5 files
        files = [("game.exe", "struct", 1536 * KiB), ("data\\stage.dat", "struct", 1792 * KiB),
                 ("data\\voice.dat", "random", 1280 * KiB), ("data\\config.csv", "text", 24 * KiB),
                 ("data\\scenario.sce", "text", 360 * KiB)]
        return files
    if name == "smallfiles":
        return smallfiles_spec(rng)
    if name == "large":
        big, medium, small, scale = 50 * MiB, 90, 1400, 1
    else:  # quick: the same make-up, a tenth of it
        big, medium, small, scale = 5 * MiB, 9, 140, 10
    files.append(("movie\\opening.mpg", "random", big))
    files.append(("data\\world.pak", "struct", big))
    files.append(("data\\map.pak", "mixed", big))
    medium_dirs = [("bgm", "random", ".ogg"), ("graphics\\cg", "mixed", ".cg"),
                   ("data\\model", "struct", ".mdl"), ("graphics\\bg", "sparse", ".bg")]
    for i in range(medium):
        folder, kind, ext = medium_dirs[i % len(medium_dirs)]
        files.append(("%s\\%s%03d%s" % (folder, folder.split("\\")[-1], i, ext), kind,
                      log_uniform(rng, 256 * KiB, 4 * MiB)))
    small_dirs = [("script\\ch%02d" % c, "text", ".sce", 60) for c in range(10)] + [
        ("data\\table", "text", ".csv", 200), ("graphics\\icon", "struct", ".ico", 300),
        ("sound\\se", "struct", ".wav", 200), ("graphics\\ui", "random", ".png", 100)]
    for folder, kind, ext, count in small_dirs:
        for i in range(count // scale):
            files.append(("%s\\%s%04d%s" % (folder, folder.split("\\")[-1], i, ext), kind,
                          log_uniform(rng, 4 * KiB, 64 * KiB)))
    files.append(("game.exe", "struct", 3 * MiB // scale))
    return files


def smallfiles_spec(rng):
    """A game of many small files: 8,020 files of 1-48 KiB in 198 folders under 4 (202 folders),
    then 20 files of 1-8 MiB; about 172 MB."""
    tops = [("data", 50, ("struct", "text"), (".dat", ".csv")),
            ("graphics", 50, ("mixed", "random", "sparse"), (".cg", ".png", ".bmp")),
            ("sound", 49, ("struct", "random"), (".wav", ".ogg")),
            ("script", 49, ("text",), (".sce",))]
    leaves = [(top, "%s\\%s%02d" % (top, top[:2], i), kinds[i % len(kinds)], exts[i % len(exts)])
              for top, count, kinds, exts in tops for i in range(count)]
    files = []
    for i in range(8020):
        _, leaf, kind, ext = leaves[i % len(leaves)]
        files.append(("%s\\%05d%s" % (leaf, i, ext), kind, log_uniform(rng, KiB, 48 * KiB)))
    # Spread evenly over 1-8 MiB (on a log scale), so that their total is not left to chance.
    sizes = [int(MiB * 8 ** (i / 19)) for i in range(20)]
    rng.shuffle(sizes)
    for i in range(19):
        files.append(("data\\pack%02d.pak" % i, ("mixed", "struct", "random")[i % 3], sizes[i]))
    files.append(("game.exe", "struct", sizes[19]))
    return files


_NIBBLE = bytes(b & 0x0F for b in range(256))
_FOUR = bytes((b & 3) * 17 for b in range(256))
_HIGH = b"".join(bytes([j]) * 256 for j in range(256))


class Content:
    """Deterministic file contents of four kinds (and a mix of them), fast enough for 300 MB."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        syllables = ["ka", "ki", "ku", "ke", "ko", "sa", "shi", "su", "ta", "chi", "tsu", "na",
                     "ni", "ha", "hi", "fu", "ma", "mi", "ra", "ri", "ru", "yo", "n", "to", "no"]
        words = ["".join(self.rng.choice(syllables) for _ in range(self.rng.randint(1, 4)))
                 for _ in range(4000)]
        lines, size = [], 0
        while size < 2 * MiB:
            n = self.rng.randint(3, 14)
            line = "%s %d: %s\r\n" % (self.rng.choice(("@say", "@set", "@jump", "#", "@wait")),
                                      self.rng.randint(0, 9999),
                                      " ".join(self.rng.choice(words) for _ in range(n)))
            lines.append(line)
            size += len(line)
        self.corpus = "".join(lines).encode("ascii")

    def text(self, size):
        parts, total, c = [], 0, self.corpus
        while total < size:
            at = self.rng.randrange(len(c) - 8192)
            part = c[at:at + self.rng.randint(256, 8192)]
            parts.append(part)
            total += len(part)
        return b"".join(parts)[:size]

    def random(self, size):
        return self.rng.randbytes(size)

    def struct(self, size):
        k = size // 32
        noise = self.rng.randbytes(size)
        buf = bytearray(noise.translate(_NIBBLE))
        ids = (bytes(range(256)) * (k // 256 + 1))[:k]
        high = (_HIGH * (k // 65536 + 1))[:k]
        end = 32 * k
        buf[0:end:32] = ids
        buf[1:end:32] = high
        buf[2:end:32] = bytes(k)
        buf[3:end:32] = bytes(k)
        buf[4:end:32] = noise[:k].translate(_FOUR)
        for field in range(5, 8):
            buf[field:end:32] = bytes(k)
        buf[20:end:32] = bytes(k)
        buf[21:end:32] = noise[k:2 * k].translate(_FOUR)
        return bytes(buf)

    def sparse(self, size):
        buf = bytearray(size)
        for _ in range(max(1, size // (64 * KiB))):
            n = self.rng.randint(64, 4096)
            at = self.rng.randrange(max(1, size - n))
            buf[at:at + n] = self.struct(n) if self.rng.random() < 0.5 else self.rng.randbytes(n)
        return bytes(buf[:size])

    def mixed(self, size):
        parts, total = [], 0
        while total < size:
            n = min(MiB, size - total)
            parts.append(getattr(self, self.rng.choice(("text", "struct", "sparse", "random")))(n))
            total += n
        return b"".join(parts)

    def make(self, kind, size):
        return getattr(self, kind)(size)


def file_times(name):
    """Deterministic last-write times, 2020 and later, in even seconds: the resolution that every
    contender keeps (the peer's packer drops odd seconds)."""
    rng = random.Random("times-" + name)
    return lambda: 1577836800 + 2 * rng.randrange(3 * 365 * 43200)


def tree_digest(manifest):
    h = hashlib.sha256()
    for name in sorted(manifest):
        m = manifest[name]
        line = "%s\0%d\0%s\0%d\n" % (name, m["size"], m["sha1"], m.get("mtime", m.get("mtime_ns")))
        h.update(line.encode())
    return h.hexdigest()


def linux_path(root, name):
    return os.path.join(root, *name.split("\\"))


def write_tree(root, files, content, next_time):
    """Writes files [(name, kind, size)] under root with contents and times from the given
    sources; returns their manifest."""
    manifest = {}
    for fname, kind, size in files:
        data = content.make(kind, size)
        path = linux_path(root, fname)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        mtime = next_time()
        os.utime(path, (mtime, mtime))
        manifest[fname] = {"size": len(data), "sha1": hashlib.sha1(data).hexdigest(),
                           "crc": zlib.crc32(data), "mtime": mtime}
    return manifest


def generated(folder, key, make):
    """The tree folder/<key> with its manifest folder/<key>.json, made by make(root) -> manifest
    once and checked against EXPECTED every time; returns (root, manifest)."""
    root = os.path.join(folder, key)
    manifest_path = os.path.join(folder, "manifest.json") if key == "tree" else root + ".json"
    name = os.path.basename(folder) + ("" if key == "tree" else "-" + key)
    if os.path.isfile(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
        current = tree_digest(manifest) == EXPECTED.get(name)
        if current and os.path.isdir(root) and check_files(root, manifest) is None:
            return root, check_digest(name, manifest)
        print("  the %s tree is %s: generating it again" % (name, "damaged" if current else "out of date"))
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    started = time.monotonic()
    manifest = make(root)
    with open(manifest_path, "w") as f:
        json.dump(manifest, f)
    print("  generated the %s tree in %.1f s" % (name, time.monotonic() - started))
    return root, check_digest(name, manifest)


def generate_tree(name):
    """Makes build/bench/<name>/tree once; returns (folder, tree, manifest)."""
    folder = os.path.join(OUT, name)
    root, manifest = generated(folder, "tree", lambda root: write_tree(
        root, tree_spec(name), Content("content-" + name), file_times(name)))
    return folder, root, manifest


def generate_older(folder, name, manifest):
    """The older version that an update replaces, made once beside the tree: the same names, every
    file with other bytes and an earlier time, about one in five with another size."""
    def make(root):
        rng = random.Random("older-" + name)
        files = [(f, kind, size if rng.random() < 0.8 else max(1, int(size * rng.uniform(0.7, 1.3))))
                 for f, kind, size in tree_spec(name)]
        older = write_tree(root, files, Content("older-" + name),
                           lambda: 1577836800 - 2 * rng.randrange(400 * 43200))
        for f, m in older.items():
            if m["sha1"] == manifest[f]["sha1"]:  # never seen, but the case needs every file changed
                raise SystemExit("bench: the older %s is the same as the new one" % f)
        return older
    return generated(folder, "older", make)[0]


def older_manifest(t):
    """The older version's manifest: made beside it, or read from a --old folder."""
    path = t.older + ".json"
    if os.path.isfile(path) and not t.older_given:
        with open(path) as f:
            return json.load(f)
    return scan_tree(t.older)


# ---- the patch case: a version 1.0 and its 1.1 -----------------------------------------------

ARCHIVE_NAME = "data\\archive.pak"  # the 200 MB archive-like file of the patch case
ARCHIVE_SIZE = 200 * MiB
SMALL_LIMIT = MiB  # "small files" of a tree, of which some change, are added or removed


def archive_bytes(seed, size):
    """An archive-like file: members of 16 KiB to 4 MiB of every kind of content, one after another."""
    content, rng = Content(seed), random.Random(seed)
    parts, total = [], 0
    while total < size:
        n = min(log_uniform(rng, 16 * KiB, 4 * MiB), size - total)
        parts.append(content.make(rng.choice(("text", "struct", "sparse", "random", "struct")), n))
        total += n
    return b"".join(parts)


def edit_archive(data, seed, share=0.01):
    """The archive after an update of a few of its members: about share of its bytes changed at
    scattered places, as overwrites, inserts (which shift the rest) and deletions of 1-32 KiB.
    Returns (the new bytes, the bytes that the edits wrote)."""
    rng = random.Random(seed)
    content = Content(seed)
    budget, edits = int(len(data) * share), []
    while budget > 0:
        n = min(log_uniform(rng, KiB, 32 * KiB), budget)
        edits.append((rng.randrange(len(data) - n), rng.choice(("overwrite", "overwrite", "insert", "delete")), n))
        budget -= n
    out, at, written = [], 0, []
    for pos, kind, n in sorted(edits):
        if pos < at:
            continue  # overlaps the last edit: left out
        out.append(data[at:pos])
        new = content.make(rng.choice(("struct", "random", "text")), n)
        if kind == "overwrite":
            out.append(new)
            written.append(new)
            at = pos + n
        elif kind == "insert":
            out.append(new)
            written.append(new)
            at = pos
        else:
            at = pos + n
    out.append(data[at:])
    return b"".join(out), b"".join(written)


def write_file(root, name, data, mtime):
    path = linux_path(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))
    return {"size": len(data), "sha1": hashlib.sha1(data).hexdigest(), "crc": zlib.crc32(data), "mtime": mtime}


def link_tree(src, dst, manifest, names):
    """The named files of src as hard links (or copies) under dst, with their manifest entries."""
    out = {}
    for name in names:
        path = linux_path(dst, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        link_or_copy(linux_path(src, name), path)
        out[name] = manifest[name]
    return out


def generate_patch_pair(t):
    """The patch case's two versions beside the tree, made once: 1.0 is the tree plus a 200 MB
    archive-like file; 1.1 changes about 3 % of the small files (other bytes, some another size,
    a later time), adds 2 % (new names in the same folders), removes 1 %, and changes about 1 %
    of the archive's bytes at scattered places, inserts shifting the rest. Returns (base root,
    base manifest, new root, new manifest, compressed size of the bytes the archive's edits wrote)."""
    archive_time = 1577836800 - 2 * 86400

    def make_base(root):
        manifest = link_tree(t.tree, root, t.manifest, sorted(t.manifest))
        manifest[ARCHIVE_NAME] = write_file(root, ARCHIVE_NAME, archive_bytes("archive-" + t.name, ARCHIVE_SIZE),
                                            archive_time)
        return manifest

    base_root, base = generated(t.folder, "patch-1.0", make_base)

    def make_new(root):
        rng = random.Random("patch-" + t.name)
        content = Content("patch-" + t.name)
        small = sorted(n for n, m in base.items() if m["size"] <= SMALL_LIMIT)
        rng.shuffle(small)
        changed = set(small[:len(small) * 3 // 100])
        removed = set(small[len(changed):len(changed) + len(small) // 100])
        kept = sorted(n for n in base if n not in changed and n not in removed and n != ARCHIVE_NAME)
        manifest = link_tree(base_root, root, base, kept)
        later = 1672531200  # 2023: after every file of the older versions
        kinds = dict((f, kind) for f, kind, _ in tree_spec(t.name))
        for name in sorted(changed):
            size = base[name]["size"] if rng.random() < 0.8 else max(1, int(base[name]["size"] * rng.uniform(0.7, 1.3)))
            manifest[name] = write_file(root, name, content.make(kinds.get(name, "struct"), size),
                                        later + 2 * rng.randrange(43200))
        for i in range(len(small) * 2 // 100):
            model = small[rng.randrange(len(small))]
            folder, ext = model.rsplit("\\", 1)[0], os.path.splitext(model)[1]
            name = "%s\\added%04d%s" % (folder, i, ext)
            manifest[name] = write_file(root, name, content.make(kinds.get(model, "struct"), base[model]["size"]),
                                        later + 2 * rng.randrange(43200))
        manifest[ARCHIVE_NAME] = write_file(root, ARCHIVE_NAME, changed_archive()[0], later)
        return manifest

    def changed_archive():
        with open(linux_path(base_root, ARCHIVE_NAME), "rb") as f:
            return edit_archive(f.read(), "edits-" + t.name)

    new_root, new = generated(t.folder, "patch-1.1", make_new)
    # The compressed size of what the edits wrote into the archive: what its delta is measured by.
    changed_path = os.path.join(t.folder, "patch-1.1.changed")
    if os.path.isfile(changed_path) and os.path.getmtime(changed_path) >= os.path.getmtime(new_root + ".json"):
        with open(changed_path) as f:
            changed = int(f.read())
    else:
        changed = len(zlib.compress(changed_archive()[1], 9))
        with open(changed_path, "w") as f:
            f.write(str(changed))
    return base_root, base, new_root, new, changed


def file_chunks(path):
    """A file's bytes in blocks of 4 MiB."""
    with open(path, "rb") as f:
        while True:
            chunk = f.read(4 * MiB)
            if not chunk:
                return
            yield chunk


def scan_tree(root):
    """The manifest of a folder as it is (a publisher's tree): names, sizes, digests, times."""
    manifest = {}
    for base, dirs, names in os.walk(root):
        dirs.sort()
        for n in sorted(names):
            path = os.path.join(base, n)
            if not os.path.isfile(path):
                continue
            sha1, crc, size = hashlib.sha1(), 0, 0
            for chunk in file_chunks(path):
                sha1.update(chunk)
                crc = zlib.crc32(chunk, crc)
                size += len(chunk)
            rel = os.path.relpath(path, root).replace("/", "\\")
            manifest[rel] = {"size": size, "sha1": sha1.hexdigest(), "crc": crc,
                             "mtime_ns": os.stat(path).st_mtime_ns}
    return manifest


def check_digest(name, manifest):
    digest = tree_digest(manifest)
    if EXPECTED.get(name) and digest != EXPECTED[name]:
        raise SystemExit("bench: the %s tree's digest %s is not the expected %s: the generator "
                         "gives other files here" % (name, digest, EXPECTED[name]))
    manifest_digest[name] = digest
    return manifest


manifest_digest = {}


def mtime_ns(m):
    """A manifest entry's last-write time in ns, at the archive's resolution (100 ns)."""
    return m["mtime"] * 1000000000 if "mtime" in m else m["mtime_ns"] // 100 * 100


def check_files(root, manifest, allow_extra=False, time_slack_ns=0):
    """None when root holds exactly the manifest's files with their bytes and times (to within
    time_slack_ns); else what differs first."""
    seen = set()
    for base, dirs, names in os.walk(root):
        for n in names:
            rel = os.path.relpath(os.path.join(base, n), root).replace("/", "\\")
            if rel not in manifest:
                if allow_extra:
                    continue
                return "extra file %s" % rel
            seen.add(rel)
    missing = set(manifest) - seen
    if missing:
        return "missing %d files, e.g. %s" % (len(missing), sorted(missing)[0])
    for name, m in manifest.items():
        path = linux_path(root, name)
        st = os.stat(path)
        if st.st_size != m["size"]:
            return "%s: %d bytes, not %d" % (name, st.st_size, m["size"])
        if abs(st.st_mtime_ns - mtime_ns(m)) > time_slack_ns:
            return "%s: last-write time %d ns, not %d ns" % (name, st.st_mtime_ns, mtime_ns(m))
        h = hashlib.sha1()
        for chunk in file_chunks(path):
            h.update(chunk)
        if h.hexdigest() != m["sha1"]:
            return "%s: other bytes" % name
    return None


# ---- building the contenders ------------------------------------------------------------------

def link_or_copy(src, dst):
    try:
        os.link(src, dst)
    except OSError:  # another file system
        shutil.copy2(src, dst)


def pack_source(t, env=INSTALL_ENV):
    """The packer's input: the tree plus the configuration files (env: the Environment file), as
    hard links where it can (no copy); made again when the tree or env changes."""
    src = os.path.join(t.folder, "pack")
    stamp = src + ".stamp"
    key = t.digest if env == INSTALL_ENV else hashlib.sha256((t.digest + env).encode()).hexdigest()
    if os.path.isdir(src) and os.path.isfile(stamp) and open(stamp).read() == key:
        return src
    for name in ("install.env", "insttscr.rct"):
        if os.path.exists(os.path.join(t.tree, name)):
            raise SystemExit("bench: %s holds %s: give the folder of the application's files alone"
                             % (t.tree, name))
    tmp = src + ".new"
    shutil.rmtree(tmp, ignore_errors=True)
    shutil.copytree(t.tree, tmp, copy_function=link_or_copy)
    with open(os.path.join(tmp, "install.env"), "w", encoding="utf-8") as f:
        f.write(env)
    with open(os.path.join(tmp, "insttscr.rct"), "wb") as f:
        f.write(package.demo_image())
    shutil.rmtree(src, ignore_errors=True)
    os.rename(tmp, src)
    with open(stamp, "w") as f:
        f.write(key)
    return src


def pack_has_jobs():
    r = subprocess.run([rig.native_exe("pack"), "build", "--help"], capture_output=True, text=True)
    return "-j N" in r.stdout


def pack_has_base():
    r = subprocess.run([rig.native_exe("pack"), "build", "--help"], capture_output=True, text=True)
    return "--base" in r.stdout


def run_pack(src, out, jobs, stub=None, base=None):
    """pack build of src into out (with -j jobs unless None; a patch against base when given);
    returns the wall-clock ms."""
    args = [rig.native_exe("pack"), "build", "-q"]
    if jobs is not None:
        args += ["-j", str(jobs)]
    if base:
        args += ["--base", base]
    args += ["-o", out, stub or rig.win32_exe("updater.exe"), src]
    started = time.monotonic()
    r = subprocess.run(args, capture_output=True, text=True)
    elapsed = (time.monotonic() - started) * 1000
    if r.returncode != 0:
        raise SystemExit("bench: pack failed: %s" % r.stderr.strip())
    return elapsed


def sha256_file(path):
    h = hashlib.sha256()
    for chunk in file_chunks(path):
        h.update(chunk)
    return h.hexdigest()


NSIS_SCRIPT = """; The peer: the same tree, default non-solid zlib compression.
Name "Bench"
OutFile "{out}"
InstallDir "C:\\bench\\nsis"
RequestExecutionLevel user
SetCompressor zlib
CRCCheck {crc}
Section
  SetOutPath "$INSTDIR"
  File /r "{tree}/*"
SectionEnd
"""


def build_nsis(t, crc):
    """The NSIS installer of the tree, with its CRC check on or off; made again only when the
    tree or the script changes."""
    out = os.path.join(t.folder, "nsis-crc-%s.exe" % crc)
    script = NSIS_SCRIPT.format(out=out, crc=crc, tree=t.tree)
    if not all(name.isascii() for name in t.manifest):
        script = "Unicode true\n" + script
    stamp = out + ".stamp"
    key = hashlib.sha256((script + t.digest).encode()).hexdigest()
    if os.path.isfile(out) and os.path.isfile(stamp) and open(stamp).read() == key:
        return out
    nsi = out[:-4] + ".nsi"
    with open(nsi, "w") as f:
        f.write(script)
    r = subprocess.run(["makensis", "-V2", nsi], capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("bench: makensis failed:\n%s%s" % (r.stdout, r.stderr))
    with open(stamp, "w") as f:
        f.write(key)
    return out


# ---- runs in the prefix -----------------------------------------------------------------------

class Bench:
    def __init__(self, lane, ui):
        self.lane, self.ui = lane, ui
        self.target = lane.to_linux(TARGET)
        self.phase_log = lane.to_linux(PHASE_LOG)
        os.makedirs(os.path.dirname(self.target), exist_ok=True)
        package.install_app(lane, ui, TARGET, {}, REG_GLOBAL, REG_LOCAL)

    def prepare_target(self, old=None):
        """Untimed: the target removed (or replaced by the old copy), everything synced."""
        shutil.rmtree(self.target, ignore_errors=True)
        if old:
            subprocess.run(["cp", "-a", old, self.target], check=True)
        if os.path.exists(self.phase_log):
            os.remove(self.phase_log)
        os.sync()

    def limit(self, exe, manifest, threads=1):
        r = self.lane.run(rig.win32_exe("rawinflate.exe"), [self.lane.to_windows(exe), str(threads)], timeout=600)
        if r.returncode != 0:
            return None, "rawinflate failed: %s" % r.stderr.decode(errors="replace").strip(), None
        lines = r.stdout.decode("cp932").splitlines()
        summary = dict(kv.split("=") for kv in lines[-1].split()[1:])
        got = {}
        for line in lines[:-1]:
            name, size, ftime, crc = line.split("\t")
            got[name] = (int(size), int(ftime), int(crc, 16))
        for name, m in manifest.items():
            want = (m["size"], mtime_ns(m) // 100 + 116444736000000000, m["crc"])
            if got.get(name) != want:
                return None, "limit: %s inflated to %r, not %r" % (name, got.get(name), want), None
        return float(summary["inflate_ms"]), None, {"crc_ms": float(summary["crc_ms"]),
                                                    "read_ms": float(summary["read_ms"])}

    def floor(self, exe, mode, more=()):
        """The file work alone (zeros written, nothing inflated): not checked against the tree.
        more: fsfloor's threads and limit. Returns (ms, problem)."""
        return self.floor_split(exe, mode, more)[:2]

    def floor_split(self, exe, mode, more=()):
        """Like floor; returns (ms, problem, every figure that fsfloor printed)."""
        args = [self.lane.to_windows(exe), TARGET, mode] + [str(a) for a in more]
        r = self.lane.run(rig.win32_exe("fsfloor.exe"), args, timeout=600)
        if r.returncode != 0:
            return None, "fsfloor failed: %s" % r.stderr.decode(errors="replace").strip(), None
        summary = dict(kv.split("=") for kv in r.stdout.decode().split()[1:])
        return float(summary["ms"]), None, {k: float(v) for k, v in summary.items()}

    def nsis(self, exe, manifest):
        ui = self.ui
        started = ui.launch_timed(exe, args="/S /D=%s" % TARGET)
        ended = ui.wait_timed(started["pid"], timeout=900000)
        if ended["code"] != 0:
            return None, "NSIS installer ended with %d" % ended["code"]
        # Its times are checked to the 2 seconds that it keeps.
        problem = check_files(self.target, manifest, time_slack_ns=2000000000)
        return ended["clock"] - started["clock"], problem

    def silent(self, exe, manifest):
        """A full update with /S, as a launcher runs it. Returns (ms, problem, phases): ms is the
        driver's clock from just before the process's start to its end; phases is the Updater's
        phase log."""
        ui = self.ui
        started = ui.launch_timed(exe, cwd=os.path.dirname(exe), args="/S")
        ended = ui.wait_timed(started["pid"], timeout=900000)
        if ended["code"] != 0:
            return None, "Updater /S ended with %d" % ended["code"], None
        with open(self.phase_log) as f:
            phases = {p: float(ms) for p, ms, _ in (line.split() for line in f)}
        return ended["clock"] - started["clock"], check_files(self.target, manifest), phases

    def updater(self, exe, manifest, check=True):
        """A full update through the windows. Returns (ms, problem, phases, peak): ms is the
        Updater's own phase log (from the confirmation to the Progress window closed), phases has
        the log's phases, "total", and "end": the driver's clock from its answer to the
        confirmation to the process's end, the dialogs after the update answered at once."""
        ui = self.ui
        pid = ui.launch(exe, cwd=os.path.dirname(exe))
        main = ui.find(caption=CAPTION, pid=pid, timeout=120000)
        update = next(c for c in ui.controls(main["hwnd"]) if c["text"] == "アップデート")
        ui.click(main["hwnd"], update["id"])
        box = ui.msgbox(pid=pid, timeout=30000)
        if box["text"] != "[%s]をアップデートします" % TARGET:
            return None, "unexpected box: %s" % box["text"], None, None
        confirmed = ui.clock()
        ui.answer(box, rig.IDYES)
        shortcut = ui.find(caption="ショートカットの作成", pid=pid, timeout=900000)
        memory = ui.memory(pid)
        ui.click(shortcut["hwnd"], rig.IDCANCEL)
        done = ui.find(caption="インストール終了", pid=pid, timeout=30000)
        ui.click(done["hwnd"], rig.IDOK)
        ended = ui.wait_timed(pid, timeout=900000)
        if ended["code"] != 0:
            return None, "Updater ended with %d" % ended["code"], None, None
        with open(self.phase_log) as f:
            phases = {p: float(ms) for p, ms, _ in (line.split() for line in f)}
        phases["end"] = ended["clock"] - confirmed
        problem = check_files(self.target, manifest) if check else None
        return phases["total"], problem, phases, memory["peak_working_set"]

    def startup(self, exe, caption, close):
        """Process start to the first window with its caption shown, inside the prefix."""
        ui = self.ui
        r = ui.launch_timed(exe, cwd=os.path.dirname(exe), show=caption, timeout=120000)
        pid = r["pid"]
        memory = ui.memory(pid)
        window = ui.find(caption=caption, pid=pid)
        if close == "exit":
            button = next(c for c in ui.controls(window["hwnd"]) if c["text"] == "終了")
            ui.click(window["hwnd"], button["id"])
        else:
            ui.click(window["hwnd"], rig.IDOK)
        ui.wait(pid, timeout=30000)
        return r["shown_ms"], memory["peak_working_set"]


# ---- the sections -----------------------------------------------------------------------------

def med(values):
    return statistics.median(values) if values else float("nan")


def spread(values, digits=2):
    """median [min .. max]"""
    if not values:
        return "-"
    return "%.*f  [%.*f .. %.*f]" % (digits, med(values), digits, min(values), digits, max(values))


def loadavg():
    return "%.2f %.2f %.2f" % os.getloadavg()


class Report:
    """Lines printed as they come and kept for build/bench/results-<tree>.txt; the figures in data
    for results-<tree>.json."""

    def __init__(self):
        self.lines = []
        self.failures = []
        self.data = {}

    def __call__(self, line=""):
        print(line, flush=True)
        self.lines.append(line)


def section_pack(say, src, exe, rounds):
    """The packer on the tree, one thread and one per core, alternating; the outputs compared."""
    cores = os.cpu_count() or 1
    jobs = pack_has_jobs()
    settings = (1, cores) if jobs else (None,)
    wall, cpu, digests = {j: [] for j in settings}, {j: [] for j in settings}, {j: set() for j in settings}
    for _ in range(rounds):
        for j in settings:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            wall[j].append(run_pack(src, exe, j))
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu[j].append((after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000)
            digests[j].add(sha256_file(exe))
    say()
    say("Packing: build/pack build on the tree, wall clock, %d rounds alternating" % rounds)
    if not jobs:
        say("  this pack has no -j: one run as it is: %.0f ms (CPU %.0f ms)" % (med(wall[None]), med(cpu[None])))
        return
    for j in settings:
        say("  -j %d: %8.0f ms  [%.0f .. %.0f]   CPU %8.0f ms (%.2f cores busy)"
            % (j, med(wall[j]), min(wall[j]), max(wall[j]), med(cpu[j]), med(cpu[j]) / med(wall[j])))
    same = len(digests[1] | digests[cores]) == 1
    say("  speed-up -j %d over -j 1: %.2f (target >= 1.85 on two cores); outputs %s"
        % (cores, med(wall[1]) / med(wall[cores]), "bit-identical" if same else "DIFFER"))


# The installed copy that a case starts from, and the case's name in ratios and results.
CASES = {"fresh": "fresh", "same": "over same copy", "older": "over older version"}

# key (its case after the last "_"), label, name in results-<tree>.json
CONTENDERS = [
    ("limit", "limit: raw inflate in memory", "limit"),
    ("limit_mt", "the same on the Updater's file threads", "limit threads"),
    ("nsis_crc_fresh", "peer: NSIS, CRC on, fresh folder", "nsis_crc fresh"),
    ("nsis_nocrc_fresh", "peer: NSIS, CRC off, fresh folder", "nsis_nocrc fresh"),
    ("upd_fresh", "Updater, fresh folder", "updater fresh"),
    ("sil_fresh", "Updater /S, fresh folder", "updater silent fresh"),
    ("nsis_crc_same", "peer: NSIS, CRC on, over same copy", "nsis_crc over same copy"),
    ("upd_same", "Updater, over same copy", "updater over same copy"),
    ("sil_same", "Updater /S, over same copy", "updater silent over same copy"),
    ("nsis_crc_older", "peer: NSIS, CRC on, over older version", "nsis_crc over older version"),
    ("upd_older", "Updater, over older version", "updater over older version"),
    ("sil_older", "Updater /S, over older version", "updater silent over older version"),
    ("floor_fresh", "file-system floor, fresh folder", "floor fresh"),
    ("floor_mt_fresh", "the same on the Updater's file threads", "floor threads fresh"),
    ("floor_older", "file-system floor, over older, undoable", "floor over older version"),
    ("floor_mt_older", "the same on the Updater's file threads", "floor threads over older version"),
    ("floor_keep_older", "the same, small files' old bytes kept in backups", "floor keeping over older version"),
    ("floor_inplace", "file-system floor, over older, in place", "floor in place over older version"),
]
COMPARED = [("cmp_" + case, "other stub, " + text, "other " + text) for case, text in CASES.items()]

# fsfloor's mode for each floor contender, and the floor that (limit + floor) takes for a case.
FLOOR_MODES = {"floor_fresh": ("fresh",), "floor_mt_fresh": ("fresh", "threads"), "floor_older": ("over",),
               "floor_mt_older": ("over", "threads"), "floor_keep_older": ("keep", "threads", "limit"),
               "floor_inplace": ("inplace",)}
FLOOR_OF_CASE = {"fresh": "floor_fresh", "older": "floor_older"}
THREADED_FLOOR_OF_CASE = {"fresh": "floor_mt_fresh", "older": "floor_keep_older"}


def source_constant(path, name):
    """An integer constant of the Updater's source (NAME = 2, or NAME = 1 << 20)."""
    with open(os.path.join(ROOT, *path.split("/"))) as f:
        found = re.search(r"\b%s\s*=\s*(\d+)(?:\s*<<\s*(\d+))?" % name, f.read())
    if not found:
        raise SystemExit("bench: no %s in %s" % (name, path))
    return int(found.group(1)) << int(found.group(2) or 0)


def file_threads():
    """The Updater's number of file threads."""
    return source_constant("payload/filework.h", "FILE_THREADS")


def floor_args(key):
    """fsfloor's mode and further arguments for a floor contender: the Updater's file threads
    and the size up to which it keeps old bytes in backup files."""
    mode, *more = FLOOR_MODES[key]
    values = {"threads": file_threads(), "limit": source_constant("payload/transaction.h", "KEEP_IN_BACKUP_LIMIT")}
    return mode, [values[m] for m in more]

# Each case's target for peer / Updater: to the Progress window closed, to the process's end
# (attended), and with /S (process start to end); the limit's for a fresh folder.
PEER_TARGETS = {"fresh": 2.5, "same": 5, "older": 2.5}
END_TARGETS = {"older": 2}
SILENT_TARGETS = {"fresh": 2.5, "same": 5, "older": 2}
LIMIT_TARGET = 0.75


def case_of(key):
    return None if key.startswith("limit") else key.rsplit("_", 1)[1].replace("inplace", "older")


def ratio_table(keys):
    """(name, numerator keys, denominator keys, target) of every ratio that the contenders give;
    "end:KEY" is an Updater's time to its process end."""
    table = []
    for case, text in CASES.items():
        upd = "upd_" + case
        table.append(("nsis_crc/updater " + text, ("nsis_crc_" + case,), (upd,), PEER_TARGETS[case]))
        if case == "fresh":
            table.append(("nsis_nocrc/updater fresh", ("nsis_nocrc_fresh",), (upd,), None))
        table.append(("nsis_crc/updater %s, process end" % text, ("nsis_crc_" + case,), ("end:" + upd,),
                      END_TARGETS.get(case)))
        table.append(("nsis_crc/updater silent " + text, ("nsis_crc_" + case,), ("sil_" + case,),
                      SILENT_TARGETS[case]))
        table.append(("limit/updater " + text, ("limit",), (upd,), LIMIT_TARGET if case == "fresh" else None))
        table.append(("limit threads/updater " + text, ("limit_mt",), (upd,), None))
        floor = FLOOR_OF_CASE.get(case)
        if floor:
            table.append(("(limit+floor)/updater " + text, ("limit", floor), (upd,), None))
            table.append(("limit/(limit+floor) " + text, ("limit",), ("limit", floor), None))
        floor = THREADED_FLOOR_OF_CASE.get(case)
        if floor:
            table.append(("floor threads/updater " + text, (floor,), (upd,), None))
            table.append(("(limit+floor threads)/updater " + text, ("limit", floor), (upd,), None))
        table.append(("other/updater " + text, ("cmp_" + case,), (upd,), None))
    return [r for r in table if set(r[1] + r[2]) <= keys]


def section_update(say, bench, t):
    """The main table: the contenders in turn, round after round, each result checked."""
    contenders = [c for c in CONTENDERS if not t.contenders or c[0] in t.contenders]
    contenders += [c for c in COMPARED if not t.contenders or c[0] in t.contenders] if t.compare else []
    contenders = [c for c in contenders if t.older or case_of(c[0]) != "older"]
    installed = {"same": t.tree, "older": t.older}
    results = {k: [] for k, _, _ in contenders}
    updaters = [k for k, _, _ in contenders if k[:4] in ("upd_", "cmp_")]
    results.update({"end:" + k: [] for k in updaters})
    silents = [k for k, _, _ in contenders if k.startswith("sil_")]
    rows, phases, peaks, extra = [], {k: [] for k in updaters + silents}, [], {"crc_ms": [], "read_ms": []}
    for rnd in range(t.rounds):
        print("%s round %d/%d (load %s)" % (t.name, rnd + 1, t.rounds, loadavg()), flush=True)
        row = {}
        for key, _, _ in contenders:
            case = case_of(key)
            bench.prepare_target(installed.get(case))
            if case == "fresh" and not key.startswith("nsis"):
                os.makedirs(bench.target)
            if key == "limit_mt":
                ms, problem, _ = bench.limit(t.exe, t.manifest, file_threads())
            elif key == "limit":
                ms, problem, more = bench.limit(t.exe, t.manifest)
                for k in extra if more else ():
                    extra[k].append(more[k])
            elif key in FLOOR_MODES:
                ms, problem = bench.floor(t.exe, *floor_args(key))
            elif key.startswith("nsis"):
                ms, problem = bench.nsis(t.nsis_nocrc if "nocrc" in key else t.nsis_crc, t.manifest)
            elif key in silents:
                ms, problem, ph = bench.silent(t.exe, t.manifest)
                if ph and not problem:
                    phases[key].append(ph)
            else:
                ms, problem, ph, peak = bench.updater(t.compare if key.startswith("cmp") else t.exe, t.manifest)
                if ph and not problem:
                    phases[key].append(ph)
                    row["end:" + key] = ph["end"]
                    results["end:" + key].append(ph["end"])
                    if key.startswith("upd"):
                        peaks.append(peak)
            if problem:
                say.failures.append("%s, round %d, %s: %s" % (t.name, rnd + 1, key, problem))
                print("  %-16s FAILED: %s" % (key, problem), flush=True)
                continue
            row[key] = ms
            results[key].append(ms)
            print("  %-16s %9.1f ms" % (key, ms) + ("   (process end %.1f ms)" % row["end:" + key]
                                                     if "end:" + key in row else ""), flush=True)
        rows.append(row)

    say()
    say("Full update of the %s tree, %d rounds alternating (%s), every result checked"
        % (t.name, t.rounds, ", ".join(k for k, _, _ in contenders)))
    say("  %-44s %10s %8s %18s" % ("contender", "median ms", "MB/s", "min .. max ms"))
    named = {}
    for key, label, name in contenders:
        lines = [(key, label, name)]
        if key in updaters:
            lines.append(("end:" + key, "  the same, to the process end", name + ", process end"))
        for (k, lab, nam), full in zip(lines, (label, label + ", to the process end")):
            v = results[k]
            say("  %-44s %10.0f %8.0f %18s" % (lab, med(v), t.total_bytes / 1e3 / med(v) if v else float("nan"),
                                               "%.0f .. %.0f" % (min(v), max(v)) if v else "-"))
            named[nam] = {"label": full, "median_ms": med(v) if v else None,
                          "min_ms": min(v) if v else None, "max_ms": max(v) if v else None, "runs_ms": v}
    say("  limit: times only zlib's inflate (its Adler-32 check included) of each stream into memory;")
    say("    beside it, in memory: CRC-32 of the packed archive %.0f ms, reading the archive %.0f ms"
        % (med(extra["crc_ms"]), med(extra["read_ms"])))
    say("    'file threads': %d threads take the streams in turn; the busiest one's inflation time"
        % file_threads())
    say("  Updater: its own phase log, from the confirmation to the Progress window closed (what a")
    say("    person waits for); 'to the process end': the driver's clock from its answer to the")
    say("    confirmation to the process's end, the dialogs after the update answered at once")
    say("  Updater /S and the peer: process start to end, inside the prefix (the driver's clock), as a")
    say("    launcher waits for them")
    say("  over same copy: the installed tree is the new one (bytes and times); over older version:")
    say("    the same names, every file with other bytes and an earlier time, some with other sizes")
    say("  floor: the same folders and files made with the same sizes and times, zeros written and")
    say("    nothing inflated (fsfloor.exe); 'undoable' moves each old file aside first and deletes it")
    say("    at the end, 'in place' truncates and overwrites it; 'file threads': the files shared by")
    say("    %d threads as the Updater's file threads share them, the folders made first" % file_threads())
    say("    'old bytes kept': files up to the Updater's limit keep their old bytes in a backup file")
    say("    (flushed once) and are overwritten in place, larger ones are moved aside")

    say()
    say("Per-round ratios (time / time), median [min .. max]")
    ratios = {}
    for name, num, den, target in ratio_table(set(results)):
        values = [sum(r[k] for k in num) / sum(r[k] for k in den) for r in rows if all(k in r for k in num + den)]
        say("  %-52s %s%s" % (name + ":", spread(values), "   target >= %g" % target if target else ""))
        ratios[name] = {"median": med(values) if values else None, "min": min(values) if values else None,
                        "max": max(values) if values else None, "runs": values}
        if target:
            ratios[name]["target"] = target
    say("  limit/(limit+floor) is the best that any extraction could reach here")

    say()
    say("Where the Updater's time goes, median ms of its phase log ('end': to the process end)")
    columns = list(next((ph for k in updaters for ph in phases[k]), {}))
    columns += [p for p in next((ph for k in silents for ph in phases[k]), {}) if p not in columns]
    say("  %-12s" % "" + "".join("%9s" % p for p in columns))
    phase_medians = {}
    for key in updaters + silents:
        if phases[key]:
            label = {"upd": "", "cmp": "other ", "sil": "/S "}[key[:3]] + key[4:]
            medians = {p: med([ph[p] for ph in phases[key] if p in ph]) for p in columns}
            say("  %-12s" % label + "".join("%9.0f" % medians[p] if medians[p] == medians[p] else "%9s" % "-"
                                           for p in columns))
            phase_medians[next(c[2] for c in contenders if c[0] == key)] = medians
    say.data.update({"rounds": t.rounds, "contenders": named, "ratios": ratios, "phases": phase_medians,
                     "limit_extra_ms": {k: med(v) if v else None for k, v in extra.items()}})
    return peaks


# The limits that the keeping sweep tries: an installed file of at most this many bytes keeps
# its old bytes in a backup file and is overwritten in place; a larger one is moved aside.
KEEP_LIMITS = [0, 16 * KiB, 64 * KiB, 256 * KiB, MiB, 4 * MiB, 16 * MiB, 1 << 40]


def section_threshold(say, bench, t):
    """Where keeping old bytes in a backup file stops paying against moving the file aside: the
    file-system floor over the older version on the Updater's file threads, for each limit."""
    threads = file_threads()
    runs = {limit: [] for limit in KEEP_LIMITS}
    splits = {limit: [] for limit in KEEP_LIMITS}
    for rnd in range(t.rounds):
        print("%s keeping sweep, round %d/%d (load %s)" % (t.name, rnd + 1, t.rounds, loadavg()), flush=True)
        for limit in KEEP_LIMITS:
            bench.prepare_target(t.older)
            ms, problem, split = bench.floor_split(t.exe, "keep", (threads, limit))
            if problem:
                say.failures.append("%s, keeping sweep, limit %d: %s" % (t.name, limit, problem))
                continue
            runs[limit].append(ms)
            splits[limit].append(split)
            print("  limit %10d: %9.1f ms" % (limit, ms), flush=True)
    say()
    say("Keeping old bytes: the file-system floor over the older version on %d file threads, %d rounds"
        % (threads, t.rounds))
    say("  an installed file of at most the limit keeps its old bytes in a backup file (flushed once) and")
    say("  is overwritten in place; a larger one is moved aside and its kept copy deleted at the end")
    say("  %-10s %9s %18s %8s %8s %8s %8s %9s" % ("limit", "median ms", "min .. max", "copy", "delete", "copied",
                                                 "moved", "MB kept"))
    table = {}
    for limit in KEEP_LIMITS:
        v = runs[limit]
        if not v:
            continue
        m = {k: med([sp[k] for sp in splits[limit]]) for k in ("copy", "delete", "copied", "moved")}
        kept_mb = sum(s["size"] for s in t.older_manifest.values() if s["size"] <= limit) / 1e6
        name = "all" if limit >= 1 << 40 else "%d KiB" % (limit // KiB) if limit < MiB else "%d MiB" % (limit // MiB)
        say("  %-10s %9.0f %18s %8.0f %8.0f %8.0f %8.0f %9.1f" % (name, med(v), "%.0f .. %.0f" % (min(v), max(v)),
                                                               m["copy"], m["delete"], m["copied"], m["moved"],
                                                               kept_mb))
        table[name] = dict(m, median_ms=med(v), runs_ms=v, limit=limit, kept_mb=kept_mb)
    say.data["keeping_sweep"] = table


def section_startup(say, bench, t, small, rounds, large_peaks):
    """Start-up beside the trivial dialogs, then peak memory."""
    plain, dll = rig.win32_exe("plaindialog.exe"), rig.win32_exe("dlldialog.exe")
    programs = [("plain", plain, "Plain dialog", "ok", "trivial dialog (user32 only)"),
                ("man", rig.win32_exe("mandialog.exe"), "Plain dialog", "ok",
                 "trivial dialog, the Updater's manifest"),
                ("dll", dll, "Plain dialog", "ok", "trivial dialog, manifest, shell, COM"),
                ("small", small.exe, CAPTION, "exit", "Updater, small package"),
                ("large", t.exe, CAPTION, "exit", "Updater, %s package" % t.name)]
    if t.compare:
        programs.append(("cmp", t.compare, CAPTION, "exit", "other Updater, %s package" % t.name))
    starts = {p[0]: [] for p in programs}
    peaks = {p[0]: [] for p in programs}
    for _ in range(rounds):
        for key, path, caption, close, _ in programs:
            ms, peak = bench.startup(path, caption, close)
            starts[key].append(ms)
            peaks[key].append(peak)
    say()
    say("Start-up: process start to its first window shown (polled every ms inside the prefix), "
        "%d rounds alternating" % rounds)
    for key, _, _, _, label in programs:
        say("  %-38s %7.1f ms  [%.1f .. %.1f]" % (label, med(starts[key]), min(starts[key]), max(starts[key])))
    say.data["startup_ms"] = {label: med(starts[key]) for key, _, _, _, label in programs}
    say("  %s package / trivial dialog: %.2f (target <= 1.2); / with shell and COM: %.2f; "
        "/ small package: %.2f" % (t.name, med(starts["large"]) / med(starts["plain"]),
                                   med(starts["large"]) / med(starts["dll"]),
                                   med(starts["large"]) / med(starts["small"])))
    say("  the manifest alone (common controls 6, theme) / trivial dialog: %.2f"
        % (med(starts["man"]) / med(starts["plain"])))
    if t.compare:
        say("  other Updater / trivial dialog: %.2f; this Updater / other: %.2f"
            % (med(starts["cmp"]) / med(starts["plain"]), med(starts["large"]) / med(starts["cmp"])))

    small_peaks, cmp_small_peaks = [], []
    for _ in range(3):
        for exe, into in [(small.exe, small_peaks)] + ([(small.compare, cmp_small_peaks)] if t.compare else []):
            bench.prepare_target()
            os.makedirs(bench.target)
            into.append(bench.updater(exe, small.manifest, check=False)[3])
    base, base_dll = med(peaks["plain"]), med(peaks["dll"])
    say()
    say("Peak working set: GetProcessMemoryInfo from the driver (Wine takes it from the process's "
        "VmHWM in /proc)")
    rows = [("trivial dialog (user32 only), at its window", peaks["plain"]),
            ("trivial dialog, the Updater's manifest, at its window", peaks["man"]),
            ("trivial dialog, manifest, shell, COM, at its window", peaks["dll"]),
            ("Updater, small package, at the Main window", peaks["small"]),
            ("Updater, %s package, at the Main window" % t.name, peaks["large"]),
            ("Updater, small package, whole update", small_peaks),
            ("Updater, %s package, whole update" % t.name, large_peaks),
            ("other Updater, %s package, at the Main window" % t.name, peaks.get("cmp")),
            ("other Updater, small package, whole update", cmp_small_peaks)]
    say.data["peak_working_set_mb"] = {label: med(values) / MiB for label, values in rows if values}
    for label, values in rows:
        if values:
            say("  %-56s %7.2f MB  %+6.2f MB  %+6.2f MB" % (label, med(values) / MiB, (med(values) - base) / MiB,
                                                          (med(values) - base_dll) / MiB))
    say("  (columns: peak, over the user32-only dialog, over the dialog with shell and COM; "
        "target: within 1.5 MB of the do-nothing program)")


class PatchPair:
    """The patch case of a tree: its 1.0 and 1.1, the full Updater of 1.1 and the patch."""

    def __init__(self, t):
        self.name = t.name
        self.base_root, self.base, self.tree, self.manifest, self.changed_packed = generate_patch_pair(t)
        self.folder = os.path.join(t.folder, "patch")
        os.makedirs(self.folder, exist_ok=True)
        self.digest = tree_digest(self.manifest)
        removed = sorted(set(self.base) - set(self.manifest))
        # The full Updater removes what 1.1 no longer has as a publisher does today: by hand, in
        # its deletion list; the patch finds those itself.
        self.full_src = pack_source(self, INSTALL_ENV.replace("insttscr.rct\n", "insttscr.rct\n" + "".join(
            n + "\n" for n in removed)))
        self.full_exe = os.path.join(self.folder, "full.exe")
        self.patch_folder = os.path.join(self.folder, "delta")
        os.makedirs(self.patch_folder, exist_ok=True)
        self.patch_src = pack_source(self.as_patch_source())
        self.patch_exe = os.path.join(self.folder, "patch.exe")
        self.removed = removed

    def as_patch_source(self):
        other = PatchPair.__new__(PatchPair)
        other.folder, other.tree, other.digest = self.patch_folder, self.tree, self.digest
        return other


def section_patch(say, bench, t, rounds):
    """A patch of the tree's 1.1 against its 1.0 beside the full Updater of 1.1: sizes, build
    times, and the update over 1.0 with /S, each checked against 1.1."""
    started = time.monotonic()
    p = PatchPair(t)
    print("  the patch case's versions ready in %.1f s" % (time.monotonic() - started), flush=True)
    cores = os.cpu_count() or 1
    say()
    say("Patch: %s 1.0 (the tree and a %d MB archive-like file) to 1.1: %d of %d small files changed, "
        "%d added, %d removed, about 1%% of the archive's bytes changed (inserts shift the rest)"
        % (t.name, ARCHIVE_SIZE // MiB,
           sum(1 for n in p.manifest if n in p.base and p.base[n]["sha1"] != p.manifest[n]["sha1"]) - 1,
           sum(1 for m in p.base.values() if m["size"] <= SMALL_LIMIT), len(set(p.manifest) - set(p.base)),
           len(p.removed)))
    full_ms = run_pack(p.full_src, p.full_exe, cores)
    stub = os.path.getsize(rig.win32_exe("updater.exe"))
    full = os.path.getsize(p.full_exe) - stub
    say("  full Updater of 1.1: payload %.1f MB, built in %.0f ms (-j %d)" % (full / 1e6, full_ms, cores))
    say.data["patch"] = {"full_payload_bytes": full, "full_build_ms": full_ms}
    if not pack_has_base():
        say("  this pack has no --base: the patch is left out")
        return
    patch_ms = run_pack(p.patch_src, p.patch_exe, cores, base=p.base_root)
    patch = os.path.getsize(p.patch_exe) - stub
    say("  patch against 1.0:   payload %.2f MB = %.2f%% of the full one (target <= 3%%), built in %.0f ms (-j %d)"
        % (patch / 1e6, 100.0 * patch / full, patch_ms, cores))
    diff = subprocess.run([rig.native_exe("pack"), "diff", p.base_root, p.patch_src], capture_output=True, text=True)
    for line in diff.stdout.splitlines():
        fields = line.split()
        if line.startswith("patch:"):
            say("  pack diff: " + line.strip())
        elif fields and fields[-1].replace("/", "\\") == ARCHIVE_NAME and len(fields) >= 5:
            say("  the archive: %s, %s bytes shipped; the bytes its edits wrote, compressed: %d; ratio %.2f "
                "(target <= 3)" % (fields[1], fields[3], p.changed_packed, int(fields[3]) / p.changed_packed))
            say.data.setdefault("patch", {})["archive_shipped_bytes"] = int(fields[3])
            say.data["patch"]["archive_changed_packed_bytes"] = p.changed_packed
    runs = {"full": [], "patch": []}
    for rnd in range(rounds):
        print("%s patch round %d/%d (load %s)" % (t.name, rnd + 1, rounds, loadavg()), flush=True)
        for key, exe in (("full", p.full_exe), ("patch", p.patch_exe)):
            bench.prepare_target(p.base_root)
            ms, problem, _ = bench.silent(exe, p.manifest)
            if problem:
                say.failures.append("%s, patch round %d, %s: %s" % (t.name, rnd + 1, key, problem))
                print("  %-6s FAILED: %s" % (key, problem), flush=True)
                continue
            runs[key].append(ms)
            print("  %-6s %9.1f ms" % (key, ms), flush=True)
    ratios = [f / q for f, q in zip(runs["full"], runs["patch"])]
    say("  update over 1.0 with /S, %d rounds alternating, checked against 1.1: full %.0f ms, patch %.0f ms; "
        "full/patch %s (target > 1)" % (rounds, med(runs["full"]), med(runs["patch"]), spread(ratios)))
    say.data["patch"].update({"patch_payload_bytes": patch, "patch_build_ms": patch_ms,
                              "patch/full size": patch / full, "full_apply_ms": runs["full"],
                              "patch_apply_ms": runs["patch"], "full/patch apply": med(ratios) if ratios else None})


class Tree:
    """A payload: its tree, manifest, older version, Updater and peers. A generated tree by name,
    or a folder as it is (with its older version, if any)."""

    def __init__(self, name, folder=None, older=None):
        self.name = name
        if folder:
            self.folder, self.tree, self.older = os.path.join(OUT, "tree-" + name), folder, older
            self.older_given = older is not None
            os.makedirs(self.folder, exist_ok=True)
            print("  reading %s" % folder, flush=True)
            self.manifest = scan_tree(folder)
            if not self.manifest:
                raise SystemExit("bench: %s holds no files" % folder)
            self.digest = tree_digest(self.manifest)
        else:
            self.folder, self.tree, self.manifest = generate_tree(name)
            self.older = None  # made when the update table needs it
            self.older_given = False
            self.digest = manifest_digest[name]
        self.total_bytes = sum(m["size"] for m in self.manifest.values())
        self.src = pack_source(self)
        self.exe = os.path.join(self.folder, "update.exe")
        self.report = Report()


def tree_name(folder):
    """A folder's name as it appears in the results' file names."""
    name = os.path.basename(os.path.normpath(folder))
    return "".join(c if c.isalnum() or c in "-_." else "_" for c in name) or "tree"


def write_results(t):
    """results-<tree>.txt and .json; the JSON read back, so that a run never leaves one that other
    tools cannot read."""
    base = os.path.join(OUT, "results-%s" % t.name)
    with open(base + ".txt", "w") as f:
        f.write("\n".join(t.report.lines) + "\n")
    data = dict(t.report.data, failures=t.report.failures)
    with open(base + ".json", "w") as f:
        json.dump(data, f, indent=1, ensure_ascii=False)
    with open(base + ".json") as f:
        back = json.load(f)
    for name, c in back.get("contenders", {}).items():
        if c["runs_ms"] and not isinstance(c["median_ms"], (int, float)):
            raise SystemExit("bench: %s.json: %s has runs but no median" % (base, name))
    print("(also in %s.txt and .json)" % base)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="a tree of about 33 MB in 153 files, 2 rounds: for developing")
    parser.add_argument("--tree", metavar="DIR",
                        help="measure on this folder (an application's files) in place of the "
                             "generated trees")
    parser.add_argument("--old", metavar="DIR",
                        help="with --tree: its older version, installed before the update 'over "
                             "older version' (without it that case is left out)")
    parser.add_argument("--trees", help="comma list of the generated trees to measure (default "
                        "large,smallfiles)")
    parser.add_argument("--rounds", type=int, help="rounds of the update table (default 7, quick 2)")
    parser.add_argument("--only", help="comma list of sections to run: pack,update,startup (the default), "
                        "threshold (where keeping old bytes in a backup file stops paying), patch (a patch of a 1.1 "
                        "against its 1.0: sizes, build and update times)")
    parser.add_argument("--contenders", help="comma list of the update table's contenders to run (default "
                        "all): %s; for developing, as ratios need the limit and the peer"
                        % ",".join(k for k, _, _ in CONTENDERS))
    parser.add_argument("--compare", metavar="STUB",
                        help="another build of build/win32/updater.exe (before a change, say): its "
                             "Updater of the same tree joins the update table, the start-up "
                             "times and the peaks")
    args = parser.parse_args()
    if args.old and not args.tree:
        parser.error("--old needs --tree")
    for folder in (args.tree, args.old):
        if folder and not os.path.isdir(folder):
            parser.error("no folder %s" % folder)
    rounds = args.rounds or (2 if args.quick else 7)
    sections = set((args.only or "pack,update,startup,patch").split(","))

    os.makedirs(OUT, exist_ok=True)
    print("Preparing the payloads in %s" % OUT, flush=True)
    if args.tree:
        trees = [Tree(tree_name(args.tree), os.path.abspath(args.tree), args.old and os.path.abspath(args.old))]
    elif args.quick:
        trees = [Tree("quick")]
    else:
        names = args.trees.split(",") if args.trees else ["large", "smallfiles"]
        if args.trees and set(names) - {"large", "smallfiles", "quick"}:
            parser.error("--trees: large, smallfiles or quick")
        trees = [Tree(name) for name in (names if sections - {"startup"} else names[:1])]
    small = Tree("small")
    for t in trees:
        t.rounds = rounds
        t.contenders = set(args.contenders.split(",")) if args.contenders else None
        say = t.report
        say("Benchmark of the Updater, %s tree, %s" % (t.name, time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))
        say("machine: %d cores, shared; load average at start %s" % (os.cpu_count(), loadavg()))
        say("%s tree: %.1f MB in %d files, digest %s...%s"
            % (t.name, t.total_bytes / 1e6, len(t.manifest), t.digest[:16],
               "; small tree: %.1f MB in %d files" % (small.total_bytes / 1e6, len(small.manifest))
               if t is trees[0] and "startup" in sections else ""))
        say.data.update({"tree": t.name, "files": len(t.manifest), "bytes": t.total_bytes, "digest": t.digest,
                         "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), "cores": os.cpu_count()})

        if "pack" in sections:
            section_pack(say, t.src, t.exe, 1 if args.quick else 3)
        else:
            run_pack(t.src, t.exe, None)  # the stub may have changed since the last run
        packed = os.path.getsize(t.exe) - os.path.getsize(rig.win32_exe("updater.exe"))
        say("packed payload: %.1f MB (%.1f%% of the tree)" % (packed / 1e6, 100.0 * packed / t.total_bytes))
        say.data["packed_bytes"] = packed

        t.compare = None
        if args.compare:
            t.compare = os.path.join(t.folder, "compare.exe")
            run_pack(t.src, t.compare, None, stub=os.path.abspath(args.compare))
        if "update" in sections:
            print("Making the peer's installers and the older version of the %s tree" % t.name, flush=True)
            wanted = t.contenders or {"nsis"}
            if any(k.startswith("nsis") for k in wanted):
                t.nsis_crc, t.nsis_nocrc = build_nsis(t, "on"), build_nsis(t, "off")
        if sections & {"update", "threshold"} and not args.tree:
            t.older = generate_older(t.folder, t.name, t.manifest)
        if t.older:
            t.older_manifest = older_manifest(t)
    run_pack(small.src, small.exe, None)
    if args.compare:
        small.compare = os.path.join(small.folder, "compare.exe")
        run_pack(small.src, small.compare, None, stub=os.path.abspath(args.compare))

    lane = rig.Lane()
    lane.env["UPDATER_PHASE_LOG"] = PHASE_LOG  # read by the Updaters that the driver starts
    try:
        bench = Bench(lane, lane.driver())
        # One untimed run of each kind first: no round pays for first use.
        bench.prepare_target()
        os.makedirs(bench.target)
        bench.updater(small.exe, small.manifest, check=False)
        for t in trees:
            peaks = []
            if "update" in sections:
                bench.limit(t.exe, t.manifest)
                peaks = section_update(t.report, bench, t)
            if "threshold" in sections and t.older:
                section_threshold(t.report, bench, t)
            if "patch" in sections and not args.tree:
                section_patch(t.report, bench, t, 1 if args.quick else 3)
            if "startup" in sections and t is trees[0]:
                section_startup(t.report, bench, t, small, 3 if args.quick else 7, peaks)
    finally:
        lane.close()

    failed = False
    for t in trees:
        say = t.report
        say()
        say("load average at end %s" % loadavg())
        if say.failures:
            failed = True
            say("FAILED CHECKS (those runs do not count):")
            for f in say.failures:
                say("  " + f)
        write_results(t)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
