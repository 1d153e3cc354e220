"""A hidden tab may pause the PC but never loses a key or a file. The page
is hidden behind another tab and frozen, as Chromium freezes a tab hidden
for a while (its timers and tasks stop): a keyed first run whose keys come
before, while and after that time writes the same settings and options
files as ever; files closed just before the tab was hidden are in the kept
folder after a reload, and after the frozen tab is closed and the page
opened again in another.
"""

import sys
import time

import support
import weblib

FIRST_RUN_KEYS = ("Home",) + ("Enter",) * 6  # the first card, every value as offered
FROZEN_FOR = 1.5  # seconds; many frames of the PC's

# Records what the document went through, so that a case can tell it was
# really hidden and frozen (else it would prove nothing).
WATCH = """(() => {
  window.__lifecycle = [];
  for (const name of ['visibilitychange', 'freeze', 'resume'])
    document.addEventListener(name, () => window.__lifecycle.push(
        name === 'visibilitychange' ? document.visibilityState : name));
  return true;
})()"""

# Resolves once the page has asked its store to keep a folder that holds
# both of setup's files.
WATCH_SAVES = """(() => {
  window.__saveAsked = new Promise((resolve) => {
    const save = Disk.save;
    Disk.save = (folder) => {
      const asked = save(folder);
      if (folder.has('skywhirl.cfg') && folder.has('skywhirl.LUO')) resolve(true);
      return asked;
    };
  });
  return true;
})()"""

# (what, keys typed before the tab is hidden, keys typed while it is frozen,
# keys typed once it is back, how the files are looked at afterwards:
# "reload" the page, or "reopen" it in a new tab after closing the frozen one)
CASES = [
    ("keys before, while and after the frozen time", 3, 1, 3, "reload"),
    ("hidden at once after the last key", 7, 0, 0, "reload"),
    ("a key typed while frozen is the last", 6, 1, 0, "reload"),
    ("the frozen tab closed after the last key", 7, 0, 0, "reopen"),
]


def typed(browser, keys, gap=0.12):
    for key in keys:
        browser.key(key)
        time.sleep(gap)


def main():
    failures = []
    expected = {"skywhirl.cfg": support.SB16_SETTINGS, "skywhirl.LUO": support.SB16_OPTIONS}
    with weblib.Session() as page:
        browser = page.browser
        shipped = browser.files()
        for what, before, frozen, after, look in CASES:
            assert before + frozen + after == len(FIRST_RUN_KEYS)
            keys = list(FIRST_RUN_KEYS)
            browser.set_files(shipped)
            browser.navigate(weblib.page_url(page.server, "setup", ""))
            browser.wait_for("window.skywhirl.picturesDrawn > 0")
            browser.evaluate(WATCH)
            browser.evaluate(WATCH_SAVES)
            typed(browser, keys[:before])
            if look == "reopen":
                # Hidden the moment the page asks its store to keep the files
                # the last key made setup close.
                browser.evaluate("window.__saveAsked")
            browser.hide()
            typed(browser, keys[before:before + frozen], gap=0)
            time.sleep(FROZEN_FOR)
            if look == "reopen":
                # The frozen tab goes without coming back; the page in a new
                # tab finds the folder as the store kept it.
                cover = browser.cover
                browser.open(weblib.page_url(page.server))
                browser.send("Target.closeTarget", {"targetId": cover}, session=False)
                got = browser.files()
                code = 0
            else:
                browser.show()
                lifecycle = browser.evaluate("window.__lifecycle")
                if lifecycle[:2] != ["hidden", "freeze"] or "visible" not in lifecycle:
                    failures.append(f"{what}: the page went through {lifecycle}, not hidden, "
                                    "frozen and back: nothing was tested")
                typed(browser, keys[before + frozen:])
                try:
                    code = browser.ended(timeout=15)
                except AssertionError:
                    failures.append(f"{what}: setup never ended: a key was lost")
                    continue
                # The page again, without a program (a new run of setup
                # would start by clearing its options file).
                browser.navigate(weblib.page_url(page.server))
                got = browser.files()
            if code != 0:
                failures.append(f"{what}: setup ended with exit code {code}")
            for name, data in expected.items():
                if got.get(name) != data:
                    failures.append(f"{what}: {name} is {got.get(name, b'(missing)')[:60]!r}, "
                                    f"not {data[:60]!r}")
            others = {name: data for name, data in got.items() if name not in expected}
            if others != shipped:
                failures.append(f"{what}: the other files are {sorted(others)}, not the shipped "
                                f"{sorted(shipped)}")
    support.finish(failures, "keys typed around a hidden, frozen time and the files closed just "
                             "before it are all kept")


if __name__ == "__main__":
    sys.exit(main())
