"""What the file system tests share: the demo's runs under strace, in a PID
namespace or as another user, and a folder's state held against the file
layer's promises (nothing outside the folder, a create whole or absent,
exit 1 leaves no options file of this run, exit 0 a complete one).
"""


import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from support import (EARLIER_OPTIONS, OPTIONS_FOR_STORED, SB16_OPTIONS, SB16_SETTINGS, SETUP_BIN,
                     STORED_SETTINGS, TUNEPICK_BIN, copy_demo, need_programs, snapshot)

STRACE = shutil.which("strace")
LOCKLESS_FUSE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lockless_fuse.py")
FUSEPY = "/usr/lib/python3/dist-packages/fusepy.py"  # Debian's python3-fusepy
UNSHARE = shutil.which("unshare")
USER = 4242  # no account of this machine: a user other than the files' owner
OTHER_USER = 4243
MODULES = {"sw7_1.mod": b"module one", "sw7_3.mod": b"module three",
           "skywhirl.mod": b"module two"}  # module 2 active
# The settings a run with them and one Enter saves again, stored one byte
# longer so that a file written anew is told from the old one.
OLD_SETTINGS = SB16_SETTINGS + b"!"
PATHS = [
    # name, arguments, keys, settings before and as saved, the options file
    ("unattended", ["go"], b"", STORED_SETTINGS, STORED_SETTINGS, OPTIONS_FOR_STORED),
    ("interactive", [], b"\r", OLD_SETTINGS, SB16_SETTINGS, SB16_OPTIONS),
]


def environment():
    env = dict(os.environ)
    env.pop("BLASTER", None)
    env.pop("ULTRASND", None)
    # LeakSanitizer cannot work under a tracer or in a new PID namespace.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    return env


def as_user(uid):
    def change():
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    return change


def run(folder, program, args=(), keys=b"", wrapper=(), user=None, timeout=60):
    """Runs `program` in `folder`, under `wrapper` (a command to put in
    front), as `user` when given."""
    return subprocess.run([*wrapper, program, *args], cwd=folder, input=keys,
                          capture_output=True, timeout=timeout, env=environment(),
                          preexec_fn=as_user(user) if user is not None else None)


def strace(*injections, log=os.devnull, path=None):
    """strace in front of a program, with each fault of `injections`."""
    command = [STRACE, "-f", "-o", log]
    if path:
        command += ["-P", path]
    calls = {"fsync", "rename", "renameat2", "unlink", "link"}
    for injection in injections:
        calls.update(injection.split(":")[0].split(","))
    command += ["-e", "trace=" + ",".join(sorted(calls))]
    for injection in injections:
        command += ["-e", "inject=" + injection]
    return command


def hidden(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("."))


class Folders(unittest.TestCase):
    def need_root(self):
        if os.geteuid() != 0:
            self.skipTest("running as another user needs root")

    def folder(self, settings=STORED_SETTINGS, options=EARLIER_OPTIONS, into=None):
        folder = copy_demo(into=into, settings=settings, options=options)
        if into is None:
            self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def shared_base(self):
        """A folder that every user may pass through, removed afterwards."""
        base = tempfile.mkdtemp(prefix="skywhirl-users-")
        os.chmod(base, 0o755)
        self.addCleanup(shutil.rmtree, base, True)
        return base

    def read(self, folder, name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    def assert_truthful(self, folder, done, options, settings, saved, where, kept=None):
        """Exit 0: the complete options file; exit 1: none of this run's
        (an earlier one as it was); no temporary file left."""
        after = snapshot(folder)
        self.assertEqual(hidden(folder), [], where)
        self.assertIn(after.get("skywhirl.cfg"), (settings, saved), where)
        if done.returncode == 0:
            self.assertEqual(after.get("skywhirl.LUO"), options, where)
        else:
            self.assertEqual(done.returncode, 1, where + ": " + done.stderr.decode())
            self.assertIn(after.get("skywhirl.LUO"), (None, kept or EARLIER_OPTIONS), where)

    def module_folder(self, into=None):
        folder = into or tempfile.mkdtemp(prefix="skywhirl-modules-")
        if into is None:
            self.addCleanup(shutil.rmtree, folder, True)
        for name, data in MODULES.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return folder

    def assert_every_path_works(self, make_folder, wrapper=(), where=""):
        """setup go, an interactive run with piped keys and tunepick all do
        what they do on a plain folder."""
        for name, args, keys, settings, saved, options in PATHS:
            with self.subTest(where=where, path=name):
                folder = make_folder(settings)
                done = run(folder, SETUP_BIN, args, keys, wrapper)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(self.read(folder, "skywhirl.LUO"), options)
                self.assertEqual(self.read(folder, "skywhirl.cfg"), saved)
                self.assertEqual(hidden(folder), [])
        with self.subTest(where=where, path="first run"):
            # Enter takes the device menu's first entry, Enter again starts:
            # held against the same run in a folder of this machine.
            reference = self.folder(settings=None)
            expected = run(reference, SETUP_BIN, keys=b"\r\r")
            self.assertEqual(expected.returncode, 0, expected.stderr)
            written = {name: self.read(reference, name)
                       for name in ("skywhirl.cfg", "skywhirl.LUO")}
            folder = make_folder(None)
            done = run(folder, SETUP_BIN, keys=b"\r\r", wrapper=wrapper)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            for name, data in written.items():
                self.assertEqual(self.read(folder, name), data, name)
            self.assertEqual(hidden(folder), [])
        if TUNEPICK_BIN:
            with self.subTest(where=where, program="tunepick"):
                folder = make_folder(None)
                for name in os.listdir(folder):
                    if name.lower().endswith(".mod"):
                        os.remove(os.path.join(folder, name))
                self.module_folder(folder)
                done = run(folder, TUNEPICK_BIN, keys=b"1", wrapper=wrapper)
                self.assertEqual(done.returncode, 0, done.stderr)
                # fusefat shows every name in upper case.
                modules = {name.lower(): data for name, data in snapshot(folder).items()
                           if name.lower().endswith(".mod")}
                self.assertEqual(modules, {"skywhirl.mod": b"module one",
                                           "sw7_2.mod": b"module two",
                                           "sw7_3.mod": b"module three"})

    def mount_fat(self, mkfs, mount, loop=False):
        if not os.path.exists("/dev/fuse"):
            self.skipTest("/dev/fuse is missing: FUSE file systems cannot be mounted here")
        # fusermount3 takes the FUSE mount down again (fuse3 is the FUSE
        # that both FUSE file systems here work with).
        need_programs(mkfs[0], mount[0], "fusermount3")
        work = tempfile.mkdtemp(prefix="skywhirl-fat-")
        self.addCleanup(shutil.rmtree, work, True)
        image = os.path.join(work, "stick.img")
        mountpoint = os.path.join(work, "stick")
        os.mkdir(mountpoint)
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run([*mkfs, image], check=True, capture_output=True)
        device = image
        if loop:
            # exfat-fuse wants a block device: the image on a loop device.
            need_programs("losetup")
            attached = subprocess.run(["losetup", "-f", "--show", image], capture_output=True,
                                      text=True)
            if attached.returncode != 0:
                self.skipTest("no loop device for the image: " + attached.stderr.strip())
            device = attached.stdout.strip()
            self.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
        done = subprocess.run([*mount, device, mountpoint], capture_output=True)
        if done.returncode != 0:
            self.skipTest(f"{mount[0]} cannot mount here: " + done.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["fusermount3", "-u", mountpoint], capture_output=True)
        return mountpoint

    def mount_lockless_fuse(self):
        """A folder through lockless_fuse.py, a FUSE pass-through whose flock
        always succeeds; taken down again when the test ends."""
        if os.geteuid() != 0:
            self.skipTest("mounting a FUSE file system with fusepy needs root")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("/dev/fuse is missing: FUSE file systems cannot be mounted here")
        need_programs("fusermount3", also=() if os.path.exists(FUSEPY) else (
            "the Python module fusepy (Debian package python3-fusepy)",))
        work = tempfile.mkdtemp(prefix="skywhirl-lockless-")
        self.addCleanup(shutil.rmtree, work, True)
        backing, mountpoint = os.path.join(work, "folder"), os.path.join(work, "mounted")
        os.mkdir(backing)
        os.mkdir(mountpoint)
        daemon = subprocess.Popen([sys.executable, LOCKLESS_FUSE, backing, mountpoint],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(daemon.wait, 10)
        self.addCleanup(subprocess.run, ["fusermount3", "-u", mountpoint], capture_output=True)
        deadline = time.monotonic() + 10
        while not os.path.ismount(mountpoint):
            if daemon.poll() is not None:
                self.skipTest("the pass-through cannot mount here: " +
                              daemon.stderr.read().decode().strip()[-300:])
            self.assertLess(time.monotonic(), deadline, "the pass-through never mounted")
            time.sleep(0.02)
        return mountpoint

    def stick_folder(self, mkfs, mount, loop=False):
        def make(settings):
            self.doCleanups()
            stick = self.mount_fat(mkfs, mount, loop)
            # As a user copies files to a stick: the bytes alone (FAT keeps
            # no permission bits to copy).
            for name in os.listdir(os.environ["DEMO_DIR"]):
                shutil.copyfile(os.path.join(os.environ["DEMO_DIR"], name),
                                os.path.join(stick, name))
            for name, data in (("skywhirl.cfg", settings), ("skywhirl.LUO", EARLIER_OPTIONS)):
                if data is not None:
                    with open(os.path.join(stick, name), "wb") as f:
                        f.write(data)
            return stick
        return make
