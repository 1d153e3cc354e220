"""The window's picture at rest, read from outside with xwd, against the
pictures `make pictures` draws from the same states on the scripted PC
(docs/*.png): every still screen of setup at 1x and 2x, and tunepick's
menu, which setup's DOS console output reaches through the PC's BIOS
teletype. The window opens at the largest whole scale that fits the
screen."""


import windowlib as wl
from support import unittest_main

SB16_SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
BLASTER = {"BLASTER": "A220 I7 D1 T6"}
INFO_ENTRY = 6


class StillPictures(wl.WindowTest):
    def check_setup_screens(self, scale):
        with wl.dosboxlib.VirtualDisplay(wl.SCREEN_FOR_SCALE[scale]) as display:
            with wl.Window(display, wl.SETUP_WINDOW_BIN, self.folder(), env=BLASTER) as w:
                w.find_window()
                self.assertEqual(w.geometry(), (720 * scale, 400 * scale),
                                 "the largest whole scale that fits")
                w.wait_for_picture(wl.png_pixels("device-menu.png", scale), "the device menu")
            folder = self.folder(settings=SB16_SETTINGS)
            with wl.Window(display, wl.SETUP_WINDOW_BIN, folder, env=BLASTER) as w:
                w.find_window()
                main_menu = wl.png_pixels("main-menu.png", scale)
                w.wait_for_picture(main_menu, "the main menu")
                w.press(*(["Down"] * INFO_ENTRY), "Return")
                w.wait_for_picture(wl.png_pixels("info-viewer.png", scale), "the info viewer")
                w.press("Escape")
                w.wait_still("the viewer slides out")
                w.press("Home")
                w.wait_for_picture(main_menu, "the main menu after the viewer")
                w.press("Escape")
                self.assertEqual(w.wait(), 1, "Esc in the main menu quits")

    def test_setup_screens_at_1x(self):
        self.check_setup_screens(1)

    def test_setup_screens_at_2x(self):
        self.check_setup_screens(2)

    def test_tunepick_menu(self):
        folder = self.folder()
        with wl.dosboxlib.VirtualDisplay(wl.SCREEN_FOR_SCALE[1]) as display:
            with wl.Window(display, wl.TUNEPICK_WINDOW_BIN, folder) as w:
                w.find_window()
                # The BIOS's cursor blinks under the menu; the picture has
                # none, as in the cursor's dark phase.
                expected = wl.png_pixels("tunepick-menu.png")
                w.wait_for_picture(expected, "tunepick's menu")
                lit = w.wait_for_change(expected, "the cursor blinks")
                self.assertLessEqual(wl.differing_pixels(lit, expected), 8 * 2,
                                     "only the cursor's two lines of eight dots blink")
                # 4: no sound card; tunepick always ends with 0.
                w.press("4")
                self.assertEqual(w.wait(), 0)


if __name__ == "__main__":
    unittest_main()
