"""updater_case.py -- a TestCase base for running real Updaters in one lane: the lane and driver
of the class, the Work folders in the prefix's temporary folder, and the processes a scenario
started, which are ended after it so that one failure does not spill into the next scenario."""

import contextlib
import os
import re
import shutil
import time
import unittest

import rig

UPDATE_LABEL = "アップデート"  # the fixed label after the application's title
DEFAULT_TITLEBAR = "ＴＯＶＥＬＡ アプリケーション"
WORK_FOLDER_NAME = re.compile(r"^TempGPInstallFolder_(-\d{8,}|\d{9,})$")
ID_EXIT_BUTTON = 1000


def update_title(titlebar=DEFAULT_TITLEBAR):
    """The Main window's text, the mutex name: the title, a blank and the update label."""
    return "%s %s" % (titlebar, UPDATE_LABEL)


def work_folder_number(path):
    """The timeGetTime value in a Work folder's name."""
    return int(WORK_FOLDER_NAME.match(os.path.basename(path)).group(1))


class UpdaterCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        cls.lane = rig.Lane()
        cls.addClassCleanup(cls.lane.close)
        cls.ui = cls.lane.driver()
        print("\nlane ready in %.2f s on %s" % (time.monotonic() - started, cls.lane.display))

    def setUp(self):
        self.started = time.monotonic()
        self.pids = []
        self.procs = []
        self.remove_work_folders()

    def tearDown(self):
        self.end_processes()
        print("  %s: %.2f s" % (self.id().rsplit(".", 1)[-1], time.monotonic() - self.started))

    @contextlib.contextmanager
    def scenario(self, label):
        """A subTest that starts without Work folders and ends every process it started."""
        with self.subTest(label):
            self.remove_work_folders()
            try:
                yield
            finally:
                self.end_processes()

    def end_processes(self):
        for pid in self.pids:
            try:
                self.ui.wait(pid, 0)
            except rig.DriverTimeout:
                self.ui.kill(pid)
            except rig.DriverError:
                pass  # already gone and reaped
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.pids, self.procs = [], []

    # -- processes

    def launch(self, exe, cwd=None):
        """Starts a program through the driver; it is ended after the scenario if still running."""
        pid = self.ui.launch(exe, cwd=cwd)
        self.pids.append(pid)
        return pid

    def popen(self, exe, cwd=None, extra_env=None):
        """Starts a program from Linux (for extra environment); ended after the scenario."""
        proc = self.lane.popen(exe, cwd=cwd, extra_env=extra_env)
        self.procs.append(proc)
        return proc

    def main_window(self, pid, title, timeout=10000):
        """The Main window of the process, once shown with this caption."""
        return self.ui.find(caption=title, pid=pid, enabled=True, timeout=timeout)

    def box(self, pid, timeout=10000):
        return self.ui.msgbox(pid=pid, timeout=timeout)

    def assert_exit(self, pid, code):
        self.assertEqual(self.ui.wait(pid), code)

    # -- Work folders

    def work_folders(self):
        """Linux paths of the Work folders in the prefix's temporary folder, oldest name first."""
        temp = self.lane.temp_dir
        names = [n for n in os.listdir(temp) if n.startswith("TempGPInstallFolder_")]
        for n in names:
            self.assertRegex(n, WORK_FOLDER_NAME)
        return sorted((os.path.join(temp, n) for n in names), key=work_folder_number)

    def only_work_folder(self):
        folders = self.work_folders()
        self.assertEqual(len(folders), 1, folders)
        return folders[0]

    def remove_work_folders(self):
        for path in self.work_folders():
            shutil.rmtree(path)
