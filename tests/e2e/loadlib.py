"""A loaded host for the tests of the PC's pacing. The test takes one core
of those it may run on (its affinity, which CTest or taskset set), moves
itself there, so that everything it starts (an X server, the window, a
browser, tmux) runs there too, and puts a CPU hog on that same core, as a
machine busy with other work is. The rest of the machine stays free for
the other tests; the motion tests share one lock, so that two hogs never
meet on one core."""

import os
import signal
import subprocess

from support import need_programs


class CpuHog:
    """For as long as the `with` lasts: this process and its children on
    one core, and stress-ng's worker pinned to it at the tests' own
    priority."""

    def __enter__(self):
        need_programs("stress-ng")
        self.before = os.sched_getaffinity(0)
        core = max(self.before)
        os.sched_setaffinity(0, {core})
        self.process = subprocess.Popen(
            ["stress-ng", "--cpu", "1", "--taskset", str(core), "--timeout", "600", "--quiet"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        return self

    def __exit__(self, *exc):
        # stress-ng's worker is its child, in its own session: the whole
        # group goes.
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.process.wait(timeout=30)
        os.sched_setaffinity(0, self.before)
        return False
