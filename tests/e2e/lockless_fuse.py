"""A FUSE pass-through of a folder whose flock always succeeds and locks
nothing, as some FUSE and network file systems answer it: run as
`python3 lockless_fuse.py FOLDER MOUNTPOINT` (in the foreground, until the
mount is taken down). Everything else goes to FOLDER as it is.

fusepy (Debian's python3-fusepy) knows no flock operation: the table of
operations it hands libfuse is extended by the fields that follow its last
(libfuse 2.9's poll, write_buf, read_buf, flock, fallocate), so that the
kernel sends flock here instead of keeping the locks itself.
"""

import ctypes
import errno
import os
import sys

sys.path.append("/usr/lib/python3/dist-packages")  # Debian's, under another Python
import fusepy  # noqa: E402

EXTRA_FIELDS = [
    ("poll", ctypes.c_void_p),
    ("write_buf", ctypes.c_void_p),
    ("read_buf", ctypes.c_void_p),
    ("flock", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p,
                               ctypes.POINTER(fusepy.fuse_file_info), ctypes.c_int)),
    ("fallocate", ctypes.c_void_p),
]


class OperationsWithFlock(ctypes.Structure):
    _fields_ = list(fusepy.fuse_operations._fields_) + EXTRA_FIELDS


class FuseWithFlock(fusepy.FUSE):
    def flock(self, path, fip, operation):
        return self.operations("flock", self._decode_optional_path(path), fip.contents, operation)


class Passthrough(fusepy.Operations):
    use_ns = True

    def __init__(self, root):
        self.root = os.path.realpath(root)

    def full(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def flock(self, path, fi, operation):
        return 0  # granted, whoever holds it

    def getattr(self, path, fh=None):
        info = os.fstat(fh.fh) if path is None else os.lstat(self.full(path))
        attributes = {key: getattr(info, key) for key in (
            "st_mode", "st_ino", "st_nlink", "st_uid", "st_gid", "st_size", "st_blocks")}
        for key in ("st_atime", "st_mtime", "st_ctime"):
            attributes[key] = getattr(info, key + "_ns")
        return attributes

    def access(self, path, mode):
        if not os.access(self.full(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.full(path))

    def readlink(self, path):
        return os.readlink(self.full(path))

    def mkdir(self, path, mode):
        os.mkdir(self.full(path), mode)

    def rmdir(self, path):
        os.rmdir(self.full(path))

    def unlink(self, path):
        os.unlink(self.full(path))

    def symlink(self, target, source):
        os.symlink(source, self.full(target))

    def link(self, target, source):
        os.link(self.full(source), self.full(target))

    def rename(self, old, new):
        os.rename(self.full(old), self.full(new))

    def chmod(self, path, mode):
        os.chmod(self.full(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.full(path), uid, gid)

    def utimens(self, path, times=None):
        if times is None:
            os.utime(self.full(path))
        else:
            os.utime(self.full(path), ns=times)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh.fh, length)
        else:
            os.truncate(self.full(path), length)

    def open(self, path, fi):
        fi.fh = os.open(self.full(path), fi.flags & ~os.O_CREAT)
        return 0

    def create(self, path, mode, fi):
        fi.fh = os.open(self.full(path), fi.flags | os.O_CREAT, mode)
        return 0

    def read(self, path, size, offset, fi):
        return os.pread(fi.fh, size, offset)

    def write(self, path, data, offset, fi):
        return os.pwrite(fi.fh, data, offset)

    def fsync(self, path, datasync, fi):
        os.fsync(fi.fh)

    def flush(self, path, fi):
        return 0

    def release(self, path, fi):
        os.close(fi.fh)

    def statfs(self, path):
        info = os.statvfs(self.full(path))
        return {key: getattr(info, key) for key in (
            "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree",
            "f_favail", "f_flag", "f_namemax")}


def main():
    folder, mountpoint = sys.argv[1:3]
    fusepy.fuse_operations = OperationsWithFlock
    # use_ino: the files' own inode numbers, which the file layer compares;
    # hard_remove: no hidden stand-in for a file deleted while open.
    FuseWithFlock(Passthrough(folder), mountpoint, raw_fi=True, foreground=True, nothreads=False,
                  use_ino=True, hard_remove=True)


if __name__ == "__main__":
    main()
