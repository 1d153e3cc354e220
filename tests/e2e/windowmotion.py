"""The window's run through every motion setup has (the intro, the info
viewer's slide in and out, the outro), keyed as a person keys it, with the
window's frame log (docs/emulated-pc.md, "Frame logs") and a few pictures
read from outside during the viewer's slide in; shared by the motion test
and the benchmark. filmsteps.py lays the log against the hosted film."""

import os
import subprocess
import time

import windowlib as wl
from support import copy_demo

SB16_SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
ENV = {"BLASTER": "A220 I7 D1 T6"}
INFO_ENTRY = 6
WIDTH, HEIGHT = 720, 400
ROW_BYTES = WIDTH * 3


def window_run(display, binary, slide_captures=True, scale=1):
    """Runs setup-window through every motion; returns (frame log path,
    captures taken during the viewer's slide in, exit code, folder)."""
    folder = copy_demo(settings=SB16_SETTINGS)
    log = os.path.join(folder, ".window-frames")
    captures = []
    with wl.Window(display, binary, folder, env=ENV, frame_log=log) as w:
        w.find_window()
        w.wait_for_picture(wl.png_pixels("main-menu.png", scale), "the main menu")
        w.press(*(["Down"] * INFO_ENTRY))
        time.sleep(0.3)
        w.press("Return", gap_ms=0)
        if slide_captures:
            end = time.monotonic() + 1.6  # the slide takes 141 frames, 2 s
            while time.monotonic() < end:
                captures.append(w.pixels())
        w.wait_still("the viewer at rest")
        w.press("Escape")
        w.wait_still("the viewer slides out")
        w.press("Home")
        time.sleep(0.3)
        w.press("Return")
        code = w.wait(60)
    return log, captures, code, folder


def page_rows(path):
    """A film page's RGB bytes, its height, and where each distinct row of
    dots lies in it."""
    width, height, rgb = wl.parse_ppm(subprocess.run(
        ["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout)
    assert width == WIDTH, path
    rows = {}
    for line in range(height):
        rows.setdefault(rgb[line * ROW_BYTES:(line + 1) * ROW_BYTES], []).append(line)
    return rgb, height, rows


def cut_line(capture, pages):
    """The scan line at which `capture` equals a 720x400 cut of one of the
    film's pages; None when it equals none."""
    width, height, rgb = capture
    if (width, height) != (WIDTH, HEIGHT):
        return None
    for page, page_height, rows in pages:
        for line in rows.get(rgb[:ROW_BYTES], []):
            if line + HEIGHT <= page_height and \
                    page[line * ROW_BYTES:(line + HEIGHT) * ROW_BYTES] == rgb:
                return line
    return None
