"""Every scenario of the shared table (scenarios.py) in the page, against
the hosted build run on the same folder with the same keys: the unattended
path, the help, the prompts answered with a key, the menus driven with keys
(each held for 90 ms, as a person presses it), Esc from the main menu (exit
1, no options file), and tunepick's choices. The page's exit code, standard
output and disk afterwards must be the hosted build's, and both must meet
the scenario's own expectations.

Scenarios that describe a different PC (HOSTED_PC) are left out: the page
runs the one PC the programs are made for.
"""

import shutil
import sys

import dosboxlib
import scenarios
import support
import weblib


def upper(files):
    return {name.upper(): data for name, data in files.items()}


def main():
    failures = []
    ran = 0
    with weblib.Session() as page:
        for scenario in scenarios.table():
            if scenario.hosted_pc:
                continue
            ran += 1
            folder = scenarios.fresh_folder()
            try:
                changes = scenarios.prepare(scenario, folder)
                files = support.snapshot(folder)
                before = dosboxlib.read_folder(folder)
                hosted = scenarios.run_hosted(scenario, folder)
                hosted_files = dosboxlib.read_folder(folder)
            finally:
                shutil.rmtree(folder, ignore_errors=True)
            environment = [f"{name}={value}" for name, value in scenario.env.items()]
            code, output, after = page.run(scenario.program, scenario.args, environment, files,
                                           scenario.keys)
            after = upper(after)
            result = dosboxlib.Result(code, output)
            problems = scenario.check(result, before, after, changes)
            if code != hosted.exit_code:
                problems.append(f"exit code {code}, the hosted build's {hosted.exit_code}")
            if output != hosted.stdout:
                problems.append(f"standard output {output!r}, the hosted build's "
                                f"{hosted.stdout!r}")
            if after != hosted_files:
                differ = sorted(name for name in set(after) | set(hosted_files)
                                if after.get(name) != hosted_files.get(name))
                problems.append(f"files {differ} differ from the hosted build's")
            for problem in problems:
                failures.append(f"{scenario.name}: {problem}")
            print(f"{scenario.name}: exit {code}, {'ok' if not problems else 'FAIL'}")
    support.finish(failures, f"{ran} scenarios in the page leave what the hosted build leaves")


if __name__ == "__main__":
    sys.exit(main())
