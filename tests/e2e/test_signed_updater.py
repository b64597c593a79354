"""test_signed_updater.py -- an Updater signed by pack build starts under Wine and pre-extracts:
the reader finds its archive before the certificate table."""

import glob
import os
import subprocess
import time
import unittest

import package
import rig

ENV = """TITLEBAR\t署名テスト
REG_GLOBAL\tSignSoft
REG_LOCAL\tSignGame
INSTTO\t\tSignGame
EXENAME\t\tsign.exe
INSTREADME\tお読みください
INSTREADMEFL\treadme.txt
[EOF]
"""


def make_certificate(folder):
    """A throw-away CA and a code-signing certificate issued by it."""
    def ssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True, capture_output=True)
    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Throw-away Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "sign.key", "-out", "sign.csr",
        "-subj", "/CN=Test Publisher")
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    ssl("x509", "-req", "-in", "sign.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "sign.pem", "-days", "2", "-extfile", "ext.cnf")


class SignedUpdater(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lane = rig.Lane()
        cls.addClassCleanup(cls.lane.close)
        cls.ui = cls.lane.driver()

    def test_signed_updater_starts_and_pre_extracts(self):
        work = os.path.join(self.lane.dir, "signed")
        source = os.path.join(work, "package")
        os.makedirs(source)
        package.write_tree(source, {"install.env": ENV, "insttscr.rct": package.demo_image(),
                                    "readme.txt": "お読みください\r\n", "sign.exe": b"MZ new",
                                    "data\\stage.dat": b"stage" * 1000})
        make_certificate(work)
        exe = os.path.join(work, "signed.exe")
        r = subprocess.run([rig.native_exe("pack"), "build", "-q", "-o", exe,
                            "--sign-cert", os.path.join(work, "sign.pem"),
                            "--sign-key", os.path.join(work, "sign.key"),
                            rig.win32_exe("updater.exe"), source], capture_output=True, text=True)
        self.assertEqual(0, r.returncode, r.stderr)
        v = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(work, "ca.pem"), "-in", exe],
                           capture_output=True, text=True)
        self.assertEqual(0, v.returncode, v.stdout + v.stderr)

        before = set(glob.glob(os.path.join(self.lane.temp_dir, "TempGPInstallFolder_*")))
        pid = self.ui.launch(exe)
        main = self.ui.find(pid=pid, cls="#32770", enabled=True, timeout=20000)
        self.assertTrue(main["caption"].startswith("署名テスト"), main["caption"])
        made = set(glob.glob(os.path.join(self.lane.temp_dir, "TempGPInstallFolder_*"))) - before
        self.assertEqual(1, len(made))
        work_folder = made.pop()
        self.assertEqual(["install.env", "insttscr.rct", "readme.txt"], sorted(os.listdir(work_folder)))
        with open(os.path.join(work_folder, "install.env"), "rb") as f:
            self.assertEqual(ENV.encode("cp932"), f.read())

        self.ui.close(main["hwnd"])
        self.assertEqual(0, self.ui.wait(pid, 15000))
        deadline = time.monotonic() + 5
        while os.path.exists(work_folder) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(os.path.exists(work_folder))


if __name__ == "__main__":
    unittest.main()
