"""Runs ended from outside where two names cannot be exchanged, two runs
sharing a folder, and runs killed outright in a PID namespace (a container
whose first process is setup, so that the process number repeats): a
rollback touches only its own files, and nothing a killed run leaves may
make a later run fail.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from filesystems import (OPTIONS_FOR_STORED, PATHS, SETUP_BIN, STORED_SETTINGS, UNSHARE,
                         Folders, environment, hidden, run, snapshot, strace)
from support import need_programs, unittest_main


class Rollback(Folders):
    def test_a_signal_at_every_call_without_an_exchange(self):
        """Where two names cannot be exchanged, the rollback still leaves
        the folder as before: the earlier options file, never the probe or
        this run's file after exit 1."""
        need_programs("strace")
        for name, args, keys, settings, saved, options in PATHS:
            ended = 0
            for n in range(1, 12):
                # The three end a run alike: each takes its turn.
                signal_name = ("SIGTERM", "SIGHUP", "SIGINT")[n % 3]
                where = f"{name}, {signal_name} at call {n}"
                with self.subTest(where):
                    folder = self.folder(settings)
                    done = run(folder, SETUP_BIN, args, keys, strace(
                        "renameat2:error=EINVAL", "link:error=EPERM",
                        f"fsync,unlink,rename:signal={signal_name}:when={n}"))
                    self.assert_truthful(folder, done, options, settings, saved, where)
                    ended += done.returncode == 1
            self.assertGreater(ended, 4, name)

    def test_a_rollback_never_touches_another_runs_file(self):
        """Run A has put its options file in place and waits for the
        folder's sync; run B writes its own and ends with 0; then A is ended
        from outside. B's file stays."""
        need_programs("strace", "pgrep")
        folder = self.folder()
        log = os.path.join(folder, "..", os.path.basename(folder) + ".strace")
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        clean = run(folder, SETUP_BIN, ["go"], wrapper=strace(log=log, path="."))
        self.assertEqual(clean.returncode, 0, clean.stderr)
        with open(log) as f:
            syncs = [line for line in f if "fsync(" in line]
        shutil.rmtree(folder)
        folder = self.folder()
        # A: its last folder sync (after the options file took the name)
        # slowed; B runs meanwhile; A is ended while it waits.
        a = subprocess.Popen(strace(f"fsync:delay_exit=3000000:when={len(syncs)}", path=".")
                             + [SETUP_BIN, "go"], cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment())
        deadline = time.monotonic() + 20
        while snapshot(folder).get("skywhirl.LUO") != OPTIONS_FOR_STORED:
            self.assertLess(time.monotonic(), deadline, "run A never placed its file")
            time.sleep(0.02)
        b = run(folder, SETUP_BIN, ["go"])
        self.assertEqual(b.returncode, 0, b.stderr)
        b_file = os.stat(os.path.join(folder, "skywhirl.LUO")).st_ino
        time.sleep(0.2)
        # Twice: the second signal ends the run at once, from its handler.
        children = subprocess.run(["pgrep", "-P", str(a.pid)], capture_output=True, text=True)
        for pid in children.stdout.split():
            os.kill(int(pid), signal.SIGTERM)
            os.kill(int(pid), signal.SIGTERM)
        a.communicate(timeout=30)
        self.assertEqual(a.returncode, 1)
        self.assertEqual(self.read(folder, "skywhirl.LUO"), OPTIONS_FOR_STORED)
        self.assertEqual(os.stat(os.path.join(folder, "skywhirl.LUO")).st_ino, b_file)
        self.assertEqual(hidden(folder), [])


class KilledRuns(Folders):
    """In a PID namespace (a container whose first process is setup) the
    process number is the same every run: nothing a killed run leaves may
    make a later run fail."""

    def namespace(self):
        need_programs("unshare")
        self.need_root()
        probe = subprocess.run([UNSHARE, "-pf", "--mount-proc", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no PID namespace here: " + probe.stderr.decode().strip())
        return [UNSHARE, "-pf", "--mount-proc"]

    def test_sigkill_at_every_file_system_call_then_a_run_that_works(self):
        need_programs("strace")
        unshare = self.namespace()
        killed = 0
        # Every call that changes a file or the folder, and the writes.
        calls = "write,fchmod,fchown,ftruncate,flock,fsync,unlink,link,rename,renameat2"
        for n in range(1, 120):
            where = f"SIGKILL at call {n}"
            with self.subTest(where):
                folder = self.folder()
                done = run(folder, SETUP_BIN, ["go"], wrapper=unshare + strace(
                    f"{calls}:signal=SIGKILL:when={n}"))
                if done.returncode == 0:
                    break  # the run got past its last such call
                killed += 1
                again = run(folder, SETUP_BIN, ["go"], wrapper=unshare)
                self.assertEqual(again.returncode, 0, where + ": " + again.stdout.decode())
                self.assertEqual(self.read(folder, "skywhirl.LUO"), OPTIONS_FOR_STORED)
                self.assertEqual(hidden(folder), [], where)
        else:
            self.fail("every run was killed")
        self.assertGreater(killed, 10)

    def test_only_what_this_run_made_is_removed(self):
        """A symbolic link planted at the name an earlier version gave its
        private copy of a hard-linked file (predictable in a PID namespace)
        is not this run's to remove."""
        unshare = self.namespace()
        outside = tempfile.mkdtemp(prefix="skywhirl-outside-")
        self.addCleanup(shutil.rmtree, outside, True)
        folder = self.folder()
        os.rename(os.path.join(folder, "skywhirl.cfg"), os.path.join(outside, "settings"))
        os.link(os.path.join(outside, "settings"), os.path.join(folder, "skywhirl.cfg"))
        planted = [os.path.join(folder, f".skywhirl.cfg+{pid}-copy") for pid in (1, 2)]
        for path in planted:
            os.symlink(os.path.join(outside, "planted"), path)
        done = run(folder, SETUP_BIN, ["go"], wrapper=unshare)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for path in planted:
            self.assertTrue(os.path.islink(path), path)
        self.assertFalse(os.path.exists(os.path.join(outside, "planted")))
        with open(os.path.join(outside, "settings"), "rb") as f:
            self.assertEqual(f.read(), STORED_SETTINGS)


if __name__ == "__main__":
    unittest_main()
