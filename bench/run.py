#!/usr/bin/env python3
"""The benchmarks behind make bench, in one run and one table. They measure;
they do not pass or fail: a goal that is missed shows as "missed" in the
table, and a measurement that cannot be made says why in place of its
figure.

  pacing   bench_pacing: setup on a pseudo-terminal of its own, frame by
           frame against the display's 70.0866 Hz grid, with its CPU time
           and the bytes it sends to the terminal
  link     the same visit on terminals whose reader takes at most so many
           bytes a second: when the intro's and the viewer's resting
           pictures had reached the terminal, and the bytes sent for them
  work     bench_frames under callgrind: instructions of the core's
           heaviest frames, on a PC that costs next to nothing itself
  dosbox   SETUP.COM in DOSBox (headless, and keyed under a private X
           display where Xvfb is there) against the hosted setup
  dosbox-x SETUP.COM's motions on DOSBox-X, frame by frame against the
           hosted film (dos_motion.py)
  window   setup-window under a private X display (window.py): its motions
           against the hosted film, key to picture, CPU/wall at rest (menu
           and viewer) and animating, at 1x and 2x and at 4:3; and beside
           DOSBox running SETUP.COM under the same X server, the same steps
           (first menu picture, CPU/wall at rest and while the viewer slides
           in, peak memory) as ratios
  sizes    the DOS programs and the hosted binaries
  web      the page (web_page.py): its size, the intro's frames and the
           renderer's CPU animating; beside js-dos 8 running SETUP.COM, the
           bytes a load moves, the time to setup's screen, and the
           renderer's CPU at rest in the main menu and in the info viewer

Usage: run.py BENCH_BUILD_DIR DOS_BUILD_DIR DEMO_DIR
"""

import glob
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import dosboxlib  # noqa: E402
import dos_motion  # noqa: E402
import window as window_bench  # noqa: E402
import web_page  # noqa: E402

# skywhirl.cfg for a Sound Blaster 16 at 220h, IRQ 7, DMA 1, 16000 Hz: the
# main menu comes up without the first-run questions.
SETTINGS = struct.pack("<bHHHH", 0, 16000, 0x220, 7, 1)

FRAME_NS = 1e9 / 70.0866
INTRO_STEPS = OUTRO_STEPS = 66
SCROLL_STEPS = 141
# A 386SX at 20 MHz has 20e6 / 70.0866 cycles a frame.
BUDGET_CYCLES = 285_000
# What a 386 takes per instruction on average (register operations 2,
# memory operations 4 to 7, more through the SX's 16-bit bus).
CYCLES_PER_INSTRUCTION_386 = 4
DOSBOX_CYCLES = "fixed 3000"  # about a 386SX at 20 MHz
IDLE_SECONDS = 10
# Reader speeds for the slow-link rows: a fast remote link, a slow one (a
# mobile link or a slow ssh), and a 115,200-baud serial console.
LINK_RATES = (100_000, 30_000, 10_000)
LINK_GOAL_RATE = 10_000
INTRO_REST_GOAL_S = 1.5
SCROLL_IN_REST_GOAL_S = 3.0
TRIGGER = "desc: Trigger: Client Request: "

rows = []  # (section, measure, figure, goal, verdict)


def add(section, measure, figure, goal="", met=None):
    verdict = "" if met is None else ("met" if met else "MISSED")
    rows.append((section, measure, figure, goal, verdict))


def demo_folder(demo_dir):
    folder = tempfile.mkdtemp(prefix="skywhirl-bench-")
    shutil.copy(os.path.join(demo_dir, "SKYWHIRL.NFO"), folder)
    with open(os.path.join(folder, "skywhirl.cfg"), "wb") as f:
        f.write(SETTINGS)
    return folder


# ---------------------------------------------------------------- pacing

def visit(bench_dir, demo_dir, section, extra_env=None, timeout=IDLE_SECONDS + 60):
    """One run of bench_pacing; its report, or None after adding a row that
    says why there is none."""
    program = os.path.join(bench_dir, "bench_pacing")
    if not os.path.exists(program):
        add(section, "frame pacing", f"n/a: {program} was not built")
        return None
    folder = demo_folder(demo_dir)
    report = os.path.join(folder, "report.json")
    env = dict(os.environ, BENCH_REPORT=report, COLORTERM="truecolor", TERM="xterm-256color",
               **(extra_env or {}))
    try:
        run = subprocess.run([program], cwd=folder, env=env, capture_output=True, text=True,
                             timeout=timeout)
        if run.returncode != 0 or not os.path.exists(report):
            add(section, "frame pacing",
                f"n/a: the visit ended with {run.returncode}: {run.stderr.strip()[-200:]}")
            return None
        with open(report) as f:
            data = json.load(f)
    except subprocess.TimeoutExpired:
        add(section, "frame pacing", f"n/a: the visit took more than {timeout} s")
        return None
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if data["problem"]:
        add(section, "frame pacing", "n/a: " + data["problem"])
        return None
    return data


def link_rows(data, label, rate):
    link = data["link"]
    goal = rate == LINK_GOAL_RATE
    intro = link["introRestNs"] / 1e9
    viewer = link["viewerRestNs"] / 1e9
    add("link", f"{label}: intro at rest after (from the start; the VGA needs 0.94 s)",
        f"{intro:.2f} s" if intro >= 0 else "never",
        f"<= {INTRO_REST_GOAL_S} s" if goal else "",
        (0 <= intro <= INTRO_REST_GOAL_S) if goal else None)
    add("link", f"{label}: viewer scroll-in at rest after (from the key; the VGA needs 2.01 s)",
        f"{viewer:.2f} s" if viewer >= 0 else "never",
        f"<= {SCROLL_IN_REST_GOAL_S} s" if goal else "",
        (0 <= viewer <= SCROLL_IN_REST_GOAL_S) if goal else None)
    sent, repaint = link["introBytes"], link["introFullRepaint"]
    if rate:
        carried = rate * max(intro, 0)
        add("link", f"{label}: bytes sent for the intro",
            f"{sent} (the link carries {carried:.0f} in that time; full repaint {repaint})",
            "<= carried + one repaint" if goal else "",
            sent <= carried + repaint if goal else None)
    else:
        add("link", f"{label}: bytes sent for the intro", f"{sent} (full repaint {repaint})")


def slow_links(bench_dir, demo_dir):
    # The idle wait and the viewer's rest are long enough for the slowest
    # link to have shown everything before the next key goes in.
    for rate in LINK_RATES:
        data = visit(bench_dir, demo_dir, "link",
                     {"BENCH_LINK_BYTES_PER_SECOND": str(rate), "BENCH_IDLE_MS": "4000",
                      "BENCH_VIEWER_REST_FRAMES": "420"}, timeout=300)
        if data:
            link_rows(data, f"{rate:,} B/s", rate)


def pacing(bench_dir, demo_dir):
    data = visit(bench_dir, demo_dir, "pacing")
    if data is None:
        return None

    steps, marks = data["steps"], data["marks"]
    presented = {}
    skipped = set()
    for number, entry, done, sent, full, replaced in data["presents"]:
        presented.setdefault(number, []).append((entry, done, sent, full))
        if replaced:
            skipped.add(number)
    viewer_first, viewer_end = marks["viewerFirst"], marks["viewerEnd"]
    motions = [
        ("intro", steps[:marks["introEnd"]][:INTRO_STEPS], INTRO_STEPS),
        ("viewer scroll-in", steps[viewer_first:viewer_first + SCROLL_STEPS], SCROLL_STEPS),
        ("viewer scroll-out", steps[viewer_end - SCROLL_STEPS:viewer_end], SCROLL_STEPS),
        ("outro", steps[marks["outroFirst"]:][-OUTRO_STEPS:], OUTRO_STEPS),
    ]
    cpu = wall = 0
    traffic = {}
    for name, motion, expected in motions:
        # A step is shown from the retrace its setScrollLine returned at
        # until the next step's: more than one frame is a doubled frame; a
        # step whose frame never reached the terminal (never presented, or
        # replaced before the terminal could take it) is a dropped one.
        frames = [s[1] for s in motion]
        doubled = sum(b - a - 1 for a, b in zip(frames, frames[1:]))
        dropped = sum(1 for f in frames if f not in presented or f in skipped)
        # The frame's own present, at its retrace (a program waiting for a
        # key later in the same frame presents it again, with what it drew).
        late = [presented[f][0][1] / 1e6 for f in frames if f in presented]
        note = "" if len(motion) == expected else f" (of {expected} expected)"
        add("pacing", f"{name}: {len(motion)} steps{note}",
            f"dropped {dropped}, doubled {doubled}", "0 and 0", dropped == 0 and doubled == 0)
        add("pacing", f"{name}: off the 70.0866 Hz grid (on the terminal after its retrace)",
            f"median {statistics.median(late):.2f} ms, worst {max(late):.2f} ms"
            if late else "n/a")
        cpu += motion[-1][5] - motion[0][4]
        wall += motion[-1][3] - motion[0][2]
        sent = [presented[f][0][2] for f in frames if f in presented]
        full = [presented[f][0][3] for f in frames if f in presented]
        traffic[name] = (sent, full)

    idle = data["idle"]
    idle_ratio = idle["cpuNs"] / idle["wallNs"] if idle["wallNs"] else float("nan")
    add("cpu", f"hosted setup waiting at the main menu ({idle['wallNs'] / 1e9:.1f} s)",
        f"CPU/wall {idle_ratio:.4f}", "<= 0.02", idle_ratio <= 0.02)
    animating = cpu / wall if wall else float("nan")
    add("cpu", f"hosted setup animating (the four motions, {wall / 1e9:.1f} s)",
        f"CPU/wall {animating:.4f}", "<= 0.10", animating <= 0.10)

    depth = data["colourDepth"]
    for name, (sent, full) in traffic.items():
        if not sent:
            continue
        # Against a full repaint of every cell of the whole screen the motion
        # starts or ends on (the menu screen, the text at rest), the largest
        # of its frames; and each frame against a full repaint of itself.
        screen = max(full)
        worst = max(sent)
        own = max(s / f for s, f in zip(sent, full))
        figure = (f"mean {statistics.mean(sent):.0f}, worst {worst} B/frame; full repaint of "
                  f"the screen {screen} B ({worst / screen:.3f}); worst against its own "
                  f"frame's repaint {own:.2f} ({depth})")
        if name.startswith("viewer"):
            add("terminal", name, figure, "worst <= 1/8 repaint", worst <= screen / 8)
        else:
            add("terminal", name, figure, "(two pictures a frame)")
    link_rows(data, "unlimited", 0)
    return data


# ---------------------------------------------------------------- work per frame

def work(bench_dir, demo_dir):
    program = os.path.join(bench_dir, "bench_frames")
    if shutil.which("valgrind") is None:
        add("work", "instructions per frame", "n/a: valgrind is not installed")
        return
    if not os.path.exists(program):
        add("work", "instructions per frame", f"n/a: {program} was not built")
        return
    folder = demo_folder(demo_dir)
    try:
        out = os.path.join(folder, "callgrind", "out")
        os.mkdir(os.path.dirname(out))
        run = subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                              f"--callgrind-out-file={out}", program], cwd=folder,
                             capture_output=True, text=True, timeout=300)
        windows = []
        for path in glob.glob(out + ".*"):
            label = total = None
            with open(path) as f:
                for line in f:
                    if line.startswith(TRIGGER):
                        label = line[len(TRIGGER):].strip()
                    elif line.startswith("totals: "):
                        total = int(line.split()[1])
            if label is not None and total is not None:
                windows.append((label, total))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if run.returncode not in (0, 1) or not windows:
        add("work", "instructions per frame",
            f"n/a: callgrind run ended with {run.returncode}: {run.stderr.strip()[-200:]}")
        return

    def heaviest(match):
        chosen = [(total, label) for label, total in windows if re.fullmatch(match, label)]
        return max(chosen) if chosen else (None, None)

    cases = [
        ("main menu: redrawn after a key (heaviest of the menu keys)",
         r"key \d+ until key wait"),
        ("viewer: Enter on the info entry to its first frame (clearPage, drawInfoLine "
         "for the whole text)", r"key \d+ until retrace"),
        ("viewer: one frame (heaviest)", r"viewer frame \d+ until retrace"),
        ("viewer: last frame with the main menu drawn again", r"viewer frame \d+ until key wait"),
        ("transition: one frame (heaviest)", r"transition frame \d+ until retrace"),
        ("intro: last frame with the main menu's first drawing",
         r"transition frame \d+ until key wait"),
    ]
    for measure, match in cases:
        total, label = heaviest(match)
        if total is None:
            add("work", measure, "n/a: no such window in the run")
            continue
        cycles = total * CYCLES_PER_INSTRUCTION_386
        share = cycles / BUDGET_CYCLES
        # "Well inside": half the frame or less; up to a whole frame it is
        # inside, but a slower 386 or a slow video bus could push it over.
        verdict = "met" if share <= 0.5 else ("inside, not well" if share <= 1 else "MISSED")
        rows.append(("work", measure,
                     f"{total} instructions; ~{cycles} cycles at {CYCLES_PER_INSTRUCTION_386} "
                     f"an instruction = {share:.0%} of a 386SX-20 frame",
                     "well inside 285000 cycles", verdict))


# ---------------------------------------------------------------- side by side

def process_cpu_seconds(pid):
    """User and system time of a live process, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def timed_child(command, cwd, env=None, timeout=120):
    """Runs a command; (exit code, wall s, CPU s) of that child alone."""
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = start + timeout
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid == child.pid:
            child.returncode = os.waitstatus_to_exitcode(status)
            return (child.returncode, time.monotonic() - start,
                    usage.ru_utime + usage.ru_stime)
        if time.monotonic() > deadline:
            child.kill()
            child.wait()
            return (None, time.monotonic() - start, 0.0)
        time.sleep(0.01)


def dosbox_unattended(bench_dir, dos_dir, demo_dir):
    setup_com = os.path.join(dos_dir, "SETUP.COM")
    hosted = os.path.join(bench_dir, "setup")
    measure = "unattended path (setup go, settings file present)"
    folder = demo_folder(demo_dir)
    try:
        code, wall, cpu = timed_child([hosted, "go"], folder)
        add("dosbox", f"{measure}: hosted setup",
            f"exit {code}, wall {wall * 1000:.1f} ms, CPU {cpu * 1000:.1f} ms, "
            f"CPU/wall {cpu / wall:.2f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if shutil.which("dosbox") is None or not os.path.exists(setup_com):
        add("dosbox", f"{measure}: SETUP.COM in DOSBox",
            "n/a: " + ("dosbox is not installed" if shutil.which("dosbox") is None
                       else f"{setup_com} was not built"))
        return
    folder = demo_folder(demo_dir)
    try:
        session = dosboxlib.Session("SETUP.COM", folder, args="go", cycles=DOSBOX_CYCLES)
        start = time.monotonic()
        pid = session.process.pid
        cpu = 0.0
        while session.process.poll() is None and time.monotonic() - start < 60:
            try:
                cpu = process_cpu_seconds(pid)
            except OSError:
                break
            time.sleep(0.02)
        wall = time.monotonic() - start
        result = session.wait(timeout=60)
        add("dosbox", f"{measure}: SETUP.COM in DOSBox ({DOSBOX_CYCLES} cycles)",
            f"exit {result.exit_code}, wall {wall * 1000:.0f} ms (DOSBox start-up included), "
            f"CPU {cpu * 1000:.0f} ms, CPU/wall {cpu / wall:.2f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main_menu(width, height, rgb):
    red = dosboxlib.count_colour(width, height, rgb, (0xAA, 0, 0), (0, 9 * 16))
    green = dosboxlib.count_colour(width, height, rgb, (0, 0xAA, 0), (23 * 16, 24 * 16))
    return red > 300 and green > 100


def dosbox_keyed(dos_dir, demo_dir, hosted_idle):
    measure = f"waiting at the main menu ({IDLE_SECONDS} s)"
    missing = [p for p in ("dosbox", "Xvfb", "xdotool", "xwininfo", "import")
               if shutil.which(p) is None]
    if missing or not os.path.exists(os.path.join(dos_dir, "SETUP.COM")):
        add("dosbox", f"{measure}: SETUP.COM in DOSBox under Xvfb",
            "n/a: missing " + (", ".join(missing) or "SETUP.COM"))
        return
    folder = demo_folder(demo_dir)
    try:
        with dosboxlib.VirtualDisplay() as display:
            session = dosboxlib.Session("SETUP.COM", folder, display=display.name,
                                        cycles=DOSBOX_CYCLES)
            try:
                session.find_window()
                session.wait_for_picture(main_menu, "the main menu", timeout=60)
                pid = session.process.pid
                cpu0, t0 = process_cpu_seconds(pid), time.monotonic()
                time.sleep(IDLE_SECONDS)
                cpu1, t1 = process_cpu_seconds(pid), time.monotonic()
                ratio = (cpu1 - cpu0) / (t1 - t0)
                add("dosbox", f"{measure}: SETUP.COM in DOSBox under Xvfb ({DOSBOX_CYCLES} cycles)",
                    f"CPU/wall {ratio:.2f}" + (f" (hosted setup: {hosted_idle:.4f})"
                                               if hosted_idle is not None else ""))
                session.press("Enter")
                result = session.wait(timeout=60)
                if result.exit_code != 0:
                    add("dosbox", "keyed visit in DOSBox", f"ended with {result.exit_code}")
            finally:
                session.stop()
    except AssertionError as problem:
        add("dosbox", f"{measure}: SETUP.COM in DOSBox under Xvfb", f"n/a: {problem}"[:160])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---------------------------------------------------------------- sizes

def sizes(bench_dir, dos_dir):
    strip = shutil.which("llvm-strip") or shutil.which("strip")
    for path in [os.path.join(dos_dir, "SETUP.COM"), os.path.join(dos_dir, "TUNEPICK.COM"),
                 os.path.join(bench_dir, "setup"), os.path.join(bench_dir, "tunepick")]:
        if not os.path.exists(path):
            add("size", os.path.basename(path), "n/a: not built")
            continue
        figure = f"{os.path.getsize(path)} bytes"
        if not path.endswith(".COM") and strip:
            with tempfile.TemporaryDirectory() as scratch:
                stripped = os.path.join(scratch, "stripped")
                if subprocess.run([strip, "-o", stripped, path],
                                  capture_output=True).returncode == 0:
                    figure += f" ({os.path.getsize(stripped)} stripped; optimised build)"
        add("size", os.path.relpath(path), figure)


def print_table():
    headers = ("area", "measure", "figure", "goal", "result")
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(5)]
    widths[2] = min(widths[2], 90)
    line = "  ".join("-" * w for w in widths)
    print(line)
    print("  ".join(h.ljust(w) for h, w in zip(headers, widths)).rstrip())
    print(line)
    for row in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(row, widths)).rstrip())
    print(line)


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    bench_dir, dos_dir, demo_dir = (os.path.abspath(a) for a in sys.argv[1:])
    os.environ["DOS_BUILD_DIR"] = dos_dir  # where the DOSBox helpers look
    data = pacing(bench_dir, demo_dir)
    slow_links(bench_dir, demo_dir)
    hosted_idle = None
    if data and data["idle"]["wallNs"]:
        hosted_idle = data["idle"]["cpuNs"] / data["idle"]["wallNs"]
    work(bench_dir, demo_dir)
    dosbox_unattended(bench_dir, dos_dir, demo_dir)
    dosbox_keyed(dos_dir, demo_dir, hosted_idle)
    for row in dos_motion.rows(bench_dir, dos_dir, demo_dir):
        add(*row)
    for row in window_bench.rows(bench_dir, demo_dir, dos_dir):
        add(*row)
    sizes(bench_dir, dos_dir)
    web_dir = os.path.join(HERE, "..", "build", "web")
    for row in web_page.rows(os.path.abspath(web_dir), demo_dir, dos_dir):
        add(*row)
    print_table()
    return 0


if __name__ == "__main__":
    sys.exit(main())
