"""SETUP.COM's motion on DOSBox-X, frame by frame, against the hosted film.

One run of the DOS build at cycles=fixed 3000 (about a 386SX-20) goes
through the intro, into the info viewer and out again, and starts the demo,
which plays the outro: every motion the program has, 66, 141, 141 and 66
frames on the hosted build, one step a frame. The engine hands over a frame
whenever its picture changed (its onFrame callback; an unchanged frame is
not delivered), and the runner writes each with the time it came.

The hosted side is setup_pictures --film with the engine's font: the scan
line of every frame, and pictures of the pages the display moves over. Each
delivered frame is then looked up in those pages, which gives the scan line
at the top of the display (or the few lines it could be, for a black
screen). Frames the hosted film shows in a row with the same picture come
as one delivered frame; how many display frames it stood is its time to the
next delivered frame in frames of 70.0866 Hz, rounded.

A step of the hosted film whose picture never came is a dropped frame; a
picture that stood longer than the film has it is a doubled one (the
program missed a retrace, or the engine ran late); a delivered picture the
film does not have at that point is a stranger (a torn frame, say).

The pace is read by the wall clock, so it holds only while the engine keeps
real time (the frame rate it shows is then 70.09 Hz); a machine too busy
for that makes the engine fall behind, which looks like doubled frames. The
order of the pictures does not depend on it: the engine slows its own time
rather than skip a frame.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import dosboxxlib
import vgapicture as vga

CYCLES = "fixed 3000"
MACHINE = "vgaonly"
ENV = {"BLASTER": "A220 I7 D1 T6"}
SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
INFO_ENTRY = 6
FRAME_MS = 1000 / 70.0866
INTRO_STEPS = OUTRO_STEPS = 66
SLIDE_STEPS = 141
VIEWER_LINE = 800


def engine_font():
    _, drawn, retries = vga.engine_fonts(MACHINE)
    return drawn, retries


def hosted_film(tools_dir, demo_dir, font_file, folder):
    run = subprocess.run([os.path.join(tools_dir, "setup_pictures"), "--font", font_file,
                          "--film", demo_dir, folder], capture_output=True, text=True,
                         timeout=300)
    if run.returncode != 0:
        raise RuntimeError(f"setup_pictures --film: {run.returncode}: {run.stderr[-200:]}")
    film = []
    with open(os.path.join(folder, "film.txt")) as f:
        for line in f:
            if not line.startswith("#"):
                film.append(tuple(int(word) for word in line.split()))
    return film


def engine_frames(dos_dir, demo_dir, font, folder):
    """Records the whole run; [(ms, palette indexes)] of each delivered
    frame, and the run's exit code."""
    def body():
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        with open(os.path.join(demo_dir, "SKYWHIRL.NFO"), "rb") as f:
            demo = {"SKYWHIRL.NFO": f.read(), "skywhirl.cfg": SETTINGS}
        with dosboxxlib.Engine(demo, [os.path.join(dos_dir, "SETUP.COM")],
                               dosboxxlib.program_batch("SETUP.COM", "", ENV),
                               machine=MACHINE, cycles=CYCLES) as e:
            e.record_frames(folder)
            e.wait_picture(vga.menu_drawn(font), "the main menu")
            e.press(*["Down"] * INFO_ENTRY, "Enter")
            e.wait_picture(vga.viewer_at_rest(font), "the info viewer at rest", settle_ms=500)
            e.press("Esc")
            e.wait_picture(vga.menu_drawn(font), "the main menu again")
            e.press("Home", "Enter")
            result = e.finish()
            e.record_frames(None)
            return result.exit_code
    exit_code, retries = dosboxxlib.attempt(body, "SETUP.COM's motions")
    with open(os.path.join(folder, "frames.json")) as f:
        listing = json.load(f)
    frames = []
    for index, ms, width, height in listing:
        path = os.path.join(folder, f"{index:06d}{dosboxxlib.FRAME_SUFFIX}")
        if (width, height) != (vga.WIDTH, vga.HEIGHT):
            frames.append((ms, None))
        else:
            frames.append((ms, vga.from_rgb(dosboxxlib.read_frame(path), 4)[0]))
        os.remove(path)
    return frames, exit_code, retries


def segments(film):
    """(name, first, last) film indexes of the four motions, found by the
    steps the program takes: the intro from its first step (10, then 778)
    to the switch to page 0; the slide into the text up to its first frame
    at rest (800) and the slide out from the last frame there to its first
    back at 0; the outro to the run's last frame."""
    lines = [line for _, line, _ in film]
    intro = next(i for i in range(len(lines) - 1) if lines[i] == 10 and lines[i + 1] == 778)
    rest = lines.index(VIEWER_LINE, intro)
    back = next(i for i in range(rest, len(lines)) if lines[i] == 0)
    leave = back - SLIDE_STEPS + 1
    return [("intro", intro, intro + INTRO_STEPS - 1),
            ("viewer slide in", rest - SLIDE_STEPS + 1, rest),
            ("viewer slide out", leave, back),
            ("outro", len(lines) - OUTRO_STEPS, len(lines) - 1)]


def capture(tools_dir, dos_dir, demo_dir):
    """(film, pages, delivered, exit code, retries): the hosted film, its
    pages as learnt lines, and each delivered frame as (ms, lines)."""
    temp = tempfile.mkdtemp(prefix="skywhirl-motion-")
    try:
        font_bytes, retries = engine_font()
        font = vga.Font(font_bytes)
        font_file = os.path.join(temp, "font.bin")
        with open(font_file, "wb") as f:
            f.write(font_bytes)
        film = hosted_film(tools_dir, demo_dir, font_file, temp)
        frames, exit_code, more = engine_frames(dos_dir, demo_dir, font,
                                                os.path.join(temp, "frames"))
        lines = vga.Lines()
        pages = {}
        for memory in sorted({m for _, _, m in film}):
            _, _, pixels = vga.read_png(os.path.join(temp, f"film-{memory}.png"))
            pages[memory] = lines.learn(pixels)
        delivered = [(ms, None if p is None else lines.read(p)) for ms, p in frames]
        return film, pages, delivered, exit_code, retries + more
    finally:
        shutil.rmtree(temp, ignore_errors=True)


def measure(tools_dir, dos_dir, demo_dir):
    """The figures: {"retries", "delivered", "exit_code", "motions": [one
    compare() each]}."""
    film, pages, delivered, exit_code, retries = capture(tools_dir, dos_dir, demo_dir)
    motions = [compare(name, film[first:last + 1], pages, delivered)
               for name, first, last in segments(film)]
    return {"retries": retries, "delivered": len(delivered), "exit_code": exit_code,
            "motions": motions}


def memory_of(steps, index):
    return steps[index][2]


# How far past the last match a picture is looked for before it counts as
# never shown.
LOOKAHEAD = 4
# Lags are taken as the median of this many, so that one frame handed over
# late (the engine's loop runs in slices of a few milliseconds) is not
# taken for a frame the display really showed twice.
LAG_SAMPLES = 5


def compare(name, steps, pages, delivered):
    """One motion: the film's steps against the delivered frames. Its first
    and last pictures stand as long as the screens before and after it (and
    the film, whose keys come at once, may have a different screen after
    it): they are looked for, but the pace is taken between them."""
    runs = []  # [picture, steps it stands, first scan line]
    for _, line, memory in steps:
        key = pages[memory][line:line + vga.HEIGHT]
        if runs and runs[-1][0] == key:
            runs[-1][1] += 1
        else:
            runs.append([key, 1, line])
    keys = [key for key, _, _ in runs]
    engine = [key for _, key in delivered]
    inner = sum(count for _, count, _ in runs[1:-1])
    result = {"name": name, "steps": len(steps), "pictures": len(runs), "inner": inner,
              "seen": 0, "decided": 0, "missing": 0, "strangers": 0, "doubled": 0, "short": 0, "late": 0,
              "latest_ms": 0.0, "hz": None, "lines": []}
    # The motion begins among the delivered frames where its second
    # picture comes with the two after it.
    anchor = next((at for at in range(len(engine)) if engine[at:at + 3] == keys[1:4]), None)
    if anchor is None:
        result["missing"] = inner
        return result
    if anchor > 0 and engine[anchor - 1] == keys[0]:
        result["lines"].append(runs[0][2])
    at = anchor
    matched = []  # (delivered index, frames of the film before it)
    before = runs[0][1]
    for key, count, line in runs[1:-1]:
        found = next((j for j in range(at, min(at + LOOKAHEAD, len(engine))) if engine[j] == key),
                     None)
        if found is None:
            result["missing"] += count
        else:
            result["strangers"] += found - at
            result["seen"] += count
            result["lines"].append(line)
            result["decided"] += len(vga.positions(pages[memory_of(steps, before)], key)) == 1
            matched.append((found, before))
            at = found + 1
        before += count
    if at < len(engine) and engine[at] == keys[-1]:
        result["lines"].append(runs[-1][2])
        matched.append((at, before))
    if len(matched) < 2 * LAG_SAMPLES:
        return result
    # Each delivered frame's lag: display frames since the first, by its
    # time, less the film's frames since then. A frame shown twice raises
    # every lag after it by one; one handed over late only its own.
    t0 = delivered[matched[0][0]][0]
    times = [(delivered[j][0] - t0, frames) for j, frames in matched]
    lags = [round(ms / FRAME_MS) - frames for ms, frames in times]
    start = sorted(lags[:LAG_SAMPLES])[LAG_SAMPLES // 2]
    end = sorted(lags[-LAG_SAMPLES:])[LAG_SAMPLES // 2]
    result["doubled"] = max(end - start, 0)
    result["short"] = max(start - end, 0)
    for n, (ms, frames) in enumerate(times):
        around = sorted(lags[max(n - 2, 0):n + 3])
        late = ms - (frames + around[len(around) // 2]) * FRAME_MS
        if lags[n] != around[len(around) // 2]:
            result["late"] += 1
        result["latest_ms"] = max(result["latest_ms"], late)
    span_ms, span_frames = times[-1][0], times[-1][1] - times[0][1]
    result["hz"] = 1000 * span_frames / span_ms
    return result


if __name__ == "__main__":
    print(json.dumps(measure(*sys.argv[1:4]), indent=1))
