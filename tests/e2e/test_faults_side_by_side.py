"""Runs of setup side by side in one folder: each one's probe and options
file come and go under the same name while the others list, create, guard,
exchange and clean up. A full disk that is not full is never reported, and
no temporary file is left once they are all done; so too on a file system
whose flock always succeeds, where every run's clean-up could take the
others' files: every flock answered with 0 by strace, and a FUSE
pass-through whose flock does so (which has no rename flags either).
"""

import subprocess
import threading

from filesystems import (OPTIONS_FOR_STORED, SETUP_BIN, STORED_SETTINGS, STRACE, Folders,
                         environment, hidden)
from support import DISK_SPACE_MESSAGE, need_programs, unittest_main


class SideBySide(Folders):
    def assert_side_by_side(self, loops, runs, wrapper=(), into=None):
        """`loops` loops at once in one folder (a new one, or `into`), each
        `runs` runs of setup go one after another: every run ends with 0,
        and the folder holds the options file and no temporary file."""
        folder = self.folder(into=into)
        failures = []
        lock = threading.Lock()

        def loop():
            for _ in range(runs):
                done = subprocess.run([*wrapper, SETUP_BIN, "go"], cwd=folder,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                      env=environment())
                if done.returncode != 0:
                    with lock:
                        failures.append(done)

        threads = [threading.Thread(target=loop) for _ in range(loops)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        full = sum(DISK_SPACE_MESSAGE in done.stdout for done in failures)
        first = failures[0].stdout + failures[0].stderr if failures else b""
        self.assertEqual(len(failures), 0,
                         f"{len(failures)} of {loops * runs} runs failed, {full} of them with "
                         f"the disk-space message; the first said: {first!r}")
        self.assertEqual(hidden(folder), [])
        self.assertEqual(self.read(folder, "skywhirl.LUO"), OPTIONS_FOR_STORED)
        self.assertEqual(self.read(folder, "skywhirl.cfg"), STORED_SETTINGS)

    def test_runs_side_by_side_never_report_a_full_disk(self):
        self.assert_side_by_side(8, 40)

    def test_where_locks_exclude_nothing(self):
        """Two runs and a third one's clean-up at once, again and again."""
        need_programs("strace")
        self.assert_side_by_side(3, 20, [STRACE, "-f", "-o", "/dev/null", "-e", "trace=flock",
                                         "-e", "inject=flock:retval=0"])

    def test_on_a_fuse_file_system_whose_locks_exclude_nothing(self):
        self.assert_side_by_side(3, 20, into=self.mount_lockless_fuse())


if __name__ == "__main__":
    unittest_main()
