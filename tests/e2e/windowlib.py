"""The window build (setup-window, tunepick-window) run as a user runs it:
on a private X server (Xvfb), keys typed with xdotool as a finger types them
(down, a hold of at least 80 ms, up), and the window's pixels read from
outside with xwd. The window draws into pixels it shares with the X server;
with square pixels (HOSTED_WINDOW_ASPECT=square, the tests' default) its
picture at a whole scale is the VGA's dot for dot. The tests' windows close
when the program ends (HOSTED_WINDOW_END=close) unless a test asks for the
end screen."""

import codecs
import gzip
import os
import re
import shutil
import subprocess
import time
import unittest

import dosboxlib
from support import copy_demo, need_programs, snapshot

SETUP_WINDOW_BIN = os.environ.get("SETUP_WINDOW_BIN", "")
TUNEPICK_WINDOW_BIN = os.environ.get("TUNEPICK_WINDOW_BIN", "")
DOCS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")

# 720x400 fits once, not twice; twice, not three times.
SCREEN_FOR_SCALE = {1: "1024x768x24", 2: "1600x900x24"}

FRAME_LOG = "HOSTED_WINDOW_FRAME_LOG"
ASPECT = "HOSTED_WINDOW_ASPECT"
END = "HOSTED_WINDOW_END"
TITLE = "Skywhirl 7 \u2014 "


def skip_unless_available():
    built = SETUP_WINDOW_BIN and os.path.exists(SETUP_WINDOW_BIN)
    need_programs("Xvfb", "xdotool", "xwd", "convert", "xwininfo", "xprop",
                  also=[] if built else ["the window build (SDL2: libsdl2-dev)"])


def parse_ppm(data):
    """(width, height, RGB bytes) of a binary PPM; xwd's window name comes
    along as a comment line."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def png_pixels(name, scale=1):
    """(width, height, RGB bytes) of docs/NAME scaled by whole dots."""
    command = ["convert", os.path.join(DOCS_DIR, name)]
    if scale != 1:
        command += ["-filter", "point", "-scale", f"{scale * 100}%"]
    command += ["-depth", "8", "ppm:-"]
    return parse_ppm(subprocess.run(command, check=True, capture_output=True).stdout)


def fitted_picture(width, height, aspect):
    """(x, y, width, height) of the picture in a window of that size: the
    largest of its aspect (4:3, or 720:400 with square pixels) in the
    middle, never taller than 2160 (docs/emulated-pc.md, "The window")."""
    across, down = (4, 3) if aspect == "4:3" else (9, 5)
    tall = min(height, width * down // across, 2160)
    wide = (tall * across + down // 2) // down
    return (width - wide) // 2, (height - tall) // 2, wide, tall


def _touched(pixel, pixels, dots):
    """The dots a pixel's square touches along one axis: first, last."""
    return pixel * dots // pixels, ((pixel + 1) * dots - 1) // pixels


def scaled_problems(shot, expected, rect, most=5):
    """What is wrong with `shot` (width, height, RGB bytes of a window) as
    `expected` (a 720x400 picture) scaled into `rect`: a pixel outside it
    that is not black, a pixel whose square lies in one dot and is not that
    dot's colour (a blur wider than the one pixel at a dot's edge), or a
    pixel that is not between the darkest and the brightest of the dots it
    touches, channel by channel (something from elsewhere in the picture).
    At most `most` of them."""
    width, height, rgb = shot
    x0, y0, wide, tall = rect
    dots = expected[2]
    found = []
    black = bytes(3)
    for y in range(height):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        inside = y0 <= y < y0 + tall
        bars = [(0, width)] if not inside else [(0, x0), (x0 + wide, width)]
        for left, right in bars:
            if row[left * 3:right * 3] != black * (right - left):
                found.append(f"pixel row {y} is not black beside the picture")
                break
        if not inside or len(found) >= most:
            if len(found) >= most:
                return found
            continue
        top, bottom = _touched(y - y0, tall, 400)
        for x in range(wide):
            left, right = _touched(x, wide, 720)
            at = (x0 + x) * 3
            pixel = row[at:at + 3]
            if top == bottom and left == right:
                dot = (top * 720 + left) * 3
                if pixel != dots[dot:dot + 3]:
                    found.append(f"pixel {x},{y - y0} of the picture is {pixel.hex()}, "
                                 f"its one dot {dots[dot:dot + 3].hex()}")
            else:
                for channel in range(3):
                    values = [dots[(dy * 720 + dx) * 3 + channel]
                              for dy in range(top, bottom + 1) for dx in range(left, right + 1)]
                    if not min(values) <= pixel[channel] <= max(values):
                        found.append(f"pixel {x},{y - y0} of the picture has {pixel[channel]} in "
                                     f"channel {channel}, its dots {min(values)}-{max(values)}")
                        break
            if len(found) >= most:
                return found
    return found


def console_font():
    """The 256 glyphs (16 bytes each) of the console font the PC draws with
    (the PSF1 file the build takes it from)."""
    path = os.environ.get("CONSOLE_FONT", "/usr/share/consolefonts/default8x16.psf.gz")
    with gzip.open(path) as f:
        data = f.read()
    assert data[:2] == b"\x36\x04" and data[3] == 16, path
    return [data[4 + 16 * i:4 + 16 * (i + 1)] for i in range(256)]


def screen_text(shot, font):
    """The 25 rows of a 720x400 window at one pixel a dot, as code page 437
    bytes read back through the font: each cell's glyph in whichever of its
    two colours is the foreground; a cell of one colour reads as a blank."""
    width, height, rgb = shot
    assert (width, height) == (720, 400), (width, height)
    glyphs = {}
    for code in reversed(range(256)):
        glyphs[font[code]] = code  # the lowest code for a shape drawn twice
    rows = []
    for row in range(25):
        text = bytearray()
        for column in range(80):
            lines = []
            colours = []
            for line in range(16):
                at = ((row * 16 + line) * width + column * 9) * 3
                dots = [rgb[at + 3 * i:at + 3 * i + 3] for i in range(8)]
                lines.append(dots)
                for dot in dots:
                    if dot not in colours:
                        colours.append(dot)
            code = 0x20
            for foreground in colours[:2] if len(colours) == 2 else []:
                shape = bytes(sum(0x80 >> i for i, dot in enumerate(dots) if dot == foreground)
                              for dots in lines)
                if shape in glyphs:
                    code = glyphs[shape]
                    break
            text.append(code)
        rows.append(bytes(text).rstrip(b" \x00"))
    return rows


def window_properties(display, window):
    """The window's title (_NET_WM_NAME), class (instance, class) and icon
    (width, height, ARGB values) as the desktop reads them."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display.name,
           "LC_ALL": "C.UTF-8"}
    found = {}
    listed = subprocess.run(["xprop", "-id", window, "-notype", "_NET_WM_NAME", "WM_CLASS"],
                            env=env, capture_output=True)
    if listed.returncode != 0:
        return found  # the window has gone
    out = listed.stdout.decode()
    for line in out.splitlines():
        name, _, value = line.partition(" = ")
        if name == "_NET_WM_NAME":
            found["title"] = value[1:-1]
        elif name == "WM_CLASS":
            # A STRING property: xprop writes bytes outside ASCII in octal.
            parts = re.findall(r'"((?:[^"\\]|\\.)*)"', value)
            found["class"] = tuple(codecs.escape_decode(p.encode())[0].decode() for p in parts)
    icon = subprocess.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"], env=env,
                          capture_output=True, text=True).stdout
    numbers = [int(n) for n in re.findall(r"\d+", icon.partition("=")[2])]
    if len(numbers) >= 2:
        found["icon"] = (numbers[0], numbers[1], numbers[2:2 + numbers[0] * numbers[1]])
    return found


def differing_pixels(a, b):
    if a[0:2] != b[0:2]:
        return -1
    return sum(1 for i in range(0, len(a[2]), 3) if a[2][i:i + 3] != b[2][i:i + 3])


class Window:
    """One run of a window program on `display` in `folder`."""

    def __init__(self, display, program, folder, args=(), env=None, frame_log=None,
                 aspect="square", end="close", stdout=None):
        self.display = display
        self.folder = folder
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": display.name,
            "SDL_VIDEODRIVER": "x11",
        }
        if aspect is not None:
            self.env[ASPECT] = aspect
        if end is not None:
            self.env[END] = end
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.env.update(env or {})
        if frame_log:
            self.env[FRAME_LOG] = frame_log
        self.name = os.path.basename(program)
        self.stdout_path = os.path.join(folder, ".window-stdout")
        self.stderr_path = os.path.join(folder, ".window-stderr")
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([program, *args], cwd=folder, env=self.env,
                                        stdin=subprocess.DEVNULL,
                                        stdout=self._out if stdout is None else stdout,
                                        stderr=self._err)
        self.window = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def title(self):
        return window_properties(self.display, self.window).get("title")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._out.close()
        self._err.close()

    def x(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              check=check)

    def find_window(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.x("search", "--pid", str(self.process.pid), "--name", "^Skywhirl 7 ",
                           check=False)
            ids = found.stdout.split()
            if found.returncode == 0 and ids:
                self.window = ids[-1]
                return self.window
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"the window of {self.name} did not appear; stderr: "
                             + self.stderr())

    def geometry(self):
        out = subprocess.run(["xwininfo", "-id", self.window], env=self.env, capture_output=True,
                             text=True, check=True).stdout
        values = {}
        for line in out.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                values[key.strip()] = value.strip()
        return int(values["Width"]), int(values["Height"])

    def pixels(self):
        """(width, height, RGB bytes) of the window now, read from outside."""
        shot = subprocess.run(
            f"xwd -silent -id {self.window} | convert xwd:- -depth 8 ppm:-", shell=True,
            env=self.env, check=True, capture_output=True).stdout
        return parse_ppm(shot)

    def wait_for_picture(self, expected, what, timeout=30):
        """Polls until the window shows exactly `expected`."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"{self.name} ended ({self.process.returncode}) while "
                                     f"waiting for {what}; stderr: {self.stderr()}")
            last = self.pixels()
            if last == expected:
                return last
            time.sleep(0.05)
        raise AssertionError(f"the window never showed {what} within {timeout} s "
                             f"({differing_pixels(last, expected)} pixels differ)")

    def scaled_problems(self, expected, rect, timeout=20):
        """Polls until the window shows `expected` scaled into `rect`
        (scaled_problems finds nothing wrong); what is wrong with the last
        look, [] once it does."""
        deadline = time.monotonic() + timeout
        while True:
            problems = scaled_problems(self.pixels(), expected, rect)
            if not problems or time.monotonic() > deadline:
                return problems
            time.sleep(0.1)

    def wait_for_change(self, before, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            now = self.pixels()
            if now != before:
                return now
            time.sleep(0.05)
        raise AssertionError(f"the window did not change: {what}")

    def wait_still(self, what, still_s=0.6, timeout=30):
        """Waits until the picture stays the same for `still_s` seconds."""
        deadline = time.monotonic() + timeout
        last, since = self.pixels(), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = self.pixels()
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= still_s:
                return now
        raise AssertionError(f"the window never came to rest: {what}")

    def press(self, *keys, hold_ms=100, gap_ms=150):
        """Each key down, held, up, as a finger types it (xdotool's key names)."""
        self.x("windowfocus", "--sync", self.window, check=False)
        command = []
        for key in keys:
            command += ["keydown", key, "sleep", str(hold_ms / 1000),
                        "keyup", key, "sleep", str(gap_ms / 1000)]
        self.x(*command)

    def wait(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.name} did not end within {timeout} s")

    def stdout(self):
        if not self._out.closed:
            self._out.flush()
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def stderr(self):
        if not self._err.closed:
            self._err.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("latin-1")


def files_of(folder):
    """The folder's files (not the session's own captures) with their bytes."""
    return {name: data for name, data in snapshot(folder).items()
            if not name.startswith(".window-")}


class WindowTest(unittest.TestCase):
    """Cases that need the window build and the X tools, each with fresh
    copies of the sample demo folder."""

    @classmethod
    def setUpClass(cls):
        skip_unless_available()

    def folder(self, **changes):
        folder = copy_demo(**changes)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder
