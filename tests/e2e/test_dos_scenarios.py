"""Every scenario of the shared table on three engines: the hosted programs on
Linux, SETUP.COM and TUNEPICK.COM in DOSBox 0.74 and in DOSBox-X (compiled
to WebAssembly, see dosboxxlib). The core is the same, so any difference in
exit code, standard output or files is a fault of one backend or engine; the
scenario's own expectations and the two others say which one. Each part of
the table is a test of its own and ends with a table of engine by scenario.
"""

import concurrent.futures
import os
import shutil
import traceback
import unittest

import dosboxlib
import dosboxxlib
import scenarios
from support import unittest_main

STAND_IN_EXIT = 99  # a core part that is not on main yet
HOSTED, DOSBOX, DOSBOX_X = "hosted", "DOSBox 0.74", "DOSBox-X"
ENGINES = (HOSTED, DOSBOX, DOSBOX_X)


def run_hosted(scenario, folder):
    result = scenarios.run_hosted(scenario, folder)
    return result, dosboxlib.read_folder(folder)


def run_dosbox(scenario, folder):
    result = scenarios.run_dos(scenario, folder)
    return result, dosboxlib.read_folder(folder)


def run_dosboxx(scenario, folder):
    result = scenarios.run_dosboxx(scenario, folder)
    return result, result.files


RUNNERS = {HOSTED: run_hosted, DOSBOX: run_dosbox, DOSBOX_X: run_dosboxx}


def run_all(scenario):
    """(verdict, text, {engine: "ok" | "FAIL" | "-"}, DOSBox-X retries)."""
    runs = {}
    before = changes = None
    for engine in ENGINES:
        folder = scenarios.fresh_folder()
        try:
            changes = scenarios.prepare(scenario, folder)
            before = dosboxlib.read_folder(folder)
            runs[engine] = RUNNERS[engine](scenario, folder)
        except FileNotFoundError as missing:
            # No hosted build of this program: that engine has nothing to
            # run. On a DOS engine a missing file is a broken run.
            runs[engine] = str(missing) if engine == HOSTED else "FAIL: " + traceback.format_exc()
        except Exception:  # a broken harness fails this scenario on this engine
            runs[engine] = "FAIL: " + traceback.format_exc()
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    retries = runs[DOSBOX_X][0].retries if not isinstance(runs[DOSBOX_X], str) else 0
    return judge(scenario, before, changes, runs) + (retries,)


def outcome(run):
    result, files = run
    return result.exit_code, result.stdout, tuple(sorted(files.items()))


def describe_difference(name, run, reference_name, reference):
    result, files = run
    ref_result, ref_files = reference
    lines = []
    if result.exit_code != ref_result.exit_code:
        lines.append(f"exit code: {name} {result.exit_code}, {reference_name} "
                     f"{ref_result.exit_code}")
    if result.stdout != ref_result.stdout:
        lines.append(f"standard output:\n      {name:12} {result.stdout!r}\n"
                     f"      {reference_name:12} {ref_result.stdout!r}")
    for file in sorted(set(files) | set(ref_files)):
        if files.get(file) != ref_files.get(file):
            lines.append(f"{file}: {name} {files.get(file)!r}, {reference_name} "
                         f"{ref_files.get(file)!r}")
    return lines


def judge(scenario, before, changes, runs):
    """(verdict, text, cells): verdict "pass", "skip" or "fail"; cells give
    each engine's own verdict for the table."""
    ran = {name: run for name, run in runs.items() if not isinstance(run, str)}
    broken = {name: run for name, run in runs.items() if isinstance(run, str)
              and run.startswith("FAIL")}
    cells = {name: "-" for name in ENGINES}
    notes = [f"({name} not run: {run})" for name, run in runs.items()
             if isinstance(run, str) and name not in broken]
    for name, text in broken.items():
        cells[name] = "FAIL"
        notes.append(f"{name}: the run itself failed:\n{text}")
    if ran and all(run[0].exit_code == STAND_IN_EXIT for run in ran.values()):
        return "skip", "every engine ends in a stand-in (exit 99): a core part is not on main yet", cells
    problems = {name: scenario.check(run[0], before, run[1], changes) for name, run in ran.items()}
    # Engines that agree form a group; one that is alone against the others
    # is the one named.
    groups = {}
    for name, run in ran.items():
        groups.setdefault(outcome(run), []).append(name)
    majority = max(groups.values(), key=len) if groups else []
    for name in ran:
        cells[name] = "ok" if not problems[name] and (name in majority or len(groups) == 1) \
            else "FAIL"
    if not broken and len(groups) <= 1 and not any(problems.values()):
        return "pass", " ".join(notes), cells
    text = []
    if len(groups) == 1 and any(problems.values()):
        text.append(f"every engine ({', '.join(ran)}) agrees, so the shared core is wrong: "
                    + "; ".join(next(iter(problems.values()))))
    elif len(groups) > 1:
        odd = [name for name in ran if name not in majority]
        if len(majority) > 1:
            text.append(f"{', '.join(odd)} differ{'s' if len(odd) == 1 else ''} from "
                        f"{' and '.join(majority)}")
        else:
            text.append("all engines differ")
        reference_name = majority[0]
        for name in odd:
            text += ["  " + line for line in describe_difference(
                name, ran[name], reference_name, ran[reference_name])]
    for name in ran:
        if problems[name] and len(groups) > 1:
            text.append(f"{name} misses the expectations: " + "; ".join(problems[name]))
    if len(groups) > 1 and not any(problems.values()):
        text.append("every engine meets this scenario's expectations, which are too loose "
                    "to say which one is wrong")
    hosted = ran.get(HOSTED)
    if hosted is not None and hosted[0].log.strip() and len(groups) > 1:
        text.append(f"hosted stderr: {hosted[0].log.strip()}")
    return "fail", "\n    ".join(text + notes), cells


def run_group(group):
    """Every scenario of one part of the table on the three engines: the
    verdict lines and the table of engine by scenario printed; (failed,
    skipped, scenarios run)."""
    table = [scenario for scenario in scenarios.table() if scenario.group == group]
    workers = max(2, min(4, len(os.sched_getaffinity(0))))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        verdicts = list(pool.map(run_all, table))
    failed = skipped = 0
    for scenario, (verdict, text, _, retries) in zip(table, verdicts):
        retry_note = f" ({DOSBOX_X} retries: {retries})" if retries else ""
        print(f"{verdict.upper():5} {scenario.name}{retry_note} {text}".rstrip())
        failed += verdict == "fail"
        skipped += verdict == "skip"
    width = max(len(s.name) for s in table)
    print()
    print(f"{'scenario':{width}}  " + "  ".join(f"{name:11}" for name in ENGINES))
    for scenario, (_, _, cells, _) in zip(table, verdicts):
        print(f"{scenario.name:{width}}  " + "  ".join(f"{cells[n]:11}" for n in ENGINES))
    print(f"{DOSBOX_X} engine retries: {sum(v[3] for v in verdicts)} in {len(table)} runs",
          flush=True)
    return failed, skipped, len(table)


class Scenarios(unittest.TestCase):
    """One test a part of the table, so that CTest spreads them over the
    processors; the parts together are the whole table."""

    def setUp(self):
        dosboxlib.require_dosbox()
        dosboxxlib.require_engine()
        dosboxlib.dos_program("SETUP.COM")
        dosboxlib.dos_program("TUNEPICK.COM")

    def check_group(self, group):
        failed, skipped, count = run_group(group)
        self.assertGreater(count, 0, f"no scenario in the part {group!r}")
        if skipped == count:
            self.skipTest("every engine ends in a stand-in in every scenario")
        self.assertEqual(failed, 0, f"{failed} of {count} scenarios failed (above)")

    def test_unattended_devices(self):
        self.check_group("unattended devices")

    def test_unattended_odd_cases(self):
        self.check_group("unattended odd cases")

    def test_help_info_file_and_display(self):
        self.check_group("help, info file and display")

    def test_menus(self):
        self.check_group("menus")

    def test_tunepick(self):
        self.check_group("tunepick")


class Parts(unittest.TestCase):
    def test_every_part_of_the_table_has_its_test(self):
        tested = {name[len("test_"):] for name in dir(Scenarios) if name.startswith("test_")}
        for group in {scenario.group for scenario in scenarios.table()}:
            self.assertIn(group.replace(",", "").replace(" ", "_"), tested,
                          f"the scenarios of {group!r} run nowhere")


if __name__ == "__main__":
    unittest_main()
