"""A power cut at every point of a create, a rename and a write in place.

The demo folder is on a loop-mounted ext4 image (mounted noauto_da_alloc,
so that ext4 pushes nothing to the disk that the program did not sync). The
run is stopped right after each call that changes a file or the folder, in
turn, and the image is copied twice, as the disk may hold it when the power
goes: as it is then (what the loop device has been given, without what was
not yet written out), and once everything has been written out (as if the
kernel had flushed it all just before). e2fsck replays each copy's journal,
as the next mount would, and debugfs reads the files from it. Under each
name there must then be the file of one of the run's steps, whole: the old
file or a new one.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import support
from filesystems import (EARLIER_OPTIONS, MODULES, OPTIONS_FOR_STORED, SETUP_BIN, STORED_SETTINGS,
                         STRACE, TUNEPICK_BIN, USER, as_user, environment)
from support import DEMO_DIR, need_programs, unittest_main

# The calls after which the power is cut: each changes a file or the folder
# (the console's writes are among the writes; a cut there is one more point).
CUT_CALLS = ("write", "ftruncate", "fsync", "fdatasync", "rename", "renameat2", "unlink", "link",
             "fchmod", "fchown")
IMAGE_BYTES = 8 << 20
PROBE = OPTIONS_FOR_STORED[:57]  # the probe: the options file's first two lines


def stopped(pid):
    """Stopped for good: not only for an instant at a call strace traces."""
    for _ in range(3):
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return False
        if state not in ("t", "T"):
            return False
        time.sleep(0.02)
    return True


class PowerCuts(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("a loop-mounted image needs root")
        need_programs("strace", "mount", "umount", "mkfs.ext4", "e2fsck", "debugfs")
        self.work = tempfile.mkdtemp(prefix="skywhirl-power-")
        self.addCleanup(shutil.rmtree, self.work, True)
        os.chmod(self.work, 0o755)  # for the user of a run in place
        self.mountpoint = os.path.join(self.work, "disk")
        os.mkdir(self.mountpoint)
        self.base = os.path.join(self.work, "base.img")
        with open(self.base, "wb") as f:
            f.truncate(IMAGE_BYTES)
        subprocess.run(["mkfs.ext4", "-q", "-F", self.base], check=True, capture_output=True)

    # ---- the image

    def mount(self, image):
        done = subprocess.run(["mount", "-o", "loop,noauto_da_alloc", image, self.mountpoint],
                              capture_output=True)
        if done.returncode != 0:
            self.skipTest("cannot loop-mount an ext4 image here: " + done.stderr.decode().strip())

    def unmount(self):
        deadline = time.monotonic() + 10
        while subprocess.run(["umount", self.mountpoint], capture_output=True).returncode != 0:
            self.assertLess(time.monotonic(), deadline, "the image stays mounted")
            time.sleep(0.05)

    def prepare(self, files, owner=None):
        """The base image with a folder `demo` holding the sample demo and
        `files` (name: bytes), synced; with `owner`, the files are that
        user's and the folder root's, so that it takes no new name."""
        self.mount(self.base)
        folder = os.path.join(self.mountpoint, "demo")
        os.mkdir(folder)
        for name in os.listdir(DEMO_DIR):
            shutil.copy(os.path.join(DEMO_DIR, name), os.path.join(folder, name))
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        if owner is not None:
            for name in os.listdir(folder):
                os.chown(os.path.join(folder, name), owner, owner)
        os.chmod(folder, 0o755)
        os.sync()
        self.unmount()

    def files_on(self, image, names):
        """The files of `names` in the image's folder after a power cut:
        name -> bytes, None where there is none."""
        checked = subprocess.run(["e2fsck", "-fy", image], capture_output=True)
        self.assertLess(checked.returncode, 4, checked.stdout.decode())
        found = {}
        for name in names:
            listed = subprocess.run(["debugfs", "-R", f"stat /demo/{name}", image],
                                    capture_output=True)
            if listed.returncode != 0 or b"Inode:" not in listed.stdout:
                found[name] = None
                continue
            dumped = subprocess.run(["debugfs", "-R", f"cat /demo/{name}", image],
                                    capture_output=True, check=True)
            found[name] = dumped.stdout
        return found

    # ---- the runs

    def count_calls(self, command, user):
        """How often the run makes each call of CUT_CALLS."""
        self.mount(self.base)
        self.addCleanup(self.unmount_if_mounted)
        log = os.path.join(self.work, "calls.log")
        with open(log, "w"):
            pass
        if user is not None:
            os.chown(log, user, user)  # strace runs as the user too
        subprocess.run([STRACE, "-f", "-qq", "-o", log, "-e", "trace=" + ",".join(CUT_CALLS),
                        *command], cwd=os.path.join(self.mountpoint, "demo"),
                       input=b"1", capture_output=True, env=environment(),
                       preexec_fn=as_user(user) if user is not None else None, timeout=60)
        self.unmount()
        counts = {}
        with open(log) as f:
            for line in f:
                call = line.split(None, 1)[1].split("(", 1)[0] if " " in line else ""
                if call in CUT_CALLS and "resumed>" not in line:
                    counts[call] = counts.get(call, 0) + 1
        return counts

    def unmount_if_mounted(self):
        if os.path.ismount(self.mountpoint):
            self.unmount()

    def cut_after(self, command, call, n, user):
        """Runs `command` in the folder of a fresh copy of the base image,
        stopped right after its n-th `call`; the copies of the image at that
        moment, before and after a sync; none when the run ended before
        it."""
        image = os.path.join(self.work, "run.img")
        shutil.copyfile(self.base, image)
        self.mount(image)
        run = subprocess.Popen([STRACE, "-f", "-qq", "-o", os.devnull, "-e", "trace=" + call, "-e",
                                f"inject={call}:signal=SIGSTOP:when={n}", *command],
                               cwd=os.path.join(self.mountpoint, "demo"), stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=environment(),
                               preexec_fn=as_user(user) if user is not None else None)
        run.stdin.write(b"1")  # tunepick's key; setup go reads none
        run.stdin.flush()
        cuts = []
        deadline = time.monotonic() + 30
        while run.poll() is None:
            program = support.child_running(run.pid, command[0])
            if program is not None and stopped(program):
                for what in ("as synced", "all written"):
                    if what == "all written":
                        os.sync()
                    cuts.append((what, os.path.join(self.work, f"cut {what}.img")))
                    shutil.copyfile(image, cuts[-1][1])
                os.kill(program, signal.SIGKILL)
                break
            self.assertLess(time.monotonic(), deadline, f"the run never stopped at {call} {n}")
            time.sleep(0.01)
        run.stdin.close()
        run.wait(timeout=30)
        self.unmount()
        return cuts

    def assert_every_cut(self, command, names, allowed, user=None):
        """A power cut after each call leaves, under `names`, one of the
        states `allowed` (a function of the found files that says what is
        wrong, or "")."""
        counts = self.count_calls(command, user)
        self.assertGreater(sum(counts.values()), 3, counts)
        for call, count in sorted(counts.items()):
            for n in range(1, count + 1):
                for what, cut in self.cut_after(command, call, n, user):
                    with self.subTest(call=call, n=n, disk=what):
                        found = self.files_on(cut, names)
                        self.assertEqual(allowed(found), "", found)

    # ---- the cases

    def test_a_create(self):
        """setup go over an earlier options file: the probe is created over
        it and deleted, then the options file is created anew."""
        self.prepare({"skywhirl.cfg": STORED_SETTINGS, "skywhirl.LUO": EARLIER_OPTIONS})

        def allowed(found):
            if found["skywhirl.cfg"] != STORED_SETTINGS:
                return "the settings file changed"
            if found["skywhirl.LUO"] not in (EARLIER_OPTIONS, PROBE, None, OPTIONS_FOR_STORED):
                return "the options file is none of the run's"
            return ""
        self.assert_every_cut([SETUP_BIN, "go"], ["skywhirl.cfg", "skywhirl.LUO"], allowed)

    def test_a_rename(self):
        """tunepick's choice of module 1: two renames."""
        if not TUNEPICK_BIN:
            self.skipTest("TUNEPICK_BIN is not set")
        self.prepare(dict((name, data) for name, data in MODULES.items()))
        names = ["sw7_1.mod", "sw7_2.mod", "sw7_3.mod", "skywhirl.mod"]

        def allowed(found):
            present = sorted(data for data in found.values() if data is not None)
            if present != sorted(MODULES.values()):
                return "a module is missing, doubled or not whole"
            return ""
        self.assert_every_cut([TUNEPICK_BIN], names, allowed)

    def test_a_write_in_place(self):
        """setup go where the folder takes no new name: the probe and the
        options file are written into the options file in place. With no
        second name to keep the previous bytes on the disk, a cut between
        the truncation and the close's sync can leave the start of the file
        being written (docs/emulated-pc.md): never anything else, nor the
        old bytes and the new mixed."""
        self.prepare({"skywhirl.cfg": STORED_SETTINGS, "skywhirl.LUO": EARLIER_OPTIONS},
                     owner=USER)

        def allowed(found):
            options = found["skywhirl.LUO"]
            if found["skywhirl.cfg"] != STORED_SETTINGS:
                return "the settings file changed"
            if options is None or not (options == EARLIER_OPTIONS or PROBE.startswith(options) or
                                       OPTIONS_FOR_STORED.startswith(options)):
                return "the options file is neither the earlier one nor a start of the run's"
            return ""
        self.assert_every_cut([SETUP_BIN, "go"], ["skywhirl.cfg", "skywhirl.LUO"], allowed,
                              user=USER)


if __name__ == "__main__":
    unittest_main()
