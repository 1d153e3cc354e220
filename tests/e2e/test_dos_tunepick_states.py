"""TUNEPICK.COM over every state of the four module names (each present or
missing) with each of the keys 1 to 4, on DOS's own rename: one folder per
case, every file with contents of its own, all 64 runs in one DOSBox session.
After each run the folder must hold the same contents as before (no module
lost, doubled or altered) under the names that DOS's rename, which never
replaces an existing name, gives them.
"""

import os
import shutil
import sys
import tempfile

import dosboxlib
import tunepick_states


def main():
    dosboxlib.require_dosbox()
    program = dosboxlib.dos_program("TUNEPICK.COM")
    root = tempfile.mkdtemp(prefix="tunepick-states-")
    try:
        cases = tunepick_states.cases()
        for folder, _, before in cases:
            os.mkdir(os.path.join(root, folder))
            for name, contents in before.items():
                with open(os.path.join(root, folder, name.lower()), "wb") as f:
                    f.write(contents)
        lines = ["SET BAD=", "C:"]
        for folder, key, _ in cases:
            lines += [f"CD \\{folder}", f"E:\\KEY{key}.COM", "D:\\TUNEPICK.COM >NUL",
                      f"IF ERRORLEVEL 1 SET BAD=%BAD% {folder}"]
        lines += ["ECHO done %BAD% >E:\\RESULT.TXT"]
        keys = {f"KEY{key}.COM": dosboxlib.key_stuffer([key]) for key in "1234"}
        scratch = dosboxlib.run_batch(lines, root, os.path.dirname(program), keys)
        if scratch is None:
            print("FAIL the 64 runs did not finish within their time (a run waits or hangs)")
            return 1
        if "RESULT.TXT" not in scratch:
            print("FAIL DOSBox ended before the batch did")
            return 1
        words = scratch["RESULT.TXT"].decode("latin-1").split()
        failures = [f"{name}: exit code not 0" for name in words[1:]]
        for folder, key, before in cases:
            after = dosboxlib.read_folder(os.path.join(root, folder))
            failures += tunepick_states.problems(folder, before, after, key)
        for failure in failures:
            print("FAIL " + failure)
        if not failures:
            print("ok   every state with every key keeps every module")
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
