"""Every outside program that a test, the benchmarks or a make target runs
is installed by the make target that runs it: each has its row in
tests/e2e/tools.py, its package is in the Makefile's lists for that target,
and this machine's dpkg agrees with the row. A program the tests need and
this machine lacks makes them skip (exit 77) naming it and its package.

toolcheck.py reads the sources; here it is held to them, shown catching
calls planted in copies of real sources, and the skip is shown by real test
scripts run with one program taken off PATH."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import toolcheck
import tools
from support import SKIP, need_programs, unittest_main

HERE = os.path.dirname(os.path.abspath(__file__))
PLANTED = "some-unlisted-tool"


def copy_sources(test):
    """A copy of every file the check reads, in a folder removed after
    `test`."""
    root = tempfile.mkdtemp(prefix="skywhirl-tools-")
    test.addCleanup(shutil.rmtree, root, True)
    for relative in toolcheck.sources():
        os.makedirs(os.path.join(root, os.path.dirname(relative)), exist_ok=True)
        shutil.copy2(os.path.join(toolcheck.ROOT, relative), os.path.join(root, relative))
    return root


def plant(root, relative, old, new):
    """Puts `new` in place of the first `old` in the copy of `relative`
    (at its end where `old` is "")."""
    path = os.path.join(root, relative)
    with open(path, encoding="utf-8") as f:
        source = f.read()
    if old:
        assert old in source, (relative, old)
        source = source.replace(old, new, 1)
    else:
        source += new
    with open(path, "w", encoding="utf-8") as f:
        f.write(source)


def found(problems):
    return sorted((p.kind, p.program) for p in problems)


class Sources(unittest.TestCase):
    def test_every_program_run_is_installed_by_the_target_that_runs_it(self):
        problems = toolcheck.problems()
        self.assertEqual([str(p) for p in problems], [])


# The calls planted, each in a copy of a real source: file, the text it
# replaces ("": added at the end), the text put in, what the check reports.
PYTHON_PLANTINGS = [
    ("tests/e2e/test_window_desktop.py", 'need_programs("xset")\n',
     f'need_programs("xset")\n        subprocess.run(["{PLANTED}", "--version"], check=True)\n',
     ("unlisted", PLANTED)),
    ("tests/e2e/windowlib.py", "",
     f'\n\ndef planted(display):\n    argv = ["{PLANTED}", "-display", display]\n'
     f'    return subprocess.run(argv, capture_output=True)\n',
     ("unlisted", PLANTED)),
    ("tests/e2e/filesystems.py", "",
     f'\n\ndef planted(tool, *args):\n    return subprocess.Popen([tool, *args])\n\n\n'
     f'def plants():\n    return planted("{PLANTED}", "-q")\n',
     ("unlisted", PLANTED)),
    ("tests/e2e/tmuxlib.py", "",
     f'\n\ndef planted():\n    return subprocess.run("{PLANTED} -a | grep b", shell=True)\n',
     ("unlisted", PLANTED)),
    ("tests/e2e/test_dos_keyed.py", "def main():\n",
     f'def main():\n    dosboxlib.need_programs("{PLANTED}")\n',
     ("unlisted", PLANTED)),
    # A program of the table in a source whose target does not install its
    # package: the window bench runs under make bench.
    ("bench/window.py", "",
     '\n\ndef planted():\n    return subprocess.run(["xset", "q"])\n',
     ("not installed", "xset")),
]
OTHER_PLANTINGS = [
    ("Makefile", "\t@echo \"$(DOS_ZIP)\"\n",
     f"\t@echo \"$(DOS_ZIP)\"\n\t@cd build && LANG=C {PLANTED} $(DOS_ZIP) | tail -1\n",
     ("unlisted", PLANTED)),
    ("scripts/need-packages", 'missing=""\n',
     f'missing=""\n{PLANTED} --check >/dev/null || exit 1\n',
     ("unlisted", PLANTED)),
    ("tests/CMakeLists.txt", "",
     f"add_test(NAME style.planted COMMAND {PLANTED} --check)\n",
     ("unlisted", PLANTED)),
    # A script's own functions are not programs, what runs in them is; so
    # is what runs in a branch of a case after its pattern.
    ("scripts/install-tree", "checksum() {\n",
     f"checksum() {{\n  {PLANTED} --check\n", ("unlisted", PLANTED)),
    ("scripts/install-tree", "        dir) echo",
     f"        dir) {PLANTED} -q; echo", ("unlisted", PLANTED)),
    ("scripts/install-tree", "",
     f"\nplanted() {{ :; }}\nplanted\n{PLANTED}\n", ("unlisted", PLANTED)),
    # A list without the package: the fault this check was written for.
    ("Makefile", " x11-xserver-utils ", " ", ("not installed", "xset")),
    # make bench installs the engine through make's own npm target.
    ("Makefile", " $(BENCH_NPM)", "", ("not installed", "npm")),
]


class Planted(unittest.TestCase):
    """The check on copies of the real sources, each with one call planted:
    it reports that program and nothing else."""

    def test_a_copy_of_the_sources_is_clean(self):
        self.assertEqual(found(toolcheck.problems(copy_sources(self))), [])

    def test_a_program_planted_in_python_is_reported_alone(self):
        self.assert_reported_alone(PYTHON_PLANTINGS)

    def test_a_program_planted_in_the_makefile_a_script_or_ctest_is_reported_alone(self):
        self.assert_reported_alone(OTHER_PLANTINGS)

    def assert_reported_alone(self, plantings):
        for relative, old, new, expected in plantings:
            with self.subTest(file=relative, planted=new.strip()):
                root = copy_sources(self)
                plant(root, relative, old, new)
                self.assertEqual(found(toolcheck.problems(root)), [expected])

    def test_a_command_it_cannot_read_is_reported(self):
        root = copy_sources(self)
        plant(root, "tests/e2e/support.py", "",
              "\n\ndef planted():\n    return subprocess.run(command_from_elsewhere())\n")
        problems = toolcheck.problems(root)
        self.assertEqual(found(problems), [("unread", "")])
        self.assertIn("tests/e2e/support.py:", str(problems[0]))

    def test_a_row_nothing_runs_is_reported(self):
        table = dict(tools.PACKAGES, **{PLANTED: "some-package"})
        self.assertEqual(found(toolcheck.problems(table=table)), [("unused", PLANTED)])


class Machine(unittest.TestCase):
    """The table against this machine's dpkg."""

    def setUp(self):
        need_programs("dpkg-query")

    def test_dpkg_names_each_programs_package_as_the_table_does(self):
        self.assertEqual([str(p) for p in toolcheck.machine_problems()], [])

    def test_a_wrong_row_is_reported(self):
        # sh is a link to dash; awk an alternative, a link to a link.
        for table, expected in [
            ({"sh": "coreutils"}, [("machine", "sh")]),
            ({"awk": "coreutils"}, [("machine", "awk")]),
            ({"sh": "dash", "awk": "mawk"}, []),
        ]:
            with self.subTest(table=table):
                problems = toolcheck.machine_problems(table=table, always=())
                self.assertEqual(found(problems), expected)

    def test_a_package_not_on_every_system_is_not_taken_as_always_there(self):
        problems = toolcheck.machine_problems(table={}, always={"procps", "coreutils"})
        self.assertEqual(found(problems), [("machine", "procps")])


def path_without(test, program):
    """A PATH of one folder holding a link to every program of PATH but
    `program`."""
    folder = tempfile.mkdtemp(prefix="skywhirl-path-")
    test.addCleanup(shutil.rmtree, folder, True)
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            link = os.path.join(folder, name)
            if name != program and not os.path.lexists(link):
                os.symlink(os.path.join(directory, name), link)
    return folder


# Real test scripts run without one program: the script, its arguments, the
# program taken away, the programs the script needs before it reaches that
# one.
SKIPPING = [
    ("test_window_desktop.py", ["Desktop.test_a_held_key_repeats"], "xset",
     ("Xvfb", "xdotool", "xwd", "convert", "xwininfo")),
    ("test_window_desktop.py", ["Desktop.test_a_held_key_repeats"], "xdotool", ()),
    ("test_menus_quit.py", [], "tmux", ()),
    ("test_dos_keyed.py", [], "dosbox", ()),
    ("test_dos_keyed_dosboxx.py", [], "node", ()),
    ("test_web_keys.py", [], "chromium", ()),
    ("test_faults_interrupted_writes.py", [], "strace", ()),
]


class Skips(unittest.TestCase):
    """Each script skips with 77, naming the program and its package."""

    def test_a_missing_program_skips_the_script_naming_it(self):
        for script, args, program, needs in SKIPPING:
            with self.subTest(script=script, missing=program):
                need_programs(*needs)
                # The window program and x_client are never started when the
                # check comes first: a file that is no program stands in.
                stand_in = os.path.join(tempfile.mkdtemp(prefix="skywhirl-stand-in-"), "none")
                self.addCleanup(shutil.rmtree, os.path.dirname(stand_in), True)
                open(stand_in, "w").close()
                env = dict(os.environ, PATH=path_without(self, program),
                           SETUP_WINDOW_BIN=stand_in, X_CLIENT_BIN=stand_in)
                done = subprocess.run([sys.executable, os.path.join(HERE, script), *args],
                                      env=env, capture_output=True, text=True, timeout=120)
                output = done.stdout + done.stderr
                self.assertEqual(done.returncode, SKIP, output)
                self.assertIn(f"SKIP: missing {program} (Debian package "
                              f"{tools.package(program)})", output)


if __name__ == "__main__":
    unittest_main()
