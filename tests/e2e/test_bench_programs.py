"""The programs behind make bench still play their visits through (built
next to setup): the hosted setup on its pseudo-terminal goes through the
intro, the main menu, the viewer in and out and the outro, with the steps
each motion should have, and writes its report; the core on the nearly
free PC runs its keys to the quit. The figures themselves are make bench's
business, not a test's.
"""

import json
import os
import shutil
import subprocess
import sys

from support import SB16_SETTINGS, SETUP_BIN, copy_demo

TOOLS = os.path.dirname(SETUP_BIN)


def check_pacing():
    path = copy_demo(settings=SB16_SETTINGS)
    try:
        report = os.path.join(path, "report.json")
        env = dict(os.environ, BENCH_REPORT=report, BENCH_IDLE_MS="200")
        run = subprocess.run([os.path.join(TOOLS, "bench_pacing")], cwd=path, env=env,
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, f"bench_pacing ended with {run.returncode}: {run.stderr}"
        with open(report) as f:
            data = json.load(f)
        assert data["exitCode"] == 0 and data["problem"] == "", data["problem"]
        marks, steps = data["marks"], data["steps"]
        # The intro's 66 steps and its final return to line 0; the viewer's
        # 141 in, at least one at rest, 141 out; the outro's line 400 and 66.
        assert marks["introEnd"] == 67, marks
        viewer = marks["viewerEnd"] - marks["viewerFirst"]
        assert viewer > 282, f"the viewer took {viewer} steps"
        assert len(steps) - marks["outroFirst"] == 67, marks
        assert [s[0] for s in steps[:2]] == [10, 778], "the intro starts at 10, then 778"
        assert steps[marks["viewerFirst"] + 140][0] == 800, "the scroll-in rests at 800"
        assert steps[-1][0] == 790, "the outro ends at 790"
        assert data["presents"], "no frame was presented"
        assert 0 < data["idle"]["wallNs"] < 5e9, data["idle"]
        assert os.path.exists(os.path.join(path, "skywhirl.LUO")), "setup wrote no options file"
    finally:
        shutil.rmtree(path, ignore_errors=True)


def check_frames():
    path = copy_demo(settings=SB16_SETTINGS)
    try:
        run = subprocess.run([os.path.join(TOOLS, "bench_frames")], cwd=path,
                             capture_output=True, text=True, timeout=60)
        # Esc at the main menu quits: exit code 1, and no options file.
        assert run.returncode == 1, f"bench_frames ended with {run.returncode}: {run.stderr}"
        assert not os.path.exists(os.path.join(path, "skywhirl.LUO"))
    finally:
        shutil.rmtree(path, ignore_errors=True)


def main():
    for program in ("bench_pacing", "bench_frames"):
        if not os.path.exists(os.path.join(TOOLS, program)):
            print(f"{program} was not built", file=sys.stderr)
            return 1
    check_pacing()
    check_frames()
    print("bench programs: both visits played through")
    return 0


if __name__ == "__main__":
    sys.exit(main())
