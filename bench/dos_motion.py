"""The benchmark table's rows for SETUP.COM's motions on DOSBox-X
(tests/e2e/vgamotion.py measures them)."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import dosboxxlib  # noqa: E402
import loadlib  # noqa: E402
import vgamotion  # noqa: E402


def rows(tools_dir, dos_dir, demo_dir):
    """The benchmark table's rows: (area, measure, figure, goal, met)."""
    area = "dosbox-x"
    what = f"SETUP.COM's motions on DOSBox-X ({vgamotion.CYCLES} cycles)"
    missing = []
    if shutil.which("node") is None:
        missing.append("node is not installed")
    elif not os.path.isfile(os.path.join(dosboxxlib.dist_folder(), "emulators.js")):
        missing.append(f"no engine package in {dosboxxlib.dist_folder()} (make test installs it)")
    for path in (os.path.join(tools_dir, "setup_pictures"), os.path.join(dos_dir, "SETUP.COM")):
        if not os.path.exists(path):
            missing.append(f"{path} was not built")
    if missing:
        return [(area, what, "n/a: " + "; ".join(missing), "", None)]
    out = []
    for load in ("idle", "loaded"):
        out.extend(load_rows(area, tools_dir, dos_dir, demo_dir, load))
    return out


def load_rows(area, tools_dir, dos_dir, demo_dir, load):
    """The rows of one run, on an idle host or with a CPU hog on every
    core, as the window's rows have it."""
    what = f"SETUP.COM's motions on DOSBox-X, {load}"
    try:
        if load == "loaded":
            with loadlib.CpuHog():
                figures = vgamotion.measure(tools_dir, dos_dir, demo_dir)
        else:
            figures = vgamotion.measure(tools_dir, dos_dir, demo_dir)
    except (AssertionError, RuntimeError, OSError, subprocess.SubprocessError) as problem:
        return [(area, what, f"n/a: {problem}"[:160], "", None)]
    out = [(area, f"{load}: frames the engine hands over",
            f"{figures['delivered']} in the run, each whose picture changed (onFrame); "
            f"exit code {figures['exit_code']}, {figures['retries']} engine retries", "", None)]
    for m in figures["motions"]:
        lines = ", ".join(str(line) for line in m["lines"][:6])
        hz = "n/a" if m["hz"] is None else f"{m['hz']:.2f} Hz"
        figure = (f"{m['pictures']} pictures; the {m['inner']} frames between the first and "
                  f"the last: {m['seen']} seen in order ({m['decided']} with a single top line, "
                  f"the rest black), {m['missing']} missing, {m['doubled']} "
                  f"doubled, {m['short']} short, {m['strangers']} strangers; {hz}; "
                  f"{m['late']} handed over late "
                  f"(at most {m['latest_ms']:.0f} ms); top lines {lines}, ...")
        good = m["seen"] == m["inner"] and not (m["missing"] or m["doubled"] or m["short"] or
                                                m["strangers"])
        out.append((area, f"{load}: {m['name']}: {m['steps']} steps", figure,
                    "every step in its own frame, at 70.09 Hz", good))
    return out
