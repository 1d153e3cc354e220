"""Pictures of the VGA's 80x25 text mode, read back into what they show:
for comparing another engine's screen with the emulated PC's, cell by cell
and frame by frame.

A picture here is 720x400 palette indexes, one byte a pixel, row after
row: what our PNGs hold (4 bits a pixel) and what a screenshot becomes once
each pixel is given its nearest VGA colour. A cell is 9x16 dots: the glyph's
eight columns, then a ninth that repeats the eighth for the line-drawing
characters C0h-DFh and shows the background for all others (mode 3 enables
line graphics).

Reading a cell: its dots take one or two colours; a glyph of the font whose
dots match one colour's pixels, with the ninth-column rule, gives a reading
(glyph, foreground, background). A cell can have several: the blank glyphs
00h, 20h and FFh in any foreground, the full block in any background, and a
glyph whose inverse is also in the font (DCh in one pair of colours is DFh
in the other). Two readable cells show the same when their sets of
readings are the same; that is exactly when their pixels are.

Also here: Lines, which turns pictures into strings of line numbers so that
a frame can be found in the taller picture of the pages it shows part of;
font_dumper, a .COM that saves a DOS machine's font; and tests that tell
setup's screens at rest from the pictures of a slide.
"""

import struct
import zlib

WIDTH, HEIGHT = 720, 400
COLUMNS, ROWS = 80, 25
CELL_WIDTH, CELL_HEIGHT = 9, 16
CELLS = COLUMNS * ROWS
FONT_SIZE = 256 * CELL_HEIGHT

# The BIOS's text palette as the emulated PC has it
# (platform/hosted/vga_palette.h).
PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]
LINE_GRAPHICS = range(0xC0, 0xE0)

# A channel is nearest one of the DAC's four text levels; DOSBox draws
# 0xA8 where DOSBox-X draws 0xAA, both are "2".
_LEVELS = (0x00, 0x55, 0xAA, 0xFF)
_LEVEL_OF = bytes(min(range(4), key=lambda n: abs(_LEVELS[n] - v)) for v in range(256))
# More than this far from its level, a channel is not a VGA text colour.
_TOLERANCE = 0x10
_FAR = bytes(int(abs(_LEVELS[_LEVEL_OF[v]] - v) > _TOLERANCE) for v in range(256))


def _nearest(levels):
    r, g, b = (_LEVELS[n] for n in levels)
    return min(range(16), key=lambda i: (PALETTE[i][0] - r) ** 2 + (PALETTE[i][1] - g) ** 2 +
               (PALETTE[i][2] - b) ** 2)


# Level triple r*16 + g*4 + b -> palette index; and whether it is one.
_INDEX_OF = bytes(_nearest((k >> 4, (k >> 2) & 3, k & 3)) if k < 64 else 0 for k in range(256))
_IN_PALETTE = {((_LEVEL_OF[r] << 4) | (_LEVEL_OF[g] << 2) | _LEVEL_OF[b]) for r, g, b in PALETTE}
_OFF_PALETTE = bytes(int(k not in _IN_PALETTE) if k < 64 else 1 for k in range(256))


def _big(channel):
    return int.from_bytes(channel, "big")


def from_rgb(pixels, step=3):
    """(palette indexes, off) of RGB (step 3) or RGBA (step 4) pixels: each
    pixel's nearest VGA colour, and how many pixels are no VGA text colour
    at all (a channel off its level, or a mix the palette lacks)."""
    count = len(pixels) // step
    red, green, blue = (pixels[c::step] for c in range(3))
    # Three levels side by side in one byte: shifts of whole byte strings,
    # since no level reaches the next field.
    keys = (_big(red.translate(_LEVEL_OF)) * 16 + _big(green.translate(_LEVEL_OF)) * 4 +
            _big(blue.translate(_LEVEL_OF))).to_bytes(count, "big")
    far = (_big(red.translate(_FAR)) | _big(green.translate(_FAR)) |
           _big(blue.translate(_FAR)) | _big(keys.translate(_OFF_PALETTE)))
    off = far.to_bytes(count, "big").count(1)
    return keys.translate(_INDEX_OF), off


_HIGH_NIBBLE = bytes(b >> 4 for b in range(256))
_LOW_NIBBLE = bytes(b & 15 for b in range(256))


def read_png(path):
    """(width, height, palette indexes) of one of our PNGs: 4 bits a pixel,
    a palette, unfiltered rows (platform/hosted/picture/png.cpp), still or
    the first frame of an animation."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    at, header, deflated = 8, None, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            deflated.append(body)
        at += 12 + length
    width, height, depth, colour = header[:4]
    if (depth, colour) != (4, 3):
        raise ValueError(f"{path}: {depth} bits, colour type {colour}: not one of ours")
    raw = zlib.decompress(b"".join(deflated))
    row = 1 + (width + 1) // 2
    out = bytearray(width * height)
    for y in range(height):
        line = raw[y * row:(y + 1) * row]
        if line[0] != 0:
            raise ValueError(f"{path}: row {y} is filtered")
        packed = line[1:]
        out[y * width:(y + 1) * width:2] = packed.translate(_HIGH_NIBBLE)[:(width + 1) // 2]
        out[y * width + 1:(y + 1) * width:2] = packed.translate(_LOW_NIBBLE)[:width // 2]
    return width, height, bytes(out)


class Font:
    """A character generator's 8x16 font, 4096 bytes as int 10h AX=1130h
    hands it out; and the cell shapes it makes."""

    def __init__(self, data):
        if len(data) != FONT_SIZE:
            raise ValueError(f"a font is {FONT_SIZE} bytes, not {len(data)}")
        self.data = bytes(data)
        # 144 bytes of 0 and 1 (a cell's dots, row after row) -> glyphs.
        self.shapes = {}
        for glyph in range(256):
            self.shapes.setdefault(self.shape(glyph), []).append(glyph)

    def shape(self, glyph):
        out = bytearray()
        for line in self.data[glyph * CELL_HEIGHT:(glyph + 1) * CELL_HEIGHT]:
            dots = [(line >> (7 - x)) & 1 for x in range(8)]
            dots.append(dots[7] if glyph in LINE_GRAPHICS else 0)
            out += bytes(dots)
        return bytes(out)


def cell_pixels(picture, column, row):
    """The 144 dots of a cell, row after row."""
    x = column * CELL_WIDTH
    y0 = row * CELL_HEIGHT
    return b"".join(picture[(y0 + y) * WIDTH + x:(y0 + y) * WIDTH + x + CELL_WIDTH]
                    for y in range(CELL_HEIGHT))


def read_cell(dots, font):
    """The readings of one cell's dots: a frozenset of (glyph, fg, bg), empty
    when no glyph of the font fits (or the cell has more than two colours)."""
    colours = set(dots)
    readings = set()
    if len(colours) > 2:
        return frozenset()
    if len(colours) == 1:
        colour, = colours
        # All background, or all foreground, with the other colour free.
        for other in range(16):
            for glyph in font.shapes.get(bytes(len(dots)), ()):
                readings.add((glyph, other, colour))
            for glyph in font.shapes.get(b"\x01" * len(dots), ()):
                readings.add((glyph, colour, other))
        return frozenset(readings)
    for fg in colours:
        bg, = colours - {fg}
        shape = dots.translate(bytes(int(i == fg) for i in range(256)))
        for glyph in font.shapes.get(shape, ()):
            readings.add((glyph, fg, bg))
    return frozenset(readings)


def read_cells(picture, font):
    """The readings of all 2,000 cells of a picture whose rows start at the
    top edge, row after row."""
    return [read_cell(cell_pixels(picture, c, r), font) for r in range(ROWS)
            for c in range(COLUMNS)]


def describe(readings):
    """One reading for a message (the lowest), and how many more there are."""
    if not readings:
        return "no glyph of the font"
    glyph, fg, bg = min(readings)
    more = f" (or {len(readings) - 1} other readings)" if len(readings) > 1 else ""
    return f"{glyph:02X}h in {fg} on {bg}{more}"


class Lines:
    """Every distinct 720-dot line seen so far gets a number, so that a
    picture becomes a string of 400 numbers and finding where a picture lies
    in a taller one is a substring search."""

    UNKNOWN = "\uffff"

    def __init__(self):
        self.ids = {}

    def learn(self, picture, width=WIDTH):
        out = []
        for y in range(len(picture) // width):
            line = picture[y * width:(y + 1) * width]
            out.append(chr(0x100 + self.ids.setdefault(line, len(self.ids))))
        return "".join(out)

    def read(self, picture, width=WIDTH):
        """A picture as line numbers, UNKNOWN for a line never learnt."""
        out = []
        for y in range(len(picture) // width):
            n = self.ids.get(picture[y * width:(y + 1) * width])
            out.append(self.UNKNOWN if n is None else chr(0x100 + n))
        return "".join(out)


def positions(strip, picture_lines):
    """Every scan line L at which the display over `strip` (learnt lines of
    pages 0-2) shows `picture_lines`."""
    found, at = [], strip.find(picture_lines)
    while at >= 0:
        found.append(at)
        at = strip.find(picture_lines, at + 1)
    return found



# A .COM program that writes two fonts to FONT.BIN, 4096 bytes each: the
# 8x16 table the VGA BIOS hands out (int 10h AX=1130h, BH=6: ES:BP points at
# it), then the font the character generator actually draws with, read
# from plane 2 of video memory (glyph g at byte 32 g). The display is put
# back with a mode set. Exit code 1 when the file cannot be made.
_FONT_DUMPER = [
    ("B8 30 11", "mov ax, 1130h"),
    ("B7 06", "mov bh, 6"),
    ("CD 10", "int 10h"),
    ("1E", "push ds"),
    ("06", "push es"),
    ("1F", "pop ds"),
    ("89 EE", "mov si, bp"),
    ("0E", "push cs"),
    ("07", "pop es"),
    ("BF buffer", "mov di, buffer"),
    ("B9 00 10", "mov cx, 4096"),
    ("FC", "cld"),
    ("F3 A4", "rep movsb"),
    ("1F", "pop ds"),
    # Plane 2 on its own at A000h, read linearly: the sequencer's map mask
    # and memory mode, the graphics controller's read map, mode and map.
    ("FA", "cli"),
    ("BA C4 03", "mov dx, 3C4h"),
    ("B8 02 04", "mov ax, 0402h"),
    ("EF", "out dx, ax"),
    ("B8 04 07", "mov ax, 0704h"),
    ("EF", "out dx, ax"),
    ("BA CE 03", "mov dx, 3CEh"),
    ("B8 04 02", "mov ax, 0204h"),
    ("EF", "out dx, ax"),
    ("B8 05 00", "mov ax, 0005h"),
    ("EF", "out dx, ax"),
    ("B8 06 04", "mov ax, 0406h"),
    ("EF", "out dx, ax"),
    ("1E", "push ds"),
    ("B8 00 A0", "mov ax, 0A000h"),
    ("8E D8", "mov ds, ax"),
    ("31 F6", "xor si, si"),
    ("BB 00 01", "mov bx, 256"),
    ("B9 10 00", "glyph: mov cx, 16"),
    ("F3 A4", "rep movsb"),
    ("83 C6 10", "add si, 16"),
    ("4B", "dec bx"),
    ("75 F5", "jnz glyph"),
    ("1F", "pop ds"),
    ("FB", "sti"),
    ("B8 03 00", "mov ax, 3"),
    ("CD 10", "int 10h"),
    ("B4 3C", "mov ah, 3Ch"),
    ("31 C9", "xor cx, cx"),
    ("BA name", "mov dx, name"),
    ("CD 21", "int 21h"),
    ("72 15", "jc fail"),
    ("89 C3", "mov bx, ax"),
    ("BA buffer", "mov dx, buffer"),
    ("B9 00 20", "mov cx, 8192"),
    ("B4 40", "mov ah, 40h"),
    ("CD 21", "int 21h"),
    ("B4 3E", "mov ah, 3Eh"),
    ("CD 21", "int 21h"),
    ("B8 00 4C", "mov ax, 4C00h"),
    ("CD 21", "int 21h"),
    ("B8 01 4C", "fail: mov ax, 4C01h"),
    ("CD 21", "int 21h"),
]


def font_dumper(name=b"FONT.BIN"):
    """FONT.BIN's maker (see _FONT_DUMPER), as the bytes of a .COM file;
    the two fonts are the file's halves."""
    size = sum(2 if word in ("buffer", "name") else 1
               for code, _ in _FONT_DUMPER for word in code.split())
    name_at = 0x100 + size
    buffer_at = name_at + len(name) + 1
    out = bytearray()
    for code, _ in _FONT_DUMPER:
        for word in code.split():
            if word in ("buffer", "name"):
                out += struct.pack("<H", buffer_at if word == "buffer" else name_at)
            else:
                out.append(int(word, 16))
    return bytes(out) + name + b"\0"


# ---- setup's screens at rest, told from the pictures of a slide

MENU_ROWS = (9 * CELL_HEIGHT, 22 * CELL_HEIGHT)
BLACK, RED = 0, 4
UNREADABLE_CELLS_AT_REST = 20


def engine_fonts(machine):
    """(the BIOS's 8x16 table from int 10h AX=1130h, the glyphs the
    character generator really draws, engine retries) of DOSBox-X on
    `machine`, from the font dumper."""
    import dosboxxlib  # only where an engine runs: the rest is pixels alone

    def body():
        with dosboxxlib.Engine(scratch={"FONTDUMP.COM": font_dumper()},
                               batch=["@ECHO OFF", "FONTDUMP.COM"], machine=machine) as e:
            e.request("wait_console", text=dosboxxlib.DONE_MARKER, timeout=e.timeout)
            return e.read("scratch/FONT.BIN")
    fonts, retries = dosboxxlib.attempt(body, "font dump")
    if fonts is None or len(fonts) != 2 * FONT_SIZE:
        raise RuntimeError(f"the font dump left {None if fonts is None else len(fonts)} bytes")
    return fonts[:FONT_SIZE], fonts[FONT_SIZE:], retries


def text_mode(picture):
    """Whether a screenshot (anything with width and height) is 80x25 text."""
    return (picture.width, picture.height) == (WIDTH, HEIGHT)


def aligned(pixels, font):
    """Whether the display stands on a row's first scan line: a picture
    caught between two lines of a slide has every cell with something in it
    cut in two, which no glyph fits. A few such cells are left for the
    comparison to name."""
    return sum(not cell for cell in read_cells(pixels, font)) <= UNREADABLE_CELLS_AT_REST


def menu_drawn(font):
    """The menu screen after the intro: the red logo at the top with the
    menu's lines under it (the intro's pages have nothing there, the DOS
    prompt no red)."""
    def test(picture):
        if not text_mode(picture):
            return False
        pixels, _ = from_rgb(picture.rgba, 4)
        logo = pixels[:MENU_ROWS[0] * WIDTH]
        menu = pixels[MENU_ROWS[0] * WIDTH:MENU_ROWS[1] * WIDTH]
        return (logo.count(RED) > 1000 and len(menu) - menu.count(BLACK) > 1000 and
                aligned(pixels, font))
    return test


def viewer_at_rest(font):
    """The info text standing at its header: no logo left, the top row not
    blank (every position of the slide before the end has the cleared page
    above the text) and the rows whole."""
    def test(picture):
        if not text_mode(picture):
            return False
        pixels, _ = from_rgb(picture.rgba, 4)
        top = pixels[:CELL_HEIGHT * WIDTH]
        return (pixels.count(RED) == 0 and top.count(BLACK) < len(top) and
                aligned(pixels, font))
    return test
