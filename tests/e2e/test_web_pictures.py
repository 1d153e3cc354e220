"""The page's canvas at rest against make pictures' PNGs (docs/): setup's
device menu on a first run, its main menu over saved settings, the info
viewer at the top of its text, and tunepick's menu, whose console text
reaches the screen through the BIOS teletype. Only the blinking cursor may
differ, and only in its own cell while it is lit: at rest the canvas must
equal the PNG exactly at some moment. Also: the first picture comes within
half a second of the page's load.
"""

import os
import sys
import time

import support
import weblib

SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"  # a Sound Blaster 16, as the pictures have
ENVIRONMENT = ["BLASTER=A220 I7 D1 T6"]
INFO_ENTRY = 6
FIRST_PICTURE_BUDGET_MS = 500


def info():
    with open(os.path.join(support.DEMO_DIR, "SKYWHIRL.NFO"), "rb") as f:
        return f.read()


# (picture, program, files, keys, cells that may blink: tunepick waits with
# the cursor after its text)
CASES = [
    ("device-menu.png", "setup", {"SKYWHIRL.NFO": info()}, [], 0),
    ("main-menu.png", "setup", {"SKYWHIRL.NFO": info(), "skywhirl.cfg": SETTINGS}, [], 0),
    ("info-viewer.png", "setup", {"SKYWHIRL.NFO": info(), "skywhirl.cfg": SETTINGS},
     ["Down"] * INFO_ENTRY + ["Enter"], 0),
    # tunepick prints its menu and waits with the cursor after it.
    ("tunepick-menu.png", "tunepick",
     {"sw7_1.mod": b"module", "skywhirl.mod": b"module", "sw7_3.mod": b"module"}, [], 1),
]


def cursor_blinks(page, expected, picture):
    """The cursor blinks: over a second the canvas shows it lit in one cell
    (the BIOS's underline, dot lines 13 and 14 of the cell, as mode 3 sets
    it) and dark, at least once each."""
    lit = dark = 0
    where = set()
    end = time.monotonic() + 1.0
    while time.monotonic() < end:
        pixels, _ = page.canvas_now()
        cells = weblib.differing_cells(pixels, expected)
        if not cells:
            dark += 1
            continue
        lit += 1
        where |= cells
        for (column, row) in cells:
            for line in range(16):
                y = row * 16 + line
                x = column * 9
                if pixels[y * 720 + x:y * 720 + x + 9] != expected[y * 720 + x:y * 720 + x + 9]:
                    if line not in (13, 14):
                        return [f"{picture}: the cursor covers dot line {line} of its cell"]
        time.sleep(0.02)
    if not lit or not dark or len(where) != 1:
        return [f"{picture}: over a second the cursor was lit {lit} times and dark {dark} times, "
                f"in cells {sorted(where)}"]
    return []


def main():
    failures = []
    with weblib.Session() as page:
        for picture, program, files, keys, blinking in CASES:
            expected = weblib.docs_picture(picture)
            page.browser.set_files(files)
            page.browser.navigate(weblib.page_url(page.server, program, "", ENVIRONMENT))
            page.browser.wait_for("window.skywhirl.picturesDrawn > 0", timeout=20)
            loaded = page.browser.evaluate("window.skywhirl.firstPicture")
            print(f"{picture}: first picture {loaded:.0f} ms after the page's load")
            if loaded > FIRST_PICTURE_BUDGET_MS:
                failures.append(f"{picture}: the first picture came {loaded:.0f} ms after the "
                                f"load, over {FIRST_PICTURE_BUDGET_MS} ms")
            for key in keys:
                page.browser.key(key)
                time.sleep(0.12)
            problem = page.picture_at_rest(expected, blinking, timeout=12)
            if problem:
                failures.append(f"{picture}: the canvas at rest is not the picture: {problem}")
            elif blinking:
                failures += cursor_blinks(page, expected, picture)
    support.finish(failures, f"{len(CASES)} pictures at rest equal make pictures' PNGs")


if __name__ == "__main__":
    sys.exit(main())
