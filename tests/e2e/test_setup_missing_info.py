"""The built setup without a readable info file (none, or a directory under
its name): one line on standard output, exit code 1, before anything else of
the program runs, whatever the command line holds; and no file touched."""

import os
import shutil
import unittest

from support import (unittest_main, EARLIER_OPTIONS, INFO_MISSING, STORED_SETTINGS, copy_demo, run_setup,
                     snapshot)


class MissingInfoFile(unittest.TestCase):
    def test_no_info_file_stops_before_the_banner(self):
        # "alone": a folder that holds nothing but the settings file.
        for kind in ("missing", "directory", "alone"):
            # "go" with the settings file would otherwise run straight
            # through to the options file.
            for args in ([], ["go"], ["/?"], ["-h"]):
                with self.subTest(kind=kind, args=args):
                    folder = copy_demo(settings=STORED_SETTINGS, options=EARLIER_OPTIONS,
                                       files={"SKYWHIRL.NFO": None})
                    self.addCleanup(shutil.rmtree, folder, True)
                    if kind == "alone":
                        for name in os.listdir(folder):
                            if name != "skywhirl.cfg":
                                os.remove(os.path.join(folder, name))
                    if kind == "directory":
                        os.mkdir(os.path.join(folder, "SKYWHIRL.NFO"))
                    before = sorted(os.listdir(folder)), snapshot(folder)
                    result = run_setup(folder, *args)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stdout, INFO_MISSING)
                    self.assertEqual((sorted(os.listdir(folder)), snapshot(folder)), before)


if __name__ == "__main__":
    unittest_main()
