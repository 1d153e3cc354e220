"""The page keeps the folder when the file layer says that a call changed
it (FrontEnd::folderChanged), and for nothing else. setup changes the
folder as it starts (its disk probe writes the options file and deletes
it), which is kept before its first picture; a run that then only reads
and waits (the main menu, Esc) asks the store for nothing more until it
ends; a first run, which writes the settings and the options as it starts
the demo, has them kept before it ends. Each save is seen as the page asks
the store for it (Disk.save), with the newest frame of the run at that
moment: the one save at the end of a run comes at its last frame.
"""

import sys
import time

import support
import weblib

SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
ENVIRONMENT = ["BLASTER=A220 I7 D1 T6"]
# The first card, every value as offered, and the demo started.
FIRST_RUN_KEYS = ["Home"] + ["Enter"] * 6

# setup's intro slides the menu in to line 400, and its next frame shows the
# menu at line 0, where it stays.
INTRO_DONE = ("(() => { const log = window.skywhirl.frameLog(); const last = log[log.length - 1];"
              " return log.some((e) => e[1] === 2000) && last[1] === 0 && last[2] === 0; })()")

# Records every save the page asks for: the folder's names and the newest
# frame of the run then.
WATCH_SAVES = """(() => {
  window.__saves = [];
  const save = Disk.save;
  Disk.save = (folder, replace) => {
    const log = window.skywhirl.frameLog();
    window.__saves.push([[...folder.keys()].sort(), log.length ? log[log.length - 1][0] : -1]);
    return save(folder, replace);
  };
  return true;
})()"""


def info():
    with open(support.DEMO_DIR + "/SKYWHIRL.NFO", "rb") as f:
        return f.read()


def typed(browser, keys):
    for key in keys:
        browser.key(key)
        time.sleep(0.12)


def menu_visit(browser):
    browser.wait_for(INTRO_DONE, timeout=30)
    time.sleep(0.5)
    typed(browser, ["Escape"])  # quits


def first_run(browser):
    browser.wait_for("window.skywhirl.picturesDrawn > 0", timeout=30)
    time.sleep(0.5)
    typed(browser, FIRST_RUN_KEYS)


# (what, the folder before, the visit, whether saves come between the first
# frame and the end, the files one of them must hold)
CASES = [
    ("a visit of the main menu", {"SKYWHIRL.NFO": info(), "skywhirl.cfg": SETTINGS},
     menu_visit, False, ()),
    ("a first run", {"SKYWHIRL.NFO": info()}, first_run, True,
     ("skywhirl.cfg", "skywhirl.LUO")),
]


def main():
    failures = []
    with weblib.Session() as page:
        browser = page.browser
        for what, files, visit, saves_expected, kept in CASES:
            browser.set_files(files)
            browser.navigate(weblib.page_url(page.server))
            browser.evaluate(WATCH_SAVES)
            browser.evaluate(f"window.skywhirl.start('setup', '', {ENVIRONMENT!r})")
            browser.evaluate("document.getElementById('vga').focus()")
            visit(browser)
            code = browser.ended()
            last = browser.evaluate("window.skywhirl.frameLog().slice(-1)[0][0]")
            saves = browser.evaluate("window.__saves")
            frames = [frame for _, frame in saves]
            running = [names for names, frame in saves if 0 <= frame < last]
            print(f"{what}: exit code {code}; saves at frames {frames}, the run's last {last}")
            if not frames or frames[0] >= 0:
                failures.append(f"{what}: the start-up's probe was not kept before the first "
                                f"frame: {frames}")
            if saves_expected and not running:
                failures.append(f"{what}: nothing was kept while the program ran")
            if not saves_expected and running:
                failures.append(f"{what}: {len(running)} saves while the program only read "
                                f"and waited")
            if kept and not any(all(name in names for name in kept) for names in running):
                failures.append(f"{what}: no save while it ran held {kept}: {running}")
            if frames.count(last) != 1:
                failures.append(f"{what}: not one save at the end: {frames}")
    support.finish(failures, "the folder is kept when a call changed it, and only then")


if __name__ == "__main__":
    sys.exit(main())
