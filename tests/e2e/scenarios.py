"""Runs of setup and tunepick that need no picture: a copy of the sample demo
folder with some files added, changed or removed, a command line, an
environment, and at most a few keys that the program reads through the BIOS
(prompt answers, menu choices). Each carries what the program must leave
behind: exit code, files, and the standard output where it is fixed text.

One table for both builds: the DOSBox tests run every scenario on the
real-mode programs, on DOSBox and on DOSBox-X, and on the hosted ones and
compare them byte for byte; hosted-only tests can run them through
run_hosted alone.
"""

import os
import subprocess
import tempfile
from dataclasses import dataclass, field

import dosboxlib
import dosboxxlib
from support import (BANNER_TAIL, DEMO_DIR, DEVICE_GUS, DEVICE_SILENCE, DEVICE_UNSET,
                     INFO_MISSING, PROMPT_INFO, SB16, VGA_FAREWELL, VGA_QUESTION, WIPE, copy_demo,
                     options_file, settings_file, shipped_info, shipped_info_size,
                     size_complaint)

OLD_OPTIONS = b"; an options file of an earlier run\r\n" * 20


@dataclass
class Scenario:
    name: str
    program: str = "setup"  # or "tunepick"
    args: str = ""
    files: dict = field(default_factory=dict)  # name -> bytes, or None to remove it
    env: dict = field(default_factory=dict)
    keys: tuple = ()
    hosted_pc: str = ""  # the emulated PC (HOSTED_PC) ...
    machine: str = "svga_s3"  # ... and the DOSBox machine that is the same PC
    exit_code: int = 0
    # Files afterwards, by name (case does not matter): bytes, or None for a
    # file that must not exist. Every other file must be as it was before.
    after: dict = field(default_factory=dict)
    stdout: bytes = None  # the whole standard output, where it is fixed text
    stdout_ends: bytes = None
    stdout_has: bytes = None
    group: str = ""  # the part of the table it belongs to (see GROUPS)

    def check(self, result, before, after, changes):
        """What of the expectations `result` and `after` (the files) miss;
        `changes` is `self.after` as prepare() resolved it."""
        problems = []
        if result.timed_out or result.exit_code is None:
            return ["it did not finish (hung, or waited for a key it never got)"]
        if result.exit_code != self.exit_code:
            problems.append(f"exit code {result.exit_code}, not {self.exit_code}")
        expected = dict(before)
        for name, contents in changes.items():
            expected.pop(name.upper(), None)
            if contents is not None:
                expected[name.upper()] = contents
        for name in sorted(set(expected) | set(after)):
            if name not in after:
                problems.append(f"{name} is missing")
            elif name not in expected:
                problems.append(f"{name} should not exist; it holds {after[name][:80]!r}")
            elif after[name] != expected[name]:
                problems.append(f"{name} holds {after[name][:120]!r}, "
                                f"not {expected[name][:120]!r}")
        if self.stdout is not None and result.stdout != self.stdout:
            problems.append(f"standard output {result.stdout!r}, not {self.stdout!r}")
        if self.stdout_ends is not None and not result.stdout.endswith(self.stdout_ends):
            problems.append(f"standard output {result.stdout[-200:]!r} does not end "
                            f"in {self.stdout_ends!r}")
        if self.stdout_has is not None and self.stdout_has not in result.stdout:
            problems.append(f"standard output {result.stdout!r} lacks {self.stdout_has!r}")
        return problems


def _unattended(name, settings, **extra):
    files = {"skywhirl.cfg": settings_file(*settings)}
    files.update(extra.pop("files", {}))
    return Scenario(name, args=extra.pop("args", "go"), files=files,
                    after={"skywhirl.LUO": options_file(*extra.pop("options", settings))},
                    stdout_ends=BANNER_TAIL + b"\r\n", **extra)


# The parts of the table, in its order; the DOS engines' test runs each as
# a test of its own, so that they spread over the processors.
GROUPS = ("unattended devices", "unattended odd cases", "help, info file and display", "menus",
          "tunepick")


def _grouped(group, rows):
    for row in rows:
        row.group = group
    return rows


def table():
    size_line = size_complaint(shipped_info_size() + 1)
    longer_info = shipped_info() + b" "
    return _grouped("unattended devices", [
        # The unattended path, one device of each kind ...
        _unattended("unattended SB16 stereo", SB16),
        _unattended("unattended SB Pro mono", (3, 8000, 0x240, 5, 3)),
        _unattended("unattended SB 2.0 at 44000 Hz", (4, 44000, 0x210, 2, 0)),
        _unattended("unattended PAS", (6, 22000, 0x220, 10, 5)),
        _unattended("unattended GUS", (DEVICE_GUS, 44000, 0x240, 11, 1)),
        _unattended("unattended silence on COM1", (DEVICE_SILENCE, 22000, 0x3F8, 4, 1)),
    ]) + _grouped("unattended odd cases", [
        # ... and the odd codes.
        _unattended("unattended unset device", (DEVICE_UNSET, 16000, 0, 0, 0)),
        _unattended("unattended foreign device code", (0x7F, 16000, 0x220, 7, 1),
                    options=(DEVICE_UNSET, 16000, 0x220, 7, 1)),
        _unattended("unattended longer settings file replaces an old options file",
                    (2, 32000, 0x260, 15, 7),
                    files={"skywhirl.cfg": settings_file(2, 32000, 0x260, 15, 7) + b"tail",
                           "skywhirl.LUO": OLD_OPTIONS}),
        _unattended("unattended ignores the environment", SB16, args="/autorun",
                    env={"BLASTER": "A240 I5 D3", "ULTRASND": "250,1,1,11,7"}),
        # DOS's tail holds the blank after the program's name and 125 more
        # bytes: the h that ends a parameter of 126 characters is cut off.
        _unattended("unattended with a parameter cut before its h", SB16, args="a" * 125 + "h"),
    ]) + _grouped("help, info file and display", [
        # Help and the missing info file end before any file is touched.
        Scenario("help", args="/?", files={"skywhirl.LUO": OLD_OPTIONS}, exit_code=1),
        Scenario("help from a later parameter", args="/x chorus",
                 files={"skywhirl.cfg": settings_file(*SB16)}, exit_code=1),
        Scenario("missing info file", args="go", files={"SKYWHIRL.NFO": None},
                 exit_code=1, stdout=INFO_MISSING),
        Scenario("missing info file before the help", args="/?",
                 files={"SKYWHIRL.NFO": None, "skywhirl.LUO": OLD_OPTIONS},
                 exit_code=1, stdout=INFO_MISSING),
        # Prompts, answered through the BIOS.
        Scenario("info file one byte longer, go on", args="go",
                 files={"SKYWHIRL.NFO": longer_info, "skywhirl.cfg": settings_file(*SB16)},
                 keys=("y",), after={"skywhirl.LUO": options_file(*SB16)},
                 stdout_has=size_line + PROMPT_INFO + WIPE + b"\r\n"),
        Scenario("info file one byte longer, give up", args="go",
                 files={"SKYWHIRL.NFO": longer_info, "skywhirl.cfg": settings_file(*SB16),
                        "skywhirl.LUO": OLD_OPTIONS},
                 keys=("n",), exit_code=1, stdout_has=size_line + PROMPT_INFO + b"\r\n"),
        Scenario("no VGA, give up", hosted_pc="display=04", machine="ega", keys=("n",),
                 exit_code=1, after={"skywhirl.LUO": None},
                 stdout_ends=WIPE + VGA_QUESTION + b"\r\n" + VGA_FAREWELL),
        # A card without the VGA's status register at 3DAh (a Hercules card:
        # the port floats): every retrace wait gives up, so the menus come
        # all the same and Esc leaves them.
        Scenario("no VGA status register, go on, quit", hosted_pc="display=01",
                 machine="hercules", keys=("y", "Esc"), exit_code=1,
                 files={"skywhirl.cfg": settings_file(*SB16), "skywhirl.LUO": OLD_OPTIONS},
                 after={"skywhirl.LUO": None}, stdout_ends=WIPE + VGA_QUESTION),
    ]) + _grouped("menus", [
        # The menus, driven through the BIOS: a first run choosing the first
        # card with every starting value, and a quit.
        Scenario("first run walk-through", keys=("Home",) + ("Enter",) * 6,
                 after={"skywhirl.cfg": settings_file(*SB16),
                        "skywhirl.LUO": options_file(*SB16)},
                 stdout_ends=BANNER_TAIL + b"\r\n"),
        # The environment: ULTRASND on a first run fills in the card, so the
        # main menu comes at once; BLASTER is read when the device menu
        # switches to a Sound Blaster (its letters only in upper case).
        Scenario("first run with ULTRASND", env={"ULTRASND": "240,1,1,11,7"}, keys=("Enter",),
                 after={"skywhirl.cfg": settings_file(DEVICE_GUS, 16000, 0x240, 11, 1),
                        "skywhirl.LUO": options_file(DEVICE_GUS, 16000, 0x240, 11, 1)}),
        Scenario("switch to a Sound Blaster with BLASTER", env={"BLASTER": "A240 I5 D3 H5 T6"},
                 files={"skywhirl.cfg": settings_file(DEVICE_GUS, 22000, 0x260, 11, 1)},
                 keys=("Down", "Enter", "Home", "Enter", "Home", "Enter"),
                 after={"skywhirl.cfg": settings_file(0, 22000, 0x240, 5, 3),
                        "skywhirl.LUO": options_file(0, 22000, 0x240, 5, 3)}),
        Scenario("switch to a Sound Blaster with BLASTER in lower case",
                 env={"BLASTER": "a240 i5 d3"},
                 files={"skywhirl.cfg": settings_file(DEVICE_GUS, 22000, 0x260, 11, 1)},
                 keys=("Down", "Enter", "Home", "Enter", "Home", "Enter"),
                 after={"skywhirl.cfg": settings_file(0, 22000, 0, 0, 0),
                        "skywhirl.LUO": options_file(0, 22000, 0, 0, 0)}),
        Scenario("quit from the main menu", files={"skywhirl.cfg": settings_file(*SB16),
                                                   "skywhirl.LUO": OLD_OPTIONS},
                 keys=("Esc",), exit_code=1, after={"skywhirl.LUO": None}),
    ]) + _grouped("tunepick", [
        # The music selector; the sample folder has module 2 active.
        Scenario("tunepick 1", program="tunepick", keys=("1",),
                 after={"sw7_1.mod": None, "sw7_2.mod": "module 2",
                        "skywhirl.mod": "module 1"}),
        Scenario("tunepick passes over other keys", program="tunepick", keys=("x", "Up", "3"),
                 after={"sw7_3.mod": None, "sw7_2.mod": "module 2",
                        "skywhirl.mod": "module 3"}),
        Scenario("tunepick 4", program="tunepick", keys=("4",)),
    ])


def module_contents(demo_dir):
    """Resolves the "module N" placeholders of the tunepick scenarios into the
    sample folder's real contents: the one under skywhirl.mod is module 2."""
    names = {"module 1": "sw7_1.mod", "module 2": "skywhirl.mod", "module 3": "sw7_3.mod"}
    contents = {}
    for label, name in names.items():
        with open(os.path.join(demo_dir, name), "rb") as f:
            contents[label] = f.read()
    return contents


def prepare(scenario, folder):
    """Fills `folder` with the sample demo and the scenario's files; returns
    the scenario's expected files with placeholders resolved."""
    copy_demo(into=folder, files=scenario.files)
    modules = module_contents(DEMO_DIR)
    return {name: modules.get(value, value) for name, value in scenario.after.items()}


def run_hosted(scenario, folder):
    """Runs the hosted program in `folder`; keys arrive on standard input as
    a terminal would send them."""
    variable = "SETUP_BIN" if scenario.program == "setup" else "TUNEPICK_BIN"
    binary = os.environ.get(variable)
    if not binary or not os.path.exists(binary):
        raise FileNotFoundError(f"{variable} does not name the hosted {scenario.program}")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.update(scenario.env)
    if scenario.hosted_pc:
        env["HOSTED_PC"] = scenario.hosted_pc
    keys = b"".join(dosboxlib.terminal_bytes(k) for k in scenario.keys)
    try:
        done = subprocess.run([binary] + scenario.args.split(), cwd=folder, env=env,
                              input=keys, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired as timeout:
        return dosboxlib.Result(None, timeout.stdout or b"", "", True)
    return dosboxlib.Result(done.returncode, done.stdout, done.stderr.decode("latin-1"))


def run_dos(scenario, folder):
    program = "SETUP.COM" if scenario.program == "setup" else "TUNEPICK.COM"
    return dosboxlib.run(program, folder, scenario.args, scenario.env, scenario.keys,
                         scenario.machine)


def run_dosboxx(scenario, folder):
    """The DOS program on DOSBox-X over a copy of `folder`: its Result, whose
    `files` are the folder afterwards (the host folder stays as it was)."""
    program = "SETUP.COM" if scenario.program == "setup" else "TUNEPICK.COM"
    cpu = [w[4:] for w in scenario.hosted_pc.split(",") if w.startswith("cpu=")]
    return dosboxxlib.run_program(program, folder, scenario.args, scenario.env, scenario.keys,
                                  what=scenario.name, machine=scenario.machine,
                                  cputype=cpu[0] if cpu else "386")


def fresh_folder():
    return tempfile.mkdtemp(prefix="skywhirl-scenario-")
