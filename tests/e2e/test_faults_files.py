"""The built setup against the files a real demo folder can hold: settings
files of every odd length and every device code, info files empty, long,
wide and random, and directories under the names the program uses. Run
from the asan build, the binary is the sanitized one, so a table read out
of bounds ends the run instead of passing unseen.
"""

import os
import random
import shutil
import time
import unittest

import tmuxlib
from support import (unittest_main, BANNER, DEVICE_SILENCE, DEVICE_UNSET, DISK_SPACE_MESSAGE, END_OF_INPUT,
                     EARLIER_OPTIONS, INFO_MISSING, MAIN_MENU_LAST, NOT_SHOWN, OPTIONS_FOR_STORED,
                     PROMPT_INFO, SETUP_BIN, STORED_SETTINGS, WIPE, copy_demo, options_file,
                     run_setup, settings_file, shipped_info_size, size_complaint, snapshot)


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = copy_demo()
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.lexists(self.path(name))


class SettingsFiles(Folder):
    def test_lengths(self):
        """Shorter than a record: a first run (here without keys to answer
        it). A record and more: its first 9 bytes, the file left alone."""
        record = STORED_SETTINGS
        for size in (0, 8, 9, 10, 4096):
            with self.subTest(size=size):
                data = (record + bytes(range(256)) * 16)[:size]
                self.write("skywhirl.cfg", data)
                result = run_setup(self.folder, "go")
                if size < 9:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, BANNER + b"\r\n")
                    self.assertEqual(result.stderr, NOT_SHOWN + END_OF_INPUT)
                    self.assertFalse(self.exists("skywhirl.LUO"))
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, BANNER + b"\r\n")
                    self.assertEqual(self.read("skywhirl.LUO"), OPTIONS_FOR_STORED)
                self.assertEqual(self.read("skywhirl.cfg"), data)

    def test_longer_file_replaced_by_nine_bytes_after_an_interactive_run(self):
        self.write("skywhirl.cfg", STORED_SETTINGS + b"tail of a longer file" * 200)
        result = run_setup(self.folder, keys=b"\r")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("skywhirl.cfg"), STORED_SETTINGS)
        self.assertEqual(self.read("skywhirl.LUO"), OPTIONS_FOR_STORED)

    def test_every_device_code_unattended(self):
        """A code the program never writes is taken as not chosen yet: the
        options file then plays nothing, and no table is read past its end."""
        for code in range(-128, 128):
            with self.subTest(code=code):
                self.write("skywhirl.cfg", settings_file(code, 22000, 0x220, 5, 1))
                result = run_setup(self.folder, "go")
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                self.assertEqual(result.stderr, b"")
                device = code if 0 <= code <= DEVICE_UNSET else DEVICE_UNSET
                self.assertEqual(self.read("skywhirl.LUO"),
                                 options_file(device, 22000, 0x220, 5, 1))

    def test_foreign_device_codes_interactive(self):
        """The menus ask for the device again (Enter takes the silent one the
        device menu offers first) and save a code they know."""
        for code in (-128, -1, DEVICE_UNSET, 9, 127):
            with self.subTest(code=code):
                self.write("skywhirl.cfg", settings_file(code, 22000, 0x220, 5, 1))
                result = run_setup(self.folder, keys=b"\r\r")
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                self.assertEqual(result.stderr, NOT_SHOWN)
                self.assertEqual(self.read("skywhirl.cfg"),
                                 settings_file(DEVICE_SILENCE, 22000, 0x220, 5, 1))
                self.assertEqual(self.read("skywhirl.LUO"),
                                 options_file(DEVICE_SILENCE, 22000, 0x220, 5, 1))


# Info files of every awkward shape, each of a size other than shipped (so
# the check asks, and the piped "y" answers), except the last.
def info_files():
    rng = random.Random(7)
    numbered = lambda n: b"".join(b"   line %04d of the text\r\n" % i for i in range(1, n + 1))
    random_bytes = bytes(rng.randrange(256) for _ in range(4096))
    shipped_size_random = bytes(rng.randrange(256) for _ in range(shipped_info_size()))
    return [
        ("empty", b""),
        ("199 lines", numbered(199)),
        ("200 lines", numbered(200)),
        ("1000 lines", numbered(1000)),
        ("one 100000-byte line", b"x" * 100000),
        ("random bytes", random_bytes),
        ("random bytes of the shipped size", shipped_size_random),
    ]


class InfoFiles(Folder):
    def test_shapes_load_and_pass_the_check_with_a_yes(self):
        for name, data in info_files():
            with self.subTest(info=name):
                self.write("SKYWHIRL.NFO", data)
                self.write("skywhirl.cfg", STORED_SETTINGS)
                result = run_setup(self.folder, "go", keys=b"y")
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                self.assertEqual(result.stderr, b"")
                check = b"\r\n"
                if len(data) != shipped_info_size():
                    check = size_complaint(len(data)) + PROMPT_INFO + WIPE + b"\r\n"
                self.assertEqual(result.stdout, BANNER + check)
                self.assertEqual(self.read("skywhirl.LUO"), OPTIONS_FOR_STORED)

    def test_directories_under_the_programs_names(self):
        """What cannot be opened as a file counts as a failed open: the info
        file's message, the settings' first run, the probe's complaint. The
        directory and what it holds stay."""
        cases = [
            # name, output, exit code, standard error
            ("SKYWHIRL.NFO", INFO_MISSING, 1, b""),
            ("skywhirl.cfg", BANNER + b"\r\n", 1, NOT_SHOWN + END_OF_INPUT),
            ("skywhirl.LUO", BANNER + b"\r\n" + DISK_SPACE_MESSAGE, 1, b""),
        ]
        for name, output, code, error in cases:
            with self.subTest(directory=name):
                folder = copy_demo()
                self.addCleanup(shutil.rmtree, folder, True)
                if os.path.exists(os.path.join(folder, name)):
                    os.remove(os.path.join(folder, name))
                os.mkdir(os.path.join(folder, name))
                with open(os.path.join(folder, name, "inside"), "wb") as f:
                    f.write(b"kept")
                if name != "skywhirl.cfg":
                    with open(os.path.join(folder, "skywhirl.cfg"), "wb") as f:
                        f.write(STORED_SETTINGS)
                before = snapshot(folder)
                result = run_setup(folder, "go")
                self.assertEqual(result.returncode, code)
                self.assertEqual(result.stdout, output)
                self.assertEqual(result.stderr, error)
                self.assertEqual(snapshot(folder), before)
                with open(os.path.join(folder, name, "inside"), "rb") as f:
                    self.assertEqual(f.read(), b"kept")

    # One case a text, so that the three runs (each about 12 s of motion)
    # can go side by side.
    def test_viewer_over_a_text_of_1000_lines(self):
        self.viewer_over_odd_text("1000 lines")

    def test_viewer_over_one_100000_byte_line(self):
        self.viewer_over_odd_text("one 100000-byte line")

    def test_viewer_over_random_bytes(self):
        self.viewer_over_odd_text("random bytes")

    def viewer_over_odd_text(self, name):
        """The viewer shows at most the entries that fit in video memory (the
        first 152 lines of the file, the last of them one row below the
        screen at the end), scrolls over anything, and gives the terminal
        back; the demo then starts."""
        tmuxlib.skip_unless_available()
        shapes = dict(info_files())
        self.write("SKYWHIRL.NFO", shapes[name])
        self.write("skywhirl.cfg", STORED_SETTINGS)
        self.write("skywhirl.LUO", EARLIER_OPTIONS)
        with tmuxlib.Session([SETUP_BIN], cwd=self.folder) as s:
            s.wait_for("(y/N)")
            s.send_keys("y")
            s.wait_for(MAIN_MENU_LAST, timeout=15)
            s.settled()
            s.send_keys(*(["Down"] * 6), "Enter")
            s.wait_until(lambda: s.rows()[0].startswith(" Browse the text"), timeout=15,
                         what="the viewer's header line at the top")
            s.settled()
            # Held: the keys come faster than a press counts as
            # released, and the text runs to its end.
            for _ in range(150):
                s.send_keys("PageDown")
                time.sleep(0.02)
            at_end = s.settled()
            if name == "1000 lines":
                self.assertIn("line 0151", at_end)
                self.assertNotIn("line 0152", at_end)
            s.send_keys("Escape")
            s.wait_for(MAIN_MENU_LAST, timeout=15)
            s.settled()
            s.send_keys(*(["Up"] * 6), "Enter")
            self.assertEqual(s.wait_exit(timeout=30), 0)
            self.assertEqual(s.stty_after(), s.stty_before())
            self.assertFalse(s.alternate_on())
            self.assertTrue(s.cursor_visible())
        self.assertEqual(self.read("skywhirl.LUO"), OPTIONS_FOR_STORED)

if __name__ == "__main__":
    unittest_main()
