"""The unattended path of the built setup: exact standard output, exit code,
and the folder's files before and after."""

import os
import shutil
import unittest

from support import (unittest_main, BANNER, OPTIONS_FOR_STORED, OPTIONS_HEADER, PROMPT_INFO, STORED_SETTINGS, WIPE,
                     copy_demo, run_setup, shipped_info_size, size_complaint, snapshot)


class UnattendedPath(unittest.TestCase):
    def setUp(self):
        self.folder = copy_demo()
        self.addCleanup(shutil.rmtree, self.folder, True)

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def test_writes_the_options_file_and_changes_nothing_else(self):
        self.write("skywhirl.cfg", STORED_SETTINGS)
        self.write("skywhirl.LUO", b"an older, longer options file\r\n" * 40)
        before = snapshot(self.folder)
        result = run_setup(self.folder, "go")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, BANNER + b"\r\n")
        after = snapshot(self.folder)
        expected = dict(before, **{"skywhirl.LUO": OPTIONS_FOR_STORED})
        self.assertEqual(after, expected)

    def test_stored_settings_of_every_kind(self):
        header = OPTIONS_HEADER
        trailer = b"\r\n/nobf\r\n/v:80\r\n  skywhirl.mod /sh:skywhirl.exe\r\n"
        cases = [
            (bytes([5, 0xE0, 0xAB, 0x40, 0x02, 11, 0, 5, 0]),
             b"/d:GUS\r\n/port:576\r\n/irq:11\r\n"),
            (bytes([7, 0x80, 0x3E, 0xF8, 0x03, 4, 0, 1, 0]),
             b"/d:Silence\r\n/port:1016\r\n/irq:4\r\n"),
            (bytes([8, 0x80, 0x3E, 0xF8, 0x03, 4, 0, 1, 0]),
             b"/d:Silence\r\n/port:1016\r\n/irq:4\r\n/dma:1\r\n/f:16000\r\n"),
            (bytes([3, 0xE0, 0xAB, 0x20, 0x02, 7, 0, 1, 0]) + b"trailing bytes are ignored",
             b"/d:DMA-SB-Mono\r\n/port:544\r\n/irq:7\r\n/dma:1\r\n/f:44000\r\n"),
            # A code the program never writes is taken as "not chosen yet".
            (bytes([0x80, 0x80, 0x3E, 0x20, 0x02, 7, 0, 1, 0]),
             b"/d:Silence\r\n/port:544\r\n/irq:7\r\n/dma:1\r\n/f:16000\r\n"),
        ]
        for stored, lines in cases:
            with self.subTest(stored=stored.hex()):
                self.write("skywhirl.cfg", stored)
                result = run_setup(self.folder, "auto")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, BANNER + b"\r\n")
                with open(os.path.join(self.folder, "skywhirl.LUO"), "rb") as f:
                    self.assertEqual(f.read(), header + lines + trailer)
                with open(os.path.join(self.folder, "skywhirl.cfg"), "rb") as f:
                    self.assertEqual(f.read(), stored, "the unattended path never saves")

    def test_changed_info_file_still_asks_before_the_unattended_path(self):
        self.write("skywhirl.cfg", STORED_SETTINGS)
        with open(os.path.join(self.folder, "SKYWHIRL.NFO"), "ab") as f:
            f.write(b"x")
        line = size_complaint(shipped_info_size() + 1)

        yes = run_setup(self.folder, "go", keys=b"y")
        self.assertEqual(yes.returncode, 0, yes.stderr)
        self.assertEqual(yes.stdout, BANNER + line + PROMPT_INFO + WIPE + b"\r\n")
        with open(os.path.join(self.folder, "skywhirl.LUO"), "rb") as f:
            self.assertEqual(f.read(), OPTIONS_FOR_STORED)

        os.remove(os.path.join(self.folder, "skywhirl.LUO"))
        no = run_setup(self.folder, "go", keys=b"n")
        self.assertEqual(no.returncode, 1)
        self.assertTrue(no.stdout.startswith(BANNER + line + PROMPT_INFO +
                                             b"\r\nGet a clean copy of the demo from "),
                        no.stdout)
        self.assertTrue(no.stdout.endswith(b".\r\n"))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "skywhirl.LUO")))

        # With no key left to read, the program does not guess: it stops.
        none = run_setup(self.folder, "go", keys=b"")
        self.assertEqual(none.returncode, 1)
        self.assertEqual(none.stdout, BANNER + line + PROMPT_INFO)
        self.assertNotEqual(none.stderr, b"", "says why it stopped")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "skywhirl.LUO")))


if __name__ == "__main__":
    unittest_main()
