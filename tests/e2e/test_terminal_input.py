"""The hosted setup program with input and output that are not a terminal,
and with odd process input: keys piped in, input that ends, a closed
standard input, a standard output nobody reads, a bad HOSTED_PC, a huge
environment value, ten thousand arguments.
"""

import os
import shutil
import subprocess

from support import (BANNER_TAIL, CPU_QUESTION, EARLIER_OPTIONS, END_OF_INPUT, NOT_SHOWN,
                     SB16_SETTINGS, SETUP_BIN, VGA_QUESTION, WIPE, copy_demo, finish,
                     shipped_info)

VGA_PROMPT = WIPE + VGA_QUESTION
CPU_PROMPT = WIPE + CPU_QUESTION

failures = []


def check(name, condition, detail):
    if not condition:
        failures.append(f"{name}: {detail}")


def options_file(folder):
    path = os.path.join(folder, "skywhirl.LUO")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def run(args, folder, stdin=b"", env=None, **kwargs):
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    environment.update(env or {})
    kwargs.setdefault("timeout", 60)
    return subprocess.run([SETUP_BIN] + args, cwd=folder, env=environment, input=stdin,
                          capture_output=True, **kwargs)


def piped_keys_and_end_of_input():
    # Piped keys are decoded as a terminal's would be: "y" answers the first
    # prompt; at the second the input has ended.
    cases = [
        # name, HOSTED_PC, keys, standard output after the banner's end
        ("no keys at all", "display=04", b"", BANNER_TAIL + b"\r\n" + VGA_PROMPT),
        ("y, then the end", "display=04,cpu=286", b"y",
         BANNER_TAIL + b"\r\n" + VGA_PROMPT + CPU_PROMPT),
    ]
    for name, hosted_pc, keys, output in cases:
        folder = copy_demo(settings=SB16_SETTINGS)
        done = run([], folder, keys, {"HOSTED_PC": hosted_pc})
        check(name, done.returncode == 1, f"exit code {done.returncode}")
        check(name, done.stdout.endswith(output), f"standard output {done.stdout!r}")
        check(name, done.stderr == END_OF_INPUT, f"standard error {done.stderr!r}")
        check(name, options_file(folder) is None, "the probe left an options file")
        shutil.rmtree(folder)

    # The usual unattended use with a prompt in the way.
    name = "printf y | setup go, info file changed"
    folder = copy_demo(settings=SB16_SETTINGS, files={"SKYWHIRL.NFO": shipped_info() + b" "})
    done = run(["go"], folder, b"y")
    check(name, done.returncode == 0, f"exit code {done.returncode}, stderr {done.stderr!r}")
    check(name, done.stderr == b"", f"standard error {done.stderr!r}")
    check(name, b"(y/N)" in done.stdout, f"no prompt in {done.stdout!r}")
    check(name, (options_file(folder) or b"").startswith(b"; This file is generated"),
          "no options file")
    shutil.rmtree(folder)

    # Closed standard input: the same as one that has ended.
    name = "standard input closed"
    folder = copy_demo(settings=SB16_SETTINGS)
    done = subprocess.run(["sh", "-c", 'exec "$0" <&-', SETUP_BIN], cwd=folder,
                          env={"PATH": "/usr/bin:/bin", "HOSTED_PC": "display=04"},
                          capture_output=True, timeout=60)
    check(name, done.returncode == 1, f"exit code {done.returncode}")
    check(name, done.stderr == END_OF_INPUT, f"standard error {done.stderr!r}")
    shutil.rmtree(folder)

    # The menus through a pipe: the picture cannot be shown, the keys work.
    name = "first run with piped keys"
    folder = copy_demo()
    done = run([], folder, b"\x1b[H" + b"\r" * 6)
    check(name, done.returncode == 0, f"exit code {done.returncode}, stderr {done.stderr!r}")
    check(name, done.stderr == NOT_SHOWN, f"standard error {done.stderr!r}")
    check(name, b"\x1b" not in done.stdout, "escape sequences in a piped standard output")
    check(name, options_file(folder) is not None, "no options file")
    shutil.rmtree(folder)


def bad_machine_descriptions():
    values = [("HOSTED_PC", v) for v in ["cpu=486", "display=1G", "display=", "colour=on",
                                          "cpu=386,,display=08", "cpu=386,cpu=286", "CPU=386"]]
    values += [("HOSTED_PIPE_GRACE_MS", v) for v in ["", "soon", "-5", "3600001"]]
    for variable, value in values:
        name = f"{variable}={value}"
        folder = copy_demo(settings=SB16_SETTINGS, options=EARLIER_OPTIONS)
        done = run(["go"], folder, env={variable: value})
        check(name, done.returncode == 1, f"exit code {done.returncode}")
        check(name, done.stdout == b"", f"standard output {done.stdout!r}")
        lines = done.stderr.decode(errors="replace").splitlines()
        check(name, len(lines) == 1 and lines[0].startswith(f"setup: {variable}: "),
              f"standard error {done.stderr!r}")
        check(name, options_file(folder) == EARLIER_OPTIONS, "the options file was touched")
        shutil.rmtree(folder)
    name = "HOSTED_PC=cpu=386,display=08"
    folder = copy_demo(settings=SB16_SETTINGS)
    done = run(["go"], folder, env={"HOSTED_PC": "cpu=386,display=08"})
    check(name, done.returncode == 0, f"exit code {done.returncode}, stderr {done.stderr!r}")
    shutil.rmtree(folder)


def output_nobody_reads():
    # The reader of standard output is gone before the banner: no crash, no
    # message, exit code 1, and nothing done to the files.
    name = "standard output a closed pipe"
    folder = copy_demo(settings=SB16_SETTINGS, options=EARLIER_OPTIONS)
    reader, writer = os.pipe()
    os.close(reader)
    done = subprocess.run([SETUP_BIN, "go"], cwd=folder, env={"PATH": "/usr/bin:/bin"},
                          stdin=subprocess.DEVNULL, stdout=writer, stderr=subprocess.PIPE,
                          timeout=60)
    os.close(writer)
    check(name, done.returncode == 1, f"exit code {done.returncode} (negative: a signal)")
    check(name, done.stderr == b"", f"standard error {done.stderr!r}")
    check(name, options_file(folder) == EARLIER_OPTIONS, "the options file was touched")
    shutil.rmtree(folder)

    # A standard output that cannot be written at all: exit code 1 with one
    # line saying why, and nothing done to the files.
    for name, redirection, why in [
        ("standard output closed", ">&-", b"it is closed"),
        ("standard output a full device", ">/dev/full", b"No space left on device"),
    ]:
        folder = copy_demo(settings=SB16_SETTINGS, options=EARLIER_OPTIONS)
        done = subprocess.run(["sh", "-c", f'exec "$0" go {redirection}', SETUP_BIN], cwd=folder,
                              env={"PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        check(name, done.returncode == 1, f"exit code {done.returncode}")
        check(name, done.stderr == b"setup: cannot write to standard output: " + why + b"\n",
              f"standard error {done.stderr!r}")
        check(name, options_file(folder) == EARLIER_OPTIONS, "the options file was touched")
        shutil.rmtree(folder)


def huge_process_input():
    name = "a 100 000-byte environment value"
    folder = copy_demo()
    done = run([], folder, b"\x1b[H" + b"\r" * 6,
               env={"BLASTER": "A240 I5 D3 " + "T6" * 50000, "ULTRASND": "2" * 100000})
    check(name, done.returncode == 0, f"exit code {done.returncode}, stderr {done.stderr!r}")
    check(name, options_file(folder) is not None, "no options file")
    shutil.rmtree(folder)

    # DOS cuts the command tail at 126 bytes: an "h" far behind that does not
    # ask for the help text, and the run is unattended.
    name = "10 000 arguments"
    folder = copy_demo(settings=SB16_SETTINGS)
    done = run(["go"] * 9999 + ["help"], folder)
    check(name, done.returncode == 0, f"exit code {done.returncode}, stderr {done.stderr!r}")
    check(name, done.stdout.endswith(BANNER_TAIL + b"\r\n"), f"standard output {done.stdout!r}")
    check(name, options_file(folder) is not None, "no options file")
    shutil.rmtree(folder)


def overlong_key_sequences():
    # An escape sequence of thousands of parameter bytes is no key, and
    # nothing of it is: the walk-through takes the keys after it as if it
    # were not there (no digit of it moves a menu's cursor), and the run does
    # not press each of its bytes in turn.
    keys = b"\x1b[H" + b"\r" * 6

    def walk_through(name, junk, timeout):
        folder = copy_demo()
        try:
            done = run([], folder, junk + keys, timeout=timeout)
            return done, options_file(folder)
        except subprocess.TimeoutExpired:
            check(name, False, f"still running after {timeout} s")
            return None, None
        finally:
            shutil.rmtree(folder)

    _, plain = walk_through("keys alone", b"", 60)
    for name, junk in [("3000-digit sequence cut off by the next key", b"\x1b[" + b"2" * 3000),
                       ("3000-digit sequence with its final byte", b"\x1b[" + b"2" * 3000 + b"~")]:
        done, options = walk_through(name, junk, 20)
        if done is None:
            continue
        check(name, done.returncode == 0, f"exit code {done.returncode}, stderr {done.stderr!r}")
        check(name, options == plain, f"options file {options!r}, not {plain!r}")


def main():
    piped_keys_and_end_of_input()
    overlong_key_sequences()
    bad_machine_descriptions()
    output_nobody_reads()
    huge_process_input()
    finish(failures, "piped, ended, closed and oversized process input")


if __name__ == "__main__":
    main()
