"""Benchmark rows of the window front end (setup-window of the optimised
build) under a private X display, drawing into pixels it shares with the X
server: the four motions against the hosted film on an idle host and with a
CPU hog on every core, side by side (steps in their own frame, pictures
dropped, picture lateness against the frame's start, the largest lag of the
PC's time behind the host's), key to picture (the key event in the window to
the frame that shows its effect), and CPU/wall at rest in the menu and in
the viewer and animating, at 1x and 2x with square pixels and at 4:3; and
the window beside DOSBox running SETUP.COM under the same X server, through
the same steps (machine=vgaonly, 1x and 2x): time to the first menu
picture, CPU/wall at rest and while the viewer slides in, peak memory, as
ratios."""

import os
import shutil
import statistics
import subprocess
import tempfile
import time

import filmsteps
import loadlib
import windowlib as wl
import windowmotion as wm
from support import copy_demo


# The goals: CPU/wall of a core.
MENU_REST_GOAL = 0.0
VIEWER_REST_GOAL = 0.01
ANIMATING_GOAL = 0.06
LATENESS_P99_GOAL_MS = 2.0
SLIDE_SECONDS = 141 / 70.0866  # the viewer's slide in
REST_SECONDS = 5
DOSBOX_CYCLES = "fixed 3000"  # about a 386SX at 20 MHz


def cpu_seconds(pid):
    """Time the process has run, to the nanosecond (the scheduler's count,
    not the 10 ms ticks of /proc/PID/stat)."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def cpu_over(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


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


def cpu_rows(display, binary, label, aspect, add, scale=1, log=None):
    """CPU/wall at rest in the main menu, while the viewer slides in and at
    rest in the viewer; the run's frame log, when asked for."""
    folder = copy_demo(settings=wm.SB16_SETTINGS)
    try:
        with wl.Window(display, binary, folder, env=wm.ENV, frame_log=log, aspect=aspect) as w:
            w.find_window()
            if aspect == "square":
                w.wait_for_picture(wl.png_pixels("main-menu.png", scale), "the main menu")
            else:
                w.wait_still("the main menu")
            time.sleep(0.5)
            rest = cpu_over(w.process.pid, REST_SECONDS)
            add("window", f"{label}: at rest in the main menu ({REST_SECONDS} s)",
                f"CPU/wall {rest:.4f}", f"{MENU_REST_GOAL:.4f}", rest <= MENU_REST_GOAL)
            w.press(*(["Down"] * wm.INFO_ENTRY))
            time.sleep(0.5)
            c0, t0 = cpu_seconds(w.process.pid), time.monotonic()
            w.press("Return", gap_ms=0)
            time.sleep(SLIDE_SECONDS - 0.1)
            moving = (cpu_seconds(w.process.pid) - c0) / (time.monotonic() - t0)
            add("window", f"{label}: animating (the viewer's slide in, {SLIDE_SECONDS:.1f} s)",
                f"CPU/wall {moving:.4f}", f"<= {ANIMATING_GOAL}", moving <= ANIMATING_GOAL)
            w.wait_still("the viewer at rest")
            viewer = cpu_over(w.process.pid, REST_SECONDS)
            add("window", f"{label}: at rest in the viewer ({REST_SECONDS} s; the PC waits for "
                "every retrace)", f"CPU/wall {viewer:.4f}", f"<= {VIEWER_REST_GOAL}",
                viewer <= VIEWER_REST_GOAL)
            w.press("Escape")
            w.wait_still("the menu")
            w.press("Escape")
            w.wait()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def measure_scale(binary, scale, film_frames, add):
    with wl.dosboxlib.VirtualDisplay(wl.SCREEN_FOR_SCALE[scale]) as display:
        folder = tempfile.mkdtemp(prefix="skywhirl-bench-log-")
        log = os.path.join(folder, ".window-frames")
        try:
            cpu_rows(display, binary, f"{scale}x", "square", add, scale, log)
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
    # 4:3, as the window opens: once across (720 x 540 on a 1024 x 768
    # screen), twice across (1440 x 1080 on 1600 x 1200).
    screen = "1024x768x24" if scale == 1 else "1600x1200x24"
    with wl.dosboxlib.VirtualDisplay(screen) as display:
        size = wl.fitted_picture(*(720 * scale, 540 * scale), "4:3")
        cpu_rows(display, binary, f"4:3 at {size[2]} x {size[3]}", None, add)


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
        p99 = filmsteps.percentile(lateness, 0.99) / 1e6
        add("window", f"{scale}x, {load}: pictures on the screen after their frame's start",
            f"p50 {filmsteps.percentile(lateness, 0.5) / 1e6:.2f} ms, p99 {p99:.2f} ms, worst "
            f"{max(lateness, default=0) / 1e6:.2f} ms (the host's scheduler sets the worst)",
            f"p99 <= {LATENESS_P99_GOAL_MS} ms" if load == "idle" else "",
            p99 <= LATENESS_P99_GOAL_MS if load == "idle" else None)
        add("window", f"{scale}x, {load}: the PC's time behind the host's",
            f"largest {max(lags, default=0) / 1e6:.2f} ms", "< 500 ms",
            max(lags, default=0) < 500_000_000)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---------------------------------------------------------------- beside DOSBox

def x_env(display):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display.name}


def capture(display, window):
    """(width, height, RGB bytes) of a window, read the same way for both."""
    shot = subprocess.run(f"xwd -silent -id {window} | convert xwd:- -depth 8 ppm:-",
                          shell=True, env=x_env(display), check=True, capture_output=True).stdout
    return wl.parse_ppm(shot)


def near(pixel, colour, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def shows_main_menu(shot, scale):
    """The main menu's red logo and green status line, on one row of dots
    through each: the same test for both, DOSBox's colours (A8h where ours
    are AAh) included."""
    width, height, rgb = shot
    if (width, height) != (720 * scale, 400 * scale):
        return False

    def count(row, colour):
        at = row * scale * width * 3
        line = rgb[at:at + width * 3]
        return sum(1 for x in range(0, width * 3, 3) if near(line[x:x + 3], colour))

    return count(2 * 16 + 8, (0xAA, 0, 0)) > 40 * scale and count(23 * 16 + 8, (0, 0xAA, 0)) > 40 * scale


def press(display, window, *keys):
    """Keys as a finger types them, the same for both."""
    command = ["xdotool", "windowfocus", "--sync", window]
    for key in keys:
        command += ["keydown", key, "sleep", "0.1", "keyup", key, "sleep", "0.15"]
    subprocess.run(command, env=x_env(display), check=True, capture_output=True)


def still(display, window, seconds=0.6, timeout=30):
    deadline = time.monotonic() + timeout
    last, since = capture(display, window), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = capture(display, window)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= seconds:
            return
    raise AssertionError("the picture never came to rest")


def same_steps(display, process, window, scale, started):
    """The steps both go through from their start (host time `started`): the
    first menu picture, the menu at rest, the viewer's slide in, out again
    and quit. {figure: value}."""
    figures = {}
    deadline = started + 60
    while not shows_main_menu(capture(display, window), scale):
        if time.monotonic() > deadline or process.poll() is not None:
            raise AssertionError("the main menu never showed")
        time.sleep(0.02)
    figures["first menu picture"] = time.monotonic() - started
    time.sleep(0.5)
    figures["at rest"] = cpu_over(process.pid, REST_SECONDS)
    press(display, window, *(["Down"] * wm.INFO_ENTRY))
    time.sleep(0.5)
    c0, t0 = cpu_seconds(process.pid), time.monotonic()
    press(display, window, "Return")
    time.sleep(SLIDE_SECONDS - 0.25)
    figures["viewer slides"] = (cpu_seconds(process.pid) - c0) / (time.monotonic() - t0)
    still(display, window)
    press(display, window, "Escape")
    still(display, window)
    figures["peak memory"] = peak_kb(process.pid)
    press(display, window, "Escape")
    return figures


def side_by_side(bench_dir, dos_dir, demo_dir, add):
    setup_com = os.path.join(dos_dir, "SETUP.COM")
    missing = [tool for tool in ("dosbox", "Xvfb", "xdotool", "xwd", "convert")
               if shutil.which(tool) is None]
    if missing or not os.path.exists(setup_com):
        add("beside DOSBox", "the window and SETUP.COM in DOSBox",
            "n/a: missing " + (", ".join(missing) or setup_com))
        return
    binary = os.path.join(bench_dir, "setup-window")
    for scale in (1, 2):
        found = {}
        with wl.dosboxlib.VirtualDisplay(wl.SCREEN_FOR_SCALE[scale]) as display:
            folder = copy_demo(settings=wm.SB16_SETTINGS)
            try:
                started = time.monotonic()
                with wl.Window(display, binary, folder, env=wm.ENV, aspect="square") as w:
                    w.find_window()
                    found["window"] = same_steps(display, w.process, w.window, scale, started)
                    w.wait()
            except AssertionError as error:
                add("beside DOSBox", f"{scale}x: the window", f"n/a: {error}"[:160])
                continue
            finally:
                shutil.rmtree(folder, ignore_errors=True)
            folder = copy_demo(settings=wm.SB16_SETTINGS)
            started = time.monotonic()
            session = wl.dosboxlib.Session(
                "SETUP.COM", folder, env=wm.ENV, display=display.name, cycles=DOSBOX_CYCLES,
                machine="vgaonly", scaler="normal2x forced" if scale == 2 else "none",
                capture_stdout=False)
            try:
                session.find_window()
                found["dosbox"] = same_steps(display, session.process, session.window, scale,
                                             started)
                session.wait(timeout=60)
            except AssertionError as error:
                add("beside DOSBox", f"{scale}x: SETUP.COM in DOSBox", f"n/a: {error}"[:160])
                continue
            finally:
                session.stop()
                shutil.rmtree(folder, ignore_errors=True)
        ours, theirs = found["window"], found["dosbox"]

        def ratio(name):
            return f" = {ours[name] / theirs[name]:.2f} x DOSBox's" if theirs[name] else ""

        first = "first menu picture"
        add("beside DOSBox", f"{scale}x: time from the start to the first menu picture",
            f"window {ours[first]:.2f} s, DOSBox {theirs[first]:.2f} s{ratio(first)}")
        for name, what in (("at rest", f"at rest in the main menu ({REST_SECONDS} s)"),
                           ("viewer slides", "while the viewer slides in")):
            add("beside DOSBox", f"{scale}x: CPU/wall {what}",
                f"window {ours[name]:.4f}, DOSBox {theirs[name]:.4f}{ratio(name)}")
        peak = "peak memory"
        add("beside DOSBox", f"{scale}x: peak resident memory",
            f"window {ours[peak] / 1024:.1f} MB, DOSBox {theirs[peak] / 1024:.1f} MB{ratio(peak)}")


def rows(bench_dir, demo_dir, dos_dir=None):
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
    if dos_dir is not None:
        side_by_side(bench_dir, dos_dir, demo_dir, add)
    return out
