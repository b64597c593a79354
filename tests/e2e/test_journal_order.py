"""test_journal_order.py -- the journal reaches the disk before the steps it covers.

Wine carries out a program's renames and flushes in its server process, so an strace of that
process records them in the order the disk sees them. Every old file moved into the keep folder
follows a flush of the journal, and the mark that the update is kept is flushed after the last.
"""

import os
import re
import subprocess
import time
import unittest

import faults
import package
import rig
from updater_case import CONFIRM, Outcome, UpdaterCase

NEW = {
    "install.env": faults.ENV,
    "insttscr.rct": package.demo_image(),
    "game.exe": b"game version 1.1\r\n" * 100,
    "data\\stage.dat": b"stage 1.1\r\n" * 100,
    "data\\extra.dat": b"extra 1.1\r\n" * 100,
}
OLD = {"game.exe": b"game 1.0", "data\\stage.dat": b"stage 1.0", "data\\extra.dat": b"extra 1.0"}

# strace -f -ttt lines: "PID SECONDS call(args) = result", or a call cut in two by another
# process's: "PID SECONDS call(args <unfinished ...>" ... "PID SECONDS <... call resumed>) = result".
WHOLE = re.compile(r'^(\d+) +(\d+\.\d+) (\w+)\((.*)\) += (-?\d+)')
BEGUN = re.compile(r'^(\d+) +(\d+\.\d+) (\w+)\((.*) <unfinished \.\.\.>$')
RESUMED = re.compile(r'^(\d+) +(\d+\.\d+) <\.\.\. (\w+) resumed>.*\) += (-?\d+)')


def finished_calls(log):
    """(time finished, call, arguments, result) of every call in an strace log, by time."""
    calls, begun = [], {}
    with open(log, errors="replace") as f:
        for line in f:
            m = WHOLE.match(line)
            if m:
                calls.append((float(m.group(2)), m.group(3), m.group(4), int(m.group(5))))
                continue
            m = BEGUN.match(line)
            if m:
                begun[m.group(1)] = m.group(4)
                continue
            m = RESUMED.match(line)
            if m and m.group(1) in begun:
                calls.append((float(m.group(2)), m.group(3), begun.pop(m.group(1)), int(m.group(4))))
    return sorted(calls)


class JournalOrder(UpdaterCase):
    """Wine flushes in the program's own process and renames in its server: both are traced."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.exe = cls.package(NEW)
        cls.app = faults.App(cls, "C:\\Game", OLD)

    def linux_pid(self, test):
        """The pid of the one process of this lane's prefix for which test(cmdline) holds."""
        mine = ("WINEPREFIX=%s" % self.lane.prefix).encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if mine not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if test(f.read()):
                        found.append(int(pid))
            except OSError:
                pass
        self.assertEqual(len(found), 1, found)
        return found[0]

    def trace(self, log, pids):
        """Starts an strace of the flushes and renames of these processes; returns once attached."""
        calls = "trace=fsync,fdatasync,rename,renameat,renameat2"
        args = ["strace", "-f", "-ttt", "-y", "-e", calls, "-o", log]
        for pid in pids:
            args += ["-p", str(pid)]
        proc = subprocess.Popen(args, stderr=subprocess.PIPE, text=True)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.terminate)
        if "attached" not in proc.stderr.readline():
            raise unittest.SkipTest("strace cannot attach here")
        time.sleep(0.5)  # every thread attached
        return proc

    def test_every_rename_into_the_keep_folder_follows_a_flush_of_the_journal(self):
        log = os.path.join(self.lane.dir, "update.strace")
        self.app.reinstall()
        before = package.snapshot(self.app.path)
        run = self.start(self.exe, faults.TITLEBAR)
        server = self.linux_pid(lambda cmd: b"wineserver" in cmd)
        updater = self.linux_pid(lambda cmd: os.path.basename(self.exe).encode() in cmd)
        tracer = self.trace(log, (server, updater))
        run.press_update()
        run.question(CONFIRM % self.app.folder, rig.IDYES)
        self.assertEqual(self.finish_update(run.pid), Outcome("done", None, 0))
        self.assertEqual(package.snapshot(self.app.path), package.expected_tree(NEW, before))
        tracer.terminate()
        tracer.wait()

        order = []
        for _, call, args, result in finished_calls(log):
            if call in ("fsync", "fdatasync") and "/~update-backup/journal.log>" in args and result == 0:
                order.append("flush")
            elif call.startswith("rename") and re.search(r'/~update-backup/\d+/\d+\.old', args):
                order.append("keep")
        self.assertEqual(order.count("keep"), len(OLD), order)
        self.assertEqual(order[0], "flush", order)
        self.assertEqual(order[-1], "flush", "the kept mark flushed after the last step: %s" % order)


if __name__ == "__main__":
    unittest.main()
