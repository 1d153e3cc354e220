"""The end of a run in the window: the window keeps the program's last
screen, its console text included (setup's help, read back from the
window's pixels through the console font), its title says that the program
ended and with which exit code, and a key (not a modifier alone), the
window's close or a signal ends the process with the program's exit code,
the program's files as it left them. HOSTED_WINDOW_END=close ends the
process with the program, as scripts want; a value the window does not know
is one line on standard error and exit code 1. Standard output gets the
console text as the terminal build writes it where it is a terminal, and
the exact bytes where it is a file."""

import os
import pty
import signal
import subprocess
import time

import windowlib as wl
from support import TUNEPICK_BIN, need_programs, run_setup, snapshot, unittest_main

X_CLIENT_BIN = os.environ.get("X_CLIENT_BIN", "")
ENDED = wl.TITLE + "{} (ended, exit code {})"


class EndScreen(wl.WindowTest):
    def wait_for_title(self, w, title, timeout=30):
        deadline = time.monotonic() + timeout
        while w.title() != title and time.monotonic() < deadline:
            if w.process.poll() is not None:
                self.fail(f"the process ended ({w.process.returncode}) before its title said "
                          f"{title!r}")
            time.sleep(0.05)
        self.assertEqual(w.title(), title)

    def test_help_stays_on_the_screen_until_a_key(self):
        folder = self.folder()
        help_text = run_setup(folder, "/?").stdout
        log = os.path.join(folder, ".window-log")
        font = wl.console_font()
        # The last 25 lines of the help, as the BIOS's teletype leaves them
        # (the last without its line end, the cursor behind it).
        expected = help_text.split(b"\r\n")[-25:]
        with wl.dosboxlib.VirtualDisplay() as display:
            with wl.Window(display, wl.SETUP_WINDOW_BIN, folder, args=["/?"], frame_log=log,
                           end=None) as w:
                w.find_window()
                self.wait_for_title(w, ENDED.format("setup", 1))
                rows = wl.screen_text(w.pixels(), font)
                self.assertEqual(rows, [line.rstrip(b" ") for line in expected],
                                 "the help on the screen")
                time.sleep(1)
                w.press("shift")
                time.sleep(0.5)
                self.assertIsNone(w.process.poll(), "the window stays, Shift alone ends nothing")
                self.assertEqual(wl.screen_text(w.pixels(), font), rows, "the help stays")
                w.press("space")
                self.assertEqual(w.wait(), 1, "a key ends the process with the program's code")
        self.assertEqual(w.stdout(), help_text, "standard output (a file) has the exact bytes")
        with open(log) as f:
            ends = [line.split() for line in f if line.startswith("end ")]
        self.assertEqual(ends, [["end", "1", "dropped", "0"]], "the log's end: the program's")

    def check_tunepick_end(self, end_it):
        """tunepick, 2 chosen (exit code 0, the second tune renamed), then
        the end screen ended by `end_it`: the process ends with 0, the
        folder as the terminal build leaves it."""
        terminal_folder = self.folder()
        subprocess.run([TUNEPICK_BIN], cwd=terminal_folder, input=b"2", capture_output=True,
                       timeout=30, check=True)
        folder = self.folder()
        with wl.dosboxlib.VirtualDisplay() as display:
            with wl.Window(display, wl.TUNEPICK_WINDOW_BIN, folder, end=None) as w:
                w.find_window()
                w.wait_for_picture(wl.png_pixels("tunepick-menu.png"), "the menu")
                w.press("2")
                self.wait_for_title(w, ENDED.format("tunepick", 0))
                end_it(display, w)
                self.assertEqual(w.wait(), 0)
        self.assertEqual(wl.files_of(folder), snapshot(terminal_folder))

    def test_the_windows_close_on_the_end_screen_gives_the_programs_code(self):
        if not X_CLIENT_BIN or not os.path.exists(X_CLIENT_BIN):
            need_programs(also=["x_client (Xlib: libx11-dev)"])

        def close(display, w):
            sent = subprocess.run([X_CLIENT_BIN, "close", w.window],
                                  env={"DISPLAY": display.name}, capture_output=True, text=True)
            self.assertEqual(sent.returncode, 0, sent.stderr)

        self.check_tunepick_end(close)

    def test_a_signal_on_the_end_screen_gives_the_programs_code(self):
        # During the run a signal is a quit (1); after the program's end,
        # tunepick's 0 stands.
        self.check_tunepick_end(lambda display, w: os.kill(w.process.pid, signal.SIGTERM))

    def test_close_at_the_end_for_scripts(self):
        folder = self.folder()
        log = os.path.join(folder, ".window-log")
        with wl.dosboxlib.VirtualDisplay() as display:
            with wl.Window(display, wl.SETUP_WINDOW_BIN, folder, args=["/?"], frame_log=log,
                           end="close") as w:
                self.assertEqual(w.wait(), 1, "the process ends with the program")
        with open(log) as f:
            self.assertEqual(f.read().splitlines()[-1], "end 1 dropped 0")

    def test_an_unknown_setting_is_one_line_and_exit_code_1(self):
        for variable, value in (("HOSTED_WINDOW_END", "later"),
                                ("HOSTED_WINDOW_ASPECT", "16:9")):
            with self.subTest(variable=variable):
                with wl.dosboxlib.VirtualDisplay() as display:
                    w = wl.Window(display, wl.SETUP_WINDOW_BIN, self.folder(),
                                  env={variable: value})
                    self.assertEqual(w.wait(), 1)
                    w.stop()
                    self.assertEqual(w.stderr(), f'setup-window: {variable} must be '
                                     f'{"stay or close" if variable.endswith("END") else "4:3 or square"}'
                                     f', not "{value}"\n')


class StandardOutput(wl.WindowTest):
    def test_on_a_terminal_the_console_text_reads_as_the_terminal_builds(self):
        """setup's help on a pseudo-terminal: the window writes what the
        terminal build writes there (its glyphs in UTF-8, "Örsi" and not a
        lone 99h byte), which then gives the terminal back (shows its
        cursor)."""
        folder = self.folder()
        terminal = self.read_from_terminal([os.environ["SETUP_BIN"], "/?"], folder, {})
        self.assertIn("Vilmos  \u00d6rsi".encode(), terminal, "the terminal build's glyph")
        given_back = b"\x1b[?25h"
        self.assertTrue(terminal.endswith(given_back), terminal[-20:])
        with wl.dosboxlib.VirtualDisplay() as display:
            window = self.read_from_terminal(
                [wl.SETUP_WINDOW_BIN, "/?"], folder,
                {"DISPLAY": display.name, "SDL_VIDEODRIVER": "x11", wl.END: "close"})
        self.assertEqual(window, terminal[:-len(given_back)])

    def read_from_terminal(self, command, folder, env):
        primary, secondary = pty.openpty()
        try:
            process = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL,
                                       stdout=secondary, stderr=subprocess.DEVNULL,
                                       env=dict({"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                                 "TERM": "xterm"}, **env))
            os.close(secondary)
            secondary = -1
            out = b""
            while True:
                try:
                    chunk = os.read(primary, 4096)
                except OSError:  # EIO: the last writer has gone
                    break
                if not chunk:
                    break
                out += chunk
            self.assertEqual(process.wait(timeout=30), 1)
            return out
        finally:
            if secondary >= 0:
                os.close(secondary)
            os.close(primary)


if __name__ == "__main__":
    unittest_main()
