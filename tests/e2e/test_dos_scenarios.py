"""Every scenario of the shared table on both builds: SETUP.COM and
TUNEPICK.COM in DOSBox, the hosted programs on Linux. The core is the same,
so any difference in exit code, standard output or files is a fault of one
backend; the scenario's own expectations say which one."""

import concurrent.futures
import os
import shutil
import sys

import dosboxlib
import scenarios

STAND_IN_EXIT = 99  # a core part that is not on main yet


def run_both(scenario):
    dos_folder = scenarios.fresh_folder()
    hosted_folder = scenarios.fresh_folder()
    try:
        changes = scenarios.prepare(scenario, dos_folder)
        scenarios.prepare(scenario, hosted_folder)
        before = dosboxlib.read_folder(dos_folder)
        dos = scenarios.run_dos(scenario, dos_folder)
        dos_after = dosboxlib.read_folder(dos_folder)
        try:
            hosted = scenarios.run_hosted(scenario, hosted_folder)
            hosted_after = dosboxlib.read_folder(hosted_folder)
        except FileNotFoundError as missing:
            hosted, hosted_after = None, str(missing)
        return judge(scenario, before, changes, dos, dos_after, hosted, hosted_after)
    finally:
        shutil.rmtree(dos_folder, ignore_errors=True)
        shutil.rmtree(hosted_folder, ignore_errors=True)


def judge(scenario, before, changes, dos, dos_after, hosted, hosted_after):
    """(verdict, text): verdict is "pass", "skip" or "fail"."""
    dos_problems = scenario.check(dos, before, dos_after, changes)
    if hosted is None:
        if dos_problems:
            return "fail", "DOS build: " + "; ".join(dos_problems)
        return "pass", f"(DOS only: {hosted_after})"
    if dos.exit_code == STAND_IN_EXIT and hosted.exit_code == STAND_IN_EXIT:
        return "skip", "both builds end in a stand-in (exit 99): a core part is not on main yet"
    hosted_problems = scenario.check(hosted, before, hosted_after, changes)
    differences = []
    if dos.exit_code != hosted.exit_code:
        differences.append(f"exit code: DOS {dos.exit_code}, hosted {hosted.exit_code}")
    if dos.stdout != hosted.stdout:
        differences.append(f"standard output:\n      DOS    {dos.stdout!r}\n"
                           f"      hosted {hosted.stdout!r}")
    for name in sorted(set(dos_after) | set(hosted_after)):
        if dos_after.get(name) != hosted_after.get(name):
            differences.append(f"{name}: DOS {dos_after.get(name)!r}, "
                               f"hosted {hosted_after.get(name)!r}")
    if not differences and not dos_problems:
        return "pass", ""
    if not differences:
        return "fail", ("both builds agree, so the shared core is wrong: "
                        + "; ".join(dos_problems))
    if dos_problems and not hosted_problems:
        culprit = "the DOS backend (platform/dos) is wrong: " + "; ".join(dos_problems)
    elif hosted_problems and not dos_problems:
        culprit = "the hosted backend (platform/hosted) is wrong: " + "; ".join(hosted_problems)
    elif dos_problems:
        culprit = ("both backends miss expectations: DOS: " + "; ".join(dos_problems)
                   + " | hosted: " + "; ".join(hosted_problems))
    else:
        culprit = ("both meet this scenario's expectations; the Parts decide which "
                   "backend is wrong")
    extra = f"\n    hosted stderr: {hosted.log.strip()}" if hosted.log.strip() else ""
    return "fail", ("the builds differ; " + culprit + "\n    " + "\n    ".join(differences)
                    + extra)


def main():
    dosboxlib.require_dosbox()
    dosboxlib.dos_program("SETUP.COM")
    dosboxlib.dos_program("TUNEPICK.COM")
    table = scenarios.table()
    workers = max(1, min(4, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        verdicts = list(pool.map(run_both, table))
    failed = skipped = 0
    for scenario, (verdict, text) in zip(table, verdicts):
        print(f"{verdict.upper():5} {scenario.name} {text}")
        failed += verdict == "fail"
        skipped += verdict == "skip"
    if failed:
        return 1
    if skipped == len(table):
        return dosboxlib.SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
