"""The built setup on terminals that read slowly (a serial console, a slow
remote link): the emulated PC keeps its time, so the intro still comes to
rest about when the VGA's does, on exactly the picture a fast terminal ends
on, and a key typed during it is acted on in the PC's time, not after the
bytes the terminal has not taken yet.

The terminal is a pseudo-terminal whose reader takes at most so many bytes a
second and replays them into an 80x25 screen (pyte), which also answers the
program's device attributes requests, as a terminal does once it has read
them."""

import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

from support import SETUP_BIN, SKIP, STORED_SETTINGS, copy_demo, unittest_main

try:
    import pyte
except ImportError:
    # Debian's package, when the tests run under another Python.
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import pyte
    except ImportError:
        pyte = None

TICK = 0.01  # the slow reader takes its share this often
QUIET = 1.0  # no byte for this long: the picture is at rest
# The intro takes the VGA 0.94 s; on a slow terminal it is to be at rest
# within 1.5 s of the start. A loaded test machine gets half a second more.
INTRO_REST_LIMIT = 2.0
# A quit typed during the intro: the rest of the intro and the outro, 1.9 s
# on the VGA.
QUIT_LIMIT = 4.0


class Terminal:
    """setup on a pseudo-terminal whose reader takes at most `rate` bytes a
    second (None: everything at once)."""

    def __init__(self, folder, rate):
        self.rate = rate
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM="xterm-256color", COLORTERM="truecolor")
        self.started = time.monotonic()
        self.process = subprocess.Popen([SETUP_BIN], cwd=folder, env=env, stdin=slave,
                                        stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.screen.write_process_input = lambda text: os.write(self.master, text.encode())
        self.last_byte = self.started

    def read_for(self, seconds):
        """Reads as the slow reader does for `seconds`; False once the
        program has closed the terminal."""
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            time.sleep(TICK if self.rate else 0.001)
            share = int(self.rate * TICK) if self.rate else 65536
            try:
                if not select.select([self.master], [], [], 0)[0]:
                    continue
                data = os.read(self.master, share)
            except OSError:
                return False
            if not data:
                return False
            self.last_byte = time.monotonic()
            self.stream.feed(data)
        return True

    def until_rest(self, timeout=30):
        """Reads until no byte has come for QUIET seconds; the time from the
        start to the last byte."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.read_for(0.05):
                break
            if time.monotonic() - self.last_byte >= QUIET:
                break
        return self.last_byte - self.started

    def picture(self):
        return [[(c.data, c.fg, c.bg) for c in (self.screen.buffer[y][x] for x in range(80))]
                for y in range(25)]

    def end(self, timeout=30):
        """Reads until the program has ended; its exit code (None if it
        did not end)."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            self.read_for(0.05)
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
            return None
        return self.process.returncode

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)


class SlowLink(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if pyte is None:
            raise unittest.SkipTest("the terminal emulator library pyte is not installed "
                                    "(Debian: python3-pyte)")
        cls.folder = copy_demo(settings=STORED_SETTINGS)
        terminal = Terminal(cls.folder, None)
        try:
            cls.fast_rest = terminal.until_rest()
            cls.fast_picture = terminal.picture()
            os.kill(terminal.process.pid, signal.SIGTERM)
            terminal.end()
        finally:
            terminal.close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def test_the_intro_keeps_its_time_and_ends_on_the_exact_picture(self):
        self.assertLess(self.fast_rest, INTRO_REST_LIMIT)
        self.assertIn("A Skywhirl 7", "".join(c[0] for row in self.fast_picture for c in row))
        for rate in (30_000, 10_000):
            with self.subTest(bytes_per_second=rate):
                terminal = Terminal(self.folder, rate)
                try:
                    rest = terminal.until_rest()
                    picture = terminal.picture()
                    os.kill(terminal.process.pid, signal.SIGTERM)
                    code = terminal.end()
                finally:
                    terminal.close()
                self.assertLess(rest, INTRO_REST_LIMIT)
                self.assertEqual(picture, self.fast_picture)
                self.assertEqual(code, 1)

    def test_a_key_typed_during_a_slow_intro_is_taken_in_time(self):
        # Esc at the main menu quits: the run ends after the outro.
        terminal = Terminal(self.folder, 10_000)
        try:
            terminal.read_for(0.3)
            os.write(terminal.master, b"\x1b")
            code = terminal.end(timeout=QUIT_LIMIT + 30)
            ended = time.monotonic() - terminal.started
        finally:
            terminal.close()
        self.assertEqual(code, 1)
        self.assertLess(ended, QUIT_LIMIT)


if __name__ == "__main__":
    if not SETUP_BIN:
        print("SETUP_BIN is not set", file=sys.stderr)
        sys.exit(SKIP)
    unittest_main()
