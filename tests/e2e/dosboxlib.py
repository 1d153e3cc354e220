"""The real-mode programs in DOSBox, for the end-to-end tests.

A run mounts three folders: C: is the demo folder the program works in (the
current directory; nothing else is put there, so its files can be compared
as they are), D: holds the programs (DOS_BUILD_DIR), E: is scratch space for
the batch file, the redirected standard output and the exit code. DOSBox's
own exit code is always 0, so the batch file carries ERRORLEVEL out in a
file; a program that hangs never gets there, so every run has a time-out.

Keys either sit in the BIOS keyboard buffer before the program starts (put
there by a tiny fixture program through int 16h AH=05h; enough for anything
that reads keys through the BIOS) or are typed into the DOSBox window on a
private X display (needed where the program takes the keyboard interrupt).
"""

import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

from support import SKIP, need_programs

# BIOS key words (scan code high, character low), X key names and the bytes
# a terminal sends, for the keys the tests press.
KEYS = {
    "Enter": (0x1C0D, "Return", b"\r"),
    "Esc": (0x011B, "Escape", b"\x1b"),
    "Up": (0x4800, "Up", b"\x1b[A"),
    "Down": (0x5000, "Down", b"\x1b[B"),
    "Left": (0x4B00, "Left", b"\x1b[D"),
    "Right": (0x4D00, "Right", b"\x1b[C"),
    "Home": (0x4700, "Home", b"\x1b[H"),
    "End": (0x4F00, "End", b"\x1b[F"),
    "PgDn": (0x5100, "Next", b"\x1b[6~"),
    "PgUp": (0x4900, "Prior", b"\x1b[5~"),
    "F1": (0x3B00, "F1", b"\x1bOP"),
}
_MAIN_ROW_SCAN = {c: 0x02 + i for i, c in enumerate("1234567890")}
_LETTER_SCAN = dict(zip("qwertyuiop", range(0x10, 0x1A)))
_LETTER_SCAN.update(zip("asdfghjkl", range(0x1E, 0x27)))
_LETTER_SCAN.update(zip("zxcvbnm", range(0x2C, 0x33)))


def bios_key(key):
    """The BIOS key word of a key name or a single printable character."""
    if key in KEYS:
        return KEYS[key][0]
    if key in _MAIN_ROW_SCAN:
        return _MAIN_ROW_SCAN[key] << 8 | ord(key)
    if key.lower() in _LETTER_SCAN:
        return _LETTER_SCAN[key.lower()] << 8 | ord(key)
    raise ValueError(f"no BIOS key word for {key!r}")


def x_key(key):
    return KEYS[key][1] if key in KEYS else key


def terminal_bytes(key):
    return KEYS[key][2] if key in KEYS else key.encode("ascii")


def key_stuffer(keys):
    """A .COM program that puts `keys` into the BIOS keyboard buffer (which
    holds 15) and ends."""
    words = [bios_key(k) for k in keys]
    if len(words) > 15:
        raise ValueError("the BIOS keyboard buffer holds 15 keys")
    code = bytes([
        0xBE, 0x15, 0x01,  # mov si, table
        0xAD,              # next: lodsw
        0x85, 0xC0,        # test ax, ax
        0x74, 0x08,        # jz done
        0x89, 0xC1,        # mov cx, ax
        0xB4, 0x05,        # mov ah, 05h
        0xCD, 0x16,        # int 16h
        0xEB, 0xF3,        # jmp next
        0xB8, 0x00, 0x4C,  # done: mov ax, 4C00h
        0xCD, 0x21,        # int 21h
    ])
    assert len(code) == 0x15
    return code + b"".join(struct.pack("<H", w) for w in words + [0])


def require_dosbox():
    need_programs("dosbox")


def require_x():
    need_programs("Xvfb", "xdotool", "xwininfo", "import")


def dos_program(name):
    """Path of SETUP.COM or TUNEPICK.COM in DOS_BUILD_DIR; a clear failure
    when they were not built."""
    folder = os.environ.get("DOS_BUILD_DIR", "")
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        sys.exit(f"FAILED: {path} is missing: build the DOS programs first "
                 f"(make dos, or cmake --preset dos && cmake --build --preset dos)")
    return path


def symbol(elf, name):
    """The address of `name` in the linked image `elf` of a DOS program."""
    nm = shutil.which("llvm-nm") or shutil.which("nm")
    listing = subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise AssertionError(f"{elf} has no symbol {name}")


@dataclass
class Result:
    exit_code: object  # int, or None when the program did not finish
    stdout: bytes
    log: str = ""  # DOSBox's own output, for messages
    timed_out: bool = False


def read_folder(folder):
    """{upper-case name: contents} of the files in `folder`. DOS names are
    case-insensitive, and DOSBox creates new names in upper case."""
    files = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[name.upper()] = f.read()
    return files


def program_batch(program, args, env, stuff, capture):
    """RUN.BAT's lines: the environment, the key stuffer E:\\STUFF.COM when
    `stuff`, the program on C: with its output in E:\\OUT.TXT when `capture`,
    and its ERRORLEVEL written to E:\\EL.TXT."""
    lines = ["@ECHO OFF"]
    # DOSBox puts BLASTER into the environment for its own Sound Blaster.
    for name in ("BLASTER", "ULTRASND"):
        if name not in env:
            lines.append(f"SET {name}=")
    for name, value in env.items():
        lines.append(f"SET {name}={value}")
    if stuff:
        lines.append("E:\\STUFF.COM")
    lines.append("C:")
    command = f"D:\\{program} {args}".rstrip()
    lines.append(command + " > E:\\OUT.TXT" if capture else command)
    # IF ERRORLEVEL n is true for every code of n and above. The output file
    # is written by one ECHO at the end: DOSBox opens a redirection target
    # even for an IF that is false.
    lines += [f"IF ERRORLEVEL {n} SET EL={n}" for n in range(256)]
    lines.append("ECHO exit %EL% >E:\\EL.TXT")
    return lines


# Configuration sections shared by every engine: no sound devices (the
# programs probe none, and DOSBox would put BLASTER into the environment).
NO_SOUND_DEVICES = """[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
[midi]
mpu401=none
mididevice=none
"""


def _config(folder, programs, scratch, machine, cycles, scaler="none"):
    return f"""[sdl]
fullscreen=false
output=surface
[dosbox]
machine={machine}
memsize=4
[render]
frameskip=0
aspect=false
scaler={scaler}
[cpu]
core=normal
cputype=auto
cycles={cycles}
{NO_SOUND_DEVICES}[autoexec]
mount c "{folder}"
mount d "{programs}"
mount e "{scratch}"
E:
CALL RUN.BAT
exit
"""


class Session:
    """One DOSBox process running one program in `folder`."""

    def __init__(self, program, folder, args="", env=None, keys=(), machine="svga_s3",
                 cycles="max", display=None, capture_stdout=True, scaler="none"):
        require_dosbox()
        path = dos_program(program)
        self.scratch = tempfile.mkdtemp(prefix="dosbox-")
        os.mkdir(os.path.join(self.scratch, "home"))
        if keys:
            with open(os.path.join(self.scratch, "STUFF.COM"), "wb") as f:
                f.write(key_stuffer(keys))
        with open(os.path.join(self.scratch, "RUN.BAT"), "w", newline="") as f:
            f.write("\r\n".join(program_batch(program, args, env or {}, bool(keys),
                                               capture_stdout)) + "\r\n")
        conf = os.path.join(self.scratch, "home", "run.conf")
        with open(conf, "w") as f:
            f.write(_config(os.path.abspath(folder), os.path.dirname(os.path.abspath(path)),
                            self.scratch, machine, cycles, scaler))
        process_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                       "HOME": os.path.join(self.scratch, "home"),
                       "SDL_AUDIODRIVER": "dummy"}
        if display is None:
            process_env["SDL_VIDEODRIVER"] = "dummy"
        else:
            process_env["DISPLAY"] = display
        self.display = display
        self.log_path = os.path.join(self.scratch, "dosbox.log")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(["dosbox", "-conf", conf], env=process_env,
                                        stdin=subprocess.DEVNULL, stdout=self._log,
                                        stderr=subprocess.STDOUT)
        self.window = None

    def wait(self, timeout=60):
        timed_out = False
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            self.process.kill()
            self.process.wait()
        self._log.close()
        with open(self.log_path, "rb") as f:
            log = f.read().decode("latin-1")
        exit_code = None
        el = os.path.join(self.scratch, "EL.TXT")
        if os.path.exists(el):
            with open(el, "rb") as f:
                words = f.read().split()
            if len(words) == 2 and words[1].isdigit():
                exit_code = int(words[1])
        out = os.path.join(self.scratch, "OUT.TXT")
        stdout = b""
        if os.path.exists(out):
            with open(out, "rb") as f:
                stdout = f.read()
        shutil.rmtree(self.scratch, ignore_errors=True)
        return Result(exit_code, stdout, log, timed_out)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if not self._log.closed:
            self._log.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    # ---- under X

    def find_window(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--name", "DOSBox"],
                                   env=self._x_env(), capture_output=True, text=True)
            ids = found.stdout.split()
            if found.returncode == 0 and ids:
                self.window = ids[0]
                return self.window
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        self._log.flush()
        with open(self.log_path, "rb") as f:
            log = f.read().decode("latin-1")[-600:]
        state = ("DOSBox ended with " + str(self.process.returncode)
                 if self.process.poll() is not None else f"not within {timeout} s")
        raise AssertionError(f"the DOSBox window did not appear ({state}); its log ends:\n{log}")

    def press(self, *keys, hold_ms=80, gap_ms=120):
        """Types keys into the DOSBox window, each held down for `hold_ms` as
        a person's finger does: a program that takes the keyboard interrupt
        itself may look at the keyboard only once a frame."""
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window],
                       env=self._x_env(), check=False, capture_output=True)
        command = ["xdotool"]
        for key in keys:
            name = x_key(key)
            command += ["keydown", name, "sleep", str(hold_ms / 1000),
                        "keyup", name, "sleep", str(gap_ms / 1000)]
        subprocess.run(command, env=self._x_env(), check=True, capture_output=True)

    def screenshot(self, path):
        subprocess.run(["import", "-window", self.window, path], env=self._x_env(), check=True,
                       capture_output=True)

    def pixels(self):
        """(width, height, RGB bytes) of the DOSBox window now."""
        shot = subprocess.run(["import", "-window", self.window, "-depth", "8", "ppm:-"],
                              env=self._x_env(), check=True, capture_output=True).stdout
        return _parse_ppm(shot)

    def wait_for_picture(self, test, what, timeout=30, settle=0.3):
        """Polls the window until test(width, height, rgb) holds for a still
        picture: the same pixels again after `settle` seconds, so that a
        motion that passes through a matching picture does not count."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"DOSBox ended while waiting for {what}")
            picture = self.pixels()
            if test(*picture):
                time.sleep(settle)
                if self.pixels() == picture:
                    return
            else:
                time.sleep(0.1)
        raise AssertionError(f"the screen never showed {what} within {timeout} s")

    def _x_env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.display}


def _parse_ppm(data):
    # P6 <w> <h> <max>\n<rgb...>; no comments in what ImageMagick writes.
    parts = data.split(maxsplit=4)
    if parts[0] != b"P6":
        raise ValueError("not a binary PPM")
    width, height = int(parts[1]), int(parts[2])
    return width, height, parts[4][-width * height * 3:]


def count_colour(width, height, rgb, colour, rows=None, tolerance=40):
    """How many pixels near `colour` lie in the given range of pixel rows."""
    first, last = rows if rows else (0, height)
    r0, g0, b0 = colour
    n = 0
    for y in range(first, min(last, height)):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        for x in range(0, len(row), 3):
            if (abs(row[x] - r0) <= tolerance and abs(row[x + 1] - g0) <= tolerance
                    and abs(row[x + 2] - b0) <= tolerance):
                n += 1
    return n


def run_batch(lines, folder, programs, scratch_files, timeout=180):
    """Runs the batch `lines` headless with `folder` on C:, the folder
    `programs` on D: and a scratch folder holding `scratch_files` ({name:
    bytes}) on E:. Returns {name: bytes} of the scratch folder afterwards, or
    None when DOSBox did not finish in time."""
    require_dosbox()
    scratch = tempfile.mkdtemp(prefix="dosbox-batch-")
    try:
        for name, contents in scratch_files.items():
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(contents)
        with open(os.path.join(scratch, "RUN.BAT"), "w", newline="") as f:
            f.write("\r\n".join(["@ECHO OFF"] + list(lines)) + "\r\n")
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        conf = os.path.join(home, "run.conf")
        with open(conf, "w") as f:
            f.write(_config(os.path.abspath(folder), os.path.abspath(programs), scratch,
                            "svga_s3", "max"))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"}
        try:
            subprocess.run(["dosbox", "-conf", conf], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return read_folder(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(program, folder, args="", env=None, keys=(), machine="svga_s3", timeout=60):
    """Runs one program headless and returns its Result."""
    return Session(program, folder, args, env, keys, machine).wait(timeout)


class VirtualDisplay:
    """A private X server, on a display number it chose itself, with one
    screen of `size` (WIDTHxHEIGHTxDEPTH)."""

    def __init__(self, size="1024x768x24"):
        self.size = size

    def __enter__(self):
        require_x()
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets when its last client leaves,
        # and a DOSBox that connects during that reset cannot open the display.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size, "-noreset",
             "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            self._stop()
            raise AssertionError("Xvfb did not start")
        self.name = ":" + number.strip().decode()
        while time.monotonic() < deadline:
            if subprocess.run(["xwininfo", "-root", "-display", self.name],
                              capture_output=True).returncode == 0:
                return self
            time.sleep(0.1)
        self._stop()
        raise AssertionError(f"X display {self.name} does not answer")

    def __exit__(self, *exc):
        self._stop()

    def _stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
