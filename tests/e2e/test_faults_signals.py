"""SIGINT, SIGTERM and SIGHUP at the places the other terminal tests do not
reach: the info file's prompt (before the probe, so an earlier options file
must survive it), the processor prompt (after the check has hidden the
cursor), a setting menu of the walk-through, the intro and the viewer while
they move, and tunepick waiting for its key. Each time the terminal
settings afterwards equal those from before, the cursor shows, the main
screen is back, setup ends with exit code 1, and no file changed but the
probe's own, which is gone.
"""

import shutil
import signal
import unittest

import tmuxlib
from support import (unittest_main, EARLIER_OPTIONS, MAIN_MENU_LAST, SB16_SETTINGS, SETUP_BIN, TUNEPICK_BIN,
                     copy_demo, shipped_info, snapshot)

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


def demo_folder(settings, longer_info_file):
    """The sample folder with an earlier options file, which a signal before
    the probe must leave in place."""
    files = {"SKYWHIRL.NFO": shipped_info() + b"!"} if longer_info_file else {}
    return copy_demo(settings=settings, options=EARLIER_OPTIONS, files=files)


def showing(text):
    return (lambda s: text in s.capture()), repr(text)


def not_showing(text):
    return (lambda s: text not in s.capture()), repr(text) + " gone"


# The intro runs as soon as the menu screen is switched on.
MENU_SCREEN_ON = (lambda s: s.alternate_on()), "the menu screen"

# name, settings, longer info file, HOSTED_PC, steps: (what to wait for, keys
# to send then) in turn, the signal right after the last; whether the probe
# has run by then (it takes the earlier options file away).
PLACES = [
    ("info file prompt", SB16_SETTINGS, True, "", [(showing("(y/N)"), [])], False),
    ("processor prompt", SB16_SETTINGS, False, "cpu=286",
     [(showing("Continue anyway? (y/N)"), [])], True),
    ("rate menu of the walk-through", None, False, "",
     [(showing("Nagy csend"), ["Home", "Enter"]), (showing("16000"), [])], True),
    ("intro", SB16_SETTINGS, False, "", [(MENU_SCREEN_ON, [])], True),
    # The menu slides up out of view while the text slides in.
    ("viewer scrolling in", SB16_SETTINGS, False, "",
     [(showing(MAIN_MENU_LAST), ["End", "Up", "Enter"]), (not_showing(MAIN_MENU_LAST), [])],
     True),
]


class Signals(unittest.TestCase):
    def setUp(self):
        if not tmuxlib.available():
            self.skipTest("tmux is not installed (Debian package tmux)")

    def given_back(self, s):
        self.assertEqual(s.stty_after(), s.stty_before())
        self.assertFalse(s.alternate_on(), "still on the alternate screen")
        self.assertTrue(s.cursor_visible(), "the cursor is hidden")

    def test_setup(self):
        for name, settings, longer, hosted_pc, steps, probed in PLACES:
            for number in SIGNALS:
                with self.subTest(place=name, signal=number.name):
                    folder = demo_folder(settings, longer)
                    self.addCleanup(shutil.rmtree, folder, True)
                    before = snapshot(folder)
                    env = {"HOSTED_PC": hosted_pc} if hosted_pc else {}
                    with tmuxlib.Session([SETUP_BIN], cwd=folder, env=env) as s:
                        for (reached, what), keys in steps:
                            s.wait_until(lambda: reached(s), timeout=20, what=what)
                            s.send_keys(*keys)
                        s.signal(number)
                        self.assertEqual(s.wait_exit(), 1, s.capture())
                        self.given_back(s)
                    expected = dict(before)
                    if probed:
                        del expected["skywhirl.LUO"]
                    self.assertEqual(snapshot(folder), expected)

    def test_tunepick_waiting_for_its_key(self):
        for number in SIGNALS:
            with self.subTest(signal=number.name):
                folder = demo_folder(None, False)
                self.addCleanup(shutil.rmtree, folder, True)
                before = snapshot(folder)
                with tmuxlib.Session([TUNEPICK_BIN], cwd=folder) as s:
                    s.wait_for("Nincs is hangk", timeout=20)
                    s.signal(number)
                    code = s.wait_exit()
                    self.assertLess(code, 128, "ended by the signal itself")
                    self.given_back(s)
                self.assertEqual(snapshot(folder), before)


if __name__ == "__main__":
    unittest_main()
