"""SETUP.COM's motions on DOSBox-X (fixed 3000 cycles) in the order the
hosted film has them: the intro, the info viewer's slide in and out, and the
outro. Every picture the film shows between a motion's first and last must
come from the engine, in the film's order, with nothing else between them
(a frame torn between two positions, say, or a step the DOS build takes
differently). See vgamotion for how frames become scan lines.

How long each picture stood is printed, not tested: it is read by the wall
clock, and a machine busy with other tests makes the engine fall behind
real time (make bench reports it on a quiet machine).
"""

import os
import sys

import dosboxxlib
import vgamotion

TOOLS = os.path.dirname(os.environ["SETUP_BIN"])


def main():
    dosboxxlib.require_engine()
    figures = vgamotion.measure(TOOLS, os.environ["DOS_BUILD_DIR"], os.environ["DEMO_DIR"])
    print(f"{figures['delivered']} frames handed over; exit code {figures['exit_code']}; "
          f"engine retries: {figures['retries']}")
    failures = []
    if figures["exit_code"] != 0:
        failures.append(f"SETUP.COM ended with {figures['exit_code']}, not 0")
    for m in figures["motions"]:
        hz = "n/a" if m["hz"] is None else f"{m['hz']:.2f} Hz"
        print(f"{m['name']}: {m['steps']} steps, {m['pictures']} pictures; {m['seen']} of the "
              f"{m['inner']} frames between the first and the last seen in order, "
              f"{m['missing']} missing, {m['strangers']} strangers; by the clock "
              f"{m['doubled']} doubled, {m['short']} short, {hz}")
        if m["seen"] != m["inner"] or m["missing"] or m["strangers"]:
            failures.append(f"{m['name']}: {m['inner'] - m['seen']} of {m['inner']} frames not "
                            f"shown as the hosted film has them, {m['strangers']} pictures it "
                            f"does not have; top lines seen: {m['lines'][:20]}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
