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
    support.finish(failures, f"{len(CASES)} pictures at rest equal make pictures' PNGs")


if __name__ == "__main__":
    sys.exit(main())
