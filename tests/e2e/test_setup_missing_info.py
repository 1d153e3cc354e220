"""The built setup without a readable info file: one line, exit code 1,
before anything else, whatever the command line holds."""

import os
import shutil
import unittest

from setup_driver_support import STORED_SETTINGS, copy_demo, run_setup, snapshot


class MissingInfoFile(unittest.TestCase):
    def test_no_info_file_stops_before_the_banner(self):
        for kind in ("missing", "directory"):
            for args in ([], ["go"], ["/?"]):
                with self.subTest(kind=kind, args=args):
                    folder = copy_demo()
                    self.addCleanup(shutil.rmtree, folder, True)
                    os.remove(os.path.join(folder, "SKYWHIRL.NFO"))
                    if kind == "directory":
                        os.mkdir(os.path.join(folder, "SKYWHIRL.NFO"))
                    with open(os.path.join(folder, "skywhirl.cfg"), "wb") as f:
                        f.write(STORED_SETTINGS)
                    with open(os.path.join(folder, "skywhirl.LUO"), "wb") as f:
                        f.write(b"from an earlier run\r\n")
                    before = snapshot(folder)
                    result = run_setup(folder, *args)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stdout, b"SKYWHIRL.NFO not found, aborting...\r\n")
                    self.assertEqual(snapshot(folder), before)


if __name__ == "__main__":
    unittest.main()
