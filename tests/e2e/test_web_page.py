"""The page as a newcomer meets it, and the end of a run.

Newcomer: the page says what setup and tunepick do and names, beside
them, the keys of setup's menus and viewer and of tunepick, and every key
its on-screen pad offers; the downloads and the reset say what they do
where they stand; its links lead somewhere (the example runs start what
they name); it loads nothing from another origin; it works with the
keyboard alone (Tab reaches the program's choice, Enter starts the run,
the keys then go to the program, Tab leaves the picture while a program
runs and Shift+Tab comes back, a key of the pad works from the keyboard);
and the canvas tells a screen reader which program runs and how it
stands.

Runs: the address's parameters stand in the fields; Run, the program's
choice and the fields are off while a program runs and on again after;
Enter in any field starts the run; and when a run ends, its last screen
stays on the canvas (the help of setup /? readable there, row by row as
the BIOS teletype wrote it) with the exit code beside it.
"""

import gzip
import json
import os
import shutil
import time

import support
import vgapicture as vga
import weblib

SB16_SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
CONSOLE_FONT = "/usr/share/consolefonts/default8x16.psf.gz"  # Debian's console-data
SHIFT = 8  # Input.dispatchKeyEvent's modifier bit

# The keys each part of the help must name, as the page writes them.
MENU_KEYS = ["↑", "↓", "Home", "End", "PgUp", "PgDn", "Enter", "Space", "Esc", "y", "n"]
VIEWER_KEYS = ["↑", "↓", "PgUp", "PgDn", "Esc", "Enter"]
TUNEPICK_KEYS = ["1", "2", "3", "4"]
# The on-screen pad's keys by their code, as the help names them.
PAD_NAMES = {"Escape": "Esc", "KeyY": "y", "KeyN": "n", "Space": "Space", "Enter": "Enter",
             "Home": "Home", "End": "End", "PageUp": "PgUp", "PageDown": "PgDn",
             "ArrowUp": "↑", "ArrowDown": "↓", "ArrowLeft": "←", "ArrowRight": "→",
             "Digit1": "1", "Digit2": "2", "Digit3": "3", "Digit4": "4"}
PAD_KEYS_THE_PROGRAMS_IGNORE = {"ArrowLeft", "ArrowRight"}

# Each control of the folder, and words that what stands beside it must use.
FOLDER_CONTROLS = [("download-cfg", ["settings", "setup go"]),
                   ("download-luo", ["options", "player"]),
                   ("reset-disk", ["shipped", "settings", "options file"])]


def section_keys(browser, section):
    return browser.evaluate(f"[...document.querySelectorAll('#{section} kbd')]"
                            ".map((k) => k.textContent.trim())")


def focused(browser):
    return browser.evaluate("document.activeElement && document.activeElement.id")


def shift_tab(browser):
    event = {"code": "Tab", "key": "Tab", "windowsVirtualKeyCode": 9, "modifiers": SHIFT}
    browser.send("Input.dispatchKeyEvent", {"type": "rawKeyDown", **event})
    browser.send("Input.dispatchKeyEvent", {"type": "keyUp", **event})


def accessible_name(browser, selector):
    """What the browser tells a screen reader the element is called."""
    root = browser.send("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
    node = browser.send("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
    tree = browser.send("Accessibility.getPartialAXTree", {"nodeId": node,
                                                           "fetchRelatives": False})
    return tree["nodes"][0].get("name", {}).get("value", "")


def teletype(output):
    """The 80x25 screen the BIOS teletype leaves after writing `output` on a
    cleared one, and where its cursor stands: (rows of bytes, (column, row))."""
    rows = [bytearray(b" " * vga.COLUMNS) for _ in range(vga.ROWS)]
    row = column = 0
    for byte in output:
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            row += 1
        elif byte == 0x08:
            column = max(0, column - 1)
        elif byte != 0x07:
            rows[row][column] = byte
            column += 1
            if column == vga.COLUMNS:
                column = 0
                row += 1
        if row == vga.ROWS:
            rows.pop(0)
            rows.append(bytearray(b" " * vga.COLUMNS))
            row = vga.ROWS - 1
    return [bytes(r) for r in rows], (column, row)


def console_font():
    """The character generator's font the page draws with: the first 256
    glyphs of the console font it was built from."""
    with gzip.open(CONSOLE_FONT) as f:
        data = f.read()
    return vga.Font(data[4:4 + vga.FONT_SIZE])


def unreadable_rows(pixels, rows, cursor, font):
    """The rows of the picture that do not show `rows` in grey on black (the
    cursor's cell, which blinks, aside), with what they show instead."""
    readings = vga.read_cells(pixels, font)
    wrong = []
    for r, text in enumerate(rows):
        for c, byte in enumerate(text):
            if (c, r) != cursor and (byte, 7, 0) not in readings[r * vga.COLUMNS + c]:
                shown = "".join(chr(min(g for g, _, _ in readings[r * vga.COLUMNS + k]))
                                if readings[r * vga.COLUMNS + k] else "?"
                                for k in range(vga.COLUMNS))
                wrong.append(f"row {r}: {shown.rstrip()!r}, not {text.decode('cp437').rstrip()!r}")
                break
    return wrong


class Newcomer(weblib.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.open_page()

    def test_says_what_the_programs_do_and_names_their_keys(self):
        b = self.browser
        b.navigate(self.url())
        setup_keys = section_keys(b, "using-setup")
        for key in MENU_KEYS + VIEWER_KEYS:
            self.assertIn(key, setup_keys, "setup's help")
        self.assertIn("4", section_keys(b, "using-tunepick") + TUNEPICK_KEYS)
        for key in TUNEPICK_KEYS:
            self.assertIn(key, section_keys(b, "using-tunepick"), "tunepick's help")
        texts = b.evaluate("({setup: document.getElementById('using-setup').innerText, "
                           "tunepick: document.getElementById('using-tunepick').innerText})")
        for what, words in (("setup", ["skywhirl.cfg", "options file", "exit code 0", "info"]),
                            ("tunepick", ["skywhirl.mod", "exit code 0"])):
            for word in words:
                self.assertIn(word, texts[what], f"{what}'s help")
        pad = b.evaluate("[...new Set([...document.querySelectorAll('#keys [data-code]')]"
                         ".map((k) => k.dataset.code))]")
        named = set(setup_keys + section_keys(b, "using-tunepick"))
        for code in pad:
            if code not in PAD_KEYS_THE_PROGRAMS_IGNORE:
                self.assertIn(PAD_NAMES[code], named, f"the pad's {code} in the help")
        for control, words in FOLDER_CONTROLS:
            beside = b.evaluate(f"document.getElementById('{control}').parentElement.innerText")
            for word in words:
                self.assertIn(word, beside, f"beside {control}")

    def test_links_lead_somewhere(self):
        b = self.browser
        b.navigate(self.url())
        targets = b.evaluate("[...document.querySelectorAll('a[href^=\"#\"]')]"
                             ".map((a) => [a.hash, !!document.getElementById(a.hash.slice(1))])")
        self.assertTrue(targets, "the page links to its parts")
        for target, there in targets:
            self.assertTrue(there, f"{target} leads nowhere")
        examples = b.evaluate("[...document.querySelectorAll('#scripts a[href^=\"?\"]')]"
                              ".map((a) => a.getAttribute('href'))")
        self.assertGreaterEqual(len(examples), 3)
        for index, link in enumerate(examples):
            with self.subTest(link=link):
                b.navigate(self.url())
                b._mark_old()
                b.evaluate(f"document.querySelectorAll('#scripts a[href^=\"?\"]')[{index}].click()")
                b._wait_loaded()
                asked = b.evaluate("(() => { const p = new URLSearchParams(location.search); "
                                   "return [p.get('program'), p.get('tail') || '', "
                                   "p.getAll('env').join('; ')]; })()")
                b.wait_for("window.skywhirl.program !== null")
                shown = b.evaluate("[skywhirl.program, document.getElementById('tail').value, "
                                   "document.getElementById('environment').value, "
                                   "document.getElementById('program').value]")
                self.assertEqual(shown, asked + [asked[0]], "the run and the fields")

    def test_loads_nothing_from_elsewhere(self):
        b = self.browser
        b.send("Network.enable")
        b.events("Network.requestWillBeSent")
        b.navigate(self.url("tunepick"))
        b.wait_for("window.skywhirl.picturesDrawn > 0")
        urls = [event["request"]["url"] for event in b.events("Network.requestWillBeSent")]
        b.send("Network.disable")
        self.assertIn(self.page.server.url + "skywhirl-pc.wasm", urls)
        for url in urls:
            self.assertTrue(url.startswith(self.page.server.url) or url.startswith(("data:",
                                                                                    "blob:")),
                            f"the page asked for {url}")
        outside = b.evaluate("[document.fonts.size, [...document.styleSheets]"
                             ".filter((s) => s.href !== null).length]")
        self.assertEqual(outside, [0, 0], "web fonts, style sheets of their own")

    def test_the_keyboard_alone_runs_a_program(self):
        b = self.browser
        b.navigate(self.url())
        b.set_files({"sw7_1.mod": b"one", "skywhirl.mod": b"two", "sw7_3.mod": b"three"})
        b.evaluate("document.activeElement && document.activeElement.blur()")
        for _ in range(40):
            if focused(b) == "program":
                break
            b.key("Tab", hold=0)
        self.assertEqual(focused(b), "program", "Tab reaches the program's choice")
        b.key("Down", hold=0)
        self.assertEqual(b.evaluate("document.getElementById('program').value"), "tunepick")
        b.key("Enter", hold=0)
        b.wait_for("window.skywhirl.picturesDrawn > 0")
        self.assertEqual(focused(b), "vga", "the run gives the picture the keyboard")
        b.key("1")
        self.assertEqual(b.ended(), 0)
        self.assertEqual(b.files(), {"sw7_2.mod": b"two", "skywhirl.mod": b"one",
                                     "sw7_3.mod": b"three"})

        # A key of the pad, shown with its toggle, works from the keyboard.
        b.navigate(self.url("tunepick"))
        b.wait_for("window.skywhirl.picturesDrawn > 0")
        if b.evaluate("document.getElementById('keys').hidden"):
            b.evaluate("document.getElementById('keys-toggle').focus()")
            b.key("Enter", hold=0)
        b.evaluate("document.querySelector('#keys [data-code=Digit3]').focus()")
        b.key("Enter", hold=0)
        self.assertEqual(b.ended(), 0)
        self.assertEqual(b.files(), {"sw7_2.mod": b"two", "sw7_1.mod": b"one",
                                     "skywhirl.mod": b"three"})

    def test_tab_leaves_the_picture_while_a_program_runs(self):
        b = self.browser
        b.navigate(self.url())
        b.set_files({"SKYWHIRL.NFO": support.shipped_info(), "skywhirl.cfg": SB16_SETTINGS})
        b.navigate(self.url("setup", "", ["BLASTER=A220 I7 D1 T6"]))
        main_menu = weblib.docs_picture("main-menu.png")
        self.assertIsNone(self.page.picture_at_rest(main_menu, timeout=12))
        self.assertEqual(focused(b), "vga")
        b.key("Tab", hold=0)
        self.assertNotEqual(focused(b), "vga", "Tab left the picture")
        self.assertEqual(b.evaluate("window.skywhirl.state"), "running")
        shift_tab(b)
        self.assertEqual(focused(b), "vga", "Shift+Tab came back to it")
        self.assertIsNone(self.page.picture_at_rest(main_menu, watch=0.2), "the menu as it was")
        b.key("Esc")
        self.assertEqual(b.ended(), 1, "the keys still reach setup: Esc quits")

    def test_the_canvas_tells_a_screen_reader_what_runs(self):
        b = self.browser
        b.navigate(self.url())
        self.assertIn("no program", accessible_name(b, "#vga"))
        b.navigate(self.url("tunepick"))
        b.wait_for("window.skywhirl.picturesDrawn > 0")
        name = accessible_name(b, "#vga")
        self.assertIn("tunepick", name)
        self.assertIn("running", name)
        b.navigate(self.url("setup", "/?"))
        b.ended()
        name = accessible_name(b, "#vga")
        self.assertIn("setup /?", name)
        self.assertIn("exit code 1", name)


class Runs(weblib.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.open_page()

    def test_help_stays_readable_with_the_exit_code_beside_it(self):
        if not os.path.exists(CONSOLE_FONT):
            self.skipTest(f"no {CONSOLE_FONT} (Debian package console-data)")
        folder = support.copy_demo()
        try:
            hosted = support.run_setup(folder, "/?")
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        self.assertEqual(hosted.returncode, 1)
        rows, cursor = teletype(hosted.stdout)
        self.assertGreater(sum(1 for row in rows if row.strip()), 15, "the help fills the screen")
        font = console_font()
        b = self.browser
        b.navigate(self.url())
        b.evaluate("window.skywhirl.resetFolder()")
        b.navigate(self.url("setup", "/?"))
        self.assertEqual(b.ended(), 1)
        for moment in ("when it ended", "a second later"):
            pixels, off = b.canvas()
            self.assertEqual(off, 0, moment)
            self.assertEqual(unreadable_rows(pixels, rows, cursor, font), [], moment)
            time.sleep(1)
        shown = b.evaluate("""(() => {
            const badge = document.getElementById('exit-code');
            const r = badge.getBoundingClientRect();
            const c = document.getElementById('vga').getBoundingClientRect();
            return [badge.hidden, badge.textContent, r.top - c.bottom,
                    document.getElementById('status').textContent];
        })()""")
        hidden, text, below, status = shown
        self.assertFalse(hidden, "the exit code is shown")
        self.assertEqual(text, "exit code 1")
        self.assertTrue(0 <= below < 60, f"the exit code stands {below} px under the screen")
        self.assertIn("setup /?", status)

    def test_the_address_stands_in_the_fields_and_the_controls_follow_the_run(self):
        b = self.browser
        b.navigate(self.url())
        b.evaluate("window.skywhirl.resetFolder()")
        b.navigate(self.url("tunepick", "first second", ["A=1", "B=2"]))
        b.wait_for("window.skywhirl.picturesDrawn > 0")
        controls = ("['program', 'tail', 'environment', 'start']"
                    ".map((id) => document.getElementById(id).disabled)")
        fields = ("['program', 'tail', 'environment']"
                  ".map((id) => document.getElementById(id).value)")
        self.assertEqual(b.evaluate(fields), ["tunepick", "first second", "A=1; B=2"])
        self.assertEqual(b.evaluate(controls), [True] * 4, "while tunepick runs")
        self.assertFalse(b.evaluate("window.skywhirl.start('setup', '/?')"), "nothing else starts")
        b.key("4")
        self.assertEqual(b.ended(), 0)
        self.assertEqual(b.evaluate(controls), [False] * 4, "once it has ended")
        self.assertEqual(b.evaluate("document.getElementById('start').textContent"), "Run")
        self.assertEqual(b.evaluate(fields), ["tunepick", "first second", "A=1; B=2"])
        # The address alone, with no program to start, fills the fields too.
        b.navigate(self.page.server.url + "index.html?tail=%2F%3F&env=BLASTER%3DA220")
        self.assertEqual(b.evaluate(fields), ["setup", "/?", "BLASTER=A220"])
        self.assertEqual(b.evaluate("window.skywhirl.state"), "idle")

    def test_enter_in_a_field_starts_the_run(self):
        b = self.browser
        for field in ("tail", "environment", "program"):
            with self.subTest(field=field):
                b.navigate(self.url())
                b.evaluate("document.getElementById('tail').value = '/?'")
                b.evaluate(f"document.getElementById('{field}').focus()")
                if field == "environment":
                    b.send("Input.insertText", {"text": "BLASTER=A220 I5 D1"})
                b.key("Enter", hold=0)
                self.assertEqual(b.ended(), 1, f"Enter in the {field} field")
                output = b.evaluate("window.skywhirl.output").encode("latin-1")
                self.assertTrue(output.startswith(support.BANNER), output[:60])
                self.assertEqual(b.evaluate("window.skywhirl.program"), "setup")


if __name__ == "__main__":
    support.unittest_main()
