"""Every machine frame of setup's four motions (the intro, the info
viewer's slide in and out, the outro) as a front end logged them, against
the hosted film (setup_pictures --film), step for step: the front end's
frames of each motion follow one another without a gap, and each shows the
scan line the film's frame at that place shows. There is nothing to excuse:
the PC keeps its own time, so a busy host makes a frame late, never merges
two steps or shows one twice."""

import os
import subprocess

import vgamotion


def film(tools_dir, demo_dir, folder):
    """[(frame, scan line)] of every frame of the hosted film, and the paths
    of its page pictures."""
    run = subprocess.run([os.path.join(tools_dir, "setup_pictures"), "--film", demo_dir, folder],
                         capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        raise AssertionError("setup_pictures --film failed: " + run.stderr)
    frames = []
    with open(os.path.join(folder, "film.txt")) as f:
        for line in f:
            if not line.startswith("#"):
                number, scan, _ = line.split()
                frames.append((int(number), int(scan)))
    pages = sorted(os.path.join(folder, name) for name in os.listdir(folder)
                   if name.startswith("film-") and name.endswith(".png"))
    return frames, pages


def motions(frames):
    """{name: [(frame, scan line)]} of the four motions in `frames`."""
    found = vgamotion.segments([(number, line, None) for number, line in frames])
    return {name: frames[first:last + 1] for name, first, last in found}


def problems(film_frames, logged):
    """What differs between the film's motions and a front end's logged
    frames [(frame, scan line)], one line each; empty when every frame of
    every motion is the film's."""
    try:
        ours = motions(logged)
    except (StopIteration, ValueError):
        return ["the logged frames do not hold the four motions; lines: "
                f"{[line for _, line in logged][:40]} ..."]
    theirs = motions(film_frames)
    found = []
    for name, expected in theirs.items():
        frames = ours[name]
        numbers = [number for number, _ in frames]
        gaps = [(a, b) for a, b in zip(numbers, numbers[1:]) if b != a + 1]
        if gaps:
            found.append(f"{name}: frames {gaps[:5]} do not follow one another")
        lines = [line for _, line in frames]
        want = [line for _, line in expected]
        for i, (a, b) in enumerate(zip(want, lines)):
            if a != b:
                found.append(f"{name}: frame {numbers[i]} (step {i}) shows line {b}, the film "
                             f"{a}; around it {lines[max(0, i - 3):i + 4]} instead of "
                             f"{want[max(0, i - 3):i + 4]}")
                break
        if len(lines) != len(want):
            found.append(f"{name}: {len(lines)} frames, the film has {len(want)}")
    return found


def verdict(film_frames, logged, lateness, lags, skips, code, dropped=None):
    """Prints one line of figures for a run of the four motions (lateness
    and lags in nanoseconds) and gives what failed: a frame not the film's,
    an exit code other than 0, a skip of the PC's time."""
    pictures = "" if dropped is None else f", {dropped} pictures dropped"
    print(f"{len(logged)} frames logged{pictures}; lateness p50 "
          f"{percentile(lateness, 0.5) / 1e6:.2f} ms, p99 {percentile(lateness, 0.99) / 1e6:.2f} "
          f"ms; largest lag {max(lags, default=0) / 1e6:.2f} ms; skips {skips}")
    failures = problems(film_frames, logged)
    if code != 0:
        failures.append(f"setup ended with {code}, not 0")
    if skips:
        failures.append(f"the PC fell half a second behind: {skips}")
    return failures


def read_frame_log(path):
    """A window's or a terminal's frame log: ([(frame, scan line)] of every
    frame presented, shown or dropped, in order; [lateness ns of each picture
    that reached the screen]; [lag ns of every frame]; [(from, frames)] of
    each skip; the number of pictures dropped)."""
    frames, lateness, lags, skips = [], [], [], []
    dropped = 0
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields[0] in ("frame", "drop"):
                frames.append((int(fields[1]), int(fields[2])))
                lags.append(int(fields[4]))
                if fields[0] == "drop":
                    dropped += 1
                elif fields[3] != "same":
                    lateness.append(int(fields[3]))
            elif fields[0] == "skip":
                skips.append((int(fields[1]), int(fields[2])))
    return frames, lateness, lags, skips, dropped


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else 0
