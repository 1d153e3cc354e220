"""The built setup on a disk that is really full: a small tmpfs mounted for
the test, when the test may mount one."""

import os
import subprocess
import tempfile
import unittest

from setup_driver_support import (BANNER, DISK_SPACE_MESSAGE, STORED_SETTINGS, copy_demo,
                                  run_setup, snapshot)

SKIP = 77  # CTest's skip code for these tests


def fill(folder):
    """Fills the file system of `folder` up to the last byte."""
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        chunk = b"\0" * 65536
        while chunk:
            try:
                f.write(chunk)
            except OSError:
                chunk = chunk[: len(chunk) // 2]


class FullDisk(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        self.mountpoint = tempfile.mkdtemp(prefix="setup-full-")
        self.addCleanup(os.rmdir, self.mountpoint)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                                  self.mountpoint], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", self.mountpoint], check=True)

    def test_probe_fails_and_leaves_no_options_file(self):
        copy_demo(into=self.mountpoint)
        with open(os.path.join(self.mountpoint, "skywhirl.cfg"), "wb") as f:
            f.write(STORED_SETTINGS)
        fill(self.mountpoint)
        for args in (["go"], []):
            with self.subTest(args=args):
                before = snapshot(self.mountpoint)
                result = run_setup(self.mountpoint, *args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, BANNER + b"\r\n" + DISK_SPACE_MESSAGE)
                self.assertFalse(os.path.exists(os.path.join(self.mountpoint, "skywhirl.LUO")))
                self.assertEqual(snapshot(self.mountpoint), before)


if __name__ == "__main__":
    # A skip shows its reason here and reaches CTest as a skip, not a pass.
    outcome = unittest.main(exit=False, verbosity=2).result
    if not outcome.wasSuccessful():
        raise SystemExit(1)
    if outcome.skipped and outcome.testsRun == len(outcome.skipped):
        raise SystemExit(SKIP)
