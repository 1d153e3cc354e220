"""The built programs in folders that take no new name or cannot be
listed, where a folder's sync cannot be done, on a file system without a
free inode, and with a file this user may not write.
"""

import os
import signal
import subprocess
import tempfile
import time

import support
import tmuxlib
from filesystems import (EARLIER_OPTIONS, OPTIONS_FOR_STORED, OTHER_USER, PATHS, SETUP_BIN,
                         STORED_SETTINGS, USER, Folders, as_user, environment, hidden, run,
                         snapshot, strace)
from support import DISK_SPACE_MESSAGE, END_OF_INPUT, MAIN_MENU_LAST, need_programs, unittest_main

# A previous options file one byte longer than 32 KiB, all of which a
# rollback in place must put back.
LARGE_OPTIONS = (b"; options of an earlier run, padded\r\n" * 1000)[:32769]


def child_of(pid, program, timeout=10):
    """The child process of `pid` (strace) that runs `program`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        child = support.child_running(pid, program)
        if child is not None:
            return child
        time.sleep(0.01)
    raise AssertionError(f"process {pid} started no {program}")


def stopped(pid):
    """Stopped for good: not only for an instant at a call strace traces."""
    for _ in range(3):
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] not in ("t", "T"):
                return False
        time.sleep(0.02)
    return True


class FolderSyncs(Folders):
    def test_a_folder_sync_the_file_system_cannot_do_is_done(self):
        """Some FUSE and network file systems answer a folder's sync with
        EINVAL (or EBADF): nothing better can be done, and the run goes on
        as on any other folder."""
        need_programs("strace")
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


class NoRoomForATemporaryFile(Folders):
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

    def test_a_rollback_in_place_never_writes_over_another_runs_work(self):
        """Run A is held just after its create in place has truncated the
        options file; run B runs to its end; then A is ended from outside.
        A's rollback writes its previous bytes back only where no other run
        has written since: B's exit code tells the truth about the file
        left."""
        self.need_root()
        need_programs("strace")
        folder = self.user_folder(0, 0o755, {})
        a = subprocess.Popen(strace("ftruncate:signal=SIGSTOP:when=1") + [SETUP_BIN, "go"],
                             cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=environment(), preexec_fn=as_user(USER))
        self.addCleanup(a.kill)
        program = child_of(a.pid, SETUP_BIN)
        deadline = time.monotonic() + 20
        while not (self.read(folder, "skywhirl.LUO") == b"" and stopped(program)):
            self.assertLess(time.monotonic(), deadline, "run A never reached its create")
            time.sleep(0.01)
        b = run(folder, SETUP_BIN, ["go"], user=USER)
        os.kill(program, signal.SIGTERM)
        os.kill(program, signal.SIGCONT)
        a.communicate(timeout=30)
        self.assertEqual(a.returncode, 1)
        if b.returncode == 0:
            self.assertEqual(self.read(folder, "skywhirl.LUO"), OPTIONS_FOR_STORED)
        else:
            self.assertEqual(b.returncode, 1, b.stderr)
            self.assertIn(DISK_SPACE_MESSAGE, b.stdout)
            self.assertEqual(self.read(folder, "skywhirl.LUO"), EARLIER_OPTIONS)
        self.assertEqual(self.read(folder, "skywhirl.cfg"), STORED_SETTINGS)

    def test_in_place_a_run_ended_from_outside_leaves_the_previous_file(self):
        """The probe's delete, which such a folder refuses, must not leave
        the probe under the options file's name: a run ended from outside
        in the menu, or during the probe, leaves the previous file whole."""
        self.need_root()

        def piped_keys_end(folder):
            done = run(folder, SETUP_BIN, keys=b"", user=USER)
            self.assertIn(END_OF_INPUT, done.stderr)
            return done.returncode

        def sigterm_in_the_menu(folder):
            tmuxlib.skip_unless_available()
            need_programs("setpriv")
            user = [f"--reuid={USER}", f"--regid={USER}", "--clear-groups"]
            with tmuxlib.Session(["setpriv", *user, SETUP_BIN], cwd=folder) as session:
                session.wait_for(MAIN_MENU_LAST)
                session.signal(signal.SIGTERM)
                return session.wait_exit()

        def sigterm_at_the_probes_close(folder):
            need_programs("strace")
            return run(folder, SETUP_BIN, ["go"], user=USER,
                       wrapper=strace("fsync:signal=SIGTERM:when=1")).returncode

        cases = [
            # what, the options file before, how the run is ended
            ("piped keys that end in the menu", EARLIER_OPTIONS, piped_keys_end),
            ("SIGTERM in the menu under tmux", EARLIER_OPTIONS, sigterm_in_the_menu),
            ("SIGTERM at the probe's close, 32769 bytes before", LARGE_OPTIONS,
             sigterm_at_the_probes_close),
        ]
        for what, before, end in cases:
            with self.subTest(what):
                folder = self.user_folder(0, 0o755, {})
                with open(os.path.join(folder, "skywhirl.LUO"), "wb") as f:
                    f.write(before)
                self.assertEqual(end(folder), 1)
                self.assertEqual(self.read(folder, "skywhirl.LUO"), before)
                self.assertEqual(self.read(folder, "skywhirl.cfg"), STORED_SETTINGS)

    def test_a_full_disk_in_the_middle_of_a_write_in_place(self):
        """A write to the options file, written in place, that finds the
        disk full (the n-th, for each n until none is left): the run says
        so and ends with exit code 1, and the earlier options file is as it
        was, never a part of the probe or of the new file."""
        self.need_root()
        need_programs("strace")
        for n in range(1, 40):
            with self.subTest(write=n):
                folder = self.user_folder(0, 0o755, {})
                done = run(folder, SETUP_BIN, ["go"], user=USER, wrapper=strace(
                    f"write:error=ENOSPC:when={n}", path="skywhirl.LUO"))
                if done.returncode == 0:
                    self.assertEqual(self.read(folder, "skywhirl.LUO"), OPTIONS_FOR_STORED)
                    self.assertGreater(n, 3, "the probe's writes cannot all have been passed")
                    break
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(DISK_SPACE_MESSAGE, done.stdout)
                self.assertEqual(self.read(folder, "skywhirl.LUO"), EARLIER_OPTIONS)
        else:
            self.fail("every write found the disk full")

    def no_inode_folder(self, settings):
        """A tmpfs with an inode for the folder and each of its files, and
        no other."""
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        need_programs("mount", "umount")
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
        need_programs("strace")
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


if __name__ == "__main__":
    unittest_main()
