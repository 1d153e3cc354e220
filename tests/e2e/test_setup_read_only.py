"""The built setup with read-only files in the demo folder (run as root
too, for whom the emulated PC keeps the DOS attribute all the same)."""

import os
import shutil
import unittest

from support import BANNER, DISK_SPACE_MESSAGE, STORED_SETTINGS, copy_demo, run_setup, unittest_main


class ReadOnlyFiles(unittest.TestCase):
    """The DOS read-only attribute is the missing owner write bit, and it holds
    for root too."""

    def setUp(self):
        self.folder = copy_demo()
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_read_only_settings_file_counts_as_absent(self):
        with open(self.path("skywhirl.cfg"), "wb") as f:
            f.write(STORED_SETTINGS)
        os.chmod(self.path("skywhirl.cfg"), 0o444)
        # Not the unattended path: the menus come up and find no keys to read.
        result = run_setup(self.folder, "go")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith(BANNER + b"\r\n"), result.stdout[:200])
        self.assertNotIn(b"clusters", result.stdout)
        self.assertFalse(os.path.exists(self.path("skywhirl.LUO")))
        with open(self.path("skywhirl.cfg"), "rb") as f:
            self.assertEqual(f.read(), STORED_SETTINGS)
        self.assertEqual(os.stat(self.path("skywhirl.cfg")).st_mode & 0o777, 0o444)

    def test_read_only_options_file_fails_the_probe_and_stays(self):
        with open(self.path("skywhirl.cfg"), "wb") as f:
            f.write(STORED_SETTINGS)
        with open(self.path("skywhirl.LUO"), "wb") as f:
            f.write(b"kept\r\n")
        os.chmod(self.path("skywhirl.LUO"), 0o444)
        result = run_setup(self.folder, "go")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, BANNER + b"\r\n" + DISK_SPACE_MESSAGE)
        with open(self.path("skywhirl.LUO"), "rb") as f:
            self.assertEqual(f.read(), b"kept\r\n")


if __name__ == "__main__":
    unittest_main()
