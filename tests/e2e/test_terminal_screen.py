"""What a person sees of the emulated VGA in a real terminal (tmux): the
menu screen on the alternate screen in the VGA's colours and code page 437
glyphs, the shell's lines back afterwards, the music selector's cleared
console, a note on a terminal too small that turns into the picture when it
grows, and the logo transition seen as two copies at once, as a VGA's
phosphor shows the alternating frames.
"""

import os
import shutil
import time

import tmuxlib
from support import BANNER, NOT_SHOWN, SB16_SETTINGS, SETUP_BIN, TUNEPICK_BIN, copy_demo, finish

LOGO_GLYPHS = set("\u2588\u2580\u2584\u2591\u2592\u2593")  # blocks and shades

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def colours_and_glyphs():
    # The device menu of a first run: the cursor bar white on red (4Fh: red
    # is the VGA's colour 4, AA0000h), Hungarian letters from code page 437.
    for colorterm, red_background in [("truecolor", "48;2;170;0;0"), ("", "48;5;124")]:
        name = f"device menu, COLORTERM={colorterm!r}"
        folder = copy_demo()
        env = {"COLORTERM": colorterm} if colorterm else {}
        try:
            with tmuxlib.Session([SETUP_BIN], cwd=folder, env=env) as s:
                plain = s.wait_for("Nagy csend")
                coloured = s.capture(escapes=True)
                check(name, s.alternate_on(), "the menu screen is not on the alternate screen")
                check(name, not s.cursor_visible(), "the cursor shows over the menu screen")
                cursor_line = tmuxlib.line_with(coloured, "Nagy csend")
                check(name, red_background in cursor_line,
                      "the cursor bar is not red: " + repr(cursor_line))
                check(name, "Az el\u00f4z\u00f4 be\u00e1ll\u00edt\u00e1s haszn\u00e1lata" in plain,
                      "code page 437 letters wrong:\n" + plain)
                rows = plain.split("\n")
                check(name, any(set(r) & LOGO_GLYPHS for r in rows[0:9]),
                      "no logo lettering in rows 0-8")
                s.signal(15)
                s.wait_exit()
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def status_line_and_banner_back():
    name = "main menu, then Esc"
    folder = copy_demo(settings=SB16_SETTINGS)
    try:
        with tmuxlib.Session([SETUP_BIN], cwd=folder, env={"COLORTERM": "truecolor"}) as s:
            s.wait_for("Kil\u00e9p\u00e9s a dosba")
            rows = s.capture(escapes=True).split("\n")
            # Row 23: the status line, green on black (02h: 00AA00h).
            check(name, "38;2;0;170;0" in rows[23] and "SoundBlaster" in rows[23],
                  "status line: " + repr(rows[23]))
            s.send_keys("Escape")
            check(name, s.wait_exit() == 1, "Esc did not quit with exit code 1")
            screen = s.capture()
            check(name, screen.startswith("Skywhirl 7 sound setup"),
                  "the banner is not back at the top:\n" + screen)
            check(name, "Kil\u00e9p\u00e9s" not in screen, "menu text left on the main screen")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def tunepick_clears_the_console():
    name = "tunepick"
    folder = copy_demo()
    try:
        with tmuxlib.Session([TUNEPICK_BIN], cwd=folder, before="echo shell-line-marker") as s:
            screen = s.wait_for("Nincs is hangk\u00e1rty\u00e1m!")
            check(name, "shell-line-marker" not in screen, "the mode set left the shell's lines")
            check(name, screen.startswith("Melyik zen\u00e9t v\u00e1lasztod:"),
                  "the menu does not start at the top:\n" + screen)
            check(name, not s.alternate_on(), "tunepick's menu is console output")
            s.send_keys("4")
            check(name, s.wait_exit() == 0, "exit code")
            check(name, "Nincs is hangk\u00e1rty\u00e1m!" in s.capture(),
                  "the menu did not stay on the screen")
            check(name, s.cursor_visible(), "cursor hidden after tunepick")
            check(name, s.stty_after() == s.stty_before(), "terminal settings changed")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def small_terminal():
    name = "60x20 terminal"
    folder = copy_demo()
    try:
        with tmuxlib.Session([SETUP_BIN], cwd=folder, width=60, height=20) as s:
            screen = s.wait_for("Enlarge the terminal to 80x25 or more (it is 60x20).")
            check(name, not set(screen) & LOGO_GLYPHS, "picture drawn into a small terminal")
            check(name, len([l for l in screen.split("\n") if l.strip()]) == 1,
                  "more than the one line:\n" + screen)
            s.resize(80, 25)
            s.wait_for("Nagy csend")
            s.resize(70, 25)
            s.wait_for("(it is 70x25)")
            s.resize(80, 25)
            s.wait_for("Nagy csend")
            s.signal(15)
            check(name, s.wait_exit() == 1, "exit code")
    except tmuxlib.TmuxError as error:
        failures.append(f"{name}: {error}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def transition_seen_as_two_copies():
    # Each frame of the intro shows one copy of the logo (9 rows of
    # lettering); the eye on a VGA sees two. The terminal must show both at
    # once at some point, never a flicker of one copy at a time.
    name = "intro transition"
    folder = copy_demo(settings=SB16_SETTINGS)
    try:
        with tmuxlib.Session([SETUP_BIN], cwd=folder) as s:
            s.wait_until(s.alternate_on, what="the menu screen")
            most = 0
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                rows = s.rows()
                logo_rows = sum(1 for r in rows if set(r) & LOGO_GLYPHS)
                most = max(most, logo_rows)
                if "Kil\u00e9p\u00e9s a dosba" in "\n".join(rows):
                    break
            check(name, most > 9, f"at most {most} rows of lettering at once: one copy a frame")
            s.signal(15)
            s.wait_exit()
    except tmuxlib.TmuxError as error:
        failures.append(f"{name}: {error}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def standard_output_redirected():
    # `setup > log.txt` at a terminal: the menus are drawn on the terminal
    # the keys come from, the file gets the console text alone. With the
    # keys piped in as well there is no one at that terminal: nothing is
    # drawn there, and standard error says so.
    cases = [
        ("keys typed, output to a file", 'exec "$0" > log.txt 2> err.txt', True),
        ("keys piped, output to a file", 'printf "\\r" | "$0" > log.txt 2> err.txt', False),
    ]
    for name, command, drawn in cases:
        folder = copy_demo(settings=SB16_SETTINGS)
        try:
            with tmuxlib.Session(["sh", "-c", command, SETUP_BIN], cwd=folder) as s:
                if drawn:
                    s.wait_for("Kil\u00e9p\u00e9s a dosba")
                    check(name, s.alternate_on(), "the menu screen is not on the alternate screen")
                    s.send_keys("Enter")
                check(name, s.wait_exit() == 0, "exit code")
                check(name, not s.alternate_on(), "the alternate screen is left on")
                check(name, "Skywhirl 7 sound setup" not in s.capture(),
                      "console text on the terminal:\n" + s.capture())
            with open(os.path.join(folder, "log.txt"), "rb") as f:
                log = f.read()
            with open(os.path.join(folder, "err.txt"), "rb") as f:
                errors = f.read()
            check(name, log.startswith(BANNER) and b"\x1b" not in log,
                  f"standard output {log!r}")
            check(name, errors == (b"" if drawn else NOT_SHOWN), f"standard error {errors!r}")
            check(name, os.path.exists(os.path.join(folder, "skywhirl.LUO")), "no options file")
        except tmuxlib.TmuxError as error:
            failures.append(f"{name}: {error}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    tmuxlib.skip_unless_available()
    standard_output_redirected()
    colours_and_glyphs()
    status_line_and_banner_back()
    tunepick_clears_the_console()
    small_terminal()
    transition_seen_as_two_copies()
    finish(failures, "the emulated VGA as a terminal shows it")


if __name__ == "__main__":
    main()
