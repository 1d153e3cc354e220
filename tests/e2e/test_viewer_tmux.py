"""The info viewer of the built setup program in a real terminal (tmux): the
main menu's info entry slides the text in with its header line on top, PgDn
held scrolls it on with inertia, Esc brings back the unchanged menu with the
cursor on the info entry, and the first entry then starts the demo: exit
code 0, the options file written, the terminal given back as it was."""

import os
import shutil
import time

import tmuxlib
from support import SB16_SETTINGS, SETUP_BIN, copy_demo, finish, shipped_info
HEADER = " Browse the text with the cursor keys, PgUp & PgDn. Press ESC or RETURN to exit"
INFO_ENTRY = "A skywhirl 7-r\u00f4l"
START_ENTRY = "A Skywhirl 7. ind\u00edt\u00e1sa"
CURSOR_BAR = "48;2;170;0;0"  # attribute 4Fh: red background, VGA colour 4

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def info_entries():
    """The viewer's entries as a terminal shows them: the header, the blank
    line, then the file's lines cut to 80 columns, trailing blanks dropped."""
    text = shipped_info().split(b"\x1a")[0]
    lines = text.replace(b"\r\n", b"\r").split(b"\r")
    if lines and lines[-1] == b"" and len(lines) > 1:
        lines.pop()
    entries = [HEADER, " "] + [line[:80].decode("cp437") for line in lines]
    return [entry.rstrip() for entry in entries]


def window_start(rows, entries):
    """The entry (from 0) the 25 rows start with, or None if they are not
    25 consecutive entries (the rows past the text show black)."""
    shown = [row.rstrip() for row in rows[:25]]
    for start in range(len(entries)):
        expected = (entries[start:start + 25] + [""] * 25)[:25]
        if shown == expected:
            return start
    return None


def main():
    tmuxlib.skip_unless_available()
    entries = info_entries()
    folder = copy_demo(settings=SB16_SETTINGS)
    try:
        with tmuxlib.Session([SETUP_BIN], cwd=folder, env={"COLORTERM": "truecolor"}) as s:
            menu = s.wait_for(INFO_ENTRY, timeout=20)
            menu = s.settled()
            s.send_keys(*(["Down"] * 6), "Enter")

            # The scroll-in ends with the header line in the top row.
            s.wait_until(lambda: s.rows()[0].rstrip() == HEADER, timeout=20,
                         what="the header line at the top")
            at_rest = s.settled().split("\n")
            check("viewer at rest", window_start(at_rest, entries) == 0,
                  "the screen is not entries 1 to 25:\n" + "\n".join(at_rest))

            # PgDn held: the terminal repeats it faster than the 50 ms after
            # which a press without repeat counts as released.
            for _ in range(40):
                s.send_keys("PageDown")
                time.sleep(0.02)
            scrolled = s.settled().split("\n")
            start = window_start(scrolled, entries)
            check("viewer scrolled", start is not None and start > 0,
                  "the screen is not a later window of the text:\n" + "\n".join(scrolled))

            s.send_keys("Escape")
            back = s.wait_for(INFO_ENTRY, timeout=20)
            back = s.settled()
            check("menu unchanged", back == menu,
                  f"the menu screen differs:\nbefore:\n{menu}\nafter:\n{back}")
            coloured = s.capture(escapes=True)
            info_line = tmuxlib.line_with(coloured, INFO_ENTRY)
            check("cursor on the info entry", CURSOR_BAR in info_line, info_line)

            s.send_keys(*(["Up"] * 6), "Enter")
            code = s.wait_exit(timeout=30)
            check("exit code", code == 0, str(code))
            check("terminal settings", s.stty_before() == s.stty_after(),
                  f"{s.stty_before()} / {s.stty_after()}")
            check("main screen back", not s.alternate_on())
        check("options file", os.path.exists(os.path.join(folder, "skywhirl.LUO")),
              str(sorted(os.listdir(folder))))
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    finish(failures, "info viewer in tmux: opened, scrolled, closed, demo started")


if __name__ == "__main__":
    main()
