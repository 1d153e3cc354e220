"""setup's motions in the page, frame by frame, against the hosted film
(setup_pictures --film): the intro, the info viewer's slide in and out, and
the outro. The page logs every frame the emulated display presents (the
start address latched at its retrace, the preset row scan latched at its
start), drawn or dropped as a picture; every frame of each motion must be
the film's, step for step, the frames following one another without a gap,
with the browser and a CPU hog on one core. Nothing is excused and
nothing is tried again: the PC keeps its own time, so a busy browser makes
a picture late or drops it, never merges two steps or shows one twice.
"""

import os
import shutil
import sys
import tempfile
import time

import filmsteps
import loadlib
import support
import vgamotion
import weblib

SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
ENVIRONMENT = ["BLASTER=A220 I7 D1 T6"]
CELLS_PER_ROW, LINES_PER_ROW = 80, 16
MENU_LINE = 400  # the intro ends with the menu on the second page

LAST_LINE = ("(() => { const log = window.skywhirl.frameLog(); const last = log[log.length - 1];"
             " return last ? Math.floor(last[1] / 80) * 16 + last[2] : -1; })()")


def hosted_film():
    folder = tempfile.mkdtemp(prefix="skywhirl-film-")
    try:
        frames, _ = filmsteps.film(os.path.dirname(support.SETUP_BIN), support.DEMO_DIR, folder)
        return frames
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def wait_line(browser, line, settle=0.4):
    browser.wait_for(f"{LAST_LINE} === {line}", timeout=30)
    time.sleep(settle)


def page_run(page):
    """(exit code, the page's frame log, the PC's skips) of one run through
    every motion."""
    browser = page.browser
    with open(os.path.join(support.DEMO_DIR, "SKYWHIRL.NFO"), "rb") as f:
        browser.set_files({"SKYWHIRL.NFO": f.read(), "skywhirl.cfg": SETTINGS})
    browser.navigate(weblib.page_url(page.server, "setup", "", ENVIRONMENT))
    browser.wait_for("window.skywhirl.picturesDrawn > 0")
    wait_line(browser, MENU_LINE)
    for key in ["Down"] * vgamotion.INFO_ENTRY + ["Enter"]:
        browser.key(key)
        time.sleep(0.12)
    wait_line(browser, vgamotion.VIEWER_LINE)
    browser.key("Escape")
    wait_line(browser, 0)  # the slide out ends on the first page
    browser.key("Home")
    time.sleep(0.12)
    browser.key("Enter")
    code = browser.ended()
    log = browser.evaluate("window.skywhirl.frameLog()")
    skips = browser.evaluate("window.skywhirl.skips")
    return code, log, skips


def main():
    film = hosted_film()
    with loadlib.CpuHog(), weblib.Session() as page:
        code, log, skips = page_run(page)
    frames = [(number, start // CELLS_PER_ROW * LINES_PER_ROW + preset)
              for number, start, preset, _, _, _, _ in log]
    late = [late_us * 1000 for _, _, _, _, shown, late_us, _ in log if shown]
    lags = [lag_us * 1000 for *_, lag_us in log]
    dropped = sum(1 for entry in log if not entry[4])
    failures = filmsteps.verdict(film, frames, late, lags, skips, code, dropped)
    support.finish(failures, "the page's motions take the film's steps, one frame each")


if __name__ == "__main__":
    sys.exit(main())
