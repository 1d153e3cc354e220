"""make install and make uninstall as a packager runs them: the programs of
the build under test (make install brings it up to date first), their
manual pages and the README under PREFIX inside a staging DESTDIR; each page
clean under both manual-page checkers, with what a page must tell; the
installed programs at work in a copy of the demo folder; and make uninstall
taking away exactly what the install made, in any prefix, after a second
install and after an install that stopped half-way, and leaving alone the
files and folders that were there before and a file changed since."""

import fcntl
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support import (BANNER, DEVICE_SILENCE, SETUP_BIN, copy_demo, need_programs, options_file,
                     settings_file, snapshot, unittest_main)

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.dirname(SETUP_BIN)
PROGRAMS = ["setup", "tunepick", "setup-window", "tunepick-window"]

# What make install puts under PREFIX: the place, its mode, its source.
INSTALLED = {
    **{f"bin/{name}": (0o755, os.path.join(BUILD, name)) for name in PROGRAMS},
    **{f"share/man/man6/{name}.6": (0o644, os.path.join(ROOT, "docs", "man", f"{name}.6"))
       for name in PROGRAMS},
    "share/doc/skywhirl7/README.md": (0o644, os.path.join(ROOT, "README.md")),
}
# The list of what it made, from which make uninstall works.
MANIFEST = "share/doc/skywhirl7/installed-files"

# What each page must tell: its sections, and the variables its program reads.
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "THE FOLDER", "EXIT STATUS", "ENVIRONMENT",
            "FILES", "SEE ALSO"]
WINDOW_VARIABLES = ["DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "HOSTED_WINDOW_FRAME_LOG",
                    "HOSTED_WINDOW_ASPECT", "HOSTED_WINDOW_END"]
PAGES = {
    "setup": (SECTIONS + ["PARAMETERS"], ["BLASTER", "ULTRASND", "HOSTED_PC",
                                          "HOSTED_PIPE_GRACE_MS", "COLORTERM",
                                          "HOSTED_TERMINAL_FRAME_LOG"]),
    "tunepick": (SECTIONS, ["HOSTED_PC", "HOSTED_PIPE_GRACE_MS", "HOSTED_TERMINAL_FRAME_LOG"]),
    "setup-window": (SECTIONS + ["PARAMETERS", "WINDOW"],
                     ["BLASTER", "ULTRASND", "HOSTED_PC"] + WINDOW_VARIABLES),
    "tunepick-window": (SECTIONS + ["WINDOW"], ["HOSTED_PC"] + WINDOW_VARIABLES),
}


def setUpModule():
    built = os.path.exists(os.environ.get("SETUP_WINDOW_BIN", ""))
    need_programs("make", "cmake", "man", "mandoc",
                  also=[] if built else ["the window build (SDL2: libsdl2-dev)"])


def make(goal, destdir, prefix, *extra):
    """make GOAL for DESTDIR and PREFIX, installing the build under test.
    One make at a time builds in that folder: the cases of this script run
    side by side."""
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    argv = ["make", "-C", ROOT, "--no-print-directory", goal, f"DESTDIR={destdir}",
            f"PREFIX={prefix}", f"INSTALL_BUILD={BUILD}", *extra]
    with open(os.path.join(BUILD, ".install-test-lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return subprocess.run(argv, capture_output=True, text=True, env=env, timeout=300)


def tree(folder):
    """Every folder (ending in /) and file under `folder`, each file with its
    bytes and mode."""
    found = {}
    for at, folders, files in os.walk(folder):
        relative = os.path.relpath(at, folder)
        for name in folders:
            found[os.path.normpath(os.path.join(relative, name)) + "/"] = None
        for name in files:
            path = os.path.join(at, name)
            with open(path, "rb") as f:
                found[os.path.normpath(os.path.join(relative, name))] = (
                    f.read(), os.stat(path).st_mode & 0o7777)
    return found


def folders_of(path):
    """The folders a relative path lies in, each ending in /."""
    parts = path.split("/")[:-1]
    return {"/".join(parts[:i + 1]) + "/" for i in range(len(parts))}


def staging(test):
    folder = tempfile.mkdtemp(prefix="skywhirl-install-")
    test.addCleanup(shutil.rmtree, folder, True)
    return folder


def plain(page_text):
    """A rendered page without bold and underlining."""
    return re.sub(r"\x1b\[[0-9;]*m", "", re.sub(r".\x08", "", page_text))


def sections(text):
    """{heading: its text} of a rendered page."""
    found, heading = {}, None
    for line in text.splitlines():
        if line and not line[0].isspace() and line == line.upper() and heading != line:
            heading = line.strip()
            found.setdefault(heading, "")
        elif heading:
            found[heading] += line + "\n"
    return found


class Installed(unittest.TestCase):
    """One install at /usr/local, looked at from every side."""

    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="skywhirl-install-")
        cls.done = make("install", cls.destdir, "/usr/local")
        cls.prefix = os.path.join(cls.destdir, "usr", "local")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, True)

    def setUp(self):
        self.assertEqual(self.done.returncode, 0, self.done.stdout + self.done.stderr)

    def test_the_files_their_bytes_and_modes(self):
        found = tree(self.destdir)
        expected = {}
        for place, (mode, source) in INSTALLED.items():
            with open(source, "rb") as f:
                expected["usr/local/" + place] = (f.read(), mode)
        for path in list(expected) + ["usr/local/" + MANIFEST]:
            expected.update(dict.fromkeys(folders_of(path)))
        manifest = found.pop("usr/local/" + MANIFEST, None)
        self.assertIsNotNone(manifest, "no manifest")
        self.assertEqual(manifest[1], 0o644)
        self.assertEqual(sorted(found), sorted(expected))
        for path, contents in expected.items():
            with self.subTest(path=path):
                self.assertEqual(found[path], contents)

    def test_each_manual_page_is_clean_tells_what_it_must_and_man_finds_it(self):
        man_folder = os.path.join(self.prefix, "share", "man")
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        for name, (headings, variables) in PAGES.items():
            with self.subTest(page=name):
                page = os.path.join(man_folder, "man6", f"{name}.6")
                found = subprocess.run(["man", "-M", man_folder, "-w", "6", name],
                                       capture_output=True, text=True, env=env)
                self.assertEqual(found.stdout.strip(), page, found.stderr)
                groff = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                                        page], capture_output=True, text=True, env=env)
                self.assertEqual((groff.returncode, groff.stderr), (0, ""))
                lint = subprocess.run(["mandoc", "-T", "lint", "-W", "all", page],
                                      capture_output=True, text=True)
                self.assertEqual((lint.returncode, lint.stdout + lint.stderr), (0, ""))
                shown = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                                       env=env)
                parts = sections(plain(shown.stdout))
                self.assertEqual([h for h in headings if h not in parts], [], sorted(parts))
                self.assertRegex(parts["NAME"].strip(), rf"^{re.escape(name)}\s+-\s")
                for code in ("0", "1"):
                    self.assertRegex(parts["EXIT STATUS"], rf"(?m)^\s+{code}\s")
                told = parts["ENVIRONMENT"] + parts.get("WINDOW", "")
                self.assertEqual([v for v in variables if not re.search(rf"\b{v}\b", told)], [])

    def test_the_installed_programs_work_in_a_copy_of_the_demo(self):
        folder = copy_demo()
        self.addCleanup(shutil.rmtree, folder, True)
        bin_folder = os.path.join(self.prefix, "bin")
        env = {k: v for k, v in os.environ.items()
               if k not in ("BLASTER", "ULTRASND", "DISPLAY", "WAYLAND_DISPLAY",
                            "SDL_VIDEODRIVER")}

        def run(program, *args, keys=b""):
            return subprocess.run([os.path.join(bin_folder, program), *args], cwd=folder,
                                  input=keys, capture_output=True, env=env, timeout=60)

        shipped = snapshot(folder)
        done = run("setup", "/?")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertTrue(done.stdout.startswith(BANNER + b"\r\n     This demo detects"), done.stdout)
        self.assertEqual(snapshot(folder), shipped)

        # A first run: Enter keeps "no sound" in the device menu, Enter
        # starts the demo from the main menu.
        silence = (DEVICE_SILENCE, 16000, 0x3F8, 4, 1)
        done = run("setup", keys=b"\r\r")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(snapshot(folder), dict(shipped, **{
            "skywhirl.cfg": settings_file(*silence), "skywhirl.LUO": options_file(*silence)}))
        os.remove(os.path.join(folder, "skywhirl.LUO"))
        done = run("setup", "go")
        self.assertEqual((done.returncode, done.stdout), (0, BANNER + b"\r\n"), done.stderr)
        self.assertEqual(snapshot(folder)["skywhirl.LUO"], options_file(*silence))

        # Module 2 is the one chosen as shipped; key 1 chooses the first.
        done = run("tunepick", keys=b"1")
        self.assertEqual(done.returncode, 0, done.stderr)
        after = snapshot(folder)
        self.assertEqual((after["skywhirl.mod"], after["sw7_2.mod"], "sw7_1.mod" in after),
                         (shipped["sw7_1.mod"], shipped["skywhirl.mod"], False))

        for program in ("setup-window", "tunepick-window"):
            with self.subTest(program=program):
                done = run(program)
                lines = done.stderr.decode().splitlines()
                self.assertEqual((done.returncode, done.stdout, len(lines)), (1, b"", 1), lines)
                self.assertTrue(lines[0].startswith(program + ": ") and "DISPLAY" in lines[0],
                                lines)


class Uninstall(unittest.TestCase):
    def install(self, destdir, prefix="/usr/local"):
        done = make("install", destdir, prefix)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def uninstall(self, destdir, prefix="/usr/local"):
        done = make("uninstall", destdir, prefix)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done

    def test_takes_away_everything_in_any_prefix(self):
        # A prefix spelt with a slash at its end is the same prefix.
        for installed, uninstalled in [("/usr/local", "/usr/local"),
                                       ("/opt/skywhirl7/", "/opt//skywhirl7"), ("/", "/")]:
            with self.subTest(prefix=installed):
                destdir = staging(self)
                self.install(destdir, installed)
                inside = os.path.join(destdir, installed.strip("/"))
                self.assertTrue(os.path.isfile(os.path.join(inside, "bin", "setup")))
                self.uninstall(destdir, uninstalled)
                self.assertEqual(tree(destdir), {})

    def test_leaves_what_was_there_before(self):
        destdir = staging(self)
        before = {"usr/local/bin/other-game": b"#!/bin/sh\n",
                  "usr/local/share/doc/other-game/README": b"another program's notes\n"}
        for path, contents in before.items():
            os.makedirs(os.path.join(destdir, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(destdir, path), "wb") as f:
                f.write(contents)
        # An empty folder the install puts files in, there before it.
        os.makedirs(os.path.join(destdir, "usr/local/share/man/man6"))
        was = tree(destdir)
        self.install(destdir)
        self.uninstall(destdir)
        self.assertEqual(tree(destdir), was)

    def test_one_uninstall_after_two_installs(self):
        destdir = staging(self)
        self.install(destdir)
        self.install(destdir)
        self.uninstall(destdir)
        self.assertEqual(tree(destdir), {})

    def test_keeps_a_file_changed_since_and_its_folders(self):
        destdir = staging(self)
        self.install(destdir)
        readme = os.path.join(destdir, "usr/local/share/doc/skywhirl7/README.md")
        with open(readme, "ab") as f:
            f.write(b"\nMy own notes.\n")
        with open(readme, "rb") as f:
            changed = f.read()
        done = self.uninstall(destdir)
        self.assertIn(readme, done.stderr)
        expected = dict.fromkeys(folders_of("usr/local/share/doc/skywhirl7/README.md"))
        expected["usr/local/share/doc/skywhirl7/README.md"] = (changed, 0o644)
        self.assertEqual(tree(destdir), expected)

    def test_an_install_that_stopped_half_way(self):
        # A file where the manual pages' folder should be: the install stops
        # after the programs are in place.
        destdir = staging(self)
        os.makedirs(os.path.join(destdir, "usr/local/share"))
        with open(os.path.join(destdir, "usr/local/share/man"), "wb") as f:
            f.write(b"not a folder\n")
        was = tree(destdir)
        done = make("install", destdir, "/usr/local")
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertTrue(os.path.isfile(os.path.join(destdir, "usr/local/bin/setup")))
        self.uninstall(destdir)
        self.assertEqual(tree(destdir), was)

    def test_nothing_installed(self):
        destdir = staging(self)
        os.makedirs(os.path.join(destdir, "usr/local/bin"))
        was = tree(destdir)
        self.uninstall(destdir)
        self.assertEqual(tree(destdir), was)


class Build(unittest.TestCase):
    def test_make_install_builds_the_optimised_programs_before_it_installs(self):
        # make -n prints what make install would run without running it.
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        done = subprocess.run(["make", "-C", ROOT, "--no-print-directory", "-n", "install",
                               "DESTDIR=/nowhere", "PREFIX=/usr/local"],
                              capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        build = [i for i, line in enumerate(lines)
                 if re.search(r"cmake --build (--preset release|build/release) --target", line)
                 and set(PROGRAMS) <= set(line.split())]
        copy = [i for i, line in enumerate(lines) if "scripts/install-tree install" in line]
        self.assertTrue(build and copy and max(build) < copy[0], done.stdout)
        self.assertIn(" build/release", lines[copy[0]])


if __name__ == "__main__":
    unittest_main()
