#!/usr/bin/env python3
"""demo.py -- packs the demonstration package and runs the Updater on it under Wine.

The demonstration application ("デモゲーム" 1.0) is registered in a Wine prefix of its own. With
a display (DISPLAY set) the Updater shows there and you work it; without one it runs on a private
Xvfb and this script works it as a user would, saving screenshots under build/demo/.
"""

import os
import shutil
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.path.join(ROOT, "build")
os.environ.setdefault("UPDATER_WIN32_DIR", os.path.join(BUILD, "win32"))
os.environ.setdefault("UPDATER_NATIVE_DIR", BUILD)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import package  # noqa: E402
import rig  # noqa: E402

INSTALL = "C:\\Program Files\\DemoSoft\\DemoGame"
TITLE = "デモゲーム アップデート"
OUT = os.path.join(BUILD, "demo")


def read_tree(folder):
    files = {}
    for base, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(base, n)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder).replace("/", "\\")] = f.read()
    return files


def build_demo_updater():
    files = read_tree(os.path.join(ROOT, "demo", "package"))
    with open(rig.win32_exe("demogame.exe"), "rb") as f:
        files["demogame.exe"] = f.read()
    return package.build(OUT, files, name="DemoUpdate.exe", mtime=None)


def work_it(lane, ui, pid):
    """Works the Updater as a user would, saving a screenshot of each window."""
    main = ui.find(caption=TITLE, pid=pid, timeout=20000)
    lane.wait_screen(main["rect"], lambda img: img.count((0, 0, 0)) < img.width * img.height // 2)
    lane.wait_painted(ui, main["hwnd"]).save_png(os.path.join(OUT, "main-window.png"))
    update = next(c for c in ui.controls(main["hwnd"]) if c["text"] == "アップデート")
    ui.click(main["hwnd"], update["id"])
    box = ui.msgbox(pid=pid, timeout=20000)
    print("  %s  -> はい" % box["text"])
    ui.answer(box, rig.IDYES)
    shortcut = ui.find(caption="ショートカットの作成", pid=pid, timeout=60000)
    lane.wait_painted(ui, shortcut["hwnd"]).save_png(os.path.join(OUT, "shortcut-dialog.png"))
    ui.click(shortcut["hwnd"], rig.IDOK)
    done = ui.find(caption="インストール終了", pid=pid, timeout=20000)
    lane.wait_painted(ui, done["hwnd"]).save_png(os.path.join(OUT, "completion-dialog.png"))
    ui.click(done["hwnd"], rig.IDOK)


def report(lane, ui):
    folder = lane.to_linux(INSTALL)
    print("\nThe application's folder %s now holds:" % INSTALL)
    for name, data in sorted(read_tree(folder).items()):
        print("  %-22s %6d bytes" % (name, len(data)))
    with open(os.path.join(folder, "data", "version.dat"), "rb") as f:
        print("data\\version.dat: %s" % f.read().decode("cp932").strip())
    values = ui.regget("HKCU\\Software\\DemoSoft\\DemoGame")["values"]
    print("HKCU\\Software\\DemoSoft\\DemoGame: %s" % ", ".join("%s=%s" % (k, v["data"]) for k, v in sorted(values.items())))
    ini = lane.to_linux("C:\\windows\\demogame.ini")
    if os.path.exists(ini):
        with open(ini, "rb") as f:
            print("C:\\windows\\demogame.ini:\n  " + f.read().decode("cp932").strip().replace("\r\n", "\n  "))
    programs = os.path.join(lane.user_dir, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")
    for base, _, names in os.walk(programs):
        for n in names:
            print("Start menu: %s" % os.path.relpath(os.path.join(base, n), programs))


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    exe = build_demo_updater()
    interactive = bool(os.environ.get("DISPLAY")) and "--headless" not in sys.argv
    lane = rig.Lane(display=os.environ["DISPLAY"] if interactive else None)
    try:
        ui = lane.driver()
        with open(rig.win32_exe("demogame.exe"), "rb") as f:
            game = f.read()
        installed = read_tree(os.path.join(ROOT, "demo", "installed"))
        installed["demogame.exe"] = game
        package.install_app(lane, ui, INSTALL, installed, "DemoSoft", "DemoGame", version=100)
        target = lane.to_windows(exe)
        print("Updater: %s\nInstalled: デモゲーム 1.0 in %s" % (exe, INSTALL))
        pid = ui.launch(target, cwd=lane.to_windows(OUT))
        if interactive:
            print("The Updater is on your display; close it to see what it did.")
        else:
            work_it(lane, ui, pid)
        code = ui.wait(pid, timeout=24 * 3600 * 1000 if interactive else 60000)
        print("Updater ended with exit code %d" % (code if code < 0x80000000 else code - (1 << 32)))
        report(lane, ui)
        if not interactive:
            print("\nScreenshots: %s" % ", ".join(sorted(f for f in os.listdir(OUT) if f.endswith(".png"))))
    finally:
        lane.close()


if __name__ == "__main__":
    main()
