"""What the desktop does to the window: the keyboard's focus moving to
another window releases every key held, a key held past the keyboard's
repeat delay repeats, Alt+Enter makes the window fill the screen and back
without the PC seeing the Enter (the picture fills the screen's height at
4:3), and the window manager's close ends the run as a quit. A bare X server has no window manager; x_client (built
beside the tests) plays the parts of one that these need."""

import os
import signal
import subprocess
import time

import windowlib as wl
from support import need_programs, unittest_main

SB16_SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
ENV = {"BLASTER": "A220 I7 D1 T6"}
INFO_ENTRY = 6
X_CLIENT_BIN = os.environ.get("X_CLIENT_BIN", "")
# Wider than 4:3: fullscreen leaves black bars beside the picture.
SCREEN = (1280, 720)

# Set-1 make codes as the frame log names them.
MAKE_DOWN = 0x50
MAKE_PAGE_DOWN = 0x51
MAKE_ENTER = 0x1C


def log_lines(path, kind):
    """The fields of each frame log line of `kind`."""
    with open(path) as f:
        return [line.split()[1:] for line in f if line.split()[:1] == [kind]]


class XClient:
    """x_client running in one of its staying modes until closed."""

    def __init__(self, display, mode):
        self.process = subprocess.Popen([X_CLIENT_BIN, mode], env={"DISPLAY": display.name},
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)

    def __enter__(self):
        line = self.process.stdout.readline()
        if line != b"ready\n":
            self.close()
            raise AssertionError("x_client did not start: " + self.process.stderr.read().decode())
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Desktop(wl.WindowTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not X_CLIENT_BIN or not os.path.exists(X_CLIENT_BIN):
            need_programs(also=["x_client (Xlib: libx11-dev)"])

    def start(self, display, folder, log, aspect="square"):
        w = wl.Window(display, wl.SETUP_WINDOW_BIN, folder, env=ENV, frame_log=log,
                      aspect=aspect)
        self.addCleanup(w.stop)
        w.find_window()
        if aspect == "square":
            w.wait_for_picture(wl.png_pixels("main-menu.png"), "the main menu")
        else:
            w.wait_still("the main menu")
        return w

    def assert_quit_without_options(self, folder):
        files = wl.files_of(folder)
        self.assertNotIn("skywhirl.LUO", files)
        self.assertEqual(files["skywhirl.cfg"], SB16_SETTINGS, "the settings stay as they were")

    def test_losing_the_focus_releases_a_held_key(self):
        """PgDn held in the viewer, then another window takes the keyboard:
        the PC gets PgDn's release at once, while X still has the key down,
        and the text comes to rest."""
        folder = self.folder(settings=SB16_SETTINGS)
        log = os.path.join(folder, ".window-log")
        with wl.dosboxlib.VirtualDisplay() as display:
            w = self.start(display, folder, log)
            w.press(*(["Down"] * INFO_ENTRY), "Return")
            w.wait_for_picture(wl.png_pixels("info-viewer.png"), "the viewer")
            w.x("windowfocus", "--sync", w.window)
            w.x("keydown", "Next", "sleep", "0.3")
            focus_moved = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            with XClient(display, "other"):
                rest = w.wait_still("the text stops while the key is still down")
                let_go = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
                w.x("keyup", "Next")
            self.assertNotEqual(rest, wl.png_pixels("info-viewer.png"), "PgDn scrolled")
            # Back in the window the viewer still answers keys.
            w.press("Escape")
            w.wait_still("the viewer slides out")
            w.press("Escape")
            self.assertEqual(w.wait(), 1)
        # The log has the clock of this machine: the release came after the
        # focus moved and before the finger let go.
        releases = [(int(make), int(at)) for make, at in log_lines(log, "release")]
        page_down = [at for make, at in releases if make == MAKE_PAGE_DOWN]
        self.assertEqual(len(page_down), 1, "one release for one press")
        self.assertTrue(focus_moved < page_down[0] < let_go,
                        (focus_moved, page_down[0], let_go))

    def test_a_stopped_window_goes_on_from_the_present(self):
        """Stopped (SIGSTOP) for a second in the info viewer at rest, which
        waits for its keys frame by frame, then let go on: the PC's time, a
        second behind, moves forward in whole frames, and the log says by
        how many; the viewer then answers its keys as before."""
        folder = self.folder(settings=SB16_SETTINGS)
        log = os.path.join(folder, ".window-log")
        with wl.dosboxlib.VirtualDisplay() as display:
            w = self.start(display, folder, log)
            w.press(*(["Down"] * 6), "Return")
            w.wait_still("the viewer at rest")
            stopped = time.monotonic()
            os.kill(w.process.pid, signal.SIGSTOP)
            time.sleep(1.0)
            os.kill(w.process.pid, signal.SIGCONT)
            stopped = time.monotonic() - stopped
            time.sleep(0.3)
            w.press("Escape")
            w.wait_still("the viewer slides out")
            w.press("Escape")
            self.assertEqual(w.wait(), 1)
        skips = [(int(start), int(frames)) for start, frames in log_lines(log, "skip")]
        self.assertEqual(len(skips), 1, skips)
        # 70 frames a second of the stop, none of it taken back; a busy host
        # may take a while more to let the window run again.
        frames = 1 / 0.0142683
        self.assertTrue(stopped * frames - 3 <= skips[0][1] <= (stopped + 0.5) * frames,
                        (skips, stopped))

    def test_a_held_key_repeats(self):
        """Down held for 1.2 s with a 200 ms repeat delay at 25 a second:
        the menu bar moves on each repeat, far more often than once."""
        need_programs("xset")
        folder = self.folder(settings=SB16_SETTINGS)
        log = os.path.join(folder, ".window-log")
        with wl.dosboxlib.VirtualDisplay() as display:
            subprocess.run(["xset", "-display", display.name, "r", "rate", "200", "25"],
                           check=True)
            w = self.start(display, folder, log)
            w.x("windowfocus", "--sync", w.window)
            w.x("keydown", "Down", "sleep", "1.2", "keyup", "Down", "sleep", "0.3")
            w.press("Escape")
            self.assertEqual(w.wait(), 1)
            with open(log) as f:
                lines = [line.split() for line in f]
            pressed = [i for i, fields in enumerate(lines)
                       if fields[:2] == ["key", str(MAKE_DOWN)]]
            let_go = [i for i, fields in enumerate(lines)
                      if fields[:2] == ["release", str(MAKE_DOWN)]]
            self.assertEqual((len(pressed), len(let_go)), (1, 1), "one press, one release")
            moves = [fields for fields in lines[pressed[0]:let_go[0]]
                     if fields[0] == "frame" and fields[3] != "same"]
            self.assertGreaterEqual(len(moves), 5, "the bar moved on the repeats, not once")

    def test_alt_enter_fills_the_screen_and_back_without_an_enter(self):
        folder = self.folder(settings=SB16_SETTINGS)
        log = os.path.join(folder, ".window-log")
        main_menu = wl.png_pixels("main-menu.png")
        with wl.dosboxlib.VirtualDisplay(f"{SCREEN[0]}x{SCREEN[1]}x24") as display, \
                XClient(display, "manager"):
            w = self.start(display, folder, log, aspect="4:3")
            self.assertEqual(w.geometry(), (720, 540), "4:3 at the largest whole scale")
            w.press("alt+Return")
            deadline = time.monotonic() + 10
            while w.geometry() != SCREEN and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(w.geometry(), SCREEN, "fullscreen fills the screen")
            # The picture as high as the screen at 4:3 in the middle, black
            # beside it.
            rect = wl.fitted_picture(*SCREEN, "4:3")
            self.assertEqual(rect, (160, 0, 960, 720))
            self.assertEqual(w.scaled_problems(main_menu, rect, timeout=10), [],
                             "the menu fills the screen's height")
            w.press("alt+Return")
            deadline = time.monotonic() + 10
            while w.geometry() != (720, 540) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(w.geometry(), (720, 540), "back to the window")
            # An Enter that reached the menu would have opened its first entry.
            time.sleep(0.5)
            self.assertEqual(wl.scaled_problems(w.pixels(), main_menu, (0, 0, 720, 540)), [],
                             "the main menu, still")
            w.press("Escape")
            self.assertEqual(w.wait(), 1)
        self.assertEqual([f for f in log_lines(log, "key") if int(f[0]) == MAKE_ENTER], [],
                         "no Enter handed to the PC")
        self.assert_quit_without_options(folder)

    def test_the_window_managers_close_quits(self):
        folder = self.folder(settings=SB16_SETTINGS)
        with wl.dosboxlib.VirtualDisplay() as display:
            w = self.start(display, folder, None)
            sent = subprocess.run([X_CLIENT_BIN, "close", w.window], env={"DISPLAY": display.name},
                                  capture_output=True, text=True)
            self.assertEqual(sent.returncode, 0, sent.stderr)
            self.assertEqual(w.wait(), 1)
            self.assertEqual(w.stdout()[-2:], b"\r\n", "no more output after the menu")
        self.assert_quit_without_options(folder)


if __name__ == "__main__":
    unittest_main()
