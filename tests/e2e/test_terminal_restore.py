"""The terminal is given back whatever ends the program: a signal at the
console prompt, in the menus or in the info viewer, Ctrl+C typed on the
terminal, or a normal quit. Afterwards the terminal settings equal those
from before (stty -g), the cursor shows, the main screen with the banner is
back, the exit code is 1, and the disk-space probe left no options file.
"""

import os
import shutil
import signal

import tmuxlib
from support import SB16_SETTINGS, SETUP_BIN, copy_demo, finish

BANNER_HELP_LINE = "   Use SETUP /? to see the help text."

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def expect_given_back(name, s, folder, banner=True):
    code = s.wait_exit()
    check(name, code == 1, f"exit code {code}, not 1")
    check(name, s.stty_after() == s.stty_before(),
          f"terminal settings changed:\n  before {s.stty_before()}\n  after  {s.stty_after()}")
    check(name, not s.alternate_on(), "still on the alternate screen")
    check(name, s.cursor_visible(), "the cursor is hidden")
    if banner:
        check(name, BANNER_HELP_LINE in s.capture(), "the banner is not on the screen:\n"
              + s.capture())
    names = [n.lower() for n in os.listdir(folder)]
    check(name, "skywhirl.luo" not in names, "an options file was left behind")


# Where a signal can find the program, and how to get it there.
PLACES = [
    # name, settings file, HOSTED_PC, keys to get there, text that shows it is there
    ("console prompt", SB16_SETTINGS, "display=04", [], "Continue anyway? (y/N)"),
    ("device menu", None, "", [], "Nagy csend"),
    ("main menu", SB16_SETTINGS, "", [], "Kil\u00e9p\u00e9s a dosba"),
    ("info viewer", SB16_SETTINGS, "", ["End", "Up", "Enter"], "a music demo for the PC"),
]

SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]


def run_place(place, how):
    name, settings, hosted_pc, keys, marker = place
    folder = copy_demo(settings=settings)
    env = {"HOSTED_PC": hosted_pc} if hosted_pc else {}
    label = f"{how} in the {name}"
    try:
        with tmuxlib.Session([SETUP_BIN], cwd=folder, env=env) as s:
            if keys:
                s.wait_for("Kil\u00e9p\u00e9s a dosba")
                s.send_keys(*keys)
            s.wait_for(marker, timeout=15)
            on_screen = name != "console prompt"
            check(label, s.alternate_on() == on_screen,
                  f"alternate screen {'off' if on_screen else 'on'} while there")
            if isinstance(how, signal.Signals):
                s.signal(how)
            else:
                s.send_keys("C-c")
            expect_given_back(label, s, folder)
    except tmuxlib.TmuxError as error:
        failures.append(f"{label}: {error}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def normal_quit():
    """Esc in the main menu: the program's own quit gives the terminal back too."""
    folder = copy_demo(settings=SB16_SETTINGS)
    try:
        with tmuxlib.Session([SETUP_BIN], cwd=folder) as s:
            s.wait_for("Kil\u00e9p\u00e9s a dosba")
            s.send_keys("Escape")
            expect_given_back("Esc in the main menu", s, folder)
            with open(os.path.join(folder, "skywhirl.cfg"), "rb") as f:
                check("Esc in the main menu", f.read() == SB16_SETTINGS, "settings rewritten")
    except tmuxlib.TmuxError as error:
        failures.append(f"Esc in the main menu: {error}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    tmuxlib.skip_unless_available()
    for place in PLACES:
        for how in SIGNALS:
            run_place(place, how)
    # Ctrl+C typed on the terminal reaches the program as the kernel's SIGINT.
    run_place(PLACES[1], "Ctrl+C")
    run_place(PLACES[3], "Ctrl+C")
    normal_quit()
    finish(failures, "the terminal is given back after every signal, everywhere")


if __name__ == "__main__":
    main()
