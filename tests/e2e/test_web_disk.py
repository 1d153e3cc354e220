"""The page's disk across visits: a keyed first run writes the settings, a
reload of the page keeps the folder, and `setup go` then writes the options
file without a key; a broken or partial folder in IndexedDB gives the
shipped folder back with a message (never a page that cannot start); the
button puts the folder back as shipped; the two download buttons hand over
skywhirl.cfg and skywhirl.LUO byte for byte.
"""

import json
import os
import sys
import tempfile
import time

import support
import weblib

SB16 = support.SB16
FIRST_RUN_KEYS = ("Home",) + ("Enter",) * 6  # the first card, every value as offered


def shipped():
    return {name: open(os.path.join(support.DEMO_DIR, name), "rb").read()
            for name in sorted(os.listdir(support.DEMO_DIR))}


# A record for the page's store, written in the page: (what it is, the
# script that turns the good record `r` into it).
BROKEN = [
    ("a file's bytes lost", "r.contents.pop();"),
    ("one byte changed", "r.contents[0] = r.contents[0].slice(); r.contents[0][0] ^= 1;"),
    ("a name changed", "r.names[0] = r.names[0] + 'X';"),
    ("a file's bytes not bytes", "r.contents[1] = 'text';"),
    ("no digest", "delete r.digest;"),
    ("another layout", "r.format = 2;"),
    ("a name with a slash", "r.names[0] = '../' + r.names[0];"),
    ("not a record at all", "r = 'garbage';"),
]

STORE_SCRIPT = """(async () => {
  const db = await new Promise((ok, no) => {
    const q = indexedDB.open(Disk.DATABASE, 1); q.onsuccess = () => ok(q.result);
    q.onerror = () => no(q.error); });
  const get = () => new Promise((ok, no) => {
    const q = db.transaction(Disk.STORE).objectStore(Disk.STORE).get(Disk.KEY);
    q.onsuccess = () => ok(q.result); q.onerror = () => no(q.error); });
  let r = await get();
  %s
  await new Promise((ok, no) => {
    const t = db.transaction(Disk.STORE, 'readwrite');
    t.objectStore(Disk.STORE).put(r, Disk.KEY);
    t.oncomplete = ok; t.onerror = () => no(t.error); });
  db.close();
  return true;
})()"""


def main():
    failures = []
    with weblib.Session() as page:
        browser = page.browser
        # A first visit: the shipped folder, no message.
        if browser.files() != shipped():
            failures.append(f"a first visit's folder is {sorted(browser.files())}, not the "
                            "shipped one")
        if browser.evaluate("window.skywhirl.diskMessage"):
            failures.append("a first visit says: " + browser.evaluate("window.skywhirl.diskMessage"))

        # A keyed first run, then a reload: the settings are still there, and
        # go writes the options file from them without a key.
        code, _, after = page.run("setup", "", (), None, FIRST_RUN_KEYS)
        if code != 0 or after.get("skywhirl.cfg") != support.settings_file(*SB16):
            failures.append(f"the first run: exit {code}, files {sorted(after)}")
        without_options = {name: data for name, data in after.items()
                           if name.upper() != "SKYWHIRL.LUO"}
        browser.set_files(without_options)
        browser.reload()
        kept = browser.files()
        if kept != without_options:
            failures.append(f"after a reload the folder is {sorted(kept)}, not "
                            f"{sorted(without_options)}")
        code, _, after = page.run("setup", "go", (), None, ())
        if code != 0 or after.get("skywhirl.LUO") != support.options_file(*SB16):
            failures.append(f"go after the reload: exit {code}, options file "
                            f"{after.get('skywhirl.LUO', b'(none)')[:60]!r}")

        # The downloads hand over the files themselves.
        folder = tempfile.mkdtemp(prefix="skywhirl-downloads-")
        browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder},
                     session=False)
        for button, name in (("download-cfg", "skywhirl.cfg"), ("download-luo", "skywhirl.LUO")):
            browser.evaluate(f"document.getElementById('{button}').click()")
            path = os.path.join(folder, name)
            deadline = time.monotonic() + 10
            while not os.path.exists(path) and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.1)
            got = open(path, "rb").read() if os.path.exists(path) else None
            if got != after[name]:
                failures.append(f"the {button} button gave {got!r}, not {after[name]!r}")

        # The button puts the folder back as shipped, across a reload too.
        browser.evaluate("document.getElementById('reset-disk').click()")
        browser.wait_for("window.skywhirl.diskMessage.includes('shipped')")
        browser.reload()
        if browser.files() != shipped():
            failures.append(f"after the reset and a reload the folder is "
                            f"{sorted(browser.files())}")

        # Broken stores: each gives the shipped folder and a message, and the
        # page still runs setup.
        for what, change in BROKEN:
            browser.set_files({**shipped(), "skywhirl.cfg": support.settings_file(*SB16)})
            browser.evaluate(STORE_SCRIPT % change)
            browser.reload()
            message = browser.evaluate("window.skywhirl.diskMessage")
            shown = browser.evaluate("document.getElementById('disk-message').textContent")
            if browser.files() != shipped():
                failures.append(f"{what}: the folder is {sorted(browser.files())}, not shipped")
            if "damaged" not in message or shown != message:
                failures.append(f"{what}: the page says {message!r} (shown: {shown!r})")
            code, output, _ = page.run("setup", "/?", (), None, ())
            if code != 1 or not output.startswith(support.BANNER[:20]):
                failures.append(f"{what}: setup /? afterwards: exit {code}, {output[:40]!r}")
        # A good record is kept, with no message: the check above is not
        # one that every record fails.
        browser.set_files({**shipped(), "skywhirl.cfg": support.settings_file(*SB16)})
        browser.evaluate(STORE_SCRIPT % "")
        browser.reload()
        if "skywhirl.cfg" not in browser.files() or browser.evaluate("window.skywhirl.diskMessage"):
            failures.append("a good record rewritten as it was is not kept quietly")
    support.finish(failures, "the folder is kept across visits, broken stores give the shipped "
                             "folder back, the downloads and the reset work")


if __name__ == "__main__":
    sys.exit(main())
