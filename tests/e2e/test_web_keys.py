"""The page keeps the keys the browser would take while the canvas has the
keyboard and a program runs: the arrows, Space, Backspace, PgUp/PgDn and
Home/End would scroll the page or go back, so their default actions are
prevented; the browser's own keys (F5, F12, Control with a letter) stay the
browser's. With no program running the page takes no key at all. A key the
layout gives as another character (KeyboardEvent.key) reaches the program as
that character from its place (KeyboardEvent.code): tunepick, waiting for
1-4, takes the key in the place of 1 when the layout says "&" there only if
the character is one of its digits. Ctrl+[ gives the BIOS's 1A1Bh, Esc's
character, and setup's main menu quits on it as on Esc.
"""

import json
import sys
import time

import support
import weblib

SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"  # a Sound Blaster 16, as the pictures have
CONTROL = 2  # Input.dispatchKeyEvent's modifier bit

KEPT = ["Up", "Down", "Left", "Right", "Space", "Backspace", "PageUp", "PageDown", "Home", "End"]
BROWSERS = [("F5", "F5", 116), ("F12", "F12", 123)]

WATCH = """(() => {
  window.__prevented = {};
  window.addEventListener('keydown', (e) => { window.__prevented[e.code] = e.defaultPrevented; });
  return true;
})()"""


def press(browser, code, key, keycode, modifiers=0):
    event = {"code": code, "key": key, "windowsVirtualKeyCode": keycode, "modifiers": modifiers}
    browser.send("Input.dispatchKeyEvent", {"type": "rawKeyDown", **event})
    browser.send("Input.dispatchKeyEvent", {"type": "keyUp", **event})


def ctrl_bracket(browser):
    """Ctrl held, [ pressed and let go, Ctrl let go, as a finger types it."""
    ctrl = {"code": "ControlLeft", "key": "Control", "windowsVirtualKeyCode": 17}
    bracket = {"code": "BracketLeft", "key": "[", "windowsVirtualKeyCode": 219,
               "modifiers": CONTROL}
    browser.send("Input.dispatchKeyEvent", {"type": "rawKeyDown", **ctrl, "modifiers": CONTROL})
    browser.send("Input.dispatchKeyEvent", {"type": "rawKeyDown", **bracket})
    time.sleep(weblib.HOLD)
    browser.send("Input.dispatchKeyEvent", {"type": "keyUp", **bracket})
    browser.send("Input.dispatchKeyEvent", {"type": "keyUp", **ctrl, "modifiers": 0})


def prevented(browser):
    return browser.evaluate("window.__prevented")


def main():
    failures = []
    with weblib.Session() as page:
        browser = page.browser
        files = {"sw7_1.mod": b"one", "skywhirl.mod": b"two", "sw7_3.mod": b"three"}
        browser.set_files(files)
        browser.evaluate(WATCH)
        browser.evaluate("document.getElementById('vga').focus()")
        for name in KEPT:
            press(browser, *weblib.KEYS[name])
        idle = prevented(browser)
        taken = sorted(code for code, value in idle.items() if value)
        if taken:
            failures.append(f"with no program running the page took {taken}")

        browser.navigate(weblib.page_url(page.server, "tunepick"))
        browser.wait_for("window.skywhirl.picturesDrawn > 0")
        browser.evaluate(WATCH)
        for name in KEPT:
            press(browser, *weblib.KEYS[name])
        for code, key, keycode in BROWSERS:
            press(browser, code, key, keycode)
        press(browser, "KeyR", "r", 82, modifiers=2)  # Control
        seen = prevented(browser)
        for name in KEPT:
            code = weblib.KEYS[name][0]
            if seen.get(code) is not True:
                failures.append(f"{code}: the browser kept its default action ({seen.get(code)})")
        for code in [c for c, _, _ in BROWSERS] + ["KeyR"]:
            if seen.get(code) is not False:
                failures.append(f"{code}: the page took the browser's own key ({seen.get(code)})")

        # The place of 1 giving "&" (a French layout) is no digit for
        # tunepick; the place of 3 giving "3" is.
        for code, key, keycode in [("Digit1", "&", 49), ("Digit3", "3", 51)]:
            down = {"type": "keyDown", "code": code, "key": key, "text": key,
                    "windowsVirtualKeyCode": keycode}
            browser.send("Input.dispatchKeyEvent", down)
            browser.send("Input.dispatchKeyEvent", {**down, "type": "keyUp", "text": ""})
        code = browser.ended()
        after = browser.files()
        expected = {"sw7_1.mod": b"one", "sw7_2.mod": b"two", "skywhirl.mod": b"three"}
        if code != 0 or after != expected:
            failures.append(f"tunepick after '&' and '3': exit {code}, files "
                            f"{json.dumps({k: v.decode() for k, v in after.items()})}")

        # Ctrl+[ in the main menu: Esc's character, so setup quits with 1 and
        # writes no options file.
        browser.set_files({"SKYWHIRL.NFO": support.shipped_info(), "skywhirl.cfg": SETTINGS})
        browser.navigate(weblib.page_url(page.server, "setup", "", ["BLASTER=A220 I7 D1 T6"]))
        browser.wait_for("window.skywhirl.picturesDrawn > 0")
        problem = page.picture_at_rest(weblib.docs_picture("main-menu.png"), timeout=12)
        if problem:
            failures.append(f"setup never rested in its main menu: {problem}")
        else:
            ctrl_bracket(browser)
            try:
                code = browser.ended(timeout=10)
            except AssertionError:
                code = None
            after = browser.files()
            if code != 1 or "skywhirl.LUO" in after:
                failures.append(f"Ctrl+[ in the main menu: exit {code} (1 wanted), files "
                                f"{sorted(after)}")
    support.finish(failures, "the page keeps the scrolling keys, leaves the browser's, "
                             "reads characters from the layout, and takes Ctrl+[ as Esc")


if __name__ == "__main__":
    sys.exit(main())
