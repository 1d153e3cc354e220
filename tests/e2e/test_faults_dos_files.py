"""The built programs in demo folders that Linux can hold and DOS cannot:
names that are hard links to files elsewhere (a snapshot made with cp -al,
an ln from outside), names that differ only in case, and an info file of
4 GiB or more. None may make a program write outside the folder, leave an
options file behind after exit code 1, leave more than one after exit code
0, or lose a module.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from support import (BANNER, DISK_SPACE_MESSAGE, EARLIER_OPTIONS, INFO_MISSING, NOT_SHOWN,
                     OPTIONS_FOR_STORED, SB16_SETTINGS, STORED_SETTINGS, TUNEPICK_BIN,
                     copy_demo, run_setup, shipped_info, shipped_info_size, snapshot,
                     unittest_main)

ESC = b"\x1b"
MODULES = {"sw7_1.mod": b"module one", "sw7_3.mod": b"module three",
           "skywhirl.mod": b"module two"}  # module 2 active


def spellings(folder, name):
    """The entries of `folder` that DOS would take for `name`."""
    return sorted(entry for entry in os.listdir(folder) if entry.upper() == name.upper())


def run_tunepick(folder, key):
    return subprocess.run([TUNEPICK_BIN], cwd=folder, input=key, capture_output=True,
                          timeout=30, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})


class Folders(unittest.TestCase):
    def folder(self, **changes):
        folder = copy_demo(**changes)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def module_folder(self):
        folder = tempfile.mkdtemp(prefix="skywhirl-modules-")
        self.addCleanup(shutil.rmtree, folder, True)
        for name, data in MODULES.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return folder

    def read(self, folder, name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()


class HardLinks(Folders):
    def test_setup_never_writes_through_a_snapshot(self):
        """cp -al shares every file of the folder with the snapshot; every
        way setup writes its two files leaves the snapshot as it was."""
        # The settings file has another name: opened for reading and
        # writing, it becomes a file of the folder's own first, so the
        # unattended path still runs without a key.
        cases = [
            # arguments, keys, exit code
            (["go"], b"", 0),
            ([], b"\r", 0),
            ([], ESC, 1),
        ]
        for args, keys, code in cases:
            with self.subTest(args=args, keys=keys):
                folder = self.folder(settings=STORED_SETTINGS)
                self.assertEqual(run_setup(folder, "go").returncode, 0)
                snap = tempfile.mkdtemp(prefix="skywhirl-snapshot-")
                self.addCleanup(shutil.rmtree, snap, True)
                os.rmdir(snap)
                subprocess.run(["cp", "-al", folder, snap], check=True)
                kept = snapshot(snap)
                result = run_setup(folder, *args, keys=keys)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(snapshot(snap), kept)
                if code == 1:
                    self.assertEqual(spellings(folder, "skywhirl.LUO"), [])
                else:
                    # Both written, each now a file of the folder's own.
                    for name in ("skywhirl.LUO", "skywhirl.cfg"):
                        self.assertEqual(os.stat(os.path.join(folder, name)).st_nlink, 1, name)
                    self.assertEqual(self.read(folder, "skywhirl.LUO"), OPTIONS_FOR_STORED)
                self.assertEqual(self.read(folder, "skywhirl.cfg"), STORED_SETTINGS)

    def test_setup_never_writes_into_a_file_linked_from_outside(self):
        outside = tempfile.mkdtemp(prefix="skywhirl-outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        target = os.path.join(outside, "target")
        longer = b"; a file outside the demo folder, longer than nine bytes\r\n"
        cases = [
            # the name linked, what the outside file holds, arguments, keys,
            # what the folder holds under the name after
            ("skywhirl.cfg", STORED_SETTINGS + longer, ["go"], b"",
             STORED_SETTINGS + longer),
            ("skywhirl.cfg", STORED_SETTINGS + longer, [], b"\r", STORED_SETTINGS),
            ("skywhirl.LUO", longer, ["go"], b"", OPTIONS_FOR_STORED),
            ("SKYWHIRL.LUO", longer, ["go"], b"", OPTIONS_FOR_STORED),
        ]
        for name, outside_bytes, args, keys, after in cases:
            with self.subTest(name=name, args=args):
                with open(target, "wb") as f:
                    f.write(outside_bytes)
                folder = self.folder(settings=None if name == "skywhirl.cfg" else STORED_SETTINGS)
                os.link(target, os.path.join(folder, name))
                result = run_setup(folder, *args, keys=keys)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), outside_bytes)
                self.assertEqual(os.stat(target).st_nlink, 1)
                found = spellings(folder, name)
                self.assertEqual(len(found), 1, found)
                self.assertEqual(self.read(folder, found[0]), after)
                self.assertEqual(self.read(folder, "skywhirl.LUO"), OPTIONS_FOR_STORED)

    def test_tunepick_never_changes_a_snapshot(self):
        if not TUNEPICK_BIN:
            self.skipTest("tunepick is not built")
        for key in (b"1", b"2", b"3"):
            with self.subTest(key=key):
                folder = self.module_folder()
                snap = tempfile.mkdtemp(prefix="skywhirl-snapshot-")
                self.addCleanup(shutil.rmtree, snap, True)
                os.rmdir(snap)
                subprocess.run(["cp", "-al", folder, snap], check=True)
                self.assertEqual(run_tunepick(folder, key).returncode, 0)
                self.assertEqual(snapshot(snap), MODULES)
                self.assertEqual(self.read(folder, "skywhirl.mod"),
                                 {b"1": b"module one", b"2": b"module two",
                                  b"3": b"module three"}[key])


class NamesInSeveralCases(Folders):
    """One DOS file spelled several ways: a create leaves the one new file, a
    delete removes every spelling, an open takes the exact spelling (else the
    first in byte order), a rename of such a name is refused."""

    def test_options_file(self):
        cases = [
            # the spellings planted, arguments, keys
            (["SKYWHIRL.LUO", "skywhirl.LUO"], [], ESC),
            (["SKYWHIRL.LUO", "skywhirl.LUO"], ["go"], b""),
            (["Skywhirl.luo", "SKYWHIRL.LUO"], [], ESC),
            (["Skywhirl.luo", "SKYWHIRL.LUO"], ["go"], b""),
        ]
        for planted, args, keys in cases:
            with self.subTest(planted=planted, args=args):
                folder = self.folder(settings=STORED_SETTINGS)
                for i, name in enumerate(planted):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(EARLIER_OPTIONS + b"%d" % i)
                result = run_setup(folder, *args, keys=keys)
                found = spellings(folder, "skywhirl.LUO")
                if args:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(len(found), 1, found)
                    self.assertEqual(self.read(folder, found[0]), OPTIONS_FOR_STORED)
                else:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(found, [])

    def test_settings_file(self):
        """The exact spelling is the settings; a save leaves only itself."""
        for keys, code in ((b"\r", 0), (ESC, 1)):
            with self.subTest(keys=keys):
                folder = self.folder(settings=STORED_SETTINGS)
                with open(os.path.join(folder, "SKYWHIRL.CFG"), "wb") as f:
                    f.write(SB16_SETTINGS)
                result = run_setup(folder, keys=keys)
                self.assertEqual(result.returncode, code, result.stderr)
                if code == 0:
                    self.assertEqual(spellings(folder, "skywhirl.cfg"), ["skywhirl.cfg"])
                    self.assertEqual(self.read(folder, "skywhirl.LUO"), OPTIONS_FOR_STORED)
                else:
                    self.assertEqual(spellings(folder, "skywhirl.cfg"),
                                     ["SKYWHIRL.CFG", "skywhirl.cfg"])
                    self.assertEqual(spellings(folder, "skywhirl.LUO"), [])
                self.assertEqual(self.read(folder, "skywhirl.cfg"), STORED_SETTINGS)
        # Unattended, the settings are read and not written.
        folder = self.folder(settings=STORED_SETTINGS)
        with open(os.path.join(folder, "SKYWHIRL.CFG"), "wb") as f:
            f.write(SB16_SETTINGS)
        self.assertEqual(run_setup(folder, "go").returncode, 0)
        self.assertEqual(self.read(folder, "skywhirl.LUO"), OPTIONS_FOR_STORED)
        self.assertEqual(self.read(folder, "SKYWHIRL.CFG"), SB16_SETTINGS)

    def test_info_file(self):
        """The exact spelling, else the first in byte order, is the one
        loaded and measured; the other spelling is left alone."""
        cases = [
            # the shipped text under, another text under
            ("SKYWHIRL.NFO", "skywhirl.nfo"),
            ("Skywhirl.nfo", "skywhirl.NFO"),
        ]
        for shipped_name, other_name in cases:
            with self.subTest(shipped=shipped_name, other=other_name):
                folder = self.folder(settings=STORED_SETTINGS, files={"SKYWHIRL.NFO": None})
                for name, data in ((shipped_name, shipped_info()),
                                   (other_name, b"   another text\r\n")):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                result = run_setup(folder, "go")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, BANNER + b"\r\n")
                self.assertEqual(self.read(folder, other_name), b"   another text\r\n")

    def test_tunepick_loses_no_module(self):
        if not TUNEPICK_BIN:
            self.skipTest("tunepick is not built")
        for name in ("skywhirl.mod", "sw7_1.mod", "sw7_2.mod", "sw7_3.mod"):
            for key in (b"1", b"2", b"3"):
                with self.subTest(name=name, key=key):
                    folder = self.module_folder()
                    with open(os.path.join(folder, name.upper()), "wb") as f:
                        f.write(b"another " + name.encode())
                    before = sorted(snapshot(folder).values())
                    self.assertEqual(run_tunepick(folder, key).returncode, 0)
                    self.assertEqual(sorted(snapshot(folder).values()), before)


class TooLargeForDos(Folders):
    def test_info_file_of_four_gibibytes_and_the_shipped_size(self):
        """Its size cut to 32 bits would pass the check: the PC cannot open
        it, so setup cannot load it."""
        folder = self.folder(settings=STORED_SETTINGS, options=EARLIER_OPTIONS)
        os.truncate(os.path.join(folder, "SKYWHIRL.NFO"), (1 << 32) + shipped_info_size())
        result = run_setup(folder, "go")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, INFO_MISSING)
        self.assertEqual(self.read(folder, "skywhirl.LUO"), EARLIER_OPTIONS)


if __name__ == "__main__":
    unittest_main()
