"""The built setup behind a link that delays, doubles or drops the terminal's
answers to its device attributes requests (ssh, a serial line, a proxy).

The program's terminal is a pseudo-terminal; on its other side sits a small
terminal of our own that answers every request "ESC [ c" after a delay, twice
or not at all. Whichever way the run ends (Esc during the intro, SIGTERM in
the main menu, starting the demo, `setup go`, `setup /?`), no byte of an
answer may reach what reads the terminal after the program (the shell), nor
be echoed onto its screen; and the exit waits for a lost answer no longer
than about a second. A terminal that stops answering must not make the menus
lag: once an answer is lost, the keys' pictures follow at once."""

import concurrent.futures
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

from support import SETUP_BIN, SKIP, STORED_SETTINGS, copy_demo, unittest_main

REQUEST = b"\x1b[c"
# A valid DA1 answer with a number no picture of the program holds, so that
# an echo of it is told from the program's own bytes.
ANSWER = b"\x1b[?62;22;4242c"
ANSWER_MARK = b"4242"
HOME, ENTER, ESC, DOWN = b"\x1b[H", b"\r", b"\x1b", b"\x1b[B"

# How long the program waits for an answer before it takes it for lost, and
# a little more.
ANSWER_PATIENCE = 2.2
QUIET = 0.8  # no byte from the program for this long: its picture is at rest
# After the program has ended: how long to watch for answers still arriving.
AFTERWARDS = 1.0
# The exit may wait this long for answers that never come, plus what a loaded
# test machine adds.
EXIT_WAIT_LIMIT = 1.0 + 0.8


class Link:
    """setup on a pseudo-terminal whose terminal answers each request after
    `delay` seconds, `copies` times (0: never). `answer_first` answers
    the first request (the start-up probe) even when later ones are dropped."""

    def __init__(self, folder, args, delay, copies, answer_first=False):
        self.delay, self.copies, self.answer_first = delay, copies, answer_first
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM="xterm-256color")
        env.pop("BLASTER", None)
        env.pop("ULTRASND", None)
        self.lock = threading.Lock()
        self.output = bytearray()
        self.last_byte = time.monotonic()
        self.requests = 0
        self.timers = []
        self.process = subprocess.Popen([SETUP_BIN, *args], cwd=folder, env=env,
                                        stdin=self.slave, stdout=self.slave, stderr=self.slave,
                                        start_new_session=True)
        self.started = time.monotonic()
        self.stop = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while not self.stop:
            if not select.select([self.master], [], [], 0.02)[0]:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            with self.lock:
                # A request split between two reads is still one request.
                start = max(0, len(self.output) - len(REQUEST) + 1)
                self.output += data
                self.last_byte = time.monotonic()
                found = self.output.count(REQUEST, start)
            for _ in range(found):
                self._request()

    def _request(self):
        self.requests += 1
        copies = self.copies
        if self.answer_first and self.requests == 1:
            copies = max(copies, 1)
        if copies == 0:
            return
        timer = threading.Timer(self.delay, self._answer, (copies,))
        self.timers.append(timer)
        timer.start()

    def _answer(self, copies):
        for _ in range(copies):
            try:
                os.write(self.master, ANSWER)
            except OSError:
                return

    def type(self, keys):
        os.write(self.master, keys)

    def at_rest(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.05)
            with self.lock:
                if time.monotonic() - self.last_byte >= QUIET:
                    return True
        return False

    def bytes_so_far(self):
        with self.lock:
            return len(self.output)

    def first_output_after(self, count, timeout):
        """When the program sent a byte beyond the first `count`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if len(self.output) > count:
                    return time.monotonic()
            time.sleep(0.002)
        return None

    def end(self, timeout=30):
        """Waits for the program; its exit code and when it ended."""
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            code = None
        return code, time.monotonic()

    def leftovers(self):
        """Once every answer due has arrived: what the next reader of the
        terminal finds in its input, and whether an answer was echoed."""
        for timer in self.timers:
            timer.join()
        time.sleep(AFTERWARDS)
        attributes = termios.tcgetattr(self.slave)
        attributes[3] &= ~termios.ICANON
        attributes[6][termios.VMIN] = 0
        attributes[6][termios.VTIME] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        waiting = b""
        while select.select([self.slave], [], [], 0)[0]:
            chunk = os.read(self.slave, 4096)
            if not chunk:
                break
            waiting += chunk
        time.sleep(0.1)
        with self.lock:
            echoed = ANSWER_MARK in self.output
        return waiting, echoed

    def close(self):
        self.stop = True
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for timer in self.timers:
            timer.cancel()
        self.reader.join()
        os.close(self.master)
        os.close(self.slave)


# Ways the run ends: name, arguments, what to do once the program is running,
# the exit code.
def esc_in_intro(link):
    time.sleep(0.3)
    link.type(ESC)


def sigterm_in_menu(link):
    link.at_rest()
    link.process.send_signal(signal.SIGTERM)


def start_the_demo(link):
    link.at_rest()
    link.type(HOME + ENTER)


def nothing(link):
    pass


ENDINGS = [
    ("Esc in the intro", [], esc_in_intro, 1),
    ("SIGTERM in the main menu", [], sigterm_in_menu, 1),
    ("starting the demo", [], start_the_demo, 0),
    ("setup go", ["go"], nothing, 0),
    ("setup /?", ["/?"], nothing, 1),
]

# How the link treats answers: name, delay, copies, answer the probe anyway.
LINKS = [
    ("answers 80 ms late", 0.08, 1, False),
    ("answers 0.5 s late", 0.5, 1, False),
    ("answers twice, 80 ms late", 0.08, 2, False),
    ("answers only the probe", 0.02, 0, True),
    ("answers nothing", 0.0, 0, False),
]


def run_ending(link_case, ending):
    """One run in a folder of its own: the exit code, how long the exit took
    after it was asked for, the requests made, what the next reader finds
    and whether an answer was echoed."""
    _, delay, copies, answer_first = link_case
    _, args, action, _ = ending
    folder = copy_demo(settings=STORED_SETTINGS)
    try:
        link = Link(folder, args, delay, copies, answer_first)
        try:
            action(link)
            asked_to_end = time.monotonic()
            code, ended = link.end()
            waiting, echoed = link.leftovers()
        finally:
            link.close()
        return code, ended - asked_to_end, link.requests, waiting, echoed
    finally:
        shutil.rmtree(folder, True)


class Answers(unittest.TestCase):
    def setUp(self):
        self.folder = copy_demo(settings=STORED_SETTINGS)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_no_answer_reaches_the_shell(self):
        # The runs mostly wait (for the terminal, for the rest of a picture):
        # a few at a time keep this test short.
        cases = [(link_case, ending) for link_case in LINKS for ending in ENDINGS]
        with concurrent.futures.ThreadPoolExecutor(max_workers=5) as pool:
            results = list(pool.map(lambda case: run_ending(*case), cases))
        for (link_case, ending), result in zip(cases, results):
            code, exit_time, requests, waiting, echoed = result
            with self.subTest(link=link_case[0], ending=ending[0]):
                self.assertEqual(code, ending[3])
                self.assertGreater(requests, 0, "the program asked the terminal nothing")
                self.assertEqual(waiting, b"", "the next reader of the terminal finds input")
                self.assertFalse(echoed, "an answer was echoed onto the terminal")
                if ending[2] is sigterm_in_menu:
                    self.assertLess(exit_time, EXIT_WAIT_LIMIT)

    def test_keys_are_not_delayed_once_answers_stop(self):
        # Once the last picture's answer is overdue (it is given up for lost
        # after ANSWER_PATIENCE), two keys in quick succession: the picture
        # of the second follows it at once, although the terminal no longer
        # answers.
        for link_case in LINKS[3:]:
            with self.subTest(link=link_case[0]):
                link = Link(self.folder, [], *link_case[1:])
                try:
                    self.assertTrue(link.at_rest())
                    time.sleep(ANSWER_PATIENCE)
                    link.type(DOWN)
                    time.sleep(0.1)
                    before = link.bytes_so_far()
                    typed = time.monotonic()
                    link.type(DOWN)
                    shown = link.first_output_after(before, timeout=5)
                finally:
                    link.close()
                self.assertIsNotNone(shown, "the second key changed nothing on the screen")
                # Waiting for the lost answer would hold it back about 1.9 s.
                self.assertLess(shown - typed, 0.5)


if __name__ == "__main__":
    if not SETUP_BIN:
        print("SETUP_BIN is not set", file=sys.stderr)
        sys.exit(SKIP)
    unittest_main()
