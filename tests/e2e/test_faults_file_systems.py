"""The built programs on the file systems and folders users keep the demo
on, where the kernel's rename flags, hard links, a folder's sync or a new
temporary file in the folder are not to be had: FAT and exFAT (through FUSE), the
same refusals injected with strace, a folder this user may write but not
list, one that takes no new names, a sticky shared folder, a file system
without a free inode. And runs that are killed or signalled there, or that
share a folder: nothing one leaves may make a later run fail, and a
rollback touches only its own files. Every case keeps the promises of the
file layer: nothing outside the folder, a create whole or absent, exit 1
leaves no options file of this run, exit 0 a complete one.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from support import (DISK_SPACE_MESSAGE, EARLIER_OPTIONS, OPTIONS_FOR_STORED, SB16_OPTIONS,
                     SB16_SETTINGS, SETUP_BIN, STORED_SETTINGS, TUNEPICK_BIN, copy_demo,
                     snapshot, unittest_main)

STRACE = shutil.which("strace")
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
    def need(self, tool, package):
        if not tool:
            self.skipTest(f"{package} is not installed (Debian package {package})")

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


class FolderSyncs(Folders):
    def test_a_folder_sync_the_file_system_cannot_do_is_done(self):
        """Some FUSE and network file systems answer a folder's sync with
        EINVAL (or EBADF): nothing better can be done, and the run goes on
        as on any other folder."""
        self.need(STRACE, "strace")
        for error in ("EINVAL", "EBADF"):
            self.assert_every_path_works(
                lambda settings: self.folder(settings),
                strace(f"fsync:error={error}", path="."), where=error)

    def test_a_folder_that_cannot_be_listed(self):
        """A folder this user may write to but not read (mode 0300) cannot
        be opened to sync: the run ends as on any folder, the earlier
        options file replaced by the new one."""
        self.need_root()
        for name, args, keys, settings, saved, options in PATHS:
            with self.subTest(path=name):
                folder = os.path.join(self.shared_base(), "demo")
                os.mkdir(folder)
                self.folder(settings, into=folder)
                for entry in os.listdir(folder):
                    os.chown(os.path.join(folder, entry), USER, USER)
                os.chown(folder, USER, USER)
                os.chmod(folder, 0o300)
                done = run(folder, SETUP_BIN, args, keys, user=USER)
                os.chmod(folder, 0o755)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(self.read(folder, "skywhirl.LUO"), options)
                self.assertEqual(self.read(folder, "skywhirl.cfg"), saved)
                self.assertEqual(hidden(folder), [])


class NoNewFileBeside(Folders):
    """Where no new file can be made in the folder, the existing one is
    written in place, as DOS writes it."""

    def user_folder(self, folder_owner, folder_mode, file_owners, settings=STORED_SETTINGS):
        folder = os.path.join(self.shared_base(), "demo")
        os.mkdir(folder)
        self.folder(settings, into=folder)
        for entry in os.listdir(folder):
            path = os.path.join(folder, entry)
            owner, mode = file_owners.get(entry, (USER, 0o644))
            os.chown(path, owner, owner)
            os.chmod(path, mode)
        os.chown(folder, folder_owner, folder_owner)
        os.chmod(folder, folder_mode)
        return folder

    def test_folders_that_take_no_new_name(self):
        self.need_root()
        cases = [
            # what, folder owner and mode, the files' owners and modes
            ("a folder this user may not write", 0, 0o755, {}),
            ("a sticky shared folder, the options file another user's", 0, 0o1777,
             {"skywhirl.LUO": (OTHER_USER, 0o666)}),
        ]
        for what, owner, mode, owners in cases:
            for name, args, keys, settings, saved, options in PATHS:
                with self.subTest(what=what, path=name):
                    folder = self.user_folder(owner, mode, owners, settings)
                    done = run(folder, SETUP_BIN, args, keys, user=USER)
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertEqual(self.read(folder, "skywhirl.LUO"), options)
                    self.assertEqual(self.read(folder, "skywhirl.cfg"), saved)
                    self.assertEqual(hidden(folder), [])
                    # Written in place: the same files, their owners kept.
                    luo = os.stat(os.path.join(folder, "skywhirl.LUO"))
                    self.assertEqual(luo.st_uid, owners.get("skywhirl.LUO", (USER,))[0])

    def test_a_file_with_other_names_is_never_written_in_place(self):
        """In place, a file shared with another name would change under that
        name too: the create stays refused, and the run says so."""
        self.need_root()
        folder = self.user_folder(0, 0o755, {})
        outside = os.path.join(os.path.dirname(folder), "snapshot.LUO")
        os.link(os.path.join(folder, "skywhirl.LUO"), outside)
        done = run(folder, SETUP_BIN, ["go"], user=USER)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(DISK_SPACE_MESSAGE, done.stdout)
        self.assertEqual(self.read(folder, "skywhirl.LUO"), EARLIER_OPTIONS)
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), EARLIER_OPTIONS)

    def test_a_file_this_user_may_not_write_stays_read_only(self):
        """The folder is the user's, so a new file could replace the
        options file; but the file is root's, mode 644, and the user could
        not open it for writing: the create is refused as DOS refuses a
        read-only file."""
        self.need_root()
        folder = self.user_folder(USER, 0o755, {"skywhirl.LUO": (0, 0o644)})
        done = run(folder, SETUP_BIN, ["go"], user=USER)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(DISK_SPACE_MESSAGE, done.stdout)
        self.assertEqual(self.read(folder, "skywhirl.LUO"), EARLIER_OPTIONS)
        self.assertEqual(os.stat(os.path.join(folder, "skywhirl.LUO")).st_uid, 0)
        self.assertEqual(hidden(folder), [])

    def no_inode_folder(self, settings):
        """A tmpfs with an inode for the folder and each of its files, and
        no other."""
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        mountpoint = tempfile.mkdtemp(prefix="skywhirl-inodes-")
        self.addCleanup(os.rmdir, mountpoint)
        files = len(os.listdir(os.environ["DEMO_DIR"])) + 2
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size=1m,nr_inodes={files + 1}",
                                  "tmpfs", mountpoint], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", mountpoint], check=True)
        self.folder(settings, into=mountpoint)
        self.assertEqual(os.statvfs(mountpoint).f_ffree, 0, "the tmpfs has a free inode")
        return mountpoint

    def test_a_file_system_without_a_free_inode(self):
        for name, args, keys, settings, saved, options in PATHS:
            with self.subTest(path=name):
                folder = self.no_inode_folder(settings)
                done = run(folder, SETUP_BIN, args, keys)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(self.read(folder, "skywhirl.LUO"), options)
                self.assertEqual(self.read(folder, "skywhirl.cfg"), saved)
                self.doCleanups()

    def test_a_signal_during_a_create_in_place_restores_the_previous_file(self):
        """In place there is no second file to fall back on: a run ended
        from outside writes the previous bytes back."""
        self.need(STRACE, "strace")
        for name, args, keys, settings, saved, options in PATHS:
            ended = 0
            for n in range(1, 9):
                where = f"{name}, SIGTERM at call {n}"
                with self.subTest(where):
                    folder = self.no_inode_folder(settings)
                    done = run(folder, SETUP_BIN, args, keys,
                               strace(f"fsync,unlink,rename,renameat2:signal=SIGTERM:when={n}"))
                    self.assert_truthful(folder, done, options, settings, saved, where)
                    ended += done.returncode == 1
                    self.doCleanups()
            self.assertGreater(ended, 2, name)


class FatFileSystems(Folders):
    """FAT and exFAT, as on a USB stick: no rename flags (EINVAL), no hard
    links (EPERM). Mounted through FUSE, as this kernel has neither."""

    def mount_fat(self, mkfs, mount, loop=False):
        if not os.path.exists("/dev/fuse"):
            self.skipTest("/dev/fuse is missing: FUSE file systems cannot be mounted here")
        self.need(shutil.which(mkfs[0]), mkfs[0])
        self.need(shutil.which(mount[0]), mount[0])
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
            attached = subprocess.run(["losetup", "-f", "--show", image], capture_output=True,
                                      text=True)
            if attached.returncode != 0:
                self.skipTest("no loop device for the image: " + attached.stderr.strip())
            device = attached.stdout.strip()
            self.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
        done = subprocess.run([*mount, device, mountpoint], capture_output=True)
        if done.returncode != 0:
            self.skipTest(f"{mount[0]} cannot mount here: " + done.stderr.decode().strip())
        unmount = shutil.which("fusermount3") or shutil.which("fusermount")
        self.addCleanup(subprocess.run, [unmount, "-u", mountpoint], capture_output=True)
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

    def test_fat(self):
        self.assert_every_path_works(self.stick_folder(["mkfs.vfat"], ["fusefat", "-o", "rw+"]),
                                     where="FAT")

    def test_exfat(self):
        self.assert_every_path_works(self.stick_folder(["mkfs.exfat"], ["mount.exfat-fuse"], True),
                                     where="exFAT")

    def test_a_signal_at_every_call_on_fat(self):
        """FAT cannot exchange two names: a run ended from outside puts the
        copy it kept of the previous file back."""
        self.need(STRACE, "strace")
        make = self.stick_folder(["mkfs.vfat"], ["fusefat", "-o", "rw+"])
        name, args, keys, settings, saved, options = PATHS[0]
        ended = 0
        for n in range(1, 10):
            where = f"FAT, SIGTERM at call {n}"
            with self.subTest(where):
                folder = make(settings)
                done = run(folder, SETUP_BIN, args, keys,
                           strace(f"fsync,unlink,rename:signal=SIGTERM:when={n}"))
                self.assert_truthful(folder, done, options, settings, saved, where)
                ended += done.returncode == 1
        self.assertGreater(ended, 4)

    def test_the_same_refusals_injected(self):
        """The same answers on a folder of this machine, and the web build's
        (a renameat2 that does not exist)."""
        self.need(STRACE, "strace")
        for rename_error, link_error in (("EINVAL", "EPERM"), ("ENOSYS", "EPERM"),
                                         ("EINVAL", "EOPNOTSUPP")):
            self.assert_every_path_works(
                lambda settings: self.folder(settings),
                strace(f"renameat2:error={rename_error}", f"link:error={link_error}"),
                where=f"renameat2 {rename_error}, link {link_error}")


class Rollback(Folders):
    def test_a_signal_at_every_call_without_an_exchange(self):
        """Where two names cannot be exchanged, the rollback still leaves
        the folder as before: the earlier options file, never the probe or
        this run's file after exit 1."""
        self.need(STRACE, "strace")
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
        self.need(STRACE, "strace")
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
        self.need(UNSHARE, "util-linux")
        self.need_root()
        probe = subprocess.run([UNSHARE, "-pf", "--mount-proc", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no PID namespace here: " + probe.stderr.decode().strip())
        return [UNSHARE, "-pf", "--mount-proc"]

    def test_sigkill_at_every_file_system_call_then_a_run_that_works(self):
        self.need(STRACE, "strace")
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
