"""faults.py -- what the tests of failed updates share: the package of the new version and the
installed old version that it updates.

    class Mine(UpdaterCase):
        @classmethod
        def setUpClass(cls):
            super().setUpClass()
            cls.exe = package.build(cls.lane.dir, {"install.env": faults.ENV, ...})
            cls.app = faults.App(cls, "C:\\Game", {"game.exe": b"1.0"})   # the old version

        def test_x(self):
            before = package.snapshot(self.app.path)
            outcome = self.run_update(self.exe, faults.TITLEBAR)
            self.assertEqual(outcome, Outcome("update", READ_FAILURE, faults.EXIT_FAILED))
            self.assertEqual(package.snapshot(self.app.path), before)
"""

import package

TITLEBAR = "フォルト"
IN_USE = ("ファイル[%s]は他のプログラムが使用中のため書き換えられません。\n"
          "そのプログラムを終了してから[再試行]を押してください。")
EXIT_FAILED = 0xFFFFFFFF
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


class App:
    """The installed old version in a case's lane: its files, written with OLD_MTIME, and the
    installer's registry values."""

    def __init__(self, case, folder, files):
        self.case, self.folder, self.files = case, folder, files
        self.path = self.reinstall()
        case.register(REG_GLOBAL, REG_LOCAL, folder, version=100)

    def reinstall(self):
        """Puts the old version back exactly, removing anything else in the folder; returns the
        folder's Linux path."""
        return self.case.reset_folder(self.folder, self.files, OLD_MTIME)
