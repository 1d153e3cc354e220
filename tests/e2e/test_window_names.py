"""What the desktop reads of the window: its title names the program
("Skywhirl 7 — setup", in UTF-8 where window managers look first), its
class is of that name with the command's as its instance, and its icon is
the program's own picture, the first it waits on for a key (setup's main
menu), shrunk to 64 x 64 at 4:3 with every pixel taken from the dots it
covers."""

import os
import time

import windowlib as wl
from support import unittest_main

SB16_SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
ENV = {"BLASTER": "A220 I7 D1 T6"}
ICON = 64


class Names(wl.WindowTest):
    def test_title_class_and_icon(self):
        folder = self.folder(settings=SB16_SETTINGS)
        with wl.dosboxlib.VirtualDisplay() as display:
            with wl.Window(display, wl.SETUP_WINDOW_BIN, folder, env=ENV, aspect=None) as w:
                w.find_window()
                w.wait_still("the main menu")
                deadline = time.monotonic() + 10
                found = wl.window_properties(display, w.window)
                while "icon" not in found and time.monotonic() < deadline:
                    time.sleep(0.1)
                    found = wl.window_properties(display, w.window)
                w.press("Escape")
                self.assertEqual(w.wait(), 1)
        self.assertEqual(found.get("title"), wl.TITLE + "setup")
        self.assertEqual(found.get("class"), ("skywhirl7-setup", wl.TITLE + "setup"))
        self.assertIn("icon", found, "the window has an icon")
        width, height, argb = found["icon"]
        self.assertEqual((width, height), (ICON, ICON))
        # The picture at 4:3 in the middle of the square, clear around it.
        rect = wl.fitted_picture(ICON, ICON, "4:3")
        self.assertEqual(rect, (0, 8, 64, 48))
        x0, y0, wide, tall = rect
        alpha = [pixel >> 24 for pixel in argb]
        self.assertEqual([a for i, a in enumerate(alpha) if not y0 <= i // ICON < y0 + tall],
                         [0] * (ICON * (ICON - tall)), "clear above and below the picture")
        self.assertEqual(set(a for i, a in enumerate(alpha) if y0 <= i // ICON < y0 + tall),
                         {255}, "the picture opaque")
        rgb = b"".join(bytes([p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF]) for p in argb)
        self.assertEqual(wl.scaled_problems((ICON, ICON, rgb), wl.png_pixels("main-menu.png"),
                                            rect), [], "the main menu, shrunk")


if __name__ == "__main__":
    unittest_main()
