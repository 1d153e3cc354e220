"""The page on a phone held upright (390x844 CSS pixels at a pixel ratio of
3, a touch screen and no keyboard), driven by touches on the page's own
keys as a finger makes them (touchStart, a hold, touchEnd).

The page lays itself out for the phone (its viewport is the phone's
width, nothing runs off the side, text at a readable size), the canvas
fills the width, and the keys are there without asking. A first run of
setup typed on those keys writes the files and the console bytes the
terminal build writes for the same keys; tunepick renames as the terminal
build does, ignoring the keys it has no use for. A key held repeats as a
keyboard's does (one press for a short touch, a stream after the delay)
and stops when the finger lifts; held in the info viewer, whose arrows
act only while their key repeats (at the quick rate the viewer sets for
the keyboard), a key scrolls it with the viewer's inertia, gliding to a
stop after the finger lifts.
"""

import os
import shutil
import subprocess
import time

import support
import weblib

SB16_SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
INFO_ENTRY = 6

# The first run: a Sound Blaster 2.0 from the device menu, every value the
# walk-through offers, then the demo started from the main menu; on the
# page's keys and as a terminal sends them.
FIRST_RUN_KEYS = ["Home"] + ["ArrowDown"] * 4 + ["Enter"] * 6
FIRST_RUN_TERMINAL = b"\x1b[H" + b"\x1b[B" * 4 + b"\r" * 6

# The characters the page's character keys give a terminal.
TERMINAL_CHARACTERS = {"KeyY": b"y", "KeyN": b"n", "Space": b" ", "Enter": b"\r",
                       "Digit1": b"1", "Digit2": b"2", "Digit3": b"3", "Digit4": b"4"}

# (what, the folder's music files, the keys touched)
TUNEPICK_CASES = [
    ("the first module chosen", None, ["Digit1"]),
    ("keys it has no use for, then the third", {"sw7_1.mod": b"one", "skywhirl.mod": b"two",
                                                 "sw7_3.mod": b"three"},
     ["KeyY", "KeyN", "Space", "Enter", "Digit3"]),
    ("4 leaves the files", {"sw7_1.mod": b"one", "skywhirl.mod": b"two", "sw7_3.mod": b"three"},
     ["Digit4"]),
]

LAST_FRAME = "(() => { const log = window.skywhirl.frameLog(); return log[log.length - 1]; })()"


def key(code):
    """The page's key for `code` (the wide Enter of the left-hand keys)."""
    return f"#keys .left [data-code={code}]" if code == "Enter" else f"#keys [data-code={code}]"


class OnThePhone(weblib.PageTest):
    """A browser of its own for each class of cases, held as the phone."""

    @classmethod
    def setUpClass(cls):
        cls.open_page()
        cls.browser.metrics(**weblib.PHONE, touch=True)

    def folder(self, files=None):
        folder = support.copy_demo(files=files)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def touch(self, *codes, hold=weblib.HOLD, gap=0.12):
        for code in codes:
            self.browser.touch(key(code), hold)
            time.sleep(gap)

    def text_version(self):
        return self.browser.evaluate(LAST_FRAME)[3]

    def scroll_line(self):
        frame = self.browser.evaluate(LAST_FRAME)
        return frame[1] // 80 * 16 + frame[2]

    def at_rest(self, measure, still=0.5, timeout=15):
        """`measure`'s value once it has stood still for `still` seconds."""
        deadline = time.monotonic() + timeout
        value, since = measure(), time.monotonic()
        while time.monotonic() - since < still:
            self.assertLess(time.monotonic(), deadline, "it never came to rest")
            time.sleep(0.05)
            now = measure()
            if now != value:
                value, since = now, time.monotonic()
        return value

    def start_in_main_menu(self):
        b = self.browser
        b.set_files({"SKYWHIRL.NFO": support.shipped_info(), "skywhirl.cfg": SB16_SETTINGS})
        b.navigate(self.url("setup", "", ["BLASTER=A220 I7 D1 T6"]))
        self.assertIsNone(self.page.picture_at_rest(weblib.docs_picture("main-menu.png"),
                                                    timeout=12))


class Phone(OnThePhone):
    def test_the_page_is_laid_out_for_the_phone(self):
        b = self.browser
        b.navigate(self.url())
        shown = b.evaluate("""(() => {
            const meta = document.querySelector('meta[name=viewport]');
            const c = document.getElementById('vga').getBoundingClientRect();
            const keys = [...document.querySelectorAll('#keys button')]
                .map((k) => k.getBoundingClientRect().height);
            return {meta: meta && meta.content, width: document.documentElement.clientWidth,
                    overflow: document.documentElement.scrollWidth, canvas: [c.x, c.width],
                    font: parseFloat(getComputedStyle(document.body).fontSize),
                    keysShown: !document.getElementById('keys').hidden,
                    smallestKey: Math.min(...keys)};
        })()""")
        self.assertIn("width=device-width", shown["meta"] or "")
        self.assertEqual(shown["width"], weblib.PHONE["width"], "the page's width is the phone's")
        self.assertLessEqual(shown["overflow"], weblib.PHONE["width"], "nothing runs off the side")
        self.assertEqual(shown["canvas"], [0, weblib.PHONE["width"]], "the canvas fills the width")
        self.assertGreaterEqual(shown["font"], 14)
        self.assertTrue(shown["keysShown"], "a touch screen gets the keys without asking")
        self.assertGreaterEqual(shown["smallestKey"], 40, "keys a finger can hit")

    def test_first_run_on_the_keys_writes_what_the_terminal_build_writes(self):
        env = {"BLASTER": "A220 I5 D1"}
        terminal_folder = self.folder()
        terminal = subprocess.run([support.SETUP_BIN], cwd=terminal_folder,
                                  input=FIRST_RUN_TERMINAL, capture_output=True, timeout=60,
                                  env=dict(os.environ, **env))
        self.assertEqual(terminal.returncode, 0, terminal.stderr)
        b = self.browser
        b.set_files(support.snapshot(self.folder()))
        b.navigate(self.url("setup", "", [f"BLASTER={env['BLASTER']}"]))
        self.assertIsNone(self.page.picture_at_rest(weblib.docs_picture("device-menu.png"),
                                                    timeout=12))
        self.touch(*FIRST_RUN_KEYS)
        self.assertEqual(b.ended(), 0)
        self.assertEqual(b.evaluate("window.skywhirl.output").encode("latin-1"), terminal.stdout)
        self.assertEqual(b.files(), support.snapshot(terminal_folder))

    def test_tunepick_renames_as_the_terminal_build(self):
        b = self.browser
        for what, music, codes in TUNEPICK_CASES:
            with self.subTest(what):
                changes = None
                if music is not None:
                    changes = {"sw7_1.mod": None, "sw7_2.mod": None, "sw7_3.mod": None,
                               "skywhirl.mod": None, **music}
                terminal_folder = self.folder(changes)
                terminal = subprocess.run(
                    [support.TUNEPICK_BIN], cwd=terminal_folder, capture_output=True, timeout=30,
                    input=b"".join(TERMINAL_CHARACTERS[code] for code in codes))
                b.set_files(support.snapshot(self.folder(changes)))
                b.navigate(self.url("tunepick"))
                b.wait_for("window.skywhirl.picturesDrawn > 0")
                self.touch(*codes)
                self.assertEqual(b.ended(), terminal.returncode)
                self.assertEqual(b.files(), support.snapshot(terminal_folder))



class HeldKeys(OnThePhone):
    def test_a_held_key_repeats_and_stops_when_let_go(self):
        self.start_in_main_menu()
        before = self.text_version()
        self.touch("ArrowDown", hold=0.2)
        tapped = self.at_rest(self.text_version)
        self.assertIn(tapped - before, (1, 2), "a short touch moves the cursor once")
        self.touch("ArrowDown", hold=1.5, gap=0)
        let_go = self.text_version()
        held = let_go - tapped
        # Half a second's delay, then about ten a second.
        self.assertGreaterEqual(held, 6, "a key held for 1.5 s repeats")
        self.assertLessEqual(self.at_rest(self.text_version) - let_go, 2,
                             "the repeats stop when the finger lifts")
        self.touch("Escape")
        self.assertEqual(self.browser.ended(), 1)

    def test_a_held_key_scrolls_the_viewer_with_inertia(self):
        b = self.browser
        self.start_in_main_menu()
        self.touch(*(["ArrowDown"] * INFO_ENTRY + ["Enter"]))
        self.assertIsNone(self.page.picture_at_rest(weblib.docs_picture("info-viewer.png"),
                                                    timeout=12))
        top = self.scroll_line()
        seen = len(b.evaluate("window.skywhirl.frameLog()"))
        # The viewer's arrows speed the text up a little with every press it
        # takes: it moves only while the key repeats, at the quick rate the
        # viewer sets for itself.
        self.touch("ArrowDown", hold=1.0, gap=0)
        rest = self.at_rest(self.scroll_line)
        # A tap moves the text by a line or two; held for a second, the
        # repeats build speed, and it scrolls rows on (fewer on a loaded
        # machine, whose browser runs the viewer's frames late).
        self.assertGreater(rest - top, 3 * 16, "a key held for a second scrolls rows")
        log = b.evaluate("window.skywhirl.frameLog()")[seen:]
        lines = [frame[1] // 80 * 16 + frame[2] for frame in log]
        steps = [after - before for before, after in zip(lines, lines[1:])]
        fastest = max(steps)
        last_fastest = len(steps) - 1 - steps[::-1].index(fastest)
        glide = [step for step in steps[last_fastest + 1:] if step]
        self.assertGreaterEqual(len(glide), 2, f"it glides to a stop once let go: {steps[-30:]}")
        self.assertEqual(glide, sorted(glide, reverse=True), f"slowing down: {glide}")
        self.touch("Escape")
        self.assertEqual(self.at_rest(self.scroll_line), 0, "back in the menu")
        self.touch("Escape")
        self.assertEqual(b.ended(), 1)

if __name__ == "__main__":
    support.unittest_main()
