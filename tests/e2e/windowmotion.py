"""The window's motion against the hosted film, shared by the motion test
and the benchmark: one run of setup-window through every motion the
program has (the intro, the viewer's slide in and out, the outro), keyed as
a person keys it, with the window's frame log, and a few pictures read from
outside during the viewer's slide in; then setup_pictures --film over the
same keys on the scripted PC.

The log has a line for each picture the window put on the screen, each
ending with the clock (CLOCK_MONOTONIC nanoseconds) at that moment: "frame
N LINE LATE WOKE AT" for a frame shown at its start on the display's grid
(N the display's frame number, LINE the top scan line, LATE nanoseconds from
the frame's start to the picture on the screen, or "same" when the picture
did not change and nothing was painted, WOKE nanoseconds from the start of
the retrace before the frame to the PC's reaching it), "still N LINE
painted|same AT" for the picture the program waits for a key on, "blink N
LINE AT" for a blink step, "skip N WOKE" for a frame that came too late to
be shown, "key MAKE AT" for
each key pressed in the window, and "release MAKE AT" for each release
handed to the PC (the key let go, or still held when the window lost the
keyboard)."""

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


def film(tools_dir, demo_dir, folder):
    """[(frame, scan line)] of every frame of the hosted film, and the
    paths of its page pictures."""
    run = subprocess.run([os.path.join(tools_dir, "setup_pictures"), "--film", demo_dir, folder],
                         capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        raise AssertionError("setup_pictures --film failed: " + run.stderr)
    frames = []
    with open(os.path.join(folder, "film.txt")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            number, scan, _ = line.split()
            frames.append((int(number), int(scan)))
    pages = sorted(os.path.join(folder, name) for name in os.listdir(folder)
                   if name.startswith("film-") and name.endswith(".png"))
    return frames, pages


def steps(frames):
    """The frames at which the scan line moves (and the first)."""
    out = []
    for number, scan in frames:
        if not out or out[-1][1] != scan:
            out.append((number, scan))
    return out


def read_log(path):
    shown, skipped, lateness, waits = [], [], [], []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields[0] == "frame":
                shown.append((int(fields[1]), int(fields[2])))
                if fields[3] != "same":
                    lateness.append(int(fields[3]))
            elif fields[0] == "still":
                shown.append((int(fields[1]), int(fields[2])))
                waits.append(int(fields[1]))
            elif fields[0] == "skip":
                skipped.append(int(fields[1]))
    return shown, skipped, lateness, waits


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


def compare(film_frames, shown, skipped, waits, where=None):
    """Problems of the window's pictures against the film: its steps in
    order, each in a frame of its own when the film has it so, unless the
    program waited for a key between them (a person is slower than the
    film's script). `where`, when given, gets the display frame of each
    problem."""
    problems = []
    where = [] if where is None else where
    film_steps = steps(film_frames)
    window_steps = steps(shown)
    # The window also shows what comes before the film's first frame (the
    # console text the banner left on the screen, at line 0).
    while window_steps and film_steps and window_steps[0][1] != film_steps[0][1] and \
            window_steps[0][1] == 0:
        window_steps.pop(0)
    film_lines = [scan for _, scan in film_steps]
    window_lines = [scan for _, scan in window_steps]
    if skipped:
        problems.append(f"{len(skipped)} frames skipped: {skipped[:10]}")
        where.extend(skipped)
    if film_lines != window_lines:
        for i, (a, b) in enumerate(zip(film_lines, window_lines)):
            if a != b:
                problems.append(f"step {i}: the film shows line {a}, the window {b}")
                where.append(window_steps[i][0])
                break
        else:
            problems.append(f"{len(film_lines)} steps in the film, {len(window_lines)} in the window")
            where.append(window_steps[-1][0] if window_steps else 0)
        return problems, 0, 0
    doubled = 0
    for i in range(1, len(film_steps)):
        film_gap = film_steps[i][0] - film_steps[i - 1][0]
        window_gap = window_steps[i][0] - window_steps[i - 1][0]
        waited = any(window_steps[i - 1][0] <= n <= window_steps[i][0] for n in waits)
        if film_gap == 1 and window_gap != 1 and not waited:
            doubled += 1
            where.append(window_steps[i][0])
            if doubled <= 5:
                problems.append(f"step {i} (line {film_lines[i]}) came {window_gap} frames "
                                "after the one before, not in the next frame")
    motion_steps = sum(1 for i in range(1, len(film_steps))
                       if film_steps[i][0] - film_steps[i - 1][0] == 1 and
                       window_steps[i][0] - window_steps[i - 1][0] == 1)
    return problems, motion_steps, doubled


def aligned_problems(film_frames, shown, skipped, waits):
    """The window's steps laid against the film's, going on past a
    difference: [(display frame, what)] for every step the window dropped,
    showed out of the film's order or took more than a frame for, and for
    every skipped frame; and the number of steps that came in their own
    frame as the film has them. A difference is passed over by finding the
    film again within a few steps on both sides; where it cannot be found,
    the rest of the run is one problem."""
    problems = [(frame, f"frame {frame} skipped") for frame in skipped]
    film_steps = steps(film_frames)
    window_steps = steps(shown)
    while window_steps and film_steps and window_steps[0][1] != film_steps[0][1] and \
            window_steps[0][1] == 0:
        window_steps.pop(0)
    i = j = 0
    motion_steps = 0
    in_step = False  # the step before was matched too
    while i < len(film_steps) and j < len(window_steps):
        if film_steps[i][1] == window_steps[j][1]:
            if in_step:
                film_gap = film_steps[i][0] - film_steps[i - 1][0]
                window_gap = window_steps[j][0] - window_steps[j - 1][0]
                waited = any(window_steps[j - 1][0] <= n <= window_steps[j][0] for n in waits)
                if film_gap == 1 and window_gap == 1:
                    motion_steps += 1
                elif film_gap == 1 and not waited:
                    problems.append((window_steps[j][0], f"line {film_steps[i][1]} came "
                                     f"{window_gap} frames after the step before"))
            in_step = True
            i += 1
            j += 1
            continue
        frame = window_steps[j][0]
        problems.append((frame, f"the film shows line {film_steps[i][1]}, the window "
                         f"{window_steps[j][1]} (frame {frame})"))
        again = [(di + dj, di, dj) for di in range(5) for dj in range(5)
                 if di + dj and i + di < len(film_steps) and j + dj < len(window_steps) and
                 film_steps[i + di][1] == window_steps[j + dj][1]]
        if not again:
            problems.append((frame, "the window's steps do not find the film's again"))
            return problems, motion_steps
        _, di, dj = min(again)
        i += di
        j += dj
        in_step = False
    if i < len(film_steps) or j < len(window_steps):
        last = window_steps[-1][0] if window_steps else 0
        problems.append((last, f"{len(film_steps) - i} film steps and {len(window_steps) - j} "
                         "window steps left over"))
    return problems, motion_steps


def late_frames(path, allowed_ns):
    """The display frames whose retrace the PC reached more than
    `allowed_ns` after it began: where the host let the PC run too late for
    the program to set the frame's scan line in time. How late the picture
    reached the screen is the window's own cost, not the PC's, and does not
    count."""
    late = set()
    with open(path) as f:
        for line in f:
            fields = line.split()
            woke = fields[4] if fields[0] == "frame" else fields[2] if fields[0] == "skip" else None
            if woke is not None and int(woke) > allowed_ns:
                late.add(int(fields[1]))
    return late


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2] if ordered else 0
