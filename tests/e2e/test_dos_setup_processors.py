"""SETUP.COM on DOSBox-X's real 8086 and 286, which cannot run its 386 code:
crt0's processor test must print the refusal, end with exit code 1 and touch
no file. On its 386 the same start must pass, and "setup /?" must print what
the hosted setup prints. (test_dos_processor_refusal.py runs the same start
on an interpreter of its own.)
"""

import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import dosboxlib
import dosboxxlib
from test_dos_processor_refusal import REFUSAL

# (processor, arguments, expected output or None for the hosted build's,
# exit code)
CASES = [
    ("8086", "", REFUSAL, 1),
    ("286", "go", REFUSAL, 1),
    ("386", "/?", None, 1),
]


def hosted_output(args):
    done = subprocess.run([os.environ["SETUP_BIN"]] + args.split(), cwd=os.environ["DEMO_DIR"],
                          capture_output=True, timeout=60,
                          env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
    return done.stdout


def run(case):
    cpu, args, expected, code = case
    what = f"SETUP.COM {args}".strip() + f" on DOSBox-X cputype={cpu}"
    demo = dosboxlib.read_folder(os.environ["DEMO_DIR"])
    result = dosboxxlib.run_program("SETUP.COM", demo, args, cputype=cpu,
                                    what=what)
    expected = hosted_output(args) if expected is None else expected
    problems = []
    if result.timed_out:
        problems.append("did not end")
    if result.stdout != expected:
        problems.append(f"printed {result.stdout[:200]!r}, not {expected[:200]!r}")
    if result.exit_code != code:
        problems.append(f"exit code {result.exit_code}, not {code}")
    if result.files != demo:
        problems.append("changed the demo folder's files")
    return what, problems, result.retries


def main():
    dosboxxlib.require_engine()
    dosboxlib.dos_program("SETUP.COM")
    failures = 0
    with ThreadPoolExecutor(max_workers=len(CASES)) as pool:
        for what, problems, retries in pool.map(run, CASES):
            note = f" ({retries} engine retries)"
            if problems:
                failures += 1
                print(f"FAIL {what}: " + "; ".join(problems) + note)
            else:
                print(f"ok   {what}{note}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
