"""Runs of setup side by side in one folder: each one's probe and options
file come and go under the same name while the others list, create, guard,
exchange and clean up. A full disk that is not full is never reported, and
no temporary file is left once they are all done.
"""

import os
import shutil
import subprocess
import threading

from filesystems import OPTIONS_FOR_STORED, SETUP_BIN, STORED_SETTINGS, Folders, environment, hidden
from support import DISK_SPACE_MESSAGE, unittest_main

LOOPS = 8  # runs at once
RUNS = 40  # one after another in each loop


class SideBySide(Folders):
    def test_runs_side_by_side_never_report_a_full_disk(self):
        folder = self.folder()
        failures = []
        lock = threading.Lock()

        def loop():
            for _ in range(RUNS):
                done = subprocess.run([SETUP_BIN, "go"], cwd=folder, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60, env=environment())
                if done.returncode != 0:
                    with lock:
                        failures.append(done)

        threads = [threading.Thread(target=loop) for _ in range(LOOPS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        full = sum(DISK_SPACE_MESSAGE in done.stdout for done in failures)
        first = failures[0].stdout + failures[0].stderr if failures else b""
        self.assertEqual(len(failures), 0,
                         f"{len(failures)} of {LOOPS * RUNS} runs failed, {full} of them with "
                         f"the disk-space message; the first said: {first!r}")
        self.assertEqual(hidden(folder), [])
        self.assertEqual(self.read(folder, "skywhirl.LUO"), OPTIONS_FOR_STORED)
        self.assertEqual(self.read(folder, "skywhirl.cfg"), STORED_SETTINGS)


if __name__ == "__main__":
    unittest_main()
