"""Leaving setup from the main menu without starting the demo: Esc, or the
last entry, ends the run with exit code 1. The settings stay as they were,
no options file is left (the disk-space probe removed the old one), and the
terminal is given back as it was found."""

import os
import shutil
import sys

import menus_screen as ms
import tmuxlib
from support import EARLIER_OPTIONS, SETUP_BIN, copy_demo

GUS_SETTINGS = bytes.fromhex("05 E0AB 4002 0B00 0500")   # port 240h, IRQ 11, 44000
BLASTER_SETTINGS = bytes.fromhex("02 F055 2002 0500 0100")  # SB Pro stereo, 22000

# name, stored settings (None: a first run), keys up to the main menu, the
# status line there, entries drawn dark, keys that quit.
SCENARIOS = [
    ("Esc with a stored Gravis Ultrasound", GUS_SETTINGS, [],
     "Device: Gravis Ultrasound   - Stereo, Port 0240h, IRQ 11",
     ["Mintav\u00e9teli freqvencia", "A hangk\u00e1rtya DMA-ja"], ["Escape"]),
    ("the last entry with a stored Sound Blaster", BLASTER_SETTINGS, [],
     "Device: SoundBlaster Pro    - Stereo, Rate = 22000, Port 0220h, IRQ 5, DMA 1",
     [], ["End", "Enter"]),
    ("Esc twice on a first run", None, ["Escape"],
     "Device: Nagy csend          - Kusso (COM1)",
     ["Mintav\u00e9teli freqvencia", "A hangk\u00e1rtya DMA-ja"], ["Escape"]),
]

def run(name, stored, to_menu, status, dark, quit_keys):
    folder = copy_demo(settings=stored, options=EARLIER_OPTIONS)
    try:
        with tmuxlib.Session([SETUP_BIN], cwd=folder, env={"COLORTERM": "truecolor"}) as s:
            if to_menu:
                s.wait_for("Nagy csend          - Kusso")
                s.send_keys(*to_menu)
            s.wait_for("Kil\u00e9p\u00e9s a dosba")
            rows = ms.cells(s.capture(escapes=True))
            assert ms.text_of(rows[23]) == status, f"{name}: status {ms.text_of(rows[23])!r}"
            for entry in ("Mintav\u00e9teli freqvencia", "A hangk\u00e1rtya DMA-ja"):
                n = ms.find_row(rows, entry)
                colours = ms.colours_of(rows, n, 8, 65)
                want = {(ms.DARK_GREY, ms.BLACK)} if entry in dark else {(ms.WHITE, ms.BLACK)}
                assert colours == want, f"{name}: {entry} drawn in {colours}"
            s.send_keys(*quit_keys)
            code = s.wait_exit()
            assert code == 1, f"{name}: exit code {code}"
            assert not s.alternate_on(), f"{name}: still on the alternate screen"
            assert s.cursor_visible(), f"{name}: the cursor is still hidden"
            assert s.stty_after() == s.stty_before(), f"{name}: terminal settings changed"
        assert not os.path.exists(os.path.join(folder, "skywhirl.LUO")), \
            f"{name}: an options file was left"
        cfg = os.path.join(folder, "skywhirl.cfg")
        if stored is None:
            assert not os.path.exists(cfg), f"{name}: settings were saved"
        else:
            with open(cfg, "rb") as f:
                assert f.read() == stored, f"{name}: the settings file changed"
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    tmuxlib.skip_unless_available()
    for scenario in SCENARIOS:
        run(*scenario)
        print(f"quit, {scenario[0]}: exit code 1, nothing saved")


if __name__ == "__main__":
    sys.exit(main())
