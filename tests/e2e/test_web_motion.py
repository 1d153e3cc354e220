"""setup's motions in the page, frame by frame, against the hosted film
(setup_pictures --film): the intro, the info viewer's slide in and out, and
the outro. The page logs every frame the emulated display shows (the start
address latched at its retrace, the preset row scan latched at its start);
each motion must take the film's steps in the film's order, each step in
its own frame (the frames of a motion follow one another without a gap),
none doubled, none dropped.

A browser that wakes the page late (a machine busy with other work: more
than a quarter of a frame after the retrace) makes the program take its
step late or not at all, which the page's log marks; a run whose differing
motions all hold such frames is run again, up to five times (CTest runs
this test alone). A difference in a motion the program had every turn in
on time fails at once.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import support
import vgamotion
import weblib

SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
ENVIRONMENT = ["BLASTER=A220 I7 D1 T6"]
CELLS_PER_ROW, LINES_PER_ROW = 80, 16
MENU_LINE = 400  # the intro ends with the menu on the second page
ATTEMPTS = 5

LAST_LINE = ("(() => { const log = window.skywhirl.frameLog(); const last = log[log.length - 1];"
             " return last ? Math.floor(last[1] / 80) * 16 + last[2] : -1; })()")


def hosted_film():
    tools = os.path.dirname(support.SETUP_BIN)
    folder = tempfile.mkdtemp(prefix="skywhirl-film-")
    try:
        run = subprocess.run([os.path.join(tools, "setup_pictures"), "--film", support.DEMO_DIR,
                              folder], capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            raise RuntimeError(f"setup_pictures --film: {run.stderr[-300:]}")
        with open(os.path.join(folder, "film.txt")) as f:
            return [tuple(int(w) for w in line.split()) for line in f if not line.startswith("#")]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def wait_line(browser, line, settle=0.4):
    browser.wait_for(f"{LAST_LINE} === {line}", timeout=30)
    time.sleep(settle)


def page_run(page):
    """(exit code, [(number, scan line, text version, late)]) of one run
    through every motion."""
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
    return code, [(number, start // CELLS_PER_ROW * LINES_PER_ROW + preset, text, late)
                  for number, start, preset, text, late in log]


def compare(film, shown):
    """([problem], whether every difference is on a late frame)."""
    try:
        ours = vgamotion.segments([(n, line, text) for n, line, text, _ in shown])
    except (StopIteration, ValueError):
        return ["the page's frames do not hold the four motions; lines: "
                f"{[line for _, line, _, _ in shown][:40]} ..."], False
    problems = []
    excused = True
    for (name, first, last), (_, film_first, film_last) in zip(ours, vgamotion.segments(film)):
        frames = shown[first:last + 1]
        steps = [line for _, line, _, _ in frames]
        expected = [line for _, line, _ in film[film_first:film_last + 1]]
        numbers = [number for number, _, _, _ in frames]
        gaps = [b - a for a, b in zip(numbers, numbers[1:]) if b - a != 1]
        late = sum(1 for frame in frames if frame[3])
        print(f"{name}: {len(steps)} frames, the film has {len(expected)}; {len(gaps)} frames "
              f"not straight after the one before; {late} late")
        if steps != expected or gaps:
            excused = excused and late > 0
        if steps != expected:
            problems.append(f"{name}: scan lines {steps[:16]} ... instead of {expected[:16]} ...")
        if gaps:
            problems.append(f"{name}: frames {numbers[:12]} ... do not follow one another")
    return problems, excused


def main():
    film = hosted_film()
    failures = []
    with weblib.Session() as page:
        for attempt in range(1, ATTEMPTS + 1):
            code, shown = page_run(page)
            problems, excused = compare(film, shown)
            if code != 0:
                problems.append(f"setup ended with {code}, not 0")
                excused = False
            if not problems:
                break
            if not excused or attempt == ATTEMPTS:
                failures = problems
                break
            print(f"attempt {attempt}: the differences fall on late frames; again")
    support.finish(failures, "the page's motions take the film's steps, one frame each")


if __name__ == "__main__":
    sys.exit(main())
