#!/usr/bin/env python3
"""pack_test.py -- the pack command line run as a publisher runs it: lint findings on fixtures,
build/verify/extract round trips, failure paths, title images, signing, and pack.exe under Wine.

usage: pack_test.py GROUP --pack PACK --source SRC [--stub STUB] [--wine-pack PACK.EXE] [--work DIR]
"""
import argparse
import fcntl
import hashlib
import os
import pty
import random
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import zlib

PASSED = 0
FAILED = 0


def check(ok, what, detail=""):
    global PASSED, FAILED
    if ok:
        PASSED += 1
    else:
        FAILED += 1
        print("FAILED: %s%s" % (what, ("\n  " + detail.replace("\n", "\n  ")) if detail else ""))
    return ok


def run(args, cwd=None, env=None):
    p = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


# --- fixtures -------------------------------------------------------------------------------

def png_bytes(width, height, rows, colour_type=2):
    """A PNG of 8-bit samples; rows are bytes per row without the filter byte."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def bmp_bytes(width, height, rgb_rows, bits=24, top_down=False):
    """A BMP of the picture (rows of (r, g, b) tuples, top row first) at 24, 32 or 8 bits."""
    palette = []
    if bits == 8:
        for row in rgb_rows:
            for px in row:
                if px not in palette:
                    palette.append(px)
    stride = (width * bits + 31) // 32 * 4
    body = b""
    order = rgb_rows if top_down else list(reversed(rgb_rows))
    for row in order:
        line = b""
        for (r, g, b) in row:
            if bits == 24:
                line += bytes([b, g, r])
            elif bits == 32:
                line += bytes([b, g, r, 0])
            else:
                line += bytes([palette.index((r, g, b))])
        body += line + b"\0" * (stride - len(line))
    table = b"".join(bytes([b, g, r, 0]) for (r, g, b) in palette)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0, len(body),
                       2835, 2835, len(palette), 0)
    return header + info + table + body


def write(path, data, mtime_ns=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    if mtime_ns is not None:
        os.utime(path, ns=(mtime_ns, mtime_ns))


ENV = """// テスト用の設定
TITLEBAR\tテスト|ゲーム
REG_GLOBAL\tTestSoft
REG_LOCAL\tTestGame
INSTFOL\t\tTestSoft
INSTTO\t\tTestGame
EXENAME\t\ttest.exe
INSTREADME\tお読みください
INSTREADMEFL\treadme.txt
INI_FILE\t-
INI_SECTION\t-
[EOF]
[delfiles_afterinst]
install.env
insttscr.rct
-
"""


# make_tree's 表示.txt holds 表 (95 5C) on purpose: a build of the tree prints this note and
# nothing else.
NAME_NOTE = '表示.txt: note: "表示.txt" holds "表", whose second byte reads as "\\"'


def without_name_note(text):
    return "".join(line for line in text.splitlines(True) if NAME_NOTE not in line)


def make_tree(root, source):
    """A package: Japanese names, a folder tree, an empty file, a file of several 128 KiB blocks,
    a text file inside a folder, and exact times."""
    base = 13000000000 * 10**8  # a fixed time in ns, a multiple of 100 ns
    write(os.path.join(root, "install.env"), ENV, base)
    shutil.copyfile(os.path.join(source, "demo", "package", "insttscr.rct"), os.path.join(root, "insttscr.rct"))
    os.utime(os.path.join(root, "insttscr.rct"), ns=(base + 100, base + 100))
    write(os.path.join(root, "readme.txt"), "お読みください\r\n".encode("cp932"), base + 200)
    write(os.path.join(root, "空.dat"), b"", base + 300)
    big = bytearray()
    seed = 12345
    while len(big) < 3 * 131072 + 17:
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        big += bytes([seed >> 16 & 0xFF]) if len(big) % 3 else b"abcabcabc"
    write(os.path.join(root, "data", "big.bin"), bytes(big[:3 * 131072 + 17]), base + 123456789 * 100)
    write(os.path.join(root, "data", "セーブ", "記録.dat"), b"\x00\x01\x02" * 1000, base + 400)
    write(os.path.join(root, "data", "セーブ", "深い", "表示.txt"), "ソ表能".encode("utf-8"), base + 500)
    write(os.path.join(root, "docs", "manual.txt"), b"manual", base + 600)
    write(os.path.join(root, "data", "large.bin"), chunky_bytes(3 * 1048576 + 777), base + 700)
    os.makedirs(os.path.join(root, "empty folder"), exist_ok=True)


def chunky_bytes(length, seed=7):
    """Compressible bytes in which matches reach back across any 1 MiB boundary."""
    r = random.Random(seed)
    words = [r.randbytes(r.randint(3, 40)) for _ in range(4000)]
    out = bytearray()
    while len(out) < length:
        out += r.choice(words) if r.random() < 0.9 else r.randbytes(20)
    return bytes(out[:length])


def archive_streams(image):
    """The file entries of an Updater's archive, read here without the packer: name -> (size, stream)."""
    at = struct.unpack("<I", image[-4:])[0]
    streams = {}
    while True:
        (n,) = struct.unpack("<H", image[at:at + 2])
        if n == 0:
            return streams
        name = image[at + 2:at + 1 + n].decode("cp932")
        size, packed = struct.unpack("<II", image[at + 2 + n:at + 10 + n])
        at += 10 + n
        if size != 0xFFFFFFFF:
            streams[name] = (size, image[at + 8:at + 8 + packed])
            at += 8 + packed


def tree_state(root):
    """Every file and folder below root: relative path -> (content hash, mtime in 100 ns) or None."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel != ".":
            state[rel + "/"] = None
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            state[os.path.normpath(os.path.join(rel, name))] = (digest, os.stat(path).st_mtime_ns // 100)
    return state


def entry_names(pack, updater):
    code, out, _ = run([pack, "list", updater])
    return [line.split("  ")[-1] for line in out.splitlines()[1:] if "  " in line and not line.startswith("integrity")]


# --- groups ---------------------------------------------------------------------------------

LINT_ROWS = [
    # fixture, line, level, message substring
    ("keys.env", 0, "warning", "INSTTO is absent"),
    ("keys.env", 2, "warning", 'unknown key "TITLEBER": the Updater never reads it (did you mean TITLEBAR?)'),
    ("keys.env", 3, "warning", 'unknown key "titlebar"'),
    ("keys.env", 4, "warning", 'the Updater reads "Demo" and ignores "Game" (write "|" for a blank)'),
    ("keys.env", 5, "error", "EXENAME has no value"),
    ("keys.env", 6, "error", "INSTTO starts more than 99 blanks after the key"),
    ("keys.env", 7, "warning", "TITLEBAR is given again: the first one (line 4) counts"),
    ("keys.env", 12, "warning", "the value of INST_GROUP ends at the first blank"),
    ("eof.env", 0, "warning", "EXENAME is absent"),
    ("eof.env", 6, "error", 'EXENAME comes after "[EOF]" (line 5)'),
    ("eof.env", 7, "warning", 'NOTAKEY comes after "[EOF]"'),
    ("long.env", 5, "error", "the line is 601 bytes long"),
    ("long.env", 5, "warning", "TITLEBAR is 502 bytes: the Updater keeps only 127"),
    ("long.env", 402, "error", "INST_GROUP comes after the 400th line"),
    ("notsjis.env", 6, "error", 'the character "😀" has no Shift-JIS form'),
    ("sections.env", 6, "warning", '[ini] line without "="'),
    ("sections.env", 8, "warning", "[ini] appears again"),
    ("sections.env", 8, "warning", "[ini] has lines, but INI_FILE is absent"),
    ("sections.env", 10, "warning", "[reg] begins while [ini] is open"),
    ("sections.env", 10, "warning", '[reg] has lines, but REG_GLOBAL is "-"'),
    ("sections.env", 11, "note", "[reg] key line"),
    ("sections.env", 12, "warning", '[reg] line without the "=" separator'),
    ("sections.env", 13, "warning", "[reg] line without a value name"),
    ("sections.env", 15, "warning", '[reg] line with blanks around "="'),
    ("sections.env", 17, "error", "[delfiles_afterinst] is not closed"),
    ("sections.env", 18, "warning", 'the "//" comment is part of the entry'),
    ("sections.env", 19, "warning", "entry that leaves the Install folder"),
    ("settings.env", 2, "warning", "REG_LOCAL is absent"),
    ("settings.env", 5, "error", "CHKREG is set but CHKREGVERHIGH is absent"),
    ("settings.env", 7, "error", 'KEYFILE "sound\\start.wav" can never be found'),
    ("settings.env", 9, "error", 'INSTREADMEFL "docs\\readme.txt" lies in a folder'),
    ("settings.env", 10, "warning", "INI_FILE is set but INI_SECTION is absent"),
    ("window.env", 8, "error", "CHKREGVER 5 is above CHKREGVERHIGH 3"),
    ("window.env", 10, "error", 'INSTREADMEFL "manual.pdf" is not a .txt file'),
    ("window.env", 11, "warning", "CHKREGVER is given again"),
    ("window.env", 12, "warning", "INSTMAKEFOL is not a whole number: the Updater reads it as 0"),
]


def parse_findings(text):
    """Lines FILE[:LINE]: level: message -> (basename, line, level, message)."""
    found = []
    for line in text.splitlines():
        for level in ("error", "warning", "note"):
            marker = ": %s: " % level
            if marker in line:
                where, message = line.split(marker, 1)
                parts = where.rsplit(":", 1)
                number = int(parts[1]) if len(parts) == 2 and parts[1].isdigit() else 0
                path = parts[0] if number else where
                found.append((os.path.basename(path.rstrip("/")), number, level, message))
                break
    return found


def match_rows(found, rows, what):
    left = list(found)
    for row in rows:
        hit = [f for f in left if f[0] == row[0] and f[1] == row[1] and f[2] == row[2] and row[3] in f[3]]
        if check(hit, "%s: %s line %d %s %r" % (what, row[0], row[1], row[2], row[3]), "\n".join(map(str, found))):
            left.remove(hit[0])
    check(not left, "%s: no other findings" % what, "\n".join(map(str, left)))


def group_lint(a, work):
    fixtures = os.path.join(a.source, "tests", "pack", "lint")
    for name in sorted(os.listdir(fixtures)):
        code, out, err = run([a.pack, "lint", os.path.join(fixtures, name)])
        rows = [r for r in LINT_ROWS if r[0] == name]
        match_rows(parse_findings(out), rows, "lint " + name)
        errors = any(r[2] == "error" for r in rows)
        check(code == (1 if errors else 0), "lint %s exit code %d" % (name, code), err)
    code, out, _ = run([a.pack, "lint", os.path.join(fixtures, "good.env")])
    check(code == 0 and out == "", "a clean file gives no output", out)
    code, out, _ = run([a.pack, "lint", "--strict", os.path.join(fixtures, "eof.env")])
    check(code == 1, "--strict: warnings count")
    keyline = os.path.join(work, "keyline.env")
    with open(os.path.join(fixtures, "good.env"), "rb") as f:
        write(keyline, f.read().replace(b"[reg]\n", b"[reg]\n[HKEY_CURRENT_USER\\Software\\DemoSoft]\n"))
    code, out, _ = run([a.pack, "lint", "--strict", keyline])
    check(code == 0 and ": note: [reg] key line" in out, "--strict: a registry export's key line is a note", out)
    code, out, _ = run([a.pack, "lint", "-q", os.path.join(fixtures, "keys.env")])
    check("warning" not in out and "error" in out, "-q prints errors only", out)

    # A package folder: its files, names and title image.
    pkg = os.path.join(work, "pkg")
    env = ENV.replace("INSTTO\t\tTestGame", "INSTTO\t\t" + "G" * 100)
    # Names that only Windows set to Japanese carries: ソ and 能 end in 0x5C, ポ in 0x7C.
    env = env.replace("REG_LOCAL\tTestGame", "REG_LOCAL\tソフト").replace(
        "insttscr.rct\n-", "insttscr.rct\nsave\\ポイント.tmp\n-\n[reg]\n\"能力\"=\"1\"\n\"Plain\"=\"2\"\n-")
    write(os.path.join(pkg, "install.env"), env)
    write(os.path.join(pkg, "ソナタ.txt"), b"x")
    write(os.path.join(pkg, "能力", "ポイント.dat"), b"x")
    write(os.path.join(pkg, "表紙", "plain.dat"), b"x")
    write(os.path.join(pkg, "docs", "manual.txt"), b"x")
    write(os.path.join(pkg, "\U0001F600.dat"), b"x")
    write(os.path.join(pkg, "a" * 200, "b" * 60 + ".dat"), b"x")
    write(os.path.join(pkg, "data", "c" * 130 + ".dat"), b"x")
    small = png_bytes(16, 16, [b"\x10\x20\x30" * 16] * 16)
    write(os.path.join(work, "small.png"), small)
    run([a.pack, "image", "encode", os.path.join(work, "small.png"), os.path.join(pkg, "insttscr.rct")])
    code, out, err = run([a.pack, "lint", pkg])
    rows = [
        ("install.env", 9, "error", 'INSTREADMEFL "readme.txt" is not in the package'),
        ("\U0001F600.dat", 0, "error", 'Shift-JIS cannot hold: "\U0001F600"'),
        ("b" * 60 + ".dat", 0, "error", "the Updater takes at most 258"),
        ("a" * 200, 0, "warning", "the path is 328 bytes: the Updater stops at paths over 259 bytes"),
        ("c" * 130 + ".dat", 0, "warning", "the path is 266 bytes"),
        ("insttscr.rct", 0, "warning", "the title image is 16 x 16 pixels"),
        ("install.env", 4, "note", 'REG_LOCAL "ソフト" holds "ソ", whose second byte reads as "\\" on Windows '
                                   'set to a language other than Japanese: the Updater refuses the update there'),
        ("install.env", 16, "note", '[delfiles_afterinst] entry "save\\ポイント.tmp" holds "ポ", whose second '
                                    'byte reads as "|"'),
        ("install.env", 19, "note", '[reg] value name "能力" holds "能"'),
        ("ソナタ.txt", 0, "note", '"ソナタ.txt" holds "ソ"'),
        ("能力", 0, "note", '"能力" holds "能"'),  # the folder, not each file in it
        ("ポイント.dat", 0, "note", '"ポイント.dat" holds "ポ"'),
        ("表紙", 0, "note", '"表紙" holds "表"'),
    ]
    match_rows(parse_findings(out), rows, "lint folder")
    check(code == 1, "lint folder exit code", out + err)

    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    code, out, _ = run([a.pack, "lint", empty])
    match_rows(parse_findings(out), [("empty", 0, "error", "no install.env"),
                                     ("empty", 0, "error", "no insttscr.rct")], "lint empty folder")
    write(os.path.join(empty, "install.env"), ENV)
    write(os.path.join(empty, "insttscr.rct"), small)
    write(os.path.join(empty, "readme.txt"), b"x")
    code, out, _ = run([a.pack, "lint", empty])
    match_rows(parse_findings(out), [("insttscr.rct", 0, "error", "not an RCT image")], "lint PNG named .rct")


def group_build(a, work):
    tree = os.path.join(work, "tree")
    make_tree(tree, a.source)
    stub = os.path.join(work, "stub.exe")
    write(stub, b"MZ" + bytes(range(256)) * 3)
    outputs = {}
    for jobs in ("1", "2", "8"):
        out = os.path.join(work, "out-j%s.exe" % jobs)
        code, so, se = run([a.pack, "build", "-j", jobs, "-o", out, stub, tree])
        check(code == 0 and NAME_NOTE in so + se and without_name_note(so + se) == "",
              "build -j%s succeeds with the name note alone" % jobs, so + se)
        with open(out, "rb") as f:
            outputs[jobs] = f.read()
    check(outputs["1"] == outputs["2"] == outputs["8"], "-j1, -j2 and -j8 give the same bytes")
    # A file of several chunks is one ordinary zlib stream, its Adler-32 that of the whole file.
    size, stream = archive_streams(outputs["1"])["data\\large.bin"]
    with open(os.path.join(tree, "data", "large.bin"), "rb") as f:
        large = f.read()
    check(size == len(large) and stream[:2] == b"\x78\x9c" and zlib.decompress(stream) == large and
          stream[-4:] == struct.pack(">I", zlib.adler32(large)), "a chunked file inflates back in one stream")
    single = len(zlib.compress(large, 6))
    check(abs(len(stream) - single) <= single * 0.005, "chunks cost under 0.5%% (%d against %d bytes)" %
          (len(stream), single))
    code, _, _ = run([a.pack, "build", "-o", os.path.join(work, "again.exe"), stub, tree])
    with open(os.path.join(work, "again.exe"), "rb") as f:
        check(f.read() == outputs["1"], "a second build gives the same bytes")
    check(not [n for n in os.listdir(work) if ".tmp" in n], "no temporary files are left")

    image = outputs["1"]
    check(len(image) % 8 == 0, "the unsigned file ends on an 8-byte boundary")
    start = struct.unpack("<I", image[-4:])[0]
    check(start == os.path.getsize(stub), "the trailer points just past the stub")
    record = image[-28:-4]
    magic, size, first, last, crc = struct.unpack("<8sIIII", record)
    check(magic == b"PKINTEG1" and size == 24 and first == start, "integrity record fields", repr(record))
    check(image[last - 4:last] == b"\0" * 4 and not image[last:-28].strip(b"\0"), "end marker and zero padding")
    check(zlib.crc32(image[first:last]) == crc, "the record's CRC-32 covers the first entry to the end marker")
    check(image[start + 2 + len("install.env") + 1 + 16:][:2] == b"\x78\x9c", "streams begin 78 9C")

    out = os.path.join(work, "out-j1.exe")
    names = entry_names(a.pack, out)
    check(names[:3] == ["install.env", "insttscr.rct", "readme.txt"], "top-level files lead, install.env first", str(names))
    folders = [n for n in names if n.endswith("\\")]
    check(folders.index("data\\") < folders.index("data\\セーブ\\") < folders.index("data\\セーブ\\深い\\"),
          "folder entries come before the folders inside them", str(names))
    check(names.index("data\\セーブ\\深い\\") < names.index("docs\\manual.txt"),
          "a nested folder entry ends start-up's unpacking before the text file in a folder", str(names))
    code, so, _ = run([a.pack, "list", out])
    check(code == 0 and "integrity record: CRC-32 %08x" % crc in so and "2011-" in so, "list shows record and times", so)

    code, so, se = run([a.pack, "verify", out])
    check(code == 0 and so.startswith("OK: ") and "integrity record matches" in so, "verify: OK", so + se)

    dest = os.path.join(work, "extracted")
    code, so, se = run([a.pack, "extract", out, dest])
    check(code == 0 and so == "" and se == "", "extract succeeds silently", so + se)
    expected = tree_state(tree)
    got = tree_state(dest)
    env_key = "install.env"
    with open(os.path.join(dest, env_key), "rb") as f:
        check(f.read() == ENV.encode("cp932"), "the UTF-8 Environment file is packed in Shift-JIS")
    expected.pop(env_key)
    got.pop(env_key)
    check(got == expected, "the extracted tree equals the package (contents, names, times)",
          "\n".join("%s: %s != %s" % (k, got.get(k), expected.get(k)) for k in set(got) | set(expected)
                    if got.get(k) != expected.get(k)))

    # --env and --image take the place of the folder's files.
    other_env = os.path.join(work, "other.env")
    write(other_env, ENV.replace("テスト|ゲーム", "別の|ゲーム"))
    picture = os.path.join(work, "title.png")
    rows = [bytes([x, y, (x * y) & 0xFF]) * 1 for y in range(256) for x in range(256)]
    write(picture, png_bytes(256, 256, [b"".join(rows[y * 256:(y + 1) * 256]) for y in range(256)]))
    out2 = os.path.join(work, "override.exe")
    code, so, se = run([a.pack, "build", "-o", out2, "--env", other_env, "--image", picture, stub, tree])
    check(code == 0, "build with --env and --image", so + se)
    dest2 = os.path.join(work, "extracted2")
    run([a.pack, "extract", out2, dest2])
    with open(os.path.join(dest2, "install.env"), "rb") as f:
        check("別の".encode("cp932") in f.read(), "--env is packed as install.env")
    run([a.pack, "image", "encode", picture, os.path.join(work, "title.rct")])
    with open(os.path.join(dest2, "insttscr.rct"), "rb") as f, open(os.path.join(work, "title.rct"), "rb") as g:
        check(f.read() == g.read(), "--image is converted to the RCT that pack image encode makes")
    check(entry_names(a.pack, out2)[:2] == ["install.env", "insttscr.rct"], "overrides keep their places")

    code, so, se = run([a.pack, "build", "-v", "-o", os.path.join(work, "v.exe"), stub, tree])
    check(code == 0 and "big.bin" in so and "data\\セーブ\\" in so and "entries" in so,
          "-v lists the entries, folders too", so)

    # A damaged Updater: verify names the entry, and says FAILED.
    damaged = bytearray(image)
    at = image.find("big.bin".encode()) + 40
    damaged[at] ^= 0xFF
    write(os.path.join(work, "damaged.exe"), bytes(damaged))
    code, so, se = run([a.pack, "verify", os.path.join(work, "damaged.exe")])
    check(code == 1 and so.startswith("FAILED: ") and "big.bin" in se, "verify names a damaged entry", so + se)
    cut = os.path.join(work, "cut.exe")
    write(cut, image[:len(image) // 2] + image[-4:])
    code, so, se = run([a.pack, "verify", cut])
    check(code == 1 and "FAILED" in so, "verify refuses a cut archive", so + se)
    old = os.path.join(work, "old.exe")  # written without a record
    write(old, image[:last] + image[-4:])
    code, so, se = run([a.pack, "verify", old])
    check(code == 0 and "no integrity record" in so, "verify accepts an archive without a record", so + se)

    # Extraction never leaves its folder.
    evil = bytearray(open(stub, "rb").read())
    name = b"..\\evil.txt\0"
    packed = zlib.compress(b"evil")
    evil += struct.pack("<H", len(name)) + name + struct.pack("<IIQ", 4, len(packed), 0) + packed
    evil += b"\0" * 4 + struct.pack("<I", os.path.getsize(stub))
    write(os.path.join(work, "evil.exe"), bytes(evil))
    code, so, se = run([a.pack, "extract", os.path.join(work, "evil.exe"), os.path.join(work, "evil")])
    check(code == 1 and "leaves the destination" in se and not os.path.exists(os.path.join(work, "evil.txt")),
          "extract refuses a name that leaves the folder", se)
    link_dest = os.path.join(work, "linked")
    os.makedirs(link_dest)
    os.symlink(work, os.path.join(link_dest, "data"))
    code, so, se = run([a.pack, "extract", out, link_dest])
    check(code == 1 and "is a link" in se, "extract does not follow a link inside the folder", se)


def group_failures(a, work):
    tree = os.path.join(work, "tree")
    make_tree(tree, a.source)
    stub = os.path.join(work, "stub.exe")
    write(stub, b"MZ" + b"\0" * 100)
    write(os.path.join(work, "notexe"), b"ELF")
    write(os.path.join(work, "garbage.png"), b"GARBAGE")
    write(os.path.join(work, "cut.png"), png_bytes(4, 4, [b"\1\2\3" * 4] * 4)[:40])
    bad_env = os.path.join(work, "bad.env")
    write(bad_env, ENV.replace("[EOF]", "CHKREG\tVersion\n[EOF]"))
    dangling = os.path.join(work, "dangling")
    shutil.copytree(tree, dangling)
    os.symlink(os.path.join(work, "nowhere"), os.path.join(dangling, "gone.dat"))
    out = os.path.join(work, "out.exe")
    cases = [
        # arguments, exit code, stderr substring
        (["build", "-o", out, os.path.join(work, "missing.exe"), tree], 1, "missing.exe: cannot open"),
        (["build", "-o", out, os.path.join(work, "notexe"), tree], 1, "the stub is not a Windows program"),
        (["build", "-o", out, stub, os.path.join(work, "nofolder")], 1, "nofolder: not a folder"),
        (["build", "-o", out, stub, dangling], 1, "gone.dat: error: is a symbolic link"),
        (["build", "--follow-links", "-o", out, stub, dangling], 1, "gone.dat: error: cannot read"),
        (["build", "-o", out, "--image", os.path.join(work, "garbage.png"), stub, tree], 1,
         "garbage.png: not a PNG, BMP or RCT picture"),
        (["build", "-o", out, "--image", os.path.join(work, "cut.png"), stub, tree], 1, "cut.png: "),
        (["build", "-o", out, "--image", os.path.join(work, "none.png"), stub, tree], 1, "none.png: cannot open"),
        (["build", "-o", out, "--env", bad_env, stub, tree], 1, "CHKREG is set but CHKREGVERHIGH is absent"),
        (["build", "-o", os.path.join(work, "no", "such", "out.exe"), stub, tree], 1, "cannot write"),
        (["build", "-o", out, "--sign-cert", os.path.join(work, "none.pem"), "--sign-key",
          os.path.join(work, "none.key"), stub, tree], 1, "out.exe: "),
        ([], 2, "no command given"),
        (["frobnicate"], 2, "unknown command frobnicate"),
        (["build", stub], 2, "build takes STUB FOLDER"),
        (["build", "--fast", stub, tree], 2, "unknown option --fast"),
        (["build", "-j", "0", stub, tree], 2, "-j takes a number"),
        (["build", "-o"], 2, "-o needs a value"),
        (["build", "--sign-key", "k", stub, tree], 2, "go with --sign-cert"),
        (["build", "--sign-cert", "c.pem", stub, tree], 2, "--sign-cert needs --sign-key"),
        (["lint", "a", "b"], 2, "lint takes one FILE or FOLDER"),
        (["lint", os.path.join(work, "none.env")], 1, "none.env: cannot open"),
        (["list"], 2, "give one UPDATER"),
        (["verify", os.path.join(work, "none.exe")], 1, "cannot open"),
        (["verify", stub], 1, "trailer"),
        (["extract", stub], 2, "extract takes UPDATER DIR"),
        (["image"], 2, "image needs encode, decode or demo"),
    ]
    for args, code, text in cases:
        got, so, se = run([a.pack] + args)
        what = "pack " + " ".join(os.path.basename(x) if os.sep in x else x for x in args)
        check(got == code and text in se, "%s: exit %d with %r" % (what, code, text), "exit %d\n%s" % (got, se))
        check(not os.path.exists(out) and not [n for n in os.listdir(work) if ".tmp" in n],
              "%s: leaves no output" % what)
    got, so, se = run([a.pack, "build", "--force", "-o", out, "--env", bad_env, stub, tree])
    check(got == 0 and "error: CHKREG is set" in se, "--force builds despite errors and prints them", se)
    os.remove(out)
    for command in ("build", "lint", "image", "list", "verify", "extract"):
        got, so, se = run([a.pack, command, "--help"])
        check(got == 0 and "usage: pack " + command in so and se == "", "pack %s --help" % command, so + se)
    got, so, _ = run([a.pack, "--help"])
    check(got == 0 and "Exit codes" in so, "pack --help")


# --- patches ----------------------------------------------------------------------------------

def patch_entries(image):
    """Every entry of an archive, patch entries included, read here without the packer: a list of
    dicts (name, size, kind, base_size, base_hash, adler, time, stream); folders have kind None."""
    at = struct.unpack("<I", image[-4:])[0]
    entries = []
    while True:
        (n,) = struct.unpack("<H", image[at:at + 2])
        if n == 0:
            return entries
        e = {"name": image[at + 2:at + 1 + n].decode("cp932"), "kind": None}
        size, packed = struct.unpack("<II", image[at + 2 + n:at + 10 + n])
        at += 10 + n
        e["size"] = size
        if size != 0xFFFFFFFF:
            e["kind"] = 0
            if packed & 0x80000000:
                packed &= 0x7FFFFFFF
                e["kind"], e["base_size"] = struct.unpack("<II", image[at:at + 8])
                e["base_hash"] = image[at + 8:at + 40]
                (e["adler"],) = struct.unpack("<I", image[at + 40:at + 44])
                at += 44
            (e["time"],) = struct.unpack("<Q", image[at:at + 8])
            e["stream"] = image[at + 8:at + 8 + packed]
            at += 8 + packed
        entries.append(e)


def moved_and_edited(data, seed):
    """data with an insert that shifts the rest, a delete, a block moved and scattered changes."""
    r = random.Random(seed)
    d = bytearray(data)
    d[1000:1000] = r.randbytes(700)
    del d[300000:304000]
    block = d[2000000:2060000]
    del d[2000000:2060000]
    d[40:40] = block
    for at in range(500000, len(d) - 10, 211000):
        d[at:at + 50] = r.randbytes(50)
    return bytes(d)


PATCH_ENV = ENV.replace("[EOF]\n", "CHKREG\tVersion\nCHKREGVER\t%d\nCHKREGVERHIGH\t%d\n[EOF]\n[reg]\n"
                        "\"Version\"=\"%d\"\n-\n")


def make_patch_pair(old, new, source):
    """Two versions of a package. Against old, new has: an added file and folder, a changed small
    file, a large file with inserts, deletes and a moved block, a file with only a new time, a
    removed file and a removed folder, and files left as they were."""
    make_tree(old, source)
    write(os.path.join(old, "install.env"), PATCH_ENV % (1, 1, 1))
    write(os.path.join(old, "data", "removed.dat"), b"gone" * 100)
    write(os.path.join(old, "gone", "old.txt"), b"old")
    shutil.copytree(old, new)
    shutil.rmtree(os.path.join(new, "gone"))
    os.remove(os.path.join(new, "data", "removed.dat"))
    write(os.path.join(new, "install.env"), PATCH_ENV % (1, 1, 2))
    base = 14000000000 * 10**8
    write(os.path.join(new, "newdir", "added.bin"), b"added" * 999, base)
    write(os.path.join(new, "docs", "manual.txt"), b"manual, second edition", base + 100)
    with open(os.path.join(old, "data", "large.bin"), "rb") as f:
        write(os.path.join(new, "data", "large.bin"), moved_and_edited(f.read(), 3), base + 200)
    os.utime(os.path.join(new, "data", "big.bin"), ns=(base + 300, base + 300))


def group_patch(a, work):
    old, new = os.path.join(work, "v1"), os.path.join(work, "v2")
    make_patch_pair(old, new, a.source)
    stub = os.path.join(work, "stub.exe")
    write(stub, b"MZ" + bytes(range(256)) * 3)

    # The plan: each change once, the large file as a delta, the unchanged ones left out.
    code, so, se = run([a.pack, "diff", old, new])
    plan = {line.split()[-1]: line.split()[:2] for line in so.splitlines() if not line.startswith("patch:")}
    expected = {"newdir\\added.bin": ["added", "whole"], "docs\\manual.txt": ["changed", "whole"],
                "data\\large.bin": ["changed", "delta"], "data\\big.bin": ["time", "delta"],
                "data\\removed.dat": ["removed", "delete"], "gone\\old.txt": ["removed", "delete"],
                "install.env": ["changed", "whole"], "insttscr.rct": ["same", "whole"],
                "readme.txt": ["same", "whole"]}
    check(code == 0 and plan == expected, "pack diff names every change and how it ships", so + se)
    check("2 removed" in so and "5 unchanged" in so and "2 as deltas" in so, "pack diff totals", so)

    builds = {}
    for jobs in ("1", "2"):
        out = os.path.join(work, "patch-j%s.exe" % jobs)
        code, so, se = run([a.pack, "build", "-q", "-j", jobs, "--base", old, "-o", out, stub, new])
        check(code == 0, "build --base -j%s" % jobs, so + se)
        with open(out, "rb") as f:
            builds[jobs] = f.read()
    check(builds["1"] == builds["2"], "a patch is the same for any -j")
    code, so, se = run([a.pack, "build", "-v", "--base", old, "-o", os.path.join(work, "v.exe"), stub, new])
    check(code == 0 and "delta" in so and "data\\large.bin" in so and "removed" in so, "build -v prints the plan", so)
    out = os.path.join(work, "patch-j1.exe")
    code, so, se = run([a.pack, "verify", out])
    check(code == 0 and so.startswith("OK:"), "a patch verifies", so + se)
    code, so, se = run([a.pack, "list", out])
    check(code == 0 and "(delta of an installed file of" in so, "pack list marks the deltas", so + se)

    entries = patch_entries(builds["1"])
    names = [e["name"] for e in entries if e["kind"] is not None]
    check(sorted(names) == sorted(["install.env", "insttscr.rct", "readme.txt", "newdir\\added.bin",
                                   "docs\\manual.txt", "data\\large.bin", "data\\big.bin"]),
          "the patch carries only what changed (and what start-up needs)", str(names))
    folders = [e["name"] for e in entries if e["kind"] is None]
    check("newdir\\" in folders and "empty folder\\" not in folders, "new folders are made, old ones left", str(folders))
    by_name = {e["name"]: e for e in entries}
    for name in ("data\\large.bin", "data\\big.bin"):
        e = by_name[name]
        with open(os.path.join(old, *name.split("\\")), "rb") as f:
            before = f.read()
        with open(os.path.join(new, *name.split("\\")), "rb") as f:
            after = f.read()
        check(e["kind"] == 1 and e["size"] == len(after) and e["base_size"] == len(before) and
              e["base_hash"] == hashlib.sha256(before).digest() and e["adler"] == zlib.adler32(after) and
              e["time"] == os.stat(os.path.join(new, *name.split("\\"))).st_mtime_ns // 100 + 116444736000000000,
              "%s: a delta entry names its base by size and SHA-256" % name)
        # The delta is standard VCDIFF: a decoder of another make applies it.
        delta, base_file, result = (os.path.join(work, n) for n in ("d.vcdiff", "base.bin", "result.bin"))
        write(delta, zlib.decompress(e["stream"]))
        write(base_file, before)
        code, so, se = run(["xdelta3", "-d", "-f", "-s", base_file, delta, result])
        with open(result, "rb") as f:
            check(code == 0 and f.read() == after, "%s: xdelta3 applies the delta" % name, se)
    check(len(by_name["data\\big.bin"]["stream"]) < 64, "a file with only a new time costs a few bytes")
    with open(os.path.join(new, "data", "large.bin"), "rb") as f:
        large = f.read()
    check(len(by_name["data\\large.bin"]["stream"]) < len(zlib.compress(large)) // 10, "a delta is far smaller")
    env = zlib.decompress(by_name["install.env"]["stream"]).decode("cp932")
    check("[delfiles_afterinst]\ninstall.env\ninsttscr.rct\n" not in env and
          "data\\removed.dat" in env and "gone\\old.txt" in env and
          env.index("[delfiles_afterinst]") < env.index("data\\removed.dat") < env.index("\n-\n", env.index(
              "[delfiles_afterinst]")) and "\ninstall.env\ninsttscr.rct\n-" in env,
          "removed files join the publisher's own [delfiles_afterinst] lines", env)

    # With fallbacks every delta is followed by its file whole.
    out = os.path.join(work, "fallback.exe")
    code, so, se = run([a.pack, "build", "-q", "--base", old, "--whole-fallback", "-o", out, stub, new])
    with open(out, "rb") as f:
        entries = patch_entries(f.read())
    pairs = [(e["name"], e["kind"]) for e in entries if e["kind"] in (1, 2)]
    check(code == 0 and pairs == [("data\\big.bin", 1), ("data\\big.bin", 2), ("data\\large.bin", 1),
                                  ("data\\large.bin", 2)], "--whole-fallback: each delta, then its whole file",
          str(pairs) + so + se)
    check(zlib.decompress([e for e in entries if e["kind"] == 2][1]["stream"]) == large, "the fallback is the file")
    dest = os.path.join(work, "extracted")
    code, so, se = run([a.pack, "extract", out, dest])
    with open(os.path.join(dest, "data", "large.bin"), "rb") as f:
        check(code == 0 and f.read() == large and "a delta against the installed file" in se,
              "extract writes the whole file of a delta", se)

    # The version window: a patch fits the version that its base leaves (here 1).
    for window, warned in (((1, 1), False), ((0, 1), True), ((1, 5), True), ((2, 2), True)):
        write(os.path.join(new, "install.env"), PATCH_ENV % (window + (2,)))
        code, so, se = run([a.pack, "lint", "--base", old, new])
        found = "the version window %d..%d" % window in so
        check(found == warned, "lint --base, window %d..%d: %s" % (window + ("warned" if warned else "quiet",)), so)
        code, so, se = run([a.pack, "build", "--base", old, "-o", os.path.join(work, "w.exe"), stub, new])
        check(("the version window %d..%d" % window in se) == warned, "build --base warns the same", se)

    # pack delta writes plain VCDIFF.
    before, after, delta, result = (os.path.join(work, n) for n in ("a.bin", "b.bin", "ab.vcdiff", "b2.bin"))
    write(before, chunky_bytes(2500000, 9))
    write(after, moved_and_edited(chunky_bytes(2500000, 9), 4))
    code, so, se = run([a.pack, "delta", "-j2", before, after, delta])
    code2, _, se2 = run(["xdelta3", "-d", "-f", "-s", before, delta, result])
    with open(after, "rb") as f, open(result, "rb") as g:
        check(code == 0 and code2 == 0 and f.read() == g.read(), "pack delta: xdelta3 applies it", so + se + se2)
    # A --base that is not a folder, a fallback without a base: refused.
    code, so, se = run([a.pack, "build", "--base", os.path.join(work, "nothing"), "-o", os.path.join(work, "x.exe"),
                        stub, new])
    check(code == 1 and "not a folder" in se and not os.path.exists(os.path.join(work, "x.exe")),
          "a missing base tree is refused", se)
    code, so, se = run([a.pack, "build", "--whole-fallback", "-o", os.path.join(work, "x.exe"), stub, new])
    check(code == 2 and "--whole-fallback goes with --base" in se, "--whole-fallback needs --base", se)



def finish(p, timeout=30):
    """Waits for a process that should end soon; one that does not is killed (and fails its check)."""
    try:
        p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()


def base_package(root, source):
    """The smallest good package: install.env, insttscr.rct and the readme."""
    write(os.path.join(root, "install.env"), ENV)
    shutil.copyfile(os.path.join(source, "demo", "package", "insttscr.rct"), os.path.join(root, "insttscr.rct"))
    write(os.path.join(root, "readme.txt"), b"readme")


def leftovers(folder):
    return [n for n in os.listdir(folder) if ".tmp" in n]


# Names and files that a package cannot hold: (what to make, its path in the package, message).
BAD_PACKAGE_ROWS = [
    ("file", "what?.dat", 'holds "?", which Windows does not allow'),
    ("file", "pipe|x.dat", 'holds "|"'),
    ("file", "a:b.dat", 'holds ":"'),
    ("file", 'say"hi".dat', 'holds """'),
    ("file", "<less.dat", 'holds "<"'),
    ("file", "more>.dat", 'holds ">"'),
    ("file", "star*.dat", 'holds "*"'),
    ("file", "back\\slash.dat", 'holds "\\"'),
    ("file", "bell\x07.dat", "the control character 0x07"),
    ("file", "trail.", "ends in a dot, which Windows drops"),
    ("file", "blank ", "ends in a blank, which Windows drops"),
    ("file", "CON", '"CON" is a device name on Windows'),
    ("file", "nul.txt", '"nul" is a device name on Windows (with any extension)'),
    ("file", "Com1.tar.gz", '"Com1" is a device name'),
    ("folder", "data/lpt9", '"lpt9" is a device name'),
    ("case", "Readme.TXT|readme.txt", "only in case: on Windows the two are one file"),
    ("case", "data/ＡＢ.dat|data/ａｂ.dat", "only in case"),
    ("link", "passwd", "is a symbolic link: not packed (--follow-links packs what it points to)"),
    ("fifo", "pipe", "is a FIFO: a package holds only files and folders"),
    ("huge", "huge.bin", "is 4294967295 bytes: an entry holds at most 4294967294 (4 GiB less 2 bytes)"),
    ("unreadable", "locked.dat", "cannot be read: Permission denied"),
]


def make_bad(root, kind, name, outside):
    path = os.path.join(root, name)
    if kind != "case":
        os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "case":
        for twin in name.split("|"):
            write(os.path.join(root, twin), b"x")
    elif kind == "file":
        write(path, b"x")
    elif kind == "folder":
        os.makedirs(path)
        write(os.path.join(path, "inside.dat"), b"x")
    elif kind == "link":
        os.symlink(outside, path)
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "huge":
        with open(path, "wb") as f:
            f.truncate(0xFFFFFFFF)
    elif kind == "unreadable":
        write(path, b"x")
        os.chmod(path, 0)


def as_user(args):
    """The command as an unprivileged user when we are root, who reads any file."""
    if os.geteuid() != 0:
        return args
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + args


def group_names(a, work):
    """A table of bad packages: each finding in lint, all in one run, and the build refused."""
    os.chmod(work, 0o755)  # the unprivileged user walks it
    outside = os.path.join(work, "secret.txt")
    write(outside, b"not for the package")
    everything = os.path.join(work, "all")
    base_package(everything, a.source)
    for kind, name, _ in BAD_PACKAGE_ROWS:
        make_bad(everything, kind, name, outside)
    for dirpath, dirnames, filenames in os.walk(work):
        for n in dirnames:
            os.chmod(os.path.join(dirpath, n), 0o755)
    code, out, err = run(as_user([a.pack, "lint", everything]))
    rows = []
    for kind, name, message in BAD_PACKAGE_ROWS:
        if kind == "case":  # both are named, each with the other
            one, other = [os.path.basename(n) for n in name.split("|")]
            rows += [(one, 0, "error", 'differs from "%s" %s' % (other, message)),
                     (other, 0, "error", 'differs from "%s" %s' % (one, message))]
        else:
            rows.append((os.path.basename(name), 0, "error", message))
    match_rows(parse_findings(out), rows, "lint of every bad name at once")
    check(code == 1, "lint of bad names: exit code 1", err)

    stub = os.path.join(work, "stub.exe")
    write(stub, b"MZ" + b"\0" * 100)
    out_exe = os.path.join(work, "out.exe")
    for kind, name, message in BAD_PACKAGE_ROWS:
        pkg = os.path.join(work, "one")
        shutil.rmtree(pkg, ignore_errors=True)
        base_package(pkg, a.source)
        make_bad(pkg, kind, name, outside)
        for dirpath, dirnames, _ in os.walk(pkg):
            os.chmod(dirpath, 0o755)
        code, so, se = run(as_user([a.pack, "build", "-o", out_exe, stub, pkg]))
        check(code == 1 and message in se and "nothing written" in se and not os.path.exists(out_exe)
              and not leftovers(work), "build refuses %r" % name, se)

    # --follow-links packs what the link points to.
    pkg = os.path.join(work, "linked")
    base_package(pkg, a.source)
    os.symlink(outside, os.path.join(pkg, "secret.txt"))
    code, so, se = run([a.pack, "build", "--follow-links", "-o", out_exe, stub, pkg])
    dest = os.path.join(work, "linked-out")
    run([a.pack, "extract", out_exe, dest])
    with open(os.path.join(dest, "secret.txt"), "rb") as f:
        check(code == 0 and f.read() == b"not for the package", "--follow-links packs the link's target", se)


def group_inputs(a, work):
    """An output that is one of the inputs is refused before anything is written."""
    pkg = os.path.join(work, "pkg")
    base_package(pkg, a.source)
    write(os.path.join(pkg, "bouken.exe"), b"MZ game")
    stub = os.path.join(work, "stub.exe")
    write(stub, b"MZ" + b"\0" * 100)
    env = os.path.join(work, "other.env")
    write(env, ENV)
    image = os.path.join(work, "title.rct")
    shutil.copyfile(os.path.join(pkg, "insttscr.rct"), image)
    os.symlink(pkg, os.path.join(work, "alias"))
    built = os.path.join(work, "built.exe")
    check(run([a.pack, "build", "-o", built, stub, pkg])[0] == 0, "a first build")
    cases = [
        # -o, extra options, message
        (stub, [], "the output is the stub"),
        (os.path.join(pkg, "bouken.exe"), [], "the output lies inside the package folder"),
        (os.path.join(pkg, "install.env"), [], "the output lies inside the package folder"),
        (os.path.join(pkg, "insttscr.rct"), [], "the output lies inside the package folder"),
        (os.path.join(pkg, "new.exe"), [], "the output lies inside the package folder"),
        (os.path.join(work, "alias", "new.exe"), [], "the output lies inside the package folder"),
        (env, ["--env", env], "the output is the Environment file given with --env"),
        (image, ["--image", image], "the output is the title image given with --image"),
    ]
    before = tree_state(work)
    for out, extra, message in cases:
        code, so, se = run([a.pack, "build"] + extra + ["-o", out, stub, pkg])
        check(code == 2 and message in se and "nothing written" in se,
              "-o %s: refused" % os.path.relpath(out, work), se)
    check(tree_state(work) == before, "every input is left as it was, and nothing is added")
    code, so, se = run([a.pack, "build", "-o", os.path.join(work, "twice.exe"), built, pkg])
    check(code == 2 and "is a built Updater" in se and "updater.exe" in se and
          not os.path.exists(os.path.join(work, "twice.exe")), "a built Updater as the stub is refused", se)


def group_extract(a, work):
    """pack extract checks the whole Updater first and never leaves a partial file."""
    tree = os.path.join(work, "tree")
    make_tree(tree, a.source)
    stub = os.path.join(work, "stub.exe")
    write(stub, b"MZ" + b"\0" * 100)
    good = os.path.join(work, "good.exe")
    run([a.pack, "build", "-o", good, stub, tree])
    with open(good, "rb") as f:
        image = f.read()
    renamed = bytearray(image)
    at = image.find(b"data\\big.bin")
    renamed[at + 5] = ord("c")  # "data\cig.bin"
    stream = bytearray(image)
    at = image.find(b"data\\large.bin") + len("data\\large.bin") + 1 + 16 + 1000
    stream[at] ^= 0xFF
    no_record = image[:struct.unpack("<8sIIII", image[-28:-4])[3]] + image[-4:]
    no_record = bytearray(no_record)
    no_record[at] ^= 0xFF
    for name, data, forced in (("renamed", renamed, "data/cig.bin"), ("stream", stream, None),
                               ("norecord", no_record, None)):
        path = os.path.join(work, name + ".exe")
        write(path, bytes(data))
        dest = os.path.join(work, name)
        code, so, se = run([a.pack, "extract", path, dest])
        lines = [l for l in se.splitlines() if l]
        check(code == 1 and lines and all(name + ".exe" in l for l in lines), "%s: refused, every error names the "
              "Updater" % name, se)
        if name != "norecord":
            check("integrity record" in se and not os.path.exists(dest), "%s: nothing written" % name, se)
        else:
            check("large.bin" in se and not os.path.exists(os.path.join(dest, "data", "large.bin"))
                  and not [p for p in tree_state(dest) if ".tmp" in p],
                  "norecord: the damaged file is not left behind", se)
        code, so, se = run([a.pack, "extract", "--force", path, dest])
        got = tree_state(dest)
        check(code == 1 and not [p for p in got if ".tmp" in p] and "readme.txt" in got,
              "%s --force: exit 1, the sound entries, no temporary file" % name, se)
        if forced:
            check(forced in got, "%s --force: the changed name is written" % name, str(sorted(got)))
        else:
            check("data/large.bin" not in got and "data/big.bin" in got,
                  "%s --force: no partial file of the damaged entry" % name, str(sorted(got)))


def group_interrupt(a, work):
    """A build ended by SIGTERM or SIGINT leaves neither output nor temporary file."""
    pkg = os.path.join(work, "pkg")
    base_package(pkg, a.source)
    write(os.path.join(pkg, "noise.bin"), os.urandom(48 << 20))
    stub = os.path.join(work, "stub.exe")
    write(stub, b"MZ" + b"\0" * 100)
    out = os.path.join(work, "out.exe")
    for sig in (signal.SIGTERM, signal.SIGINT):
        p = subprocess.Popen([a.pack, "build", "-j", "1", "-o", out, stub, pkg], stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while not leftovers(work) and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        started = bool(leftovers(work))
        p.send_signal(sig)
        finish(p)
        check(started and p.returncode == -sig and not leftovers(work) and not os.path.exists(out),
              "%s during a build: nothing left" % signal.Signals(sig).name,
              "started %s, exit %s, left %s" % (started, p.returncode, leftovers(work)))


def group_image(a, work):
    demo = os.path.join(work, "demo.rct")
    code, so, se = run([a.pack, "image", "demo", demo])
    check(code == 0 and so == "" and se == "", "image demo", se)
    with open(demo, "rb") as f, open(os.path.join(a.source, "demo", "package", "insttscr.rct"), "rb") as g:
        data = f.read()
        check(data == g.read(), "the committed demo title is what the generator makes")
    check(data[:16] == bytes.fromhex("985a929a544330300001000000010000"), "demo is a TC00 image of 256 x 256")
    png = os.path.join(work, "demo.png")
    code, _, se = run([a.pack, "image", "decode", demo, png])
    check(code == 0, "image decode", se)
    for variant in ("TC00", "TS00", "TC01", "TS01"):
        rct = os.path.join(work, variant + ".rct")
        back = os.path.join(work, variant + ".png")
        code, _, se = run([a.pack, "image", "encode", "--variant", variant, "--name", "title", png, rct])
        check(code == 0 and se == "", "encode " + variant, se)
        run([a.pack, "image", "decode", rct, back])
        with open(back, "rb") as f, open(png, "rb") as g:
            check(f.read() == g.read(), variant + " keeps every pixel")
    with open(os.path.join(work, "TC00.rct"), "rb") as f:
        check(f.read() == data, "the encoder is deterministic")

    # Transparency is laid on black; BMPs of every depth give the pixels of the same PNG.
    write(os.path.join(work, "alpha.png"), png_bytes(2, 1, [bytes([10, 20, 30, 255, 200, 100, 50, 0])], 6))
    code, _, se = run([a.pack, "image", "encode", os.path.join(work, "alpha.png"), os.path.join(work, "alpha.rct")])
    with open(os.path.join(work, "alpha.rct"), "rb") as f:
        check(f.read()[20:] == bytes.fromhex("1e140a00000000"), "RGBA: a literal pixel, then black")
    check("2 x 1 pixels" in se and code == 0, "encode warns about a picture that is not 256 x 256", se)
    pixels = [[((x * 40) & 0xFF, (y * 60) & 0xFF, (x + y) * 9 & 0xFF) for x in range(5)] for y in range(3)]
    write(os.path.join(work, "ref.png"), png_bytes(5, 3, [bytes(c for px in row for c in px) for row in pixels]))
    run([a.pack, "image", "encode", os.path.join(work, "ref.png"), os.path.join(work, "ref.rct")])
    with open(os.path.join(work, "ref.rct"), "rb") as f:
        reference = f.read()
    for bits, top_down in ((24, False), (24, True), (32, False), (8, False)):
        name = os.path.join(work, "p%d%s.bmp" % (bits, "t" if top_down else ""))
        write(name, bmp_bytes(5, 3, pixels, bits, top_down))
        code, _, se = run([a.pack, "image", "encode", name, name + ".rct"])
        with open(name + ".rct", "rb") as f:
            check(code == 0 and f.read() == reference, "BMP %d bits%s reads as the PNG does" %
                  (bits, " top-down" if top_down else ""), se)

    failures = [
        (["encode", os.path.join(work, "none.png"), os.path.join(work, "x.rct")], 1, "cannot open"),
        (["encode", demo, os.path.join(work, "x.rct")], 1, "not a PNG or BMP picture"),
        (["decode", png, os.path.join(work, "x.png")], 1, "not an RCT image"),
        (["encode", "--variant", "TX00", png, os.path.join(work, "x.rct")], 2, "unknown variant TX00"),
        (["encode", "--quality", "9", png, os.path.join(work, "x.rct")], 2, "unknown option --quality"),
        (["encode", png], 2, "encode takes IN OUT"),
        (["decode", "a", "b", "c"], 2, "decode takes IN OUT"),
        (["demo", os.path.join(work, "no", "such", "x.rct")], 1, "cannot write"),
        (["resize", png], 2, "unknown image command resize"),
    ]
    write(os.path.join(work, "cut.rct"), data[:100])
    failures.append((["decode", os.path.join(work, "cut.rct"), os.path.join(work, "x.png")], 1, "file ends inside"))
    write(os.path.join(work, "bad.bmp"), b"BM" + b"\0" * 60)
    failures.append((["encode", os.path.join(work, "bad.bmp"), os.path.join(work, "x.rct")], 1, "BMP"))
    for args, code, text in failures:
        got, _, se = run([a.pack, "image"] + args)
        check(got == code and text in se, "image %s: exit %d with %r" % (args[0], code, text), "exit %d: %s" % (got, se))
        check(not os.path.exists(os.path.join(work, "x.rct")) and not os.path.exists(os.path.join(work, "x.png")),
              "image %s leaves no output" % args[0])


def group_sign(a, work):
    tree = os.path.join(work, "tree")
    make_tree(tree, a.source)
    ssl = lambda *args: subprocess.run(["openssl"] + list(args), cwd=work, check=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Throw-away Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign")
    ssl("req", "-newkey", "rsa:2048", "-keyout", "sign.key", "-out", "sign.csr", "-subj", "/CN=Test Publisher",
        "-passout", "pass:secret word")
    write(os.path.join(work, "ext.cnf"), "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                         "extendedKeyUsage=codeSigning\n")
    ssl("x509", "-req", "-in", "sign.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "sign.pem", "-days", "2", "-extfile", "ext.cnf")
    ssl("pkcs12", "-export", "-in", "sign.pem", "-inkey", "sign.key", "-passin", "pass:secret word",
        "-out", "sign.p12", "-passout", "pass:p12 word")
    write(os.path.join(work, "p12.pass"), "p12 word")

    def osslverify(path):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(work, "ca.pem"), "-in", path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT).returncode

    signed = os.path.join(work, "signed.exe")
    code, so, se = run([a.pack, "build", "-o", signed, "--sign-cert", os.path.join(work, "sign.pem"),
                        "--sign-key", os.path.join(work, "sign.key"), "--sign-pass", "secret word", a.stub, tree])
    check(code == 0 and without_name_note(so + se) == "", "build --sign-cert signs silently", so + se)
    check(osslverify(signed) == 0, "osslsigncode verifies the signed Updater with the CA")
    code, so, se = run([a.pack, "verify", signed])
    check(code == 0 and "integrity record matches" in so and "signed" in so, "pack verify reads the signed Updater", so + se)
    dest = os.path.join(work, "x")
    code, _, se = run([a.pack, "extract", signed, dest])
    check(code == 0 and os.path.exists(os.path.join(dest, "data", "big.bin")), "pack extract reads it", se)

    with open(signed, "rb") as f:
        image = bytearray(f.read())
    start = os.path.getsize(a.stub)
    image[start + 300] ^= 0x01
    write(os.path.join(work, "changed.exe"), bytes(image))
    check(osslverify(os.path.join(work, "changed.exe")) != 0, "one changed payload byte fails osslsigncode verify")
    code, so, _ = run([a.pack, "verify", os.path.join(work, "changed.exe")])
    check(code == 1, "and fails pack verify", so)

    p12 = os.path.join(work, "p12.exe")
    code, so, se = run([a.pack, "build", "-o", p12, "--sign-cert", os.path.join(work, "sign.p12"),
                        "--sign-pass-file", os.path.join(work, "p12.pass"), a.stub, tree])
    check(code == 0 and osslverify(p12) == 0, "a PKCS#12 file with its password in a file signs", so + se)

    # Failures: told in two lines on a terminal that is never asked for anything, nothing left.
    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.pem", "-days", "2",
        "-subj", "/CN=Someone Else")
    pem = ["--sign-cert", os.path.join(work, "sign.pem"), "--sign-key"]
    failures = [
        (pem + [os.path.join(work, "sign.key"), "--sign-pass", "wrong"], "the password is wrong for"),
        (pem + [os.path.join(work, "sign.key")], "needs a password (--sign-pass or --sign-pass-file)"),
        (["--sign-cert", os.path.join(work, "sign.p12"), "--sign-pass", "wrong"], "the password is wrong for"),
        (pem + [os.path.join(work, "other.key")], "does not belong to the certificate"),
        (pem + [os.path.join(work, "none.key"), "--sign-pass", "x"], "none.key: cannot open"),
    ]
    out = os.path.join(work, "failed.exe")
    for options, cause in failures:
        code, text = run_on_terminal([a.pack, "build", "-o", out] + options + [a.stub, tree])
        # What stays on the terminal: the progress bar is drawn and wiped with carriage returns.
        lines = [l for l in without_name_note(text.replace("\r", "\n")).splitlines()
                 if l.strip() and not l.startswith("pack: [")]
        log = lines[-1].split(" is in ")[-1] if lines and " is in " in lines[-1] else None
        what = "signing with %s" % " ".join(os.path.basename(o) for o in options[1::2])
        check(code == 1 and len(lines) <= 2 and cause in lines[0] and "Enter PEM" not in text,
              "%s: one or two lines naming the cause, no prompt" % what, text)
        check(not os.path.exists(out) and not leftovers(work), "%s: nothing left" % what, str(leftovers(work)))
        if "cannot open" not in cause:  # found before the tool runs: no log
            check(log and os.path.getsize(log) > 0, "%s: the tool's output is kept in the log named" % what, text)
            if log and os.path.exists(log):
                os.remove(log)
    code, so, se = run([a.pack, "build", "-o", os.path.join(work, "twice.exe"), signed, tree])
    check(code == 2 and "is a built Updater" in se, "a signed Updater as the stub is refused", se)
    signed_stub = os.path.join(work, "signed-stub.exe")
    subprocess.run(["osslsigncode", "sign", "-certs", os.path.join(work, "other.pem"), "-key",
                    os.path.join(work, "other.key"), "-in", a.stub, "-out", signed_stub], stdout=subprocess.DEVNULL)
    code, so, se = run([a.pack, "build", "-o", os.path.join(work, "twice.exe"), signed_stub, tree])
    check(code == 1 and "the stub is signed" in se, "a signed stub is refused", se)

    # SIGTERM while the signing tool runs: the tool ends too, and nothing is left.
    fake = os.path.join(work, "fakebin")
    marker = os.path.join(work, "signing")
    write(os.path.join(fake, "osslsigncode"), '#!/bin/sh\nwhile [ $# -gt 0 ]; do [ "$1" = -out ] && out="$2"; '
                                              'shift; done\necho partial > "$out"\necho $$ > "%s"\n'
                                              'exec sleep 60\n' % marker)
    os.chmod(os.path.join(fake, "osslsigncode"), 0o755)
    env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"])
    p = subprocess.Popen([a.pack, "build", "-o", out] + pem + [os.path.join(work, "sign.key"), "--sign-pass",
                          "secret word", a.stub, tree], env=env, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while not (os.path.exists(marker) and os.path.getsize(marker)) and time.monotonic() < deadline:
        time.sleep(0.01)
    p.send_signal(signal.SIGTERM)
    finish(p)
    with open(marker) as f:
        tool = int(f.read())
    try:
        os.kill(tool, 0)
        tool_alive = True
    except ProcessLookupError:
        tool_alive = False
    check(p.returncode == -signal.SIGTERM and not tool_alive and not leftovers(work) and not os.path.exists(out),
          "SIGTERM while signing: the tool is ended and nothing is left",
          "exit %s, tool alive %s, left %s" % (p.returncode, tool_alive, leftovers(work)))


def run_on_terminal(args, timeout=60):
    """Runs args with a terminal of its own as its controlling terminal; returns (exit code, all output).
    A program that asks there would wait: the time limit ends it and the test fails."""
    master, slave = pty.openpty()

    def own_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    p = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                         preexec_fn=own_terminal)
    os.close(slave)
    output = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                chunk = b""
            if not chunk and p.poll() is not None:
                break
            output += chunk
        elif p.poll() is not None:
            break
    if p.poll() is None:
        p.kill()
        p.wait()
        output += b"\n(ended after waiting %d s)" % timeout
    os.close(master)
    return p.returncode, output.decode("utf-8", "replace")


def group_windows(a, work):
    """pack.exe under Wine: the same output as the native pack, and its own round trip."""
    prefix = os.path.join(a.work_base, "pack-wine")
    locales = os.path.join(a.work_base, "pack-locale")
    if not os.path.isdir(os.path.join(locales, "ja_JP.UTF-8")):
        os.makedirs(locales, exist_ok=True)
        subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", os.path.join(locales, "ja_JP.UTF-8")],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "DISPLAY")}
    env.update(WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all", LOCPATH=locales, LANG="ja_JP.UTF-8",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    if not os.path.isdir(os.path.join(prefix, "drive_c")):
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wine = lambda *args: run(["wine", a.wine_pack] + list(args), cwd=work, env=env)
    tree = os.path.join(work, "ツリー")
    make_tree(tree, a.source)
    write(os.path.join(work, "stub.exe"), b"MZ" + b"\1" * 99)
    expected_tree = tree_state(tree)
    code, so, se = wine("build", "-o", "w.exe", "stub.exe", "ツリー")
    check(code == 0 and so == "", "pack.exe build", so + se)
    code, so, se = run([a.pack, "build", "-o", os.path.join(work, "n.exe"), os.path.join(work, "stub.exe"), tree])
    with open(os.path.join(work, "w.exe"), "rb") as f, open(os.path.join(work, "n.exe"), "rb") as g:
        check(f.read() == g.read(), "pack.exe and pack write the same bytes")
    code, so, se = wine("verify", "w.exe")
    check(code == 0 and so.startswith("OK: "), "pack.exe verify", so + se)
    code, so, se = wine("extract", "w.exe", "展開")
    got, expected = tree_state(os.path.join(work, "展開")), tree_state(tree)
    got.pop("install.env", None)
    expected.pop("install.env", None)
    check(code == 0 and got == expected, "pack.exe extract gives the tree with names and times", so + se)
    code, so, se = wine("list", "w.exe")
    check(code == 0 and "data\\セーブ\\記録.dat" in so, "pack.exe list prints Japanese names in UTF-8", so)
    pixels = [bytes((x * 3 + y) & 0xFF for x in range(256 * 3)) for y in range(256)]
    write(os.path.join(work, "t.png"), png_bytes(256, 256, pixels))
    code, so, se = wine("image", "encode", "t.png", "w.rct")
    run([a.pack, "image", "encode", os.path.join(work, "t.png"), os.path.join(work, "n.rct")])
    with open(os.path.join(work, "w.rct"), "rb") as f, open(os.path.join(work, "n.rct"), "rb") as g:
        check(code == 0 and f.read() == g.read(), "pack.exe reads PNG pixels as pack does", se)
    code, so, se = wine("image", "decode", "w.rct", "w.png")
    code2, _, _ = wine("image", "encode", "w.png", "w2.rct")
    with open(os.path.join(work, "w2.rct"), "rb") as f, open(os.path.join(work, "w.rct"), "rb") as g:
        check(code == 0 and code2 == 0 and f.read() == g.read(), "pack.exe writes PNG that reads back", se)
    code, so, se = wine("lint", os.path.join("ツリー", "install.env"))
    check(code == 0, "pack.exe lint", so + se)
    code, so, se = wine("build", "-o", "x.exe", "none.exe", "ツリー")
    check(code == 1 and "none.exe: cannot open" in se, "pack.exe reports a missing stub", se)
    for out, message in (("stub.exe", "the output is the stub"),
                         ("ツリー\\DATA\\new.exe", "lies inside the package folder"),
                         ("ツリー\\install.env", "lies inside the package folder")):
        code, so, se = wine("build", "-o", out, "stub.exe", "ツリー")
        check(code == 2 and message in se, "pack.exe refuses -o %s" % out, se)
    check(not os.path.exists(os.path.join(tree, "data", "new.exe")) and tree_state(tree) == expected_tree,
          "pack.exe leaves the package as it was")
    # A patch between two trees with Japanese names: the same bytes as pack's.
    make_patch_pair(os.path.join(work, "旧版"), os.path.join(work, "新版"), a.source)
    code, so, se = wine("build", "-q", "--base", "旧版", "--whole-fallback", "-o", "wp.exe", "stub.exe", "新版")
    run([a.pack, "build", "-q", "--base", os.path.join(work, "旧版"), "--whole-fallback", "-o",
         os.path.join(work, "np.exe"), os.path.join(work, "stub.exe"), os.path.join(work, "新版")])
    with open(os.path.join(work, "wp.exe"), "rb") as f, open(os.path.join(work, "np.exe"), "rb") as g:
        check(code == 0 and f.read() == g.read(), "pack.exe build --base writes what pack writes", so + se)
    code, so, se = wine("diff", "旧版", "新版")
    check(code == 0 and "data\\large.bin" in so and "delta" in so, "pack.exe diff", so + se)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group")
    parser.add_argument("--pack", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--stub")
    parser.add_argument("--wine-pack")
    parser.add_argument("--work", help="a folder for state kept between runs (the Wine prefix)")
    a = parser.parse_args()
    a.pack = os.path.abspath(a.pack)
    a.wine_pack = a.wine_pack and os.path.abspath(a.wine_pack)
    a.stub = a.stub and os.path.abspath(a.stub)
    work = tempfile.mkdtemp(prefix="pack-test-")
    a.work_base = os.path.abspath(a.work) if a.work else work
    try:
        globals()["group_" + a.group](a, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (PASSED, FAILED))
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
