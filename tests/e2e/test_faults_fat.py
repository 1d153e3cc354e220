"""The built programs on FAT and exFAT (a USB stick; here through FUSE, as
this kernel has neither), which have no rename flags (EINVAL) and no hard
links (EPERM), and with the same refusals injected by strace on a folder of
this machine, as a web build meets them.
"""


from filesystems import (PATHS, SETUP_BIN, Folders, run, strace)
from support import need_programs, unittest_main


class FatFileSystems(Folders):
    """FAT and exFAT, as on a USB stick: no rename flags (EINVAL), no hard
    links (EPERM). Mounted through FUSE, as this kernel has neither."""

    def test_fat(self):
        self.assert_every_path_works(self.stick_folder(["mkfs.vfat"], ["fusefat", "-o", "rw+"]),
                                     where="FAT")

    def test_exfat(self):
        self.assert_every_path_works(self.stick_folder(["mkfs.exfat"], ["mount.exfat-fuse"], True),
                                     where="exFAT")

    def test_a_signal_at_every_call_on_fat(self):
        """FAT cannot exchange two names: a run ended from outside puts the
        copy it kept of the previous file back."""
        need_programs("strace")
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
        """The same answers on a folder of this machine, and those of an
        in-memory disk (a renameat2 that does not exist, a link that makes
        no second name: EMLINK)."""
        need_programs("strace")
        for rename_error, link_error in (("EINVAL", "EPERM"), ("ENOSYS", "EPERM"),
                                         ("EINVAL", "EOPNOTSUPP"), ("ENOSYS", "EMLINK")):
            self.assert_every_path_works(
                lambda settings: self.folder(settings),
                strace(f"renameat2:error={rename_error}", f"link:error={link_error}"),
                where=f"renameat2 {rename_error}, link {link_error}")


if __name__ == "__main__":
    unittest_main()
