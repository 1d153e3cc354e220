"""What the menu tests read off the terminal: the 25 rows of the menu screen
with each cell's colours, decoded from tmux's capture with escapes, and the
VGA colours the menus use. Shared by the tests/e2e/test_menus_*.py scripts."""

import re

# The VGA palette entries the menu screen uses, as the terminal front end
# sends them in truecolor.
BLACK = (0, 0, 0)
GREEN = (0, 170, 0)
RED = (170, 0, 0)
DARK_GREY = (85, 85, 85)
WHITE = (255, 255, 255)

_SGR = re.compile(r"\x1b\[([0-9;]*)m")


def cells(capture, height=25):
    """Rows of (character, foreground, background) from `capture-pane -e`.
    tmux sends only changes, carried from row to row; a colour left at the
    terminal's default is None."""
    rows = []
    fg = bg = None
    for line in capture.split("\n")[:height]:
        row = []
        pos = 0
        for match in _SGR.finditer(line):
            for ch in line[pos:match.start()]:
                row.append((ch, fg, bg))
            pos = match.end()
            params = [int(p) if p else 0 for p in match.group(1).split(";")]
            i = 0
            while i < len(params):
                p = params[i]
                if p == 0:
                    fg = bg = None
                elif p in (38, 48) and i + 4 < len(params) and params[i + 1] == 2:
                    colour = tuple(params[i + 2:i + 5])
                    if p == 38:
                        fg = colour
                    else:
                        bg = colour
                    i += 4
                elif p == 39:
                    fg = None
                elif p == 49:
                    bg = None
                i += 1
        for ch in line[pos:]:
            row.append((ch, fg, bg))
        rows.append(row)
    while len(rows) < height:
        rows.append([])
    return rows


def text_of(row):
    return "".join(c for c, _, _ in row).rstrip()


def find_row(rows, text):
    for number, row in enumerate(rows):
        if text in text_of(row):
            return number
    raise AssertionError(f"{text!r} is not on the screen:\n" +
                         "\n".join(text_of(r) for r in rows))


def colours_of(rows, number, first, last):
    """The set of (foreground, background) pairs of columns first..last."""
    row = rows[number]
    return {(fg, bg) for _, fg, bg in row[first:last + 1]}
