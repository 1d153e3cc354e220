"""A user without a VGA who goes on anyway, on a card that has no status
register at 3DAh (a Hercules card, display combination code 01h: the port
reads FFh and the retrace bit never changes). The hosted setup in a
terminal asks about the VGA, takes y, slides the menu screen in with every
retrace wait giving up, shows the main menu, and Esc leaves it with exit
code 1 and the terminal given back. The PC must not spin the host's
processor while its waits give up one after another.

The DOS build's run on DOSBox's and DOSBox-X's own Hercules machine is a
row of the shared scenario table (test_dos_scenarios.py)."""

import os
import shutil
import sys
import time

import menus_screen as ms
import tmuxlib
from support import SETUP_BIN, copy_demo

GUS_SETTINGS = bytes.fromhex("05 E0AB 4002 0B00 0500")  # port 240h, IRQ 11, 44000
STATUS = "Device: Gravis Ultrasound   - Stereo, Port 0240h, IRQ 11"
# The intro and the outro take about 11 s each when every step waits three
# ticks of the BIOS clock; a hang shows as a time-out long before that.
MOTION_SECONDS = 40
# With a working status register the intro takes about a second; here each
# of its 67 steps waits more than two whole ticks (110 ms) before it gives
# up: sooner means the port was not floating or a wait gave up too early.
FEWEST_INTRO_SECONDS = 67 * 0.110
# Processor time of the program over the intro's wall time: sleeping waits
# spend a few per cent; a spinning one close to all of it.
MOST_CPU_SHARE = 0.3


def cpu_seconds(pid):
    """User and system time of process `pid` so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    tmuxlib.skip_unless_available()
    folder = copy_demo(settings=GUS_SETTINGS)
    try:
        with tmuxlib.Session([SETUP_BIN], cwd=folder, env={"HOSTED_PC": "display=01"}) as s:
            s.wait_for("Continue anyway? (y/N)")
            pid = s.program_pid()
            s.send_keys("y")
            started = time.monotonic()
            cpu_before = cpu_seconds(pid)
            s.wait_for("Kil\u00e9p\u00e9s a dosba", timeout=MOTION_SECONDS)
            wall = time.monotonic() - started
            share = (cpu_seconds(pid) - cpu_before) / wall
            rows = ms.cells(s.capture(escapes=True))
            assert ms.text_of(rows[23]) == STATUS, f"status line {ms.text_of(rows[23])!r}"
            assert wall >= FEWEST_INTRO_SECONDS, f"the menus came after {wall:.1f} s"
            assert share < MOST_CPU_SHARE, \
                f"the program used {share:.0%} of a processor while the waits gave up"
            s.send_keys("Escape")
            code = s.wait_exit(timeout=MOTION_SECONDS)
            assert code == 1, f"exit code {code}"
            assert not s.alternate_on(), "still on the alternate screen"
            assert s.stty_after() == s.stty_before(), "terminal settings changed"
        assert not os.path.exists(os.path.join(folder, "skywhirl.LUO")), "an options file was left"
        print(f"no status register: menus after {wall:.1f} s at {share:.0%} of a processor, "
              f"Esc gave exit code 1")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
