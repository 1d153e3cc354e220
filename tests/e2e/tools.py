"""Which Debian package brings each outside program that the tests, the
benchmarks and the make targets run. The skip helper (support.need_programs)
names the package of a missing program from it, and test_tools_installed.py
holds it to the sources (every program they run has its row, and every row
is run by some source), to the Makefile (the target that runs a program
installs its package) and to this machine (dpkg says the program came from
that package).

PACKAGES: program -> the package the Makefile's lists install for it, or a
tuple of that package first and then others that bring the same program on
some machines (this machine's dpkg may name any of them; the Makefile must
name the first).
"""

PACKAGES = {
    # Build and test drivers
    "cmake": "cmake",
    "ctest": "cmake",
    "make": "make",
    "python3": "python3",
    "clang-format": "clang-format",
    "run-clang-tidy": "clang-tidy",
    "em++": "emscripten",
    "nm": "binutils",
    "llvm-nm": "llvm",
    "strip": "binutils",
    "llvm-strip": "llvm",
    "zip": "zip",
    # Some builds of nodejs carry their own npm, in place of Debian's.
    "npm": ("npm", "nodejs"),
    "node": "nodejs",
    # The programs' worlds: terminal, DOS, browser, X
    "tmux": "tmux",
    "dosbox": "dosbox",
    "chromium": "chromium",
    "Xvfb": "xvfb",
    "xdotool": "xdotool",
    "xwininfo": "x11-utils",
    "xprop": "x11-utils",
    "xwd": "x11-apps",
    "xset": "x11-xserver-utils",
    "setxkbmap": "x11-xkb-utils",
    "import": "imagemagick",
    "convert": "imagemagick",
    # Faults and file systems
    "strace": "strace",
    "valgrind": "valgrind",
    "pgrep": "procps",
    "unshare": "util-linux",
    "setpriv": "util-linux",
    "mount": "mount",
    "umount": "mount",
    "losetup": "mount",
    "mkfs.vfat": "dosfstools",
    "mkfs.ext4": "e2fsprogs",
    "e2fsck": "e2fsprogs",
    "debugfs": "e2fsprogs",
    "fusefat": "fusefat",
    "mkfs.exfat": "exfatprogs",
    "mount.exfat-fuse": "exfat-fuse",
    "fusermount3": "fuse3",
    # A loaded host
    "stress-ng": "stress-ng",
    # Manual pages, installed and read
    "man": "man-db",
    "mandoc": "mandoc",
    # What every Debian system has (see ALWAYS)
    "sh": "dash",
    "cp": "coreutils",
    "mv": "coreutils",
    "rm": "coreutils",
    "mkdir": "coreutils",
    "rmdir": "coreutils",
    "install": "coreutils",
    "mktemp": "coreutils",
    "dirname": "coreutils",
    "sha256sum": "coreutils",
    "tac": "coreutils",
    "sed": "sed",
    "du": "coreutils",
    "tail": "coreutils",
    "id": "coreutils",
    "nproc": "coreutils",
    "stty": "coreutils",
    "grep": "grep",
    "awk": ("mawk", "gawk", "original-awk"),
    "dpkg-query": "dpkg",
    "apt-get": "apt",
}

# Packages of Priority "required": every Debian system has them, so no list
# need name them. scripts/need-packages itself runs on these alone, before
# anything is installed.
ALWAYS = {"apt", "coreutils", "dash", "dpkg", "e2fsprogs", "grep", "mawk", "mount", "sed",
          "util-linux"}


def packages(program, table=None):
    """Every package that may bring `program` on a machine, the one the
    Makefile installs first."""
    found = (PACKAGES if table is None else table)[program]
    return (found,) if isinstance(found, str) else tuple(found)


def package(program, table=None):
    """The package the Makefile installs for `program`."""
    return packages(program, table)[0]
