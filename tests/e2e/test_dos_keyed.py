"""SETUP.COM and TUNEPICK.COM with keys typed as a PC keyboard sends them:
the first-run walk-through, a quit with Esc, the info viewer (which takes the
keyboard interrupt itself), a music choice, and the VGA prompt on the EGA
machine. Here on DOSBox, in a window on a private X display; the same cases
run on DOSBox-X through its own key interface (test_dos_keyed_dosboxx.py).
The cases wait for what the screen shows before each key that depends on it,
and keep screenshots under build/artefacts/.
"""

import os
import shutil
import sys
import tempfile
import traceback

import dosboxlib
import scenarios
import support

RED = (0xAA, 0x00, 0x00)
GREEN = (0x00, 0xAA, 0x00)
DARK_GREY = (0x55, 0x55, 0x55)
BLACK = (0x00, 0x00, 0x00)
ROW = 16  # pixel rows per text row


def menu_screen(width, height, rgb):
    """The logo of the menu screen stands in rows 0-8."""
    return dosboxlib.count_colour(width, height, rgb, RED, (0, 9 * ROW)) > 300


def main_menu(width, height, rgb):
    """The menu screen with the status line (green, row 23) drawn."""
    return (menu_screen(width, height, rgb)
            and dosboxlib.count_colour(width, height, rgb, GREEN, (23 * ROW, 24 * ROW)) > 100)


def no_logo(width, height, rgb):
    return dosboxlib.count_colour(width, height, rgb, RED) == 0


def info_text_at_rest(width, height, rgb):
    """The scroll-in is over: the header line (dark grey) is the top row."""
    return (no_logo(width, height, rgb)
            and dosboxlib.count_colour(width, height, rgb, DARK_GREY, (0, ROW), 10) > 100)


def info_text_scrolled(width, height, rgb):
    """The text has moved on: the header line has left the top row."""
    return (no_logo(width, height, rgb)
            and dosboxlib.count_colour(width, height, rgb, DARK_GREY, (0, ROW), 10) == 0)


def artefact(name):
    folder = os.path.join(os.path.dirname(os.path.abspath(os.environ["DOS_BUILD_DIR"])),
                          "artefacts")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def play(display, program, play_keys, files=None, **options):
    """Runs `program` in DOSBox in a fresh copy of the sample demo folder
    with `files` added, waits for its window, lets `play_keys(session)` type
    at it, and returns its result and the files it left ({upper-case name:
    bytes}); the folder is removed."""
    folder = tempfile.mkdtemp(prefix="skywhirl-keyed-")
    try:
        support.copy_demo(folder, files=files)
        session = dosboxlib.Session(program, folder, display=display, **options)
        try:
            session.find_window()
            play_keys(session)
            result = session.wait(60)
        finally:
            session.stop()
        return result, dosboxlib.read_folder(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class DosboxUnderX:
    """What a case runs on: DOSBox in a window of the private X display."""

    def __init__(self, display):
        self.display = display

    def play(self, program, play_keys, files=None, **options):
        return play(self.display, program, play_keys, files, **options)

    def artefact(self, name):
        return artefact("dos-" + name)


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def first_run_walk_through(engine):
    def keys(session):
        session.wait_for_picture(menu_screen, "the menu screen with the device menu")
        # The first card, then the starting value of every menu.
        session.press("Home", "Enter", "Enter", "Enter", "Enter", "Enter")
        session.wait_for_picture(main_menu, "the main menu with its status line")
        session.screenshot(engine.artefact("menu-screen.png"))
        session.press("Enter")  # "A Skywhirl 7. inditasa", the first entry

    result, files = engine.play("SETUP.COM", keys)
    expect(result.exit_code == 0, f"exit code {result.exit_code}, not 0")
    expect(files.get("SKYWHIRL.CFG") == support.SB16_SETTINGS,
           f"settings file {files.get('SKYWHIRL.CFG')!r}")
    expect(files.get("SKYWHIRL.LUO") == support.SB16_OPTIONS,
           f"options file {files.get('SKYWHIRL.LUO')!r}")


def quit_with_esc(engine):
    def keys(session):
        session.wait_for_picture(main_menu, "the main menu")
        session.press("Esc")

    result, files = engine.play("SETUP.COM", keys,
                                {"skywhirl.cfg": support.SB16_SETTINGS,
                                 "skywhirl.LUO": scenarios.OLD_OPTIONS})
    expect(result.exit_code == 1, f"exit code {result.exit_code}, not 1")
    expect("SKYWHIRL.LUO" not in files, "an options file is left after quitting")
    expect(files.get("SKYWHIRL.CFG") == support.SB16_SETTINGS,
           "quitting changed the settings file")


def info_viewer(engine):
    def keys(session):
        session.wait_for_picture(main_menu, "the main menu")
        session.press("End", "Up", "Enter")  # the entry above "Kilepes a dosba"
        session.wait_for_picture(info_text_at_rest, "the info text at its resting place")
        # Keys reach only the viewer's own keyboard handler now. A short press
        # moves the text a few scan lines before friction stops it; held, the
        # key repeats and the text runs.
        session.press("PgDn", hold_ms=1500)
        session.wait_for_picture(info_text_scrolled, "the info text scrolled on")
        session.screenshot(engine.artefact("info-viewer.png"))
        session.press("Esc")
        session.wait_for_picture(main_menu, "the main menu after the viewer")
        # Keys go through the BIOS again only if the viewer gave vector 9
        # back; otherwise the program waits here until the time-out.
        session.press("Home", "Enter")

    result, files = engine.play("SETUP.COM", keys,
                                {"skywhirl.cfg": support.SB16_SETTINGS})
    expect(result.exit_code == 0, f"exit code {result.exit_code}, not 0 "
           f"(keys after the viewer did not reach the menu?)")
    expect(files.get("SKYWHIRL.LUO") == support.SB16_OPTIONS,
           f"options file {files.get('SKYWHIRL.LUO')!r}")


def tunepick_choice(engine):
    def keys(session):
        session.wait_for_picture(
            lambda w, h, rgb: dosboxlib.count_colour(w, h, rgb, (0xAA, 0xAA, 0xAA),
                                                     (0, 4 * ROW)) > 500,
            "the tunepick menu")
        session.screenshot(engine.artefact("tunepick.png"))
        session.press("Right", "3")

    modules = scenarios.module_contents(support.DEMO_DIR)
    # Standard output stays on the console, so the menu is on the screen.
    result, files = engine.play("TUNEPICK.COM", keys, capture_stdout=False)
    expect(result.exit_code == 0, f"exit code {result.exit_code}, not 0")
    expect(files.get("SKYWHIRL.MOD") == modules["module 3"], "module 3 is not active")
    expect(files.get("SW7_2.MOD") == modules["module 2"], "module 2 is not back in its slot")
    expect("SW7_3.MOD" not in files, "slot 3 still has a file")


def vga_prompt_on_ega(engine):
    def keys(session):
        session.wait_for_picture(menu_screen, "the menu screen on the EGA")
        session.screenshot(engine.artefact("ega-menu-screen.png"))
        session.press("Esc", "Esc")  # the device menu, then the main menu

    # The prompt is on standard output (a file here), so nothing on the
    # screen tells when it waits: its answer is in the BIOS buffer at start.
    result, _ = engine.play("SETUP.COM", keys, machine="ega", keys=("y",))
    expect(result.exit_code == 1, f"exit code {result.exit_code}, not 1")
    expected_end = support.WIPE + support.VGA_QUESTION
    expect(result.stdout.endswith(expected_end),
           f"standard output {result.stdout[-160:]!r} does not end in {expected_end!r}")


CASES = (first_run_walk_through, quit_with_esc, info_viewer, tunepick_choice, vga_prompt_on_ega)


def report(case, run):
    """Runs run() for `case`, prints its line and says whether it passed."""
    try:
        note = run() or ""
        print(f"ok   {case.__name__}{note}", flush=True)
        return True
    except AssertionError as failure:
        print(f"FAIL {case.__name__}: {failure}", flush=True)
    except Exception:  # a broken harness is a failure too, with its trace
        print(f"FAIL {case.__name__}:\n{traceback.format_exc()}", flush=True)
    return False


def main():
    dosboxlib.require_dosbox()
    dosboxlib.require_x()
    dosboxlib.dos_program("SETUP.COM")
    dosboxlib.dos_program("TUNEPICK.COM")
    with dosboxlib.VirtualDisplay() as display:
        engine = DosboxUnderX(display.name)
        passed = [report(case, lambda: case(engine)) for case in CASES]
    return 0 if all(passed) else 1


if __name__ == "__main__":
    sys.exit(main())
