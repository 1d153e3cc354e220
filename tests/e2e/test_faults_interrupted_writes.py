"""The built setup interrupted, or refused by the disk, in the middle of its
file writes: strace makes the n-th sync, rename or delete of the run raise a
signal (an ending signal can come at any instant; these are the instants
where a half-done file could be left behind), or makes the n-th sync fail as
a failing disk does. Whatever n is, the settings file is the old record or
the new one, no temporary file is left, and the exit code tells
the truth: 1 leaves no options file of this run (an earlier one may stay,
as it was), 0 leaves the complete options file, on the disk.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support import (EARLIER_OPTIONS, OPTIONS_FOR_STORED, SB16_OPTIONS, SB16_SETTINGS,
                     STORED_SETTINGS, copy_demo, need_programs, snapshot, unittest_main)

STRACE = shutil.which("strace")
# The settings a run with them and one Enter saves again: stored one byte
# longer, so that a file written anew is told from the old one.
OLD_SETTINGS = SB16_SETTINGS + b"!"
PATHS = [
    # name, arguments, keys, settings before and as saved, the options file,
    # the signal (both end the run the same way)
    ("unattended", ["go"], b"", STORED_SETTINGS, STORED_SETTINGS, OPTIONS_FOR_STORED, "SIGTERM"),
    ("interactive", [], b"\r", OLD_SETTINGS, SB16_SETTINGS, SB16_OPTIONS, "SIGINT"),
]


def run_under_strace(folder, args, keys, inject, log=None):
    """Runs setup in `folder` under strace with the fault `inject`."""
    env = dict(os.environ)
    env.pop("BLASTER", None)
    env.pop("ULTRASND", None)
    # LeakSanitizer cannot work under a tracer; the rest of ASan can.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    command = [STRACE, "-o", log or os.devnull, "-y", "-e", "trace=fsync,renameat2,unlink,openat",
               "-e", "inject=" + inject, os.environ["SETUP_BIN"], *args]
    return subprocess.run(command, cwd=folder, input=keys, capture_output=True, timeout=60,
                          env=env)


class Interrupted(unittest.TestCase):
    def setUp(self):
        need_programs("strace")

    def folder(self, settings):
        folder = copy_demo(settings=settings, options=EARLIER_OPTIONS)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def assert_truthful(self, folder, done, options, settings, saved, where):
        after = snapshot(folder)
        shipped = set(os.listdir(os.environ["DEMO_DIR"])) | {"skywhirl.cfg", "skywhirl.LUO"}
        self.assertEqual(sorted(set(after) - shipped), [], where)
        self.assertIn(after.get("skywhirl.cfg"), (settings, saved), where)
        if done.returncode == 0:
            self.assertEqual(after.get("skywhirl.LUO"), options, where)
        else:
            self.assertEqual(done.returncode, 1, where + ": " + done.stderr.decode())
            self.assertIn(after.get("skywhirl.LUO"), (None, EARLIER_OPTIONS), where)

    def test_a_signal_at_every_sync_rename_and_delete(self):
        for name, args, keys, settings, saved, options, signal in PATHS:
            ended = 0
            for n in range(1, 9):
                where = f"{name}, {signal} at call {n}"
                with self.subTest(where):
                    folder = self.folder(settings)
                    done = run_under_strace(folder, args, keys,
                                            f"fsync,renameat2,unlink:signal={signal}:when={n}")
                    self.assert_truthful(folder, done, options, settings, saved, where)
                    ended += done.returncode == 1
            # The signal came while there were still files to write.
            self.assertGreater(ended, 3, name)

    def test_a_failing_sync_fails_the_run_that_needed_it(self):
        """A sync of the options file, or of the folder after it took the
        file's name, that fails ends the run with 1: the file may not be on
        the disk. Others may fail without changing the outcome (the probe's
        delete is not judged)."""
        for name, args, keys, settings, saved, options, _ in PATHS:
            n = 1
            while True:
                where = f"{name}, sync {n} failing"
                log = os.path.join(tempfile.gettempdir(), f"skywhirl-strace-{os.getpid()}.log")
                self.addCleanup(lambda path=log: os.path.exists(path) and os.remove(path))
                folder = self.folder(settings)
                done = run_under_strace(folder, args, keys, f"fsync:error=EIO:when={n}", log)
                with open(log) as f:
                    calls = f.read().splitlines()
                injected = [i for i, line in enumerate(calls) if "(INJECTED)" in line]
                if not injected:
                    self.assertGreater(n, 4, name)  # every sync has had its turn
                    break
                # The options file's create is the last create of its name
                # (and when the probe failed, the run ends with 1 anyway).
                creates = [i for i, line in enumerate(calls)
                           if re.search(r'openat\(.*skywhirl\.LUO.*O_CREAT', line)]
                with self.subTest(where):
                    self.assert_truthful(folder, done, options, settings, saved, where)
                    if creates and injected[0] > creates[-1]:
                        self.assertEqual(done.returncode, 1, where)
                n += 1


if __name__ == "__main__":
    unittest_main()
