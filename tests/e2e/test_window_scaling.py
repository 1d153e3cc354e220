"""The window's picture at the sizes a desktop gives it, read from outside
with xwd: 4:3 by default, at the size it opens at and resized (no window
manager: xdotool's resize is the size), the picture the largest of its shape
in the middle and black around it, every pixel from the dots it covers (one
inside a dot that dot's colour: no edge blurs wider than the one pixel it
falls in); a window smaller than the picture shows all of it; and a window
of 16000 x 16000 costs no more memory than a large one and nothing at
rest."""

import subprocess
import time

import windowlib as wl
from support import unittest_main

SB16_SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
ENV = {"BLASTER": "A220 I7 D1 T6"}
# 4:3 twice across fits it, three times does not.
SCREEN = "1600x1200x24"


def resident_kb(pid):
    """The process's resident memory now and at its peak, in kB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                values[name] = int(value.split()[0])
    return values["VmRSS"], values["VmHWM"]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


class Scaling(wl.WindowTest):
    def start(self, display, aspect=None):
        w = wl.Window(display, wl.SETUP_WINDOW_BIN, self.folder(settings=SB16_SETTINGS), env=ENV,
                      aspect=aspect)
        self.addCleanup(w.stop)
        w.find_window()
        return w

    def resize(self, w, width, height):
        w.x("windowsize", w.window, str(width), str(height))
        deadline = time.monotonic() + 10
        while w.geometry() != (width, height) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(w.geometry(), (width, height))

    def expect_menu(self, w, what, aspect="4:3"):
        """Polls until the window shows the main menu scaled into it."""
        width, height = w.geometry()
        rect = wl.fitted_picture(width, height, aspect)
        self.assertEqual(w.scaled_problems(wl.png_pixels("main-menu.png"), rect), [], what)
        return rect

    def test_four_three_at_three_sizes(self):
        with wl.dosboxlib.VirtualDisplay(SCREEN) as display:
            w = self.start(display)
            self.assertEqual(w.geometry(), (1440, 1080), "4:3 at the largest whole scale")
            self.assertEqual(self.expect_menu(w, "twice across, 2.7 times down"),
                             (0, 0, 1440, 1080))
            self.resize(w, 1000, 613)
            self.assertEqual(self.expect_menu(w, "1000 x 613: as tall as the window"),
                             (91, 0, 817, 613))
            self.resize(w, 720, 540)
            self.assertEqual(self.expect_menu(w, "once across"), (0, 0, 720, 540))
            w.press("Escape")
            self.assertEqual(w.wait(), 1)

    def test_a_window_smaller_than_the_picture_shows_all_of_it(self):
        with wl.dosboxlib.VirtualDisplay(SCREEN) as display:
            w = self.start(display)
            self.resize(w, 500, 300)
            self.assertEqual(self.expect_menu(w, "the whole menu, shrunk"), (50, 0, 400, 300))
            w.press("Escape")
            self.assertEqual(w.wait(), 1)

    def test_a_huge_window_costs_no_more_than_a_large_one(self):
        with wl.dosboxlib.VirtualDisplay(SCREEN) as display:
            # Square pixels: at the whole scale the window opens at, the
            # same picture as before pictures had a shape to keep.
            w = self.start(display, aspect="square")
            self.expect_menu(w, "the menu first", "square")
            before, _ = resident_kb(w.process.pid)
            w.x("windowmove", w.window, "0", "0")
            self.resize(w, 16000, 16000)
            time.sleep(1)
            start, begun = cpu_seconds(w.process.pid), time.monotonic()
            time.sleep(3)
            at_rest = (cpu_seconds(w.process.pid) - start) / (time.monotonic() - begun)
            now, peak = resident_kb(w.process.pid)
            print(f"resident memory {before} kB at 1440 x 800, {now} kB at 16000 x 16000 "
                  f"(peak {peak} kB); CPU/wall at rest {at_rest:.4f}")
            # The picture is drawn no larger than 3888 x 2160 (34 MB of
            # pixels); the rest of the window is the X server's to paint.
            self.assertLess(now - before, 48 * 1024, "resident memory")
            self.assertLess(peak - before, 48 * 1024, "peak resident memory")
            self.assertLess(at_rest, 0.01, "CPU at rest")
            # The picture lies in the middle of the window, far off the
            # screen: the screen, all of it the window's top left, is black.
            screen = subprocess.run("xwd -silent -root | convert xwd:- -depth 8 ppm:-", shell=True,
                                    env=w.env, check=True, capture_output=True).stdout
            lit = sum(1 for byte in wl.parse_ppm(screen)[2] if byte)
            self.assertEqual(lit, 0, "the screen is black")
            self.resize(w, 720, 400)
            self.expect_menu(w, "the menu again at 720 x 400", "square")
            w.press("Escape")
            self.assertEqual(w.wait(), 1)


if __name__ == "__main__":
    unittest_main()
