"""tunepick in the page over every state of the four module names (each
present or missing) with each of the keys 1 to 4: the page's disk keeps DOS's
rename, which never replaces an existing name, as the hosted file layer does.
After each run the page's folder must hold what the hosted tunepick leaves in
a folder of the same state with the same key, and that must be what DOS's
renames make of it (no module lost, doubled or altered).
"""

import os
import shutil
import subprocess
import sys
import tempfile

import dosboxlib
import support
import tunepick_states
import weblib


def hosted_run(before, key):
    folder = tempfile.mkdtemp(prefix="tunepick-web-")
    try:
        for name, contents in before.items():
            with open(os.path.join(folder, name.lower()), "wb") as f:
                f.write(contents)
        done = subprocess.run([support.TUNEPICK_BIN], cwd=folder, input=key.encode(),
                              capture_output=True, timeout=30, env={"PATH": os.environ["PATH"]})
        return done.returncode, dosboxlib.read_folder(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    failures = []
    cases = tunepick_states.cases()
    with weblib.Session() as page:
        for folder, key, before in cases:
            files = {name.lower(): contents for name, contents in before.items()}
            code, _, after = page.run("tunepick", "", (), files, [key])
            after = {name.upper(): data for name, data in after.items()}
            hosted_code, hosted_after = hosted_run(before, key)
            if code != 0:
                failures.append(f"{folder}: exit code {code}, not 0")
            if code != hosted_code or after != hosted_after:
                failures.append(f"{folder}: exit {code} with {sorted(after)}; the hosted build "
                                f"exits {hosted_code} with {sorted(hosted_after)}")
            failures += tunepick_states.problems(folder, before, after, key)
    support.finish(failures, f"{len(cases)} states and keys: the page renames as the hosted "
                             "build does")


if __name__ == "__main__":
    sys.exit(main())
