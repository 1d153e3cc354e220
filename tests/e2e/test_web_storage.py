"""The page's folder when the browser's storage fails it, and when the page
goes while it saves. Storage full (the origin's IndexedDB quota set just
above a kept folder): a run goes on and ends as ever, the page says plainly
that the storage is full, the kept folder stays whole as it was, the tab's
next run starts from its own changes, and once there is room again they are
kept and the message goes. Storage cleared (the site's data deleted, as the
browser's settings do) while a program runs: the run's folder is kept again
from its next save; cleared between runs: the next run starts from the
folder as shipped. A reload or a closed tab while a save is on its way (held
up behind another tab's transaction, as a slow store holds it): the browser
asks first, and a user who stays finds the change kept.
"""

import os
import sys
import time

import support
import weblib

NOISE = 64 << 10  # bytes no store can compress, so that the quota's measure holds

# Sets window.__saving once the page asks its store to keep a folder in
# which tunepick's rename is done.
WATCH_SAVE = """(() => {
  const save = Disk.save;
  Disk.save = (...asked) => {
    if (asked[0].has('sw7_2.mod')) window.__saving = true;
    return save(...asked);
  };
  return true;
})()"""

# Holds a write transaction on the page's store, alive by one read after
# another, until window.__letGo() is called: every other save waits.
HOLD_STORE = """new Promise((held, failed) => {
  const q = indexedDB.open(Disk.DATABASE, 1);
  q.onerror = () => failed(q.error);
  q.onsuccess = () => {
    const t = q.result.transaction(Disk.STORE, 'readwrite');
    const store = t.objectStore(Disk.STORE);
    let holding = true;
    window.__letGo = () => { holding = false; return true; };
    const again = () => { if (holding) store.get(Disk.KEY).onsuccess = again; };
    again();
    t.oncomplete = () => q.result.close();
    held(true);
  };
})"""


def run(browser, program, tail="", keys=()):
    """A run in the tab's page as it stands (no reload), as its Run button
    starts one: its exit code."""
    drawn = browser.evaluate("window.skywhirl.picturesDrawn")
    if not browser.evaluate(f"window.skywhirl.start('{program}', '{tail}')"):
        return "not started: " + browser.evaluate("document.getElementById('status').textContent")
    browser.wait_for(f"window.skywhirl.picturesDrawn > {drawn} || "
                     "window.skywhirl.state === 'ended'")
    for key in keys:
        browser.key(key)
    return browser.ended()


def message(browser):
    return browser.evaluate("window.skywhirl.diskMessage")


def picked(files):
    """`files` with tunepick's key 1 done: sw7_1.mod under skywhirl.mod."""
    out = {name: data for name, data in files.items() if name != "sw7_1.mod"}
    out["skywhirl.mod"] = files["sw7_1.mod"]
    out["sw7_2.mod"] = files["skywhirl.mod"]
    return out


def storage_full(page, shipped, failures):
    browser, server = page.browser, page.server
    origin = server.url.rstrip("/")
    # The quota is measured when the store first asks for room; nothing has
    # been written yet in this browser.
    used = browser.send("Storage.getUsageAndQuota", {"origin": origin})["usage"]
    browser.send("Storage.overrideQuotaForOrigin",
                 {"origin": origin, "quotaSize": used + NOISE * 3 // 2})
    try:
        before = {**shipped, "skywhirl.cfg": support.SB16_SETTINGS, "NOISE.DAT": os.urandom(NOISE)}
        browser.set_files(before)
        if message(browser) or weblib.kept(browser, server) != before:
            failures.append(f"full: the folder that fits was not kept ({message(browser)!r})")
            return
        code = run(browser, "tunepick", keys=["1"])
        said = message(browser)
        if code != 0 or "storage" not in said or "full" not in said:
            failures.append(f"full: tunepick ended with exit {code}, the page says {said!r}")
        if weblib.kept(browser, server) != before:
            failures.append("full: the kept folder is not the one kept before the storage filled")
        if browser.files() != picked(before):
            failures.append(f"full: the tab's folder is {sorted(browser.files())}, not tunepick's")
        # The next run of the tab starts from its own changes.
        code = run(browser, "setup", "go")
        mine = browser.files()
        if code != 0 or mine.get("skywhirl.LUO") != support.SB16_OPTIONS or \
                {name: mine[name] for name in picked(before) if name in mine} != picked(before):
            failures.append(f"full: setup go after it: exit {code}, the tab's folder {sorted(mine)}")
    finally:
        browser.send("Storage.overrideQuotaForOrigin", {"origin": origin})
    # Room again: the next save keeps the tab's folder, and the page no
    # longer says it is full.
    code = run(browser, "setup", "go")
    now = weblib.kept(browser, server)
    if code != 0 or now != browser.files() or now.get("sw7_2.mod") != before["skywhirl.mod"]:
        failures.append(f"full, then room again: exit {code}, kept {sorted(now)}")
    if message(browser):
        failures.append(f"full, then room again: the page still says {message(browser)!r}")


def storage_cleared(page, shipped, failures):
    browser, server = page.browser, page.server
    origin = server.url.rstrip("/")
    with_settings = {**shipped, "skywhirl.cfg": support.SB16_SETTINGS}
    clear = {"origin": origin, "storageTypes": "all"}

    # While a program runs.
    browser.set_files(with_settings)
    browser.navigate(weblib.page_url(server, "tunepick"))
    browser.wait_for("window.skywhirl.picturesDrawn > 0")
    browser.send("Storage.clearDataForOrigin", clear)
    browser.key("1")
    code = browser.ended()
    now = weblib.kept(browser, server)
    if code != 0 or now != picked(with_settings) or message(browser):
        failures.append(f"cleared while tunepick ran: exit {code}, kept {sorted(now)}, the page "
                        f"says {message(browser)!r}")

    # Between runs: the tab's next run starts from the folder as kept now.
    browser.set_files(with_settings)
    browser.navigate(weblib.page_url(server))
    browser.send("Storage.clearDataForOrigin", clear)
    if not browser.evaluate("window.skywhirl.start('tunepick', '')"):
        failures.append("cleared between runs: tunepick did not start")
        return
    browser.wait_for("window.skywhirl.picturesDrawn > 0")
    browser.key("1")
    code = browser.ended()
    now = weblib.kept(browser, server)
    if code != 0 or now != picked(shipped) or browser.files() != now:
        failures.append(f"cleared between runs: exit {code}, kept {sorted(now)}, the tab has "
                        f"{sorted(browser.files())}; both should be the shipped folder picked")


def going_while_saving(page, shipped, failures):
    browser, server = page.browser, page.server
    holder = browser.tab(weblib.page_url(server))
    browser.leave_when_asked = False
    try:
        for how, command in (("a reload", "Page.reload"), ("closing the tab", "Page.close")):
            browser.set_files(shipped)
            browser.navigate(weblib.page_url(server, "tunepick"))
            browser.wait_for("window.skywhirl.picturesDrawn > 0")
            # The page's save waits behind the other tab's transaction for
            # as long as the test likes: a slow store, caught in the act.
            holder.evaluate(HOLD_STORE)
            browser.evaluate(WATCH_SAVE)
            asked = browser.prompts
            browser.key("1")
            browser.wait_for("window.__saving === true")
            browser.send(command, {})
            deadline = time.monotonic() + 5
            while browser.prompts == asked and time.monotonic() < deadline:
                time.sleep(0.02)
            if browser.prompts == asked:
                failures.append(f"{how} while the page saved went without asking")
                if command == "Page.close":
                    browser.session = None  # the tab has gone
                else:
                    browser.wait_for("window.skywhirl.state !== undefined")
                holder.evaluate("window.__letGo()")
            else:
                # The user stays; the save ends, and then the page may go.
                browser.send("Page.handleJavaScriptDialog", {"accept": False})
                holder.evaluate("window.__letGo()")
                # tunepick has ended once its last save is done.
                browser.wait_for("window.skywhirl.state === 'ended'")
            now = weblib.kept(browser, server)
            if now != picked(shipped):
                failures.append(f"after {how} while the page saved the folder keeps "
                                f"{sorted(now)}, not tunepick's {sorted(picked(shipped))}")
            browser.open(weblib.page_url(server))
        # Nothing on its way: a reload asks nothing.
        asked = browser.prompts
        code = run(browser, "tunepick", keys=["2"])
        browser.reload()
        if code != 0 or browser.prompts != asked:
            failures.append(f"a reload after the run's last save asked {browser.prompts - asked} "
                            "times")
    finally:
        browser.leave_when_asked = True
        holder.close()


def main():
    failures = []
    with weblib.Session() as page:
        shipped = page.browser.files()
        storage_full(page, shipped, failures)
        storage_cleared(page, shipped, failures)
        going_while_saving(page, shipped, failures)
    support.finish(failures, "storage full or cleared loses nothing kept and says so; a reload or "
                             "close while the page saves asks first")


if __name__ == "__main__":
    sys.exit(main())
