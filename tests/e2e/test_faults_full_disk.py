"""The built setup when the disk fills up while the menus are open, after the
probe found room: a small tmpfs mounted for the test (when the test may
mount one) and filled to the last byte before the demo is started. The
options file cannot be written then, and exit code 0 would send the demo
off without one: the disk-space message, exit code 1, no options file, the
terminal given back, and no settings file that the next run could take for
a complete record.
"""

import os
import unittest

import tmuxlib
from support import (MAIN_MENU_LAST, SETUP_BIN, STORED_SETTINGS, copy_demo, fill,
                     mount_small_tmpfs, unittest_main)


class DiskFillsDuringTheMenus(unittest.TestCase):
    def setUp(self):
        if not tmuxlib.available():
            self.skipTest("tmux is not installed (Debian package tmux)")
        self.mountpoint = mount_small_tmpfs(self, "setup-fills-")

    def path(self, name):
        return os.path.join(self.mountpoint, name)

    def start_on_a_full_disk(self, walk_through=()):
        """Runs setup to the main menu (through the first-run walk-through's
        `walk_through` keys), fills the disk, and starts the demo."""
        with tmuxlib.Session([SETUP_BIN], cwd=self.mountpoint) as s:
            if walk_through:
                s.wait_for("Nagy csend", timeout=20)
                s.settled()
                s.send_keys(*walk_through)
            s.wait_for(MAIN_MENU_LAST, timeout=20)
            s.settled()
            fill(self.mountpoint)
            s.send_keys("Home", "Enter")
            code = s.wait_exit(timeout=30)
            screen = s.capture()
            self.assertEqual(code, 1, screen)
            self.assertIn("I need at least 2 clusters of disk space to run the demo.", screen)
            self.assertEqual(s.stty_after(), s.stty_before())
            self.assertFalse(s.alternate_on())
            self.assertTrue(s.cursor_visible())
        self.assertFalse(os.path.lexists(self.path("skywhirl.LUO")))

    def test_with_settings(self):
        copy_demo(self.mountpoint, settings=STORED_SETTINGS)
        self.start_on_a_full_disk()
        # Truncated and written again in the room that freed.
        with open(self.path("skywhirl.cfg"), "rb") as f:
            self.assertEqual(f.read(), STORED_SETTINGS)

    def test_first_run(self):
        copy_demo(into=self.mountpoint)
        # Enter takes the silent device the device menu offers first, which
        # ends the walk-through.
        self.start_on_a_full_disk(walk_through=["Enter"])
        # Whatever of the settings reached the disk is too short to be taken
        # for a record: the next run is a first run again.
        if os.path.exists(self.path("skywhirl.cfg")):
            self.assertLess(os.path.getsize(self.path("skywhirl.cfg")), 9)


if __name__ == "__main__":
    unittest_main()
