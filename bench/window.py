"""Benchmark rows of the window front end (setup-window of the optimised
build) under a private X display, SDL's software renderer on plain X shared
memory: the four motions against the hosted film on an idle host and with a
CPU hog on every core, side by side (steps in their own frame, pictures
dropped, picture lateness against the frame's start, the largest lag of the
PC's time behind the host's), key to picture (the key event in the window to
the frame that shows its effect), and CPU/wall at rest and animating, at 1x
and 2x."""

import os
import shutil
import statistics
import tempfile
import time

import filmsteps
import loadlib
import windowlib as wl
import windowmotion as wm
from support import copy_demo


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def key_to_picture(log):
    """For each key pressed, (ms to the first frame shown after it, ms to
    the first picture painted after it). The first is the front end's share:
    the frame the program took the key in, shown on the grid even when it
    looks like the one before ("same"). The second adds the program's own
    frames: the viewer's slides start from rest and gain one unit of speed
    a frame, seven units to a scan line, so the film has seven frames after
    Enter or Esc before the picture moves by a line."""
    keys, frames, paints = [], [], []
    with open(log) as f:
        for line in f:
            fields = line.split()
            if fields[0] == "key":
                keys.append(int(fields[2]))
            elif fields[0] == "frame":
                frames.append(int(fields[-1]))
                if fields[3] != "same":
                    paints.append(int(fields[-1]))
    out = []
    for key in keys:
        frame = [at for at in frames if at >= key]
        paint = [at for at in paints if at >= key]
        if frame and paint:
            out.append(((frame[0] - key) / 1e6, (paint[0] - key) / 1e6))
    return out


def measure_scale(binary, scale, film_frames, add):
    with wl.dosboxlib.VirtualDisplay(wl.SCREEN_FOR_SCALE[scale]) as display:
        # At rest and animating: the main menu for a few seconds, then the
        # viewer's slide in (141 frames).
        folder = copy_demo(settings=wm.SB16_SETTINGS)
        log = os.path.join(folder, ".window-frames")
        try:
            with wl.Window(display, binary, folder, env=wm.ENV, frame_log=log) as w:
                w.find_window()
                w.wait_for_picture(wl.png_pixels("main-menu.png", scale), "the main menu")
                time.sleep(0.5)
                c0, t0 = cpu_seconds(w.process.pid), time.monotonic()
                time.sleep(5)
                c1, t1 = cpu_seconds(w.process.pid), time.monotonic()
                rest = (c1 - c0) / (t1 - t0)
                add("window", f"{scale}x: at rest in the main menu ({t1 - t0:.1f} s)",
                    f"CPU/wall {rest:.4f}", "<= 0.02", rest <= 0.02)
                w.press(*(["Down"] * wm.INFO_ENTRY))
                time.sleep(0.5)
                c0, t0 = cpu_seconds(w.process.pid), time.monotonic()
                w.press("Return", gap_ms=0)
                time.sleep(141 / 70.0866 - 0.1)
                c1, t1 = cpu_seconds(w.process.pid), time.monotonic()
                moving = (c1 - c0) / (t1 - t0)
                add("window", f"{scale}x: animating (the viewer's slide in, {t1 - t0:.1f} s)",
                    f"CPU/wall {moving:.4f}", "<= 0.10", moving <= 0.10)
                w.wait_still("the viewer at rest")
                w.press("Escape")
                w.wait_still("the menu")
                w.press("Escape")
                w.wait()
            delays = key_to_picture(log)
            if delays:
                first = [frame for frame, _ in delays]
                painted = [paint for _, paint in delays]
                worst = max(first)
                goal = 1000 / 70.0866 + 2
                add("window", f"{scale}x: key to picture ({len(delays)} keys)",
                    f"median {statistics.median(first):.2f} ms, worst {worst:.2f} ms",
                    f"<= {goal:.1f} ms", worst <= goal)
                add("window", f"{scale}x: key to the first changed picture, the program's "
                    "own frames before it included",
                    f"median {statistics.median(painted):.2f} ms, worst {max(painted):.2f} ms")
        finally:
            shutil.rmtree(folder, ignore_errors=True)

        for load in ("idle", "loaded"):
            motion_rows(display, binary, scale, film_frames, load, add)


def motion_rows(display, binary, scale, film_frames, load, add):
    """The four motions once, on an idle host or with a CPU hog on every
    core."""
    hog = loadlib.CpuHog() if load == "loaded" else None
    if hog is not None:
        hog.__enter__()
    try:
        log_path, _, code, folder = wm.window_run(display, binary, slide_captures=False,
                                                   scale=scale)
    finally:
        if hog is not None:
            hog.__exit__(None, None, None)
    try:
        frames, lateness, lags, skips, dropped = filmsteps.read_frame_log(log_path)
        problems = filmsteps.problems(film_frames, frames)
        steps = sum(len(motion) for motion in filmsteps.motions(film_frames).values())
        add("window", f"{scale}x, {load}: the four motions ({steps} frames)",
            f"{'all' if not problems else 'not all'} in their own frame, {dropped} pictures "
            f"dropped, {len(skips)} skips, exit code {code}"
            + (f"; {problems[0]}" if problems else ""),
            "all, 0 skips", not problems and not skips)
        add("window", f"{scale}x, {load}: pictures on the screen after their frame's start",
            f"p50 {filmsteps.percentile(lateness, 0.5) / 1e6:.2f} ms, p99 "
            f"{filmsteps.percentile(lateness, 0.99) / 1e6:.2f} ms, worst "
            f"{max(lateness, default=0) / 1e6:.2f} ms")
        add("window", f"{scale}x, {load}: the PC's time behind the host's",
            f"largest {max(lags, default=0) / 1e6:.2f} ms", "< 500 ms",
            max(lags, default=0) < 500_000_000)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def rows(bench_dir, demo_dir):
    """[(area, measure, figure, goal, met)], or one row saying why not."""
    out = []

    def add(area, measure, figure, goal="", met=None):
        out.append((area, measure, figure, goal, met))

    binary = os.path.join(bench_dir, "setup-window")
    missing = [tool for tool in ("Xvfb", "xdotool", "xwd", "convert") if shutil.which(tool) is None]
    if not os.path.exists(binary):
        missing.append("setup-window (SDL2: libsdl2-dev)")
    if missing:
        add("window", "the window front end", "n/a: missing " + ", ".join(missing))
        return out
    import support
    support.DEMO_DIR = demo_dir  # where copy_demo copies from
    film_folder = tempfile.mkdtemp(prefix="skywhirl-film-")
    try:
        film_frames, _ = filmsteps.film(bench_dir, demo_dir, film_folder)
        for scale in (1, 2):
            measure_scale(binary, scale, film_frames, add)
    except AssertionError as error:
        add("window", "the window front end", f"n/a: {error}")
    finally:
        shutil.rmtree(film_folder, ignore_errors=True)
    return out
