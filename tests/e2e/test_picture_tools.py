"""The tools behind make pictures (built next to setup): each scene of the
README comes out as a 720x400 picture with something on it, the intro as an
animated PNG of its 66 frames between a black screen and the menu; the same
sources give the same bytes; and an output folder that cannot be written is
reported by name, with nothing half written left behind.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

TOOLS = os.path.dirname(os.environ["SETUP_BIN"])
SETUP_PICTURES = os.path.join(TOOLS, "setup_pictures")
TUNEPICK_PICTURES = os.path.join(TOOLS, "tunepick_pictures")
EXPECTED = ["device-menu.png", "main-menu.png", "info-viewer.png", "intro.png",
            "tunepick-menu.png"]
INTRO_STEPS = 66


def chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature"
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), f"CRC of {kind}"
        yield kind, body
        at += 12 + length


def lit_pixels(deflated, width, height):
    """Pixels of a 4-bit image that are not colour 0 (black)."""
    raw = zlib.decompress(deflated)
    row = 1 + (width + 1) // 2
    assert len(raw) == row * height
    return sum((b >> 4 != 0) + (b & 15 != 0) for r in range(height)
               for b in raw[r * row + 1:(r + 1) * row])


def take(folder):
    results = [subprocess.run([SETUP_PICTURES, os.environ["DEMO_DIR"], folder],
                              capture_output=True, text=True, timeout=120),
               subprocess.run([TUNEPICK_PICTURES, folder], capture_output=True, text=True,
                              timeout=60)]
    return results


def check_pictures(folder):
    for name in EXPECTED:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        parts = list(chunks(data))
        kinds = [kind for kind, _ in parts]
        width, height, depth, colour = struct.unpack(">IIBB", parts[0][1][:10])
        assert (width, height, depth, colour) == (720, 400, 4, 3), f"{name}: header"
        idat = b"".join(body for kind, body in parts if kind == b"IDAT")
        if name == "intro.png":
            frames, plays = struct.unpack(">II", dict(parts)[b"acTL"])
            assert frames == INTRO_STEPS + 2, f"intro: {frames} frames"
            assert kinds.count(b"fcTL") == frames and kinds.count(b"fdAT") == frames - 1
            assert lit_pixels(idat, width, height) == 0, "intro starts on a black screen"
        else:
            assert b"acTL" not in kinds, f"{name} is a still"
            assert lit_pixels(idat, width, height) > 2000, f"{name} is nearly blank"


def main():
    for tool in (SETUP_PICTURES, TUNEPICK_PICTURES):
        if not os.path.exists(tool):
            print(f"{tool} was not built", file=sys.stderr)
            return 1
    with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
        for folder in (first, second):
            for run in take(folder):
                assert run.returncode == 0, f"{run.args[0]}: {run.returncode}\n{run.stderr}"
        assert sorted(os.listdir(first)) == sorted(EXPECTED), os.listdir(first)
        check_pictures(first)
        for name in EXPECTED:
            with open(os.path.join(first, name), "rb") as a, \
                    open(os.path.join(second, name), "rb") as b:
                assert a.read() == b.read(), f"{name} differs from one run to the next"

        missing = os.path.join(first, "no such folder")
        for run in take(missing):
            assert run.returncode == 1, f"{run.args[0]} into a missing folder: {run.returncode}"
            assert "no such folder/" in run.stderr and "No such file" in run.stderr, run.stderr
        assert not os.path.exists(missing)
    print("picture tools: all scenes taken")
    return 0


if __name__ == "__main__":
    sys.exit(main())
