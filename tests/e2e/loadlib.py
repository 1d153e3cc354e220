"""A loaded host for the tests of the PC's pacing: a CPU hog on every core
this test may run on (its affinity, which CTest or taskset set), as a
machine busy with other work is."""

import os
import signal
import subprocess

from support import need_programs


class CpuHog:
    """stress-ng with one worker a core of this process's affinity, each
    pinned to its core, at the tests' own priority, for as long as the
    `with` lasts."""

    def __enter__(self):
        need_programs("stress-ng")
        cores = sorted(os.sched_getaffinity(0))
        self.process = subprocess.Popen(
            ["stress-ng", "--cpu", str(len(cores)), "--taskset", ",".join(map(str, cores)),
             "--timeout", "600", "--quiet"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        return self

    def __exit__(self, *exc):
        # stress-ng's workers are its children, in its own session: the
        # whole group goes.
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.process.wait(timeout=30)
        return False
