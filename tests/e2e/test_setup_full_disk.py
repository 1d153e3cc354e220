"""The built setup on a disk that is really full: a small tmpfs mounted for
the test, when the test may mount one."""

import os
import unittest

from support import (BANNER, DISK_SPACE_MESSAGE, STORED_SETTINGS, copy_demo, fill,
                     mount_small_tmpfs, run_setup, snapshot, unittest_main)


class FullDisk(unittest.TestCase):
    def setUp(self):
        self.mountpoint = mount_small_tmpfs(self, "setup-full-")

    def test_probe_fails_and_leaves_no_options_file(self):
        copy_demo(self.mountpoint, settings=STORED_SETTINGS)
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
    unittest_main()
