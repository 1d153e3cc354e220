"""TUNEPICK.COM on DOSBox-X's 8086, 286 and 386: every state of the four
module names with each of the keys 1 to 4 (tunepick_states), compared with
the hosted tunepick on the same state and key, run on the same processor
(HOSTED_PC). The menu bytes (standard output redirected to a file) and the
files afterwards must be the hosted build's, and both must be what DOS's
renames make of the state; every run must end with exit code 0.

Each engine instance runs one key's 16 states through a batch file, so that
a retry after the engine's known fault at a program's end repeats 16 runs,
not 64; the instances run side by side.
"""

import os
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

import dosboxlib
import dosboxxlib
import tunepick_states

CPUS = ("8086", "286", "386")


NOT_ZERO = b"exit code not 0\r\n"


def marker(folder):
    return f"=={folder}==\r\n".encode()


def dos_runs(cpu, key, cases):
    """Runs TUNEPICK.COM on `cases` (all with `key`) in one engine; returns
    ({folder: (menu bytes, {NAME: contents}, exit code 0)}, retries).

    The runs' standard output goes to one file, redirected once for a whole
    second batch file (each run's exit code and a marker line after it): the
    engine's fault comes far more often when the output of every run is
    redirected on its own."""
    files, lines = {}, ["@ECHO OFF"]
    for folder, _, before in cases:
        for name, contents in before.items():
            files[f"{folder}/{name.lower()}"] = contents
        if not before:
            lines.append(f"MD C:\\{folder}")
        lines += [f"CD C:\\{folder}", f"E:\\KEY{key}.COM", "D:\\TUNEPICK.COM",
                  f"IF ERRORLEVEL 1 ECHO {NOT_ZERO.decode().strip()}",
                  f"ECHO {marker(folder).decode().strip()}"]
    cases_bat = ("\r\n".join(lines) + "\r\n").encode("latin-1")
    result = dosboxxlib.run(["@ECHO OFF", "C:", "COMMAND /C E:\\CASES.BAT >E:\\ALL.TXT"], files,
                            [dosboxlib.dos_program("TUNEPICK.COM")],
                            {"CASES.BAT": cases_bat, f"KEY{key}.COM": dosboxlib.key_stuffer([key])},
                            what=f"TUNEPICK.COM on a {cpu}, key {key}", cputype=cpu,
                            timeout=120)
    output = result.scratch.get("ALL.TXT", b"")
    if result.timed_out or not output.endswith(marker(cases[-1][0])):
        raise AssertionError(f"{cpu}, key {key}: the batch did not finish (a run waits or "
                             f"hangs); its output ends {output[-200:]!r}")
    after = {}
    for folder, _, _ in cases:
        menu, _, output = output.partition(marker(folder))
        exit_zero = not menu.endswith(NOT_ZERO)
        after[folder] = (menu if exit_zero else menu[:-len(NOT_ZERO)], {}, exit_zero)
    for path, contents in result.files.items():
        folder, _, name = path.partition("/")
        after[folder][1][name] = contents
    return after, result.retries


def hosted_run(cpu, key, before):
    """(menu bytes, {NAME: contents}, exit code) of the hosted tunepick."""
    with tempfile.TemporaryDirectory(prefix="tunepick-hosted-") as folder:
        for name, contents in before.items():
            with open(os.path.join(folder, name.lower()), "wb") as f:
                f.write(contents)
        done = subprocess.run([os.environ["TUNEPICK_BIN"]], cwd=folder, input=key.encode(),
                              capture_output=True, timeout=60,
                              env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                   "HOSTED_PC": f"cpu={cpu}"})
        return done.stdout, dosboxlib.read_folder(folder), done.returncode


def main():
    dosboxxlib.require_engine()
    dosboxlib.dos_program("TUNEPICK.COM")
    cases = tunepick_states.cases()
    by_key = {key: [c for c in cases if c[1] == key] for key in tunepick_states.KEYS}
    lock = threading.Lock()
    failures, retries, summary = [], {cpu: 0 for cpu in CPUS}, {}

    def check(cpu, key):
        hosted = {folder: hosted_run(cpu, key, before) for folder, _, before in by_key[key]}
        after, tries = dos_runs(cpu, key, by_key[key])
        found = []
        for folder, _, before in by_key[key]:
            menu, files, exit_zero = after[folder]
            if not exit_zero:
                found.append(f"{cpu} {folder}: exit code not 0 on DOSBox-X")
            host_menu, host_files, host_code = hosted[folder]
            if host_code != 0:
                found.append(f"{cpu} {folder}: the hosted tunepick ended with {host_code}")
            if menu != host_menu:
                found.append(f"{cpu} {folder}: menu bytes on DOSBox-X {menu!r} differ from "
                             f"the hosted build's {host_menu!r}")
            if files != host_files:
                found.append(f"{cpu} {folder}: files on DOSBox-X {sorted(files)} differ from "
                             f"the hosted build's {sorted(host_files)}")
            found += [f"{cpu} {problem}" for problem in
                      tunepick_states.problems(folder, before, files, key)]
        with lock:
            failures.extend(found)
            retries[cpu] += tries
            summary[cpu, key] = len(found)

    workers = max(2, min(6, len(os.sched_getaffinity(0))))
    with ThreadPoolExecutor(max_workers=workers) as pool:
        jobs = [pool.submit(check, cpu, key) for cpu in CPUS for key in tunepick_states.KEYS]
        for job in jobs:
            try:
                job.result()
            except AssertionError as problem:
                failures.append(str(problem))
    for cpu in CPUS:
        clean = all(summary.get((cpu, key)) == 0 for key in tunepick_states.KEYS)
        print(f"{'ok  ' if clean else 'FAIL'} DOSBox-X cputype={cpu}: 16 states x keys 1-4 "
              f"like the hosted build ({retries[cpu]} engine retries)")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
