"""Symbolic links planted in the demo folder under every name the two
programs use, pointing at files outside it (and at places outside where
nothing exists yet): the programs never follow one, so the outside stays as
it was, and each run ends as it does when that file's operation fails.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from support import (unittest_main, BANNER, DISK_SPACE_MESSAGE, INFO_MISSING, NOT_SHOWN, STORED_SETTINGS,
                     TUNEPICK_BIN, copy_demo, run_setup, shipped_info)

OUTSIDE_BYTES = b"a file outside the demo folder, which must stay as it is\r\n"


def listing(folder):
    """Every entry: a link by where it points, a file by its bytes."""
    entries = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            entries[name] = ("link", os.readlink(path))
        else:
            with open(path, "rb") as f:
                entries[name] = ("file", f.read())
    return entries


class Links(unittest.TestCase):
    def setUp(self):
        self.outside = tempfile.mkdtemp(prefix="skywhirl-outside-")
        self.addCleanup(shutil.rmtree, self.outside, True)

    def outside_file(self, data=OUTSIDE_BYTES):
        path = os.path.join(self.outside, "target")
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1_000_000_000, 1_000_000_000))
        return path

    def assert_outside_untouched(self, expected):
        self.assertEqual(listing(self.outside), expected)
        target = os.path.join(self.outside, "target")
        if os.path.exists(target):
            self.assertEqual(os.stat(target).st_mtime, 1_000_000_000)

    def folder_with_link(self, name, target):
        folder = copy_demo()
        self.addCleanup(shutil.rmtree, folder, True)
        if os.path.lexists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
        if name.lower() != "skywhirl.cfg":
            with open(os.path.join(folder, "skywhirl.cfg"), "wb") as f:
                f.write(STORED_SETTINGS)
        os.symlink(target, os.path.join(folder, name))
        return folder

    def test_setup(self):
        info = shipped_info()
        first_run_keys = b"\r\r"  # the silent device, then the demo's start
        cases = [
            # link name, outside bytes (None: a dangling link), arguments,
            # keys, exit code, standard output, standard error
            ("SKYWHIRL.NFO", info, ["go"], b"", 1, INFO_MISSING, b""),
            ("SKYWHIRL.NFO", None, ["go"], b"", 1, INFO_MISSING, b""),
            # Not opened, so a first run; not saved over at its end either.
            ("skywhirl.cfg", STORED_SETTINGS, ["go"], first_run_keys, 0, BANNER + b"\r\n",
             NOT_SHOWN),
            ("Skywhirl.CFG", STORED_SETTINGS, ["go"], first_run_keys, 0, BANNER + b"\r\n",
             NOT_SHOWN),
            ("skywhirl.cfg", None, [], first_run_keys, 0, BANNER + b"\r\n", NOT_SHOWN),
            # The probe cannot create the options file.
            ("skywhirl.LUO", OUTSIDE_BYTES, ["go"], b"", 1,
             BANNER + b"\r\n" + DISK_SPACE_MESSAGE, b""),
            ("SKYWHIRL.LUO", OUTSIDE_BYTES, ["go"], b"", 1,
             BANNER + b"\r\n" + DISK_SPACE_MESSAGE, b""),
            ("skywhirl.LUO", None, ["go"], b"", 1, BANNER + b"\r\n" + DISK_SPACE_MESSAGE, b""),
        ]
        for name, data, args, keys, code, output, error in cases:
            with self.subTest(link=name, dangling=data is None):
                shutil.rmtree(self.outside)
                os.mkdir(self.outside)
                target = (self.outside_file(data) if data is not None
                          else os.path.join(self.outside, "target"))
                outside = listing(self.outside)
                folder = self.folder_with_link(name, target)
                result = run_setup(folder, *args, keys=keys)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout, output)
                self.assertEqual(result.stderr, error)
                self.assert_outside_untouched(outside)
                self.assertEqual(os.readlink(os.path.join(folder, name)), target)

    def test_tunepick(self):
        # From the regular state (module 2 active), key 1; each case plants
        # a link under one of the four names, in place of what stood there.
        cases = [
            # link name, what the folder must hold after (a module file by
            # the slot it shipped in, "link" for the link)
            ("skywhirl.mod", {"sw7_1.mod": "1", "sw7_3.mod": "3", "skywhirl.mod": "link"}),
            ("sw7_2.mod", {"sw7_1.mod": "1", "sw7_2.mod": "link", "sw7_3.mod": "3",
                           "skywhirl.mod": "2"}),
            # The chosen slot: module 2 goes home, the link is not taken.
            ("sw7_1.mod", {"sw7_1.mod": "link", "sw7_2.mod": "2", "sw7_3.mod": "3"}),
            ("sw7_3.mod", {"sw7_2.mod": "2", "sw7_3.mod": "link", "skywhirl.mod": "1"}),
        ]
        for name, expected in cases:
            with self.subTest(link=name):
                shutil.rmtree(self.outside)
                os.mkdir(self.outside)
                target = self.outside_file()
                outside = listing(self.outside)
                folder = tempfile.mkdtemp(prefix="skywhirl-links-")
                self.addCleanup(shutil.rmtree, folder, True)
                for slot, module in (("sw7_1.mod", "1"), ("sw7_3.mod", "3"),
                                     ("skywhirl.mod", "2")):
                    with open(os.path.join(folder, slot), "wb") as f:
                        f.write(b"module " + module.encode())
                if os.path.lexists(os.path.join(folder, name)):
                    os.remove(os.path.join(folder, name))
                os.symlink(target, os.path.join(folder, name))
                done = subprocess.run([TUNEPICK_BIN], cwd=folder, input=b"1",
                                      capture_output=True, timeout=30,
                                      env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
                self.assertEqual(done.returncode, 0, done.stderr)
                after = {}
                for entry, (kind, value) in listing(folder).items():
                    after[entry] = "link" if kind == "link" else value.decode()[len("module "):]
                self.assertEqual(after, expected)
                self.assert_outside_untouched(outside)


if __name__ == "__main__":
    unittest_main()
