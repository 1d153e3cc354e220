"""Keys typed into the window as a person types them (xdotool keydown, a
hold, keyup): the same walk-through gives the same files as the terminal
build given the same keys; Esc, Ctrl+[ (Esc's character) and Ctrl+C end
with 1 and leave no options file; the viewer opens, scrolls and closes;
tunepick renames as the terminal build does; and on a German keyboard the
character follows the layout while the scan code follows the position, as
DOS's KEYB does."""

import os
import subprocess
import time

import windowlib as wl
from support import TUNEPICK_BIN, VGA_QUESTION, need_programs, snapshot, unittest_main

SB16_SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
INFO_ENTRY = 6
REFUSAL = b"\r\nGo buy a cool ET-4000 or something like that.\r\n"

# The first run: a Sound Blaster 2.0 from the device menu, every value the
# walk-through offers, then the demo started from the main menu; as xdotool
# names the keys and as a terminal sends them.
FIRST_RUN_X = ["Home", "Down", "Down", "Down", "Down", "Return",
               "Return", "Return", "Return", "Return", "Return"]
FIRST_RUN_TERMINAL = b"\x1b[H" + b"\x1b[B" * 4 + b"\r" * 6


class Keys(wl.WindowTest):
    def test_first_run_writes_what_the_terminal_build_writes(self):
        env = {"BLASTER": "A220 I5 D1"}
        terminal_folder = self.folder()
        terminal = subprocess.run([os.environ["SETUP_BIN"]], cwd=terminal_folder,
                                  input=FIRST_RUN_TERMINAL, capture_output=True, timeout=60,
                                  env=dict(os.environ, **env))
        self.assertEqual(terminal.returncode, 0, terminal.stderr)
        folder = self.folder()
        with wl.dosboxlib.VirtualDisplay() as display:
            with wl.Window(display, wl.SETUP_WINDOW_BIN, folder, env=env) as w:
                w.find_window()
                w.wait_for_picture(wl.png_pixels("device-menu.png"), "the device menu")
                w.press(*FIRST_RUN_X)
                self.assertEqual(w.wait(), 0, w.stderr())
                stdout = w.stdout()
        self.assertEqual(stdout, terminal.stdout, "the console bytes")
        files = wl.files_of(folder)
        expected = snapshot(terminal_folder)
        for name in ("skywhirl.cfg", "skywhirl.LUO"):
            self.assertIn(name, files)
            self.assertEqual(files[name], expected[name], name)
        self.assertEqual(sorted(files), sorted(expected))

    def check_ends_without_options(self, *keys):
        folder = self.folder(settings=SB16_SETTINGS)
        with wl.dosboxlib.VirtualDisplay() as display:
            with wl.Window(display, wl.SETUP_WINDOW_BIN, folder,
                           env={"BLASTER": "A220 I7 D1 T6"}) as w:
                w.find_window()
                w.wait_for_picture(wl.png_pixels("main-menu.png"), "the main menu")
                w.press(*keys)
                self.assertEqual(w.wait(), 1)
        files = wl.files_of(folder)
        self.assertNotIn("skywhirl.LUO", files)
        self.assertEqual(files["skywhirl.cfg"], SB16_SETTINGS, "the settings stay as they were")

    def test_esc_quits_with_1_and_no_options_file(self):
        self.check_ends_without_options("Escape")

    def test_ctrl_c_in_the_window_ends_the_run_as_a_quit(self):
        self.check_ends_without_options("ctrl+c")

    def test_ctrl_bracket_is_esc_in_the_menu(self):
        """Ctrl+[ gives the BIOS's 1A1Bh, Esc's character with the scan code
        of [: the menus go by the character and quit."""
        self.check_ends_without_options("ctrl+bracketleft")

    def test_viewer_opens_scrolls_and_closes(self):
        folder = self.folder(settings=SB16_SETTINGS)
        with wl.dosboxlib.VirtualDisplay() as display:
            with wl.Window(display, wl.SETUP_WINDOW_BIN, folder,
                           env={"BLASTER": "A220 I7 D1 T6"}) as w:
                w.find_window()
                main_menu = wl.png_pixels("main-menu.png")
                w.wait_for_picture(main_menu, "the main menu")
                w.press(*(["Down"] * INFO_ENTRY), "Return")
                top = wl.png_pixels("info-viewer.png")
                w.wait_for_picture(top, "the viewer at the top of the text")
                w.press("Next")
                scrolled = w.wait_still("the text scrolls a page")
                self.assertNotEqual(scrolled, top, "PgDn moved the text")
                # The text stops at its top, however far PgUp would throw it.
                w.press("Prior", "Prior", "Prior")
                w.wait_for_picture(top, "PgUp back at the top")
                w.press("Escape")
                w.wait_still("the viewer slides out")
                w.press("Home")
                w.wait_for_picture(main_menu, "the main menu again")
                w.press("Escape")
                self.assertEqual(w.wait(), 1)

    def test_tunepick_renames_as_the_terminal_build(self):
        for key in "123":
            with self.subTest(key=key):
                terminal_folder = self.folder()
                terminal = subprocess.run([TUNEPICK_BIN], cwd=terminal_folder,
                                          input=key.encode(), capture_output=True, timeout=30)
                folder = self.folder()
                with wl.dosboxlib.VirtualDisplay() as display:
                    with wl.Window(display, wl.TUNEPICK_WINDOW_BIN, folder) as w:
                        w.find_window()
                        w.wait_for_picture(wl.png_pixels("tunepick-menu.png"), "the menu")
                        w.press(key)
                        self.assertEqual(w.wait(), terminal.returncode)
                        stdout = w.stdout()
                self.assertEqual(stdout, terminal.stdout)
                self.assertEqual(wl.files_of(folder),
                                 snapshot(terminal_folder))

    def test_german_layout_y_answers_yes_z_no(self):
        """HOSTED_PC=display=04 makes setup ask whether to go on without a
        VGA. On a German keyboard the key labelled Y sits where the US Z
        is: its scan code is Z's, its character a "y", which answers yes."""
        need_programs("setxkbmap")
        with wl.dosboxlib.VirtualDisplay() as display:
            layout = subprocess.run(["setxkbmap", "-display", display.name, "de"],
                                    capture_output=True, text=True)
            if layout.returncode != 0:
                self.skipTest("setxkbmap de failed: " + layout.stderr)
            for key, goes_on in (("y", True), ("z", False)):
                with self.subTest(key=key):
                    folder = self.folder(settings=SB16_SETTINGS)
                    env = {"BLASTER": "A220 I7 D1 T6", "HOSTED_PC": "display=04"}
                    with wl.Window(display, wl.SETUP_WINDOW_BIN, folder, env=env) as w:
                        w.find_window()
                        deadline = time.monotonic() + 30
                        while VGA_QUESTION not in w.stdout() and time.monotonic() < deadline:
                            time.sleep(0.05)
                        self.assertIn(VGA_QUESTION, w.stdout())
                        w.press(key)
                        if goes_on:
                            w.wait_for_picture(wl.png_pixels("main-menu.png"), "the main menu")
                            w.press("Escape")
                        self.assertEqual(w.wait(), 1)
                        if not goes_on:
                            self.assertTrue(w.stdout().endswith(REFUSAL), w.stdout()[-80:])


if __name__ == "__main__":
    unittest_main()
