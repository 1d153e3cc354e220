"""The real-mode programs on a second DOS engine: DOSBox-X (or DOSBox)
compiled to WebAssembly, running headless in Node (dosboxx/run.js, with the
npm package that dosboxx/package.json pins; make test installs it).

A run mounts three folders of the engine's own file system, as dosboxlib
does with host folders: C: the demo folder (the current directory of the
program), D: the programs, E: scratch space holding RUN.BAT, the batch file
the run carries out. The engine never ends by itself, so after RUN.BAT the
autoexec writes a marker on the console; the run is over when it appears.

    import dosboxxlib
    with dosboxxlib.Engine(demo="/path/to/demo", programs=["build/dos/SETUP.COM"],
                           batch=dosboxxlib.program_batch("SETUP.COM", "go"),
                           cputype="386", cycles="fixed 3000", machine="svga_s3",
                           gate=True) as e:
        picture = e.wait_picture(test, "the menu")  # the first still picture
                                      # (unchanged for 250 ms but for a cursor,
                                      # not black) that test(Picture(width,
                                      # height, rgba)) accepts
        e.press("Enter", "Esc")       # GLFW_KEYS names, digits, letters
        e.key("PgDn", True)           # held until e.key("PgDn", False)
        e.screenshot(); e.still()     # the picture now; the next still one
        e.record_frames("/dir")       # every frame to /dir (see run.js), None stops
        result = e.finish()           # Result, once RUN.BAT is over
    result.exit_code, result.stdout   # ERRORLEVEL (program_batch's ladder), E:\\OUT.TXT
    result.files                      # {"NAME.EXT" or "SUB/NAME.EXT": bytes} of C:
    result.scratch                    # the same for E:

demo and programs are a host folder, a list of host files, or {name: bytes};
scratch adds {name: bytes} to E:. batch is the lines of RUN.BAT. The engine
starts at once, and the screen shows the BIOS's and the shell's own text
until the program draws. With gate=True (ProgramSession has it) RUN.BAT
first clears the screen and waits for a key, which the first key, still
picture or finish() sends: keys then reach the program, and pictures start
from a blank screen (see Engine.begun).
engine="dosbox" runs the WebAssembly DOSBox instead (which ignores cputype:
always a 386). Engines are independent processes: threads may drive several
at once, at most ENGINE_SLOTS at a time.

DOSBox-X's wasm build sometimes dies as a program ends, with the RuntimeError
"null function or function signature mismatch"; how often depends on the
machine's load and on what the shell did before (see config): from none in
50 runs to a third of them. That fault, and only that one, raises
EngineFault; everything else is an AssertionError or a harness error.
attempt(body) runs body() again on a fresh engine after an EngineFault, up
to MAX_RETRIES times, prints each retry and counts them in retries_total;
run() and run_program() use it. Other faults of the same engine are not
retried: its Asyncify rewind also ends in "RuntimeError: unreachable", seen
in the shell's CLS and with a serial port writing to a file, which is why
this harness uses neither.
"""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import zlib
from dataclasses import dataclass, field

import dosboxlib
from support import need_programs

SKIP = dosboxlib.SKIP
MAX_RETRIES = 8
# The engine's fault comes more often on a busy machine, so a test runs at
# most this many engines at once: half the processors it may run on (as
# make test's nproc counts them, not all the machine has).
ENGINE_SLOTS = threading.BoundedSemaphore(max(1, len(os.sched_getaffinity(0)) // 2))
DONE_MARKER = "SKYWHIRL-ENGINE-RUN-OVER"
RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dosboxx", "run.js")
ENGINE_NAMES = {"dosboxx": "DOSBox-X", "dosbox": "DOSBox (wasm)"}

# GLFW key codes, which the engine's key interface takes.
GLFW_KEYS = {"Enter": 257, "Esc": 256, "Right": 262, "Left": 263, "Down": 264, "Up": 265,
             "PgUp": 266, "PgDn": 267, "Home": 268, "End": 269, "F1": 290, "Space": 32}


def glfw_key(key):
    if key in GLFW_KEYS:
        return GLFW_KEYS[key]
    if len(key) == 1 and key.isascii() and key.isalnum():
        return ord(key.upper())
    raise ValueError(f"no key code for {key!r}")


class EngineFault(Exception):
    """The engine's known fault at a program's end; a fresh instance may pass."""


@dataclass
class Picture:
    width: int
    height: int
    rgba: bytes

    def rgb(self):
        """The pixels as RGB, for dosboxlib.count_colour."""
        out = bytearray(self.width * self.height * 3)
        out[0::3] = self.rgba[0::4]
        out[1::3] = self.rgba[1::4]
        out[2::3] = self.rgba[2::4]
        return bytes(out)


@dataclass
class Result:
    exit_code: object  # int, or None when the batch set none
    stdout: bytes  # E:\OUT.TXT, exactly
    files: dict = field(default_factory=dict)  # C: afterwards
    scratch: dict = field(default_factory=dict)  # E: afterwards
    console: str = ""  # the engine's console text (UTF-8 decoded by the engine: not exact)
    timed_out: bool = False
    retries: int = 0
    log: str = ""


def dist_folder():
    return os.environ.get("EMULATORS_DIST") or os.path.join(
        os.path.dirname(RUNNER), "..", "..", "..", "build", "node", "node_modules",
        "emulators", "dist")


def require_engine():
    """Skips the test (exit 77) when Node or the engine package is missing."""
    installed = os.path.isfile(os.path.join(dist_folder(), "emulators.js"))
    need_programs("node", also=[] if installed else [
        f"the engine package in {dist_folder()} (make test installs it with npm ci)"])


def config(machine="svga_s3", cputype="386", cycles="fixed 3000", memsize=4):
    """A dosbox.conf for both engines: no sound devices (the programs probe
    nothing, and DOSBox would put BLASTER into the environment), the folders
    mounted, RUN.BAT carried out, then a marker on the console.

    The autoexec is kept plain (the banner shown, commands echoed, mounts
    reporting): DOSBox-X's wasm build met its fault at a program's end in
    most runs when the shell printed nothing before the program (no banner,
    echo off, quiet mounts) and more often after redirections in the
    autoexec, and its CLS sometimes dies in the console driver ("RuntimeError:
    unreachable", which is not retried). So the screen holds the shell's
    text until the program draws, unless Engine's gate clears it first (see
    Engine.begun)."""
    return f"""[dosbox]
machine={machine}
memsize={memsize}
[cpu]
core=normal
cputype={cputype}
cycles={cycles}
{dosboxlib.NO_SOUND_DEVICES}[autoexec]
mount c demo
mount d progs
mount e scratch
E:
CALL RUN.BAT
ECHO {DONE_MARKER}
"""


# The gate: sets text mode 3, which clears the screen, and waits for a key.
GATE = bytes([
    0xB8, 0x03, 0x00,  # mov ax, 0003h
    0xCD, 0x10,        # int 10h
    0xB4, 0x00,        # mov ah, 00h
    0xCD, 0x16,        # int 16h
    0xCD, 0x20,        # int 20h
])
GATE_KEY = "Space"


def program_batch(program, args="", env=None, stuff_keys=False, capture=True):
    """RUN.BAT lines for one program, as dosboxlib runs it: the environment,
    E:\\STUFF.COM when `stuff_keys` (see key_files), the program on C: with
    its output in E:\\OUT.TXT, and ERRORLEVEL through an IF ERRORLEVEL ladder
    into E:\\EL.TXT."""
    return dosboxlib.program_batch(program, args, env or {}, stuff_keys, capture)


def key_files(keys):
    """Scratch files that put `keys` into the BIOS keyboard buffer before the
    program starts (with program_batch(..., stuff_keys=True))."""
    return {"STUFF.COM": dosboxlib.key_stuffer(keys)} if keys else {}


def _entries(files, prefix):
    if files is None:
        return []
    if isinstance(files, dict):
        return [{"path": f"{prefix}/{name}", "base64": base64.b64encode(data).decode()}
                for name, data in files.items()]
    if isinstance(files, str):
        names = sorted(n for n in os.listdir(files) if os.path.isfile(os.path.join(files, n)))
        files = [os.path.join(files, n) for n in names]
    return [{"path": f"{prefix}/{os.path.basename(p)}", "source": os.path.abspath(p)}
            for p in files]


def _upper(files):
    return {name.upper(): data for name, data in files.items()}


class Engine:
    """One engine instance in its own Node process (see the module text)."""

    def __init__(self, demo=None, programs=None, batch=(), scratch=None, engine="dosboxx",
                 machine="svga_s3", cputype="386", cycles="fixed 3000", memsize=4,
                 conf=None, timeout=60, gate=False):
        require_engine()
        self.engine = engine
        self.name = ENGINE_NAMES[engine]
        self.timeout = timeout
        self.temp = tempfile.mkdtemp(prefix="dosboxx-")
        self._log = open(os.path.join(self.temp, "node.log"), "wb")
        read_end, write_end = os.pipe()
        ENGINE_SLOTS.acquire()
        self._slot = True
        try:
            self.process = subprocess.Popen(
                ["node", RUNNER, dist_folder(), str(write_end)], stdin=subprocess.PIPE,
                stdout=self._log, stderr=subprocess.STDOUT, pass_fds=(write_end,),
                cwd=self.temp)
        except BaseException:
            ENGINE_SLOTS.release()
            raise
        finally:
            os.close(write_end)
        self._replies = os.fdopen(read_end, "r", encoding="utf-8")
        self._lock = threading.Lock()
        self._begun = not gate
        self.finished = False
        lines = (["@E:\\GATE.COM"] if gate else []) + list(batch)
        scratch_files = {"RUN.BAT": ("\r\n".join(lines) + "\r\n").encode("latin-1")}
        if gate:
            scratch_files["GATE.COM"] = GATE
        scratch_files.update(scratch or {})
        files = _entries(demo, "demo") + _entries(programs, "progs") + _entries(scratch_files,
                                                                              "scratch")
        try:
            self.request("start", engine=engine, files=files,
                         conf=conf or config(machine, cputype, cycles, memsize))
        except BaseException:
            self.close()
            raise

    def request(self, op, **fields):
        with self._lock:
            fields["op"] = op
            try:
                self.process.stdin.write((json.dumps(fields) + "\n").encode())
                self.process.stdin.flush()
            except BrokenPipeError:
                pass
            line = self._replies.readline()
        if not line:
            self.process.wait()
            raise AssertionError(f"{self.name} ended during {op} (exit {self.process.returncode})"
                                 f"; its log ends:\n{self.log()[-1500:]}")
        answer = json.loads(line)
        if answer.get("engine_fault"):
            self.process.wait()
            raise EngineFault(answer["engine_fault"].splitlines()[0])
        if not answer["ok"]:
            raise AssertionError(f"{self.name}: {op} failed: {answer['error']}")
        return answer

    def log(self):
        self._log.flush()
        with open(self._log.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    # ---- keys and pictures

    def begun(self):
        """Opens the gate: RUN.BAT starts with a tiny program that clears the
        screen and waits for a key. Once the shell has echoed CALL RUN.BAT
        and the screen is blank and still, the gate waits for sure; a key
        lets RUN.BAT go on. Before, the screen shows the BIOS's and the
        shell's own text, which no picture test should see, and keys would
        reach the shell. Keys, still pictures and finish() open it first."""
        if not self._begun:
            self.request("wait_console", text="CALL RUN.BAT", timeout=self.timeout)
            self.request("still", out=os.path.join(self.temp, "gate.rgba"), settle_ms=250,
                         timeout=self.timeout, blank=True)
            self._begun = True
            self.request("keys", keys=[[glfw_key(GATE_KEY), 80, 0]])

    def press(self, *keys, hold_ms=80, gap_ms=120):
        """Presses keys in turn, each held for `hold_ms` as a finger does."""
        self.begun()
        self.request("keys", keys=[[glfw_key(k), hold_ms, gap_ms] for k in keys])

    def key(self, key, down):
        self.begun()
        self.request("key", code=glfw_key(key), down=down)

    def sleep(self, ms):
        self.request("sleep", ms=ms)

    def _picture(self, op, **fields):
        out = os.path.join(self.temp, "picture.rgba")
        answer = self.request(op, out=out, **fields)
        with open(out, "rb") as f:
            return Picture(answer["width"], answer["height"], f.read())

    def screenshot(self):
        return self._picture("screenshot")

    def still(self, settle_ms=250, timeout=None):
        """The next picture of RUN.BAT's time that stays unchanged for
        settle_ms and is not black (a blinking cursor, a change within one
        character cell, counts for neither)."""
        self.begun()
        return self._picture("still", settle_ms=settle_ms, timeout=timeout or self.timeout)

    def wait_picture(self, test, what, timeout=None, settle_ms=250):
        """The first still picture for which test(picture) holds."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{self.name}: the screen never showed {what}")
            try:
                picture = self.still(settle_ms, left)
            except AssertionError as failure:
                if "no still picture" in str(failure):
                    raise AssertionError(f"{self.name}: the screen never showed {what}")
                raise
            if test(picture):
                return picture

    def record_frames(self, folder):
        """Every frame from now on goes to folder/NNNNNN.rgba.z (see run.js;
        read_frame gives its RGBA); None stops and writes folder/frames.json."""
        self.request("frames", dir=folder)

    def console(self):
        return self.request("console")["text"]

    # ---- files

    def read(self, path):
        """Bytes of a file under the engine's home (e.g. "scratch/OUT.TXT"),
        or None."""
        answer = self.request("read", path=path)
        return None if answer.get("missing") else base64.b64decode(answer["base64"])

    def tree(self, under):
        return {name: base64.b64decode(data)
                for name, data in self.request("tree", under=under)["files"].items()}

    def finish(self, timeout=None):
        """Waits for RUN.BAT to end and collects what it left."""
        self.begun()
        try:
            self.request("wait_console", text=DONE_MARKER, timeout=timeout or self.timeout)
        except AssertionError as failure:
            if "never showed" not in str(failure):
                raise
            return Result(None, b"", _upper(self.tree("demo")), _upper(self.tree("scratch")),
                          self.console(), timed_out=True, log=self.log())
        scratch = _upper(self.tree("scratch"))
        files = _upper(self.tree("demo"))
        exit_code = None
        words = scratch.get("EL.TXT", b"").split()
        if len(words) == 2 and words[1].isdigit():
            exit_code = int(words[1])
        self.finished = True
        return Result(exit_code, scratch.get("OUT.TXT", b""), files, scratch, self.console())

    def close(self):
        if self.process.poll() is None:
            try:
                self.request("exit")
            except (EngineFault, AssertionError, ValueError, OSError):
                # After finish() the results are in; the engine stumbling as
                # it is torn down changes none of them.
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._replies.close()
        self._log.close()
        shutil.rmtree(self.temp, ignore_errors=True)
        if self._slot:
            self._slot = False
            ENGINE_SLOTS.release()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ProgramSession:
    """One program run in a host folder with dosboxlib.Session's interface,
    so that a test written for DOSBox under X runs here unchanged: pictures
    as (width, height, RGB), press(), screenshot(path) as PNG, wait() giving
    a dosboxlib.Result. The engine works on a copy of the folder; after
    wait(), `files` holds what its C: held at the end ({upper-case name:
    bytes}, as dosboxlib.read_folder gives them)."""

    def __init__(self, program, folder, args="", env=None, keys=(), machine="svga_s3",
                 capture_stdout=True, **engine):
        batch = program_batch(program, args, env, bool(keys), capture_stdout)
        self.engine = Engine(folder, [dosboxlib.dos_program(program)], batch, key_files(keys),
                             machine=machine, gate=True, **engine)
        self.picture = None
        self.files = None

    def wait_for_picture(self, test, what, timeout=30):
        self.picture = self.engine.wait_picture(
            lambda p: test(p.width, p.height, p.rgb()), what, timeout)

    def press(self, *keys, hold_ms=80, gap_ms=120):
        self.engine.press(*keys, hold_ms=hold_ms, gap_ms=gap_ms)

    def pixels(self):
        picture = self.engine.screenshot()
        return picture.width, picture.height, picture.rgb()

    def screenshot(self, path):
        """The picture now, as a PNG file (ImageMagick's convert writes it)."""
        need_programs("convert")
        picture = self.engine.screenshot()
        subprocess.run(["convert", "-size", f"{picture.width}x{picture.height}", "-depth", "8",
                        "rgba:-", path], input=picture.rgba, check=True, capture_output=True)

    def wait(self, timeout=60):
        result = self.engine.finish(timeout)
        self.files = {name: data for name, data in result.files.items() if "/" not in name}
        return dosboxlib.Result(result.exit_code, result.stdout, result.console,
                                result.timed_out)

    def stop(self):
        self.engine.close()


_count_lock = threading.Lock()
retries_total = 0


FRAME_SUFFIX = ".rgba.z"


def read_frame(path):
    """The RGBA bytes of a frame that record_frames wrote."""
    with open(path, "rb") as f:
        return zlib.decompress(f.read())


def attempt(body, what):
    """body() with retries on EngineFault (a fresh engine each time); returns
    (its value, retries needed)."""
    global retries_total
    retries = 0
    while True:
        try:
            return body(), retries
        except EngineFault as fault:
            if retries == MAX_RETRIES:
                raise AssertionError(f"{what}: the engine fault came {retries + 1} times "
                                     f"running: {fault}")
            retries += 1
            with _count_lock:
                retries_total += 1
            print(f"retry {retries} of {what}: {fault}", flush=True)


def run(batch, demo=None, programs=None, scratch=None, what="run", timeout=60, **engine):
    """One batch to its end, with retries; the Result."""
    def body():
        with Engine(demo, programs, batch, scratch, timeout=timeout, **engine) as e:
            return e.finish()
    result, retries = attempt(body, what)
    result.retries = retries
    return result


def run_program(program, demo, args="", env=None, keys=(), what=None, **engine):
    """program (SETUP.COM or TUNEPICK.COM from DOS_BUILD_DIR) in `demo` with
    its standard output captured and `keys` in the BIOS buffer: the Result."""
    path = dosboxlib.dos_program(program)
    return run(program_batch(program, args, env, bool(keys)), demo, [path], key_files(keys),
               what or f"{program} {args}".strip(), **engine)
