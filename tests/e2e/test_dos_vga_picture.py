"""The real-mode programs' screens on DOSBox-X, cell by cell against our own
renderer: for each still screen that make pictures draws (the device menu of
a first run, the main menu with the status line, the info viewer at rest,
tunepick's menu), the engine's picture of SETUP.COM or TUNEPICK.COM in the
same state must show, in every one of the 2,000 cells, the same glyph in the
same foreground and background colour as the picture tools' picture of the
hosted build.

Both sides draw with the same font, the engine's own: a tiny program reads
the font its character generator draws with out of plane 2 of video memory
and writes it to a file, and the picture tools draw with it (--font). So a
cell that matches matches dot for dot, ninth column included; one that does
not is named with what each side shows in it. (The same program also saves
the 8x16 table the VGA BIOS hands out, int 10h AX=1130h: on DOSBox-X's plain
VGA the two differ in some glyphs, so the table is not what the screen
shows; the test says by how many.)

The hardware cursor is the one thing text memory does not hold. tunepick
leaves it blinking after its menu; the engine's frames then alternate
between two pictures. The dark phase must match everywhere, the lit one
everywhere but the cursor's cell, and there only by the cursor's lines.
"""

import os
import re
import subprocess
import sys
import tempfile
import time

import dosboxlib
import dosboxxlib
import vgapicture as vga

TOOLS = os.path.dirname(os.environ["SETUP_BIN"])
DEMO_DIR = os.environ["DEMO_DIR"]
MACHINE = "vgaonly"
ENV = {"BLASTER": "A220 I7 D1 T6"}  # as the picture tools' scenes have it
# skywhirl.cfg: a Sound Blaster 16 at 220h, IRQ 7, DMA 1, 16000 Hz.
SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
MODULES = {name: b"module" for name in ("sw7_1.mod", "skywhirl.mod", "sw7_3.mod")}
INFO_ENTRY = 6  # Down presses from the first entry of the main menu
# The last line of tunepick's menu, as far as it is ASCII (the engine hands
# console output over decoded as UTF-8).
TUNEPICK_LAST_LINE = "4. Nincs is hangk"
BLINK_SECONDS = 5  # to see both phases of the cursor's blink (8 frames each)


def engine_font():
    table, drawn, retries = vga.engine_fonts(MACHINE)
    differ = sum(table[g * vga.CELL_HEIGHT:(g + 1) * vga.CELL_HEIGHT] !=
                 drawn[g * vga.CELL_HEIGHT:(g + 1) * vga.CELL_HEIGHT] for g in range(256))
    print(f"engine font: the character generator's, read from plane 2; the BIOS's int 10h "
          f"AX=1130h table differs from it in {differ} of 256 glyphs")
    return drawn, retries


def hosted_pictures(font_file, folder):
    """The picture tools' stills drawn with font_file; the row and column
    of tunepick's cursor."""
    runs = [subprocess.run([os.path.join(TOOLS, "setup_pictures"), "--font", font_file,
                            DEMO_DIR, folder], capture_output=True, text=True, timeout=120),
            subprocess.run([os.path.join(TOOLS, "tunepick_pictures"), "--font", font_file,
                            folder], capture_output=True, text=True, timeout=60)]
    for run in runs:
        assert run.returncode == 0, f"{run.args[0]}: {run.returncode}\n{run.stderr}"
    cursor = re.search(r"cursor at row (\d+), column (\d+)", runs[1].stdout)
    assert cursor, runs[1].stdout
    pictures = {}
    for name in ("device-menu", "main-menu", "info-viewer", "tunepick-menu"):
        width, height, pixels = vga.read_png(os.path.join(folder, name + ".png"))
        assert (width, height) == (vga.WIDTH, vga.HEIGHT), name
        pictures[name] = pixels
    return pictures, (int(cursor[1]), int(cursor[2]))


def indexes(picture):
    assert (picture.width, picture.height) == (vga.WIDTH, vga.HEIGHT), \
        f"a {picture.width}x{picture.height} picture, not text mode's 720x400"
    pixels, off = vga.from_rgb(picture.rgba, 4)
    assert off == 0, f"{off} pixels in colours that are no VGA text colour"
    return pixels


def setup_stills(font):
    def first_run():
        with dosboxxlib.Engine({"SKYWHIRL.NFO": read(DEMO_DIR, "SKYWHIRL.NFO")},
                               [dosboxlib.dos_program("SETUP.COM")],
                               dosboxxlib.program_batch("SETUP.COM", "", ENV),
                               machine=MACHINE) as e:
            return {"device-menu": e.wait_picture(vga.menu_drawn(font), "the device menu")}

    def with_settings():
        demo = {"SKYWHIRL.NFO": read(DEMO_DIR, "SKYWHIRL.NFO"), "skywhirl.cfg": SETTINGS}
        with dosboxxlib.Engine(demo, [dosboxlib.dos_program("SETUP.COM")],
                               dosboxxlib.program_batch("SETUP.COM", "", ENV),
                               machine=MACHINE) as e:
            menu = e.wait_picture(vga.menu_drawn(font), "the main menu")
            e.press(*["Down"] * INFO_ENTRY, "Enter")
            viewer = e.wait_picture(vga.viewer_at_rest(font), "the info viewer at rest",
                                    settle_ms=500)
            return {"main-menu": menu, "info-viewer": viewer}

    stills, retries = dosboxxlib.attempt(first_run, "setup's device menu")
    more, more_retries = dosboxxlib.attempt(with_settings, "setup's main menu and viewer")
    stills.update(more)
    return stills, retries + more_retries


def tunepick_frames():
    """The distinct pictures of TUNEPICK.COM waiting for its key (its
    console output must reach the screen: no redirection)."""
    def body():
        with dosboxxlib.Engine(MODULES, [dosboxlib.dos_program("TUNEPICK.COM")],
                               dosboxxlib.program_batch("TUNEPICK.COM", "", {}, capture=False),
                               machine=MACHINE) as e, tempfile.TemporaryDirectory() as frames:
            # The screen never stands still (the cursor blinks every 8
            # frames); the menu is there once DOS has printed it.
            e.request("wait_console", text=TUNEPICK_LAST_LINE, timeout=e.timeout)
            e.record_frames(frames)
            deadline = time.monotonic() + BLINK_SECONDS
            seen = set()
            pictures = []
            # Three frames: both phases, and the first was not caught while
            # the menu was still being printed.
            while len(seen) < 3 and time.monotonic() < deadline:
                e.sleep(100)
                for name in sorted(os.listdir(frames)):
                    if name.endswith(dosboxxlib.FRAME_SUFFIX) and name not in seen:
                        seen.add(name)
                        rgba = dosboxxlib.read_frame(os.path.join(frames, name))
                        if all(rgba != p.rgba for p in pictures):
                            pictures.append(dosboxxlib.Picture(vga.WIDTH, vga.HEIGHT, rgba))
            e.record_frames(None)
            return pictures
    return dosboxxlib.attempt(body, "tunepick's menu")


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def differing_cells(hosted, engine, font):
    """(row, column, hosted reading, engine reading) of every cell the two
    pictures show differently."""
    ours, theirs = vga.read_cells(hosted, font), vga.read_cells(engine, font)
    # A cell of ours that no glyph fits (a renderer that breaks the ninth
    # column, say) differs from everything the engine can show.
    return [(n // vga.COLUMNS, n % vga.COLUMNS, ours[n], theirs[n]) for n in range(vga.CELLS)
            if ours[n] != theirs[n] or not ours[n]]


def cursor_only(hosted, engine, row, column):
    """Whether `engine` differs from `hosted` in the cell at (row, column)
    alone, and there in whole dot lines of one colour: a cursor."""
    lines = set()
    colours = set()
    for n, (a, b) in enumerate(zip(hosted, engine)):
        if a != b:
            y, x = divmod(n, vga.WIDTH)
            if (y // vga.CELL_HEIGHT, x // vga.CELL_WIDTH) != (row, column):
                return False
            lines.add(y)
            colours.add(b)
    if not lines or len(colours) != 1:
        return False
    x0 = column * vga.CELL_WIDTH
    return all(len(set(engine[y * vga.WIDTH + x0:y * vga.WIDTH + x0 + 8])) == 1 for y in lines)


def main():
    dosboxxlib.require_engine()
    font_bytes, retries = engine_font()
    font = vga.Font(font_bytes)
    with tempfile.TemporaryDirectory() as folder:
        font_file = os.path.join(folder, "engine-font.bin")
        with open(font_file, "wb") as f:
            f.write(font_bytes)
        hosted, cursor = hosted_pictures(font_file, folder)
    stills, more = setup_stills(font)
    retries += more
    blinking, more = tunepick_frames()
    retries += more

    failures = []
    for name in ("device-menu", "main-menu", "info-viewer"):
        cells = differing_cells(hosted[name], indexes(stills[name]), font)
        print(f"{name}: {vga.CELLS} cells compared, {len(cells)} differ")
        failures += [f"{name}: row {r}, column {c}: ours {vga.describe(a)}, "
                     f"DOSBox-X {vga.describe(b)}" for r, c, a, b in cells[:10]]

    frames = [indexes(p) for p in blinking]
    dark = [p for p in frames if not differing_cells(hosted["tunepick-menu"], p, font)]
    lit = [p for p in frames if p not in dark]
    print(f"tunepick-menu: {vga.CELLS} cells compared in {len(frames)} pictures of the blink, "
          f"{len(dark)} with no cell differing, {len(lit)} with the cursor lit at row "
          f"{cursor[0]}, column {cursor[1]}")
    if not dark:
        cells = differing_cells(hosted["tunepick-menu"], frames[0], font) if frames else []
        failures.append(f"tunepick-menu: no picture matches ours; {len(cells)} cells differ")
        failures += [f"tunepick-menu: row {r}, column {c}: ours {vga.describe(a)}, "
                     f"DOSBox-X {vga.describe(b)}" for r, c, a, b in cells[:10]]
    for picture in lit:
        if not cursor_only(hosted["tunepick-menu"], picture, *cursor):
            failures.append("tunepick-menu: a picture of the blink differs from ours by more "
                            f"than the cursor at row {cursor[0]}, column {cursor[1]}")
    # More than one lit picture is no fault by itself: an engine that falls
    # behind on a loaded machine can hand over a frame caught while it drew
    # the cursor, with only some of its lines. Each lit picture has passed
    # the check above, which refuses anything but cursor lines in the
    # cursor's cell.
    if not lit:
        failures.append("tunepick-menu: no picture with the cursor lit: no cursor where DOS "
                        "leaves it")
    print(f"engine retries: {retries}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
