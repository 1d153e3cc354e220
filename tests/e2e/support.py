"""What the end-to-end tests share: where the built programs and the sample
demo folder are, fresh copies of that folder with files added, changed or
removed, the bytes setup writes where they are fixed text (console messages,
the settings record, the options file), a run of setup with piped keys, a
snapshot of a folder's files, a small disk that is really full, the skip for
a missing program, and how a test script reports to CTest."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import tools

SETUP_BIN = os.environ.get("SETUP_BIN", "")
TUNEPICK_BIN = os.environ.get("TUNEPICK_BIN", "")
DEMO_DIR = os.environ.get("DEMO_DIR", "")

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests: a tool is missing

# While unittest_main runs the cases: a missing program skips the case, and
# the script then ends with SKIP (each reason here).
_running_cases = False
_skipped_for_programs = []


def missing_programs(*names):
    """Each of the programs `names` that is not on PATH, with its Debian
    package (tools.PACKAGES), as one text; "" when all are there."""
    return ", ".join(f"{name} (Debian package {tools.package(name)})" for name in names
                     if shutil.which(name) is None)


def need_programs(*names, also=()):
    """Goes on when every program of `names` is on PATH. Otherwise prints
    "SKIP: missing PROGRAM (Debian package PACKAGE), ..." (with `also`, the
    other things found missing) and skips: the running unittest case, after
    which the script ends with SKIP, or else the whole script at once."""
    reason = ", ".join(part for part in (missing_programs(*names), *also) if part)
    if not reason:
        return
    print("SKIP: missing " + reason, flush=True)
    if _running_cases:
        _skipped_for_programs.append(reason)
        raise unittest.SkipTest("missing " + reason)
    raise SystemExit(SKIP)


def child_running(pid, program):
    """The child process of `pid` that runs `program`, or None. A tracer
    such as strace forks short-lived children of its own at its start, to
    try what ptrace can do (they stop themselves, as a traced program
    does): a child counts only once it runs the program."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = [int(child) for child in f.read().split()]
    except OSError:
        return None
    for child in children:
        try:
            if os.path.realpath(f"/proc/{child}/exe") == os.path.realpath(program):
                return child
        except OSError:
            pass
    return None


def console_texts():
    """The texts of tests/common/console_texts.txt by name, as bytes: what
    setup writes to standard output where it is fixed text, shared with the
    C++ tests. A line that is neither a comment nor a well-formed text fails
    loudly."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common",
                        "console_texts.txt")
    escapes = {"r": b"\r", "n": b"\n", '"': b'"', "\\": b"\\"}
    texts = {}
    with open(path, "rb") as f:
        for number, line in enumerate(f.read().decode("ascii").splitlines(), 1):
            if not line or line.startswith("#"):
                continue
            match = re.fullmatch(r'([A-Z0-9_]+) "((?:[^"\\]|\\.)*)"', line)
            if not match:
                raise ValueError(f"{path}:{number}: not NAME \"text\"")
            text = b""
            for plain, escape in re.findall(r'([^\\]+)|\\(x[0-9A-Fa-f]{2}|.)', match.group(2)):
                if plain:
                    text += plain.encode("ascii")
                elif escape[0] == "x" and len(escape) == 3:
                    text += bytes([int(escape[1:], 16)])
                elif escape in escapes:
                    text += escapes[escape]
                else:
                    raise ValueError(f"{path}:{number}: unknown escape \\{escape}")
            texts[match.group(1)] = text
    return texts


_TEXTS = console_texts()
# What setup writes to standard output, byte for byte.
BANNER = _TEXTS["BANNER"]
BANNER_TAIL = BANNER[BANNER.index(b"\r\n") + 2:]  # after the line with the name
DISK_SPACE_MESSAGE = _TEXTS["DISK_SPACE"]
INFO_MISSING = _TEXTS["NOT_FOUND"]
PROMPT_INFO = _TEXTS["TRY_PROMPT"]
# A yes to a prompt goes back to the start of its line and blanks it.
WIPE = b"\r" + b" " * 46 + b"\r\n"
VGA_QUESTION = _TEXTS["NO_VGA"] + _TEXTS["CONTINUE_PROMPT"]
VGA_FAREWELL = _TEXTS["VGA_FAREWELL"]
CPU_QUESTION = _TEXTS["NO_386"] + _TEXTS["CONTINUE_PROMPT"]
# What SETUP.COM says below a 386 before it exits.
CPU_REFUSAL = _TEXTS["NO_386"] + _TEXTS["CPU_FAREWELL"]
OPTIONS_HEADER = _TEXTS["OPTIONS_HEADER"]
# What the hosted build says on standard error where a terminal is missing.
NOT_SHOWN = b"setup: the menu screen is not shown: standard output is not a terminal\n"
END_OF_INPUT = b"setup: no more keys can be read: standard input has ended\n"
# The main menu's last entry: once it shows, the menu has been drawn.
MAIN_MENU_LAST = "Kil\u00e9p\u00e9s a dosba"

# The settings record: device code, rate, port, IRQ, DMA.
DRIVER_NAMES = ["DMA-SB-Stereo", "DMA-SB-Mono", "DMA-SB-Stereo", "DMA-SB-Mono", "DMA-SB-Mono",
                "GUS", "DMA-SB-Mono", "Silence", "Silence"]
DEVICE_GUS, DEVICE_SILENCE, DEVICE_UNSET = 5, 7, 8


def settings_file(device, rate, port, irq, dma):
    return struct.pack("<bHHHH", device, rate, port, irq, dma)


def options_file(device, rate, port, irq, dma):
    """The player options file for these settings, line by line as the demo's
    player reads it."""
    lines = ["/d:" + DRIVER_NAMES[device], f"/port:{port}", f"/irq:{irq}"]
    if device not in (DEVICE_GUS, DEVICE_SILENCE):
        lines += [f"/dma:{dma}", f"/f:{rate}"]
    lines += ["", "/nobf", "/v:80", "  skywhirl.mod /sh:skywhirl.exe"]
    return OPTIONS_HEADER + "".join(line + "\r\n" for line in lines).encode("ascii")


SB16 = (0, 16000, 0x220, 7, 1)  # the first card with every starting value
SB16_SETTINGS = settings_file(*SB16)
SB16_OPTIONS = options_file(*SB16)
# Sound Blaster Pro, stereo, at 220h, IRQ 5, DMA 1, 22000 Hz.
STORED = (2, 22000, 0x220, 5, 1)
STORED_SETTINGS = settings_file(*STORED)
OPTIONS_FOR_STORED = options_file(*STORED)
# An options file left by an earlier run, which a run may not have touched.
EARLIER_OPTIONS = b"; options of an earlier run\r\n/d:GUS\r\n"


def shipped_info():
    """The bytes of the info file as the demo ships it."""
    with open(os.path.join(DEMO_DIR, "SKYWHIRL.NFO"), "rb") as f:
        return f.read()


def shipped_info_size():
    return os.path.getsize(os.path.join(DEMO_DIR, "SKYWHIRL.NFO"))


def size_complaint(size):
    """What setup says of an info file of `size` bytes, before it asks."""
    return (b"The file SKYWHIRL.NFO should be %d bytes, but is %d bytes.\r\n"
            % (shipped_info_size(), size))


def copy_demo(into=None, *, settings=None, options=None, files=None, prefix="skywhirl-e2e-"):
    """A fresh copy of the sample demo folder, as a user unpacks it, in `into`
    or a new folder; returns its path. `settings` and `options` are the bytes
    of a settings file and an options file to add; `files` adds or replaces
    any file (name: bytes) or removes it (name: None). A name replaces the
    demo's file of that name in any case, as it would on DOS."""
    folder = into or tempfile.mkdtemp(prefix=prefix)
    for name in os.listdir(DEMO_DIR):
        shutil.copy(os.path.join(DEMO_DIR, name), os.path.join(folder, name))
    changes = dict(files or {})
    if settings is not None:
        changes["skywhirl.cfg"] = settings
    if options is not None:
        changes["skywhirl.LUO"] = options
    for name, contents in changes.items():
        for existing in os.listdir(folder):
            if existing.upper() == name.upper():
                os.remove(os.path.join(folder, existing))
        if contents is not None:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(contents)
    return folder


def snapshot(folder):
    """Every file of the folder with its bytes."""
    files = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[name] = f.read()
    return files


def run_setup(folder, *args, keys=b"", timeout=30):
    """Runs setup in `folder` with its standard input a pipe holding `keys`."""
    env = dict(os.environ)
    env.pop("BLASTER", None)
    env.pop("ULTRASND", None)
    return subprocess.run([SETUP_BIN, *args], cwd=folder, input=keys, capture_output=True,
                          timeout=timeout, env=env)


def mount_small_tmpfs(test, prefix):
    """Mounts a 64 KB tmpfs for `test` (a unittest.TestCase) and returns its
    folder, unmounted and removed again when the test ends; skips the test
    with the reason when it may not mount one."""
    if os.geteuid() != 0:
        test.skipTest("mounting a small tmpfs needs root")
    need_programs("mount", "umount")
    mountpoint = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(os.rmdir, mountpoint)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mountpoint],
                             capture_output=True)
    if mounted.returncode != 0:
        test.skipTest("cannot mount a tmpfs here: " + mounted.stderr.decode().strip())
    test.addCleanup(_unmount, mountpoint)
    return mountpoint


def _unmount(mountpoint, timeout=10):
    # A program run in the folder by tmux may take a moment to be gone after
    # its session is killed, and keeps the mount busy until then.
    deadline = time.monotonic() + timeout
    while True:
        done = subprocess.run(["umount", mountpoint], capture_output=True)
        if done.returncode == 0:
            return
        if time.monotonic() > deadline:
            raise AssertionError("cannot unmount " + mountpoint + ": " +
                                 done.stderr.decode().strip())
        time.sleep(0.1)


def fill(folder):
    """Fills the file system of `folder` up to the last byte."""
    with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
        chunk = b"\0" * 65536
        while chunk:
            try:
                f.write(chunk)
            except OSError:
                chunk = chunk[: len(chunk) // 2]


def unittest_main():
    """unittest.main for a script whose every test may skip: a skip shows its
    reason and reaches CTest as a skip, not a pass. So does a case skipped
    for a missing program, though the others passed: CTest's summary then
    names what this machine lacks."""
    global _running_cases
    _running_cases = True
    outcome = unittest.main(exit=False, verbosity=2).result
    if not outcome.wasSuccessful():
        raise SystemExit(1)
    if _skipped_for_programs or (outcome.skipped and outcome.testsRun == len(outcome.skipped)):
        raise SystemExit(SKIP)


def finish(failures, passed):
    """Ends a script that collects its failures as lines: each printed, and
    exit 1 when there are any; else the one line that says what passed."""
    for failure in failures:
        print("FAIL", failure)
    if failures:
        sys.exit(1)
    print("PASS: " + passed)
