"""A first run of the built setup in a terminal, as a user makes it: the
device menu comes up on "no sound", the user picks a Sound Blaster 2.0 and
takes every value the walk-through offers, then starts the demo from the
main menu. The screens are read at each step; afterwards the exit code, the
settings file, the options file and the terminal are checked."""

import os
import shutil
import sys

import menus_screen as ms
import tmuxlib
from support import OPTIONS_HEADER, SETUP_BIN, copy_demo


def cursor_row(rows):
    """The one menu row drawn white on red."""
    found = [n for n in range(9, 22) if (ms.WHITE, ms.RED) in ms.colours_of(rows, n, 8, 65)]
    assert len(found) == 1, f"cursor on rows {found}"
    colours = ms.colours_of(rows, found[0], 8, 65)
    assert colours == {(ms.WHITE, ms.RED)}, f"row {found[0]} is not all white on red: {colours}"
    return ms.text_of(rows[found[0]]).strip()


def screen(session, text):
    session.wait_for(text)
    return ms.cells(session.capture(escapes=True))


def main():
    tmuxlib.skip_unless_available()
    folder = copy_demo()
    try:
        env = {"BLASTER": "A220 I5 D1", "COLORTERM": "truecolor"}
        with tmuxlib.Session([SETUP_BIN], cwd=folder, env=env) as s:
            rows = screen(s, "Az el\u00f4z\u00f4 be\u00e1ll\u00edt\u00e1s haszn\u00e1lata")
            assert cursor_row(rows) == "Nagy csend          - Kusso", cursor_row(rows)
            assert ms.text_of(rows[23]) == "", "the walk-through shows no status line"
            assert s.alternate_on(), "the menu screen is not on the alternate screen"

            s.send_keys("Home", "Down", "Down", "Down", "Down", "Enter")
            rows = screen(s, "386SX vagy Trident VGA")
            assert cursor_row(rows) == "16000 386/25 \u00e9s ET-4000", cursor_row(rows)

            # BLASTER gave IRQ 5; the walk-through starts from its own 7.
            for menu_shows, cursor_on in [("Port number 2B0h", "Port number 220h"),
                                          ("IRQ number 15", "IRQ number  7"),
                                          ("DMA channel  7", "DMA channel  1")]:
                s.send_keys("Enter")
                rows = screen(s, menu_shows)
                assert cursor_row(rows) == cursor_on, cursor_row(rows)
            s.send_keys("Enter")

            rows = screen(s, "A Skywhirl 7. ind\u00edt\u00e1sa")
            assert cursor_row(rows) == "A Skywhirl 7. ind\u00edt\u00e1sa", cursor_row(rows)
            status = ("Device: SoundBlaster 2.0    - Mono  , "
                      "Rate = 16000, Port 0220h, IRQ 7, DMA 1")
            assert ms.text_of(rows[23]) == status, ms.text_of(rows[23])
            assert ms.colours_of(rows, 23, 0, 79) == {(ms.GREEN, ms.BLACK)}
            for entry in ("Mintav\u00e9teli freqvencia", "A hangk\u00e1rtya DMA-ja"):
                n = ms.find_row(rows, entry)
                assert ms.colours_of(rows, n, 8, 65) == {(ms.WHITE, ms.BLACK)}, entry

            s.send_keys("Enter")
            code = s.wait_exit()
            after = s.capture()
            assert code == 0, f"exit code {code}"
            assert not s.alternate_on(), "still on the alternate screen"
            assert s.cursor_visible(), "the cursor is still hidden"
            assert s.stty_after() == s.stty_before(), "the terminal settings changed"
            assert "Use SETUP /? to see the help text." in after, after

        with open(os.path.join(folder, "skywhirl.cfg"), "rb") as f:
            assert f.read() == bytes.fromhex("04 803E 2002 0700 0100"), "settings file"
        with open(os.path.join(folder, "skywhirl.LUO"), "rb") as f:
            assert f.read() == OPTIONS_HEADER + (
                b"/d:DMA-SB-Mono\r\n/port:544\r\n/irq:7\r\n/dma:1\r\n/f:16000\r\n"
                b"\r\n/nobf\r\n/v:80\r\n  skywhirl.mod /sh:skywhirl.exe\r\n"), "options file"
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("first run: walk-through, main menu and start as expected")


if __name__ == "__main__":
    sys.exit(main())
