"""The page's rows of make bench, in headless Chromium.

The page alone: the size of build/web/, the frame pacing of the intro (the
PC's frames against the display's 70.0866 Hz, and the pictures the browser
drew), and the CPU time of the browser's renderer process while the intro
animates.

Beside js-dos 8 (npm, pinned by bench/jsdos/package-lock.json; make bench
installs it into build/jsdos/), which runs build/dos/SETUP.COM from a
bundle of the demo folder, both served from 127.0.0.1 with the browser's
cache off, each the same folder (SKYWHIRL.NFO and a skywhirl.cfg, so that
setup comes to its main menu):
- the bytes moved for a load (DevTools Network: each response's encoded
  length, headers included), the median of the loads;
- the time from the navigation to the first picture of setup's screen, its
  logo (the page: the first picture put on the canvas that shows it; js-dos:
  the first frame its engine hands over that does), the median of the loads;
- the renderer's CPU while setup rests in its main menu, and in the info
  viewer (entered with the keys a user types).
The goals: the page moves at most a fifth of js-dos's bytes, shows setup's
screen within 0.3 s, and takes at most a twentieth of js-dos's CPU at rest;
the viewer at rest at most 3 % of a core.
"""

import json
import os
import shutil
import statistics
import struct
import tempfile
import time
import zipfile

import dosboxlib
import vgamotion
import weblib

SETTINGS = struct.pack("<bHHHH", 0, 16000, 0x220, 7, 1)
ENVIRONMENT = ["BLASTER=A220 I7 D1 T6"]
PAGE_BUDGET = 400 * 1024
FIRST_PICTURE_GOAL_MS = 300
BYTES_GOAL_SHARE = 5
CPU_GOAL_SHARE = 20
VIEWER_CPU_GOAL = 0.03
LOADS = 5
REST_SECONDS = 6
SETTLE_SECONDS = 1.0
FRAME_MS = 1000 / 70.0866
# The intro comes to rest in 66 frames, the viewer's slide in 141: what js-dos
# gives no sign of is waited for this long.
INTRO_SECONDS = 2.5
SLIDE_SECONDS = 3.5
VIEWER_KEYS = ["Down"] * vgamotion.INFO_ENTRY + ["Enter"]

LAST_LINE = ("(() => { const log = window.skywhirl.frameLog(); const last = log[log.length - 1];"
             " return last ? Math.floor(last[1] / 80) * 16 + last[2] : -1; })()")
# setup's intro slides the menu in to line 400, and its next frame shows the
# menu at line 0, where it stays.
INTRO_DONE = ("(() => { const log = window.skywhirl.frameLog(); const last = log[log.length - 1];"
              " return log.some((e) => e[1] === 2000) && last[1] === 0 && last[2] === 0; })()")

# Whether RGB(A) pixels show setup's logo: enough of the VGA's dark red (AAh,
# 0, 0; DOSBox draws A8h). Scanned until the first picture that does.
SHOWS_LOGO = """
function __showsLogo(pixels, step) {
  let red = 0;
  for (let i = 0; i + 2 < pixels.length; i += step) {
    const r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
    if (r >= 0x90 && r <= 0xC0 && g < 0x30 && b < 0x30 && ++red >= 300) return true;
  }
  return false;
}
"""

# In the page, before its own scripts: the first picture put on the canvas
# that shows the logo.
PAGE_WATCH = SHOWS_LOGO + """
window.__setupShown = null;
(() => {
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
    const drawn = put.call(this, image, ...rest);
    if (window.__setupShown === null && __showsLogo(image.data, 4))
      window.__setupShown = performance.now();
    return drawn;
  };
})();
"""

# js-dos's page: its documented entry, Dos(element, options), with the
# player's files under js-dos/ and its engines under js-dos/emulators/; the
# engine's frames come through the command interface's onFrame.
PLAYER_PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>SETUP.COM in js-dos</title>
<link rel="stylesheet" href="js-dos/js-dos.css">
<script src="js-dos/js-dos.js"></script>
</head>
<body style="margin: 0">
<div id="dos" style="width: 720px; height: 400px"></div>
<script>
""" + SHOWS_LOGO + """
window.__setupShown = null;
Dos(document.getElementById("dos"), {
  url: "setup.jsdos",
  pathPrefix: "js-dos/emulators/",
  autoStart: true,
  kiosk: true,
  noCloud: true,
  onEvent: (event, ci) => {
    if (event !== "ci-ready") return;
    ci.events().onFrame((rgb, rgba) => {
      if (window.__setupShown !== null) return;
      if (rgba ? __showsLogo(rgba, 4) : rgb && __showsLogo(rgb, 3))
        window.__setupShown = performance.now();
    });
  },
});
</script>
</body>
</html>
"""

# The bundle's DOSBox configuration: the PC of the bench's DOSBox rows (a
# 386SX at about 20 MHz, a VGA), no sound devices, setup started in the
# demo folder with the environment the page gives it.
PLAYER_CONF = """[dosbox]
machine=vgaonly
memsize=4
[cpu]
core=normal
cputype=386
cycles=fixed 3000
""" + dosboxlib.NO_SOUND_DEVICES + """[autoexec]
mount c .
c:
set BLASTER=A220 I7 D1 T6
SETUP.COM
"""


def player_dist():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "build", "jsdos", "node_modules", "js-dos", "dist")


def renderer_pids(browser_pid):
    """The renderer processes under the browser (their command line says so)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            # Chromium rewrites its processes' titles: the words are not
            # always apart.
            with open(f"/proc/{name}/cmdline", "rb") as f:
                command = f.read()
            with open(f"/proc/{name}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        if b"--type=renderer" in command and _descends(parent, browser_pid):
            found.append(int(name))
    return found


def _descends(pid, ancestor):
    while pid > 1:
        if pid == ancestor:
            return True
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            return False
    return pid == ancestor


def cpu_seconds(pids):
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / ticks


def renderer_cpu(browser, seconds):
    """The renderer processes' CPU over `seconds`, in cores."""
    pids = renderer_pids(browser.process.pid)
    wall0, cpu0 = time.monotonic(), cpu_seconds(pids)
    time.sleep(seconds)
    wall1, cpu1 = time.monotonic(), cpu_seconds(pids)
    return (cpu1 - cpu0) / (wall1 - wall0)


def player_site(dist, dos_dir, demo_dir):
    """A folder to serve: js-dos's files, the bundle, the page."""
    site = tempfile.mkdtemp(prefix="skywhirl-player-")
    os.symlink(os.path.abspath(dist), os.path.join(site, "js-dos"))
    with zipfile.ZipFile(os.path.join(site, "setup.jsdos"), "w", zipfile.ZIP_DEFLATED) as bundle:
        bundle.writestr(".jsdos/dosbox.conf", PLAYER_CONF)
        bundle.write(os.path.join(dos_dir, "SETUP.COM"), "SETUP.COM")
        bundle.write(os.path.join(demo_dir, "SKYWHIRL.NFO"), "SKYWHIRL.NFO")
        bundle.writestr("skywhirl.cfg", SETTINGS)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write(PLAYER_PAGE)
    return site


class Tab:
    """One tab of the browser with the network watched and the cache off,
    at any page (weblib.Browser's own navigation waits for the page's
    window.skywhirl, which js-dos's page has not)."""

    def __init__(self, browser, first_script=None):
        self.browser = browser
        self.target = browser.send("Target.createTarget", {"url": "about:blank"},
                                   session=False)["targetId"]
        self.session = browser.send("Target.attachToTarget",
                                    {"targetId": self.target, "flatten": True},
                                    session=False)["sessionId"]
        for method, params in (("Page.enable", {}), ("Runtime.enable", {}),
                               ("Network.enable", {}),
                               ("Network.setCacheDisabled", {"cacheDisabled": True}),
                               ("Emulation.setFocusEmulationEnabled", {"enabled": True})):
            self.send(method, params)
        if first_script:
            self.send("Page.addScriptToEvaluateOnNewDocument", {"source": first_script})
        # In front: a tab behind another is hidden, and its timers are held back.
        browser.send("Target.activateTarget", {"targetId": self.target}, session=False)
        self.wait_for("document.visibilityState === 'visible'")

    def send(self, method, params=None, timeout=30):
        return self.browser.send_to(self.session, method, params, timeout)

    def evaluate(self, expression, timeout=30):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout=timeout)
        if "exceptionDetails" in result:
            raise weblib.ProtocolError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30):
        deadline = time.monotonic() + timeout
        while not self._true(expression):
            if time.monotonic() > deadline:
                raise AssertionError(f"not true within {timeout} s: {expression}")
            time.sleep(0.02)

    def _true(self, expression):
        try:
            return self.evaluate(expression)
        except weblib.ProtocolError:
            return False

    def load(self, url):
        """Loads `url` afresh until setup's screen shows: (ms from the
        navigation to it, bytes moved)."""
        self.evaluate("window.__replaced = true")
        self._forget_network()
        self.send("Page.navigate", {"url": url})
        self.wait_for("window.__replaced === undefined && window.__setupShown != null")
        shown = self.evaluate("window.__setupShown")
        time.sleep(SETTLE_SECONDS)  # what a load fetches after its first picture counts too
        return shown, self._bytes()

    def _forget_network(self):
        with self.browser._lock:
            self.browser._events = [event for event in self.browser._events
                                    if event.get("sessionId") != self.session]

    def _bytes(self):
        with self.browser._lock:
            return sum(event["params"]["encodedDataLength"] for event in self.browser._events
                       if event.get("sessionId") == self.session and
                       event.get("method") == "Network.loadingFinished")

    def key(self, name):
        weblib.Browser.key(self, name)

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target}, session=False)
        self._forget_network()


def side_by_side(browser, tab, url, at_menu, in_viewer):
    """{loads: [(ms, bytes)], menu: CPU, viewer: CPU} of one subject."""
    loads = [tab.load(url) for _ in range(LOADS)]
    at_menu(tab)
    menu = renderer_cpu(browser, REST_SECONDS)
    for key in VIEWER_KEYS:
        tab.key(key)
        time.sleep(0.12)
    in_viewer(tab)
    viewer = renderer_cpu(browser, REST_SECONDS)
    return {"loads": loads, "menu": menu, "viewer": viewer}


def page_at_menu(tab):
    tab.wait_for(INTRO_DONE)
    time.sleep(SETTLE_SECONDS)


def page_in_viewer(tab):
    tab.wait_for(f"{LAST_LINE} === {vgamotion.VIEWER_LINE}")
    time.sleep(SETTLE_SECONDS)


def player_at_menu(tab):
    time.sleep(INTRO_SECONDS)


def player_in_viewer(tab):
    time.sleep(SLIDE_SECONDS)


def comparison_rows(page, player):
    out = []
    ms = {name: statistics.median(ms for ms, _ in subject["loads"])
          for name, subject in (("page", page), ("player", player)) if subject}
    moved = {name: statistics.median(bytes_ for _, bytes_ in subject["loads"])
             for name, subject in (("page", page), ("player", player)) if subject}
    if player:
        out.append(("web", "bytes moved for a load (median of 5)",
                    f"page {moved['page'] / 1024:.0f} KB, js-dos {moved['player'] / 1024:.0f} KB "
                    f"(1/{moved['player'] / moved['page']:.1f})",
                    f"<= 1/{BYTES_GOAL_SHARE} of js-dos's",
                    moved["page"] * BYTES_GOAL_SHARE <= moved["player"]))
    else:
        out.append(("web", "bytes moved for a load (median of 5)",
                    f"page {moved['page'] / 1024:.0f} KB", "", None))
    out.append(("web", "from the navigation to setup's screen (median of 5)",
                f"page {ms['page']:.0f} ms (max {max(m for m, _ in page['loads']):.0f})" +
                (f", js-dos {ms['player']:.0f} ms" if player else ""),
                f"<= {FIRST_PICTURE_GOAL_MS} ms", ms["page"] <= FIRST_PICTURE_GOAL_MS))
    for where, key in (("the main menu", "menu"), ("the info viewer", "viewer")):
        figure = f"page {page[key] * 100:.2f} %"
        goal, met = "", None
        if player:
            share = (f"1/{player[key] / page[key]:.0f}" if page[key] > 0 else
                     "the page's below the clock's 10 ms ticks")
            figure += f", js-dos {player[key] * 100:.1f} % of a core ({share})"
            goal, met = f"<= 1/{CPU_GOAL_SHARE} of js-dos's", page[key] * CPU_GOAL_SHARE <= player[key]
        if key == "viewer":
            goal = (goal + "; " if goal else "") + f"<= {VIEWER_CPU_GOAL * 100:.0f} %"
            met = (met is not False) and page[key] <= VIEWER_CPU_GOAL
        out.append(("web", f"renderer CPU at rest in {where} ({REST_SECONDS} s)", figure, goal,
                    met))
    return out


def intro_rows(browser, server):
    """The intro, from a fresh load: the PC's frames and the pictures drawn."""
    out = []
    browser.navigate(weblib.page_url(server, "setup", "", ENVIRONMENT))
    wall0, cpu0 = time.monotonic(), cpu_seconds(renderer_pids(browser.process.pid))
    browser.wait_for("(() => { const l = window.skywhirl.frameLog(); const e = l[l.length-1];"
                     " return e && e[1] === 2000 && e[2] === 0 && l.length > 60; })()",
                     timeout=30)
    wall1, cpu1 = time.monotonic(), cpu_seconds(renderer_pids(browser.process.pid))
    log = browser.evaluate("window.skywhirl.frameLog()")
    draws = browser.evaluate("window.skywhirl.drawTimes")
    numbers = [entry[0] for entry in log]
    gaps = sum(1 for a, b in zip(numbers, numbers[1:]) if b != a + 1)
    dropped = sum(1 for entry in log if not entry[4])
    lateness = sorted(entry[5] / 1000 for entry in log if entry[4])
    lag = max((entry[6] / 1000 for entry in log), default=0)
    p50 = lateness[len(lateness) // 2] if lateness else 0
    p99 = lateness[min(len(lateness) - 1, int(0.99 * len(lateness)))] if lateness else 0
    out.append(("web", "intro: PC frames, gaps, pictures dropped", f"{len(log)} frames, "
                f"{gaps} gaps, {dropped} pictures dropped (a newer frame came before the "
                "browser's refresh)", "0 gaps", gaps == 0))
    out.append(("web", "intro: pictures drawn after their frame's start",
                f"p50 {p50:.2f} ms, p99 {p99:.2f} ms; the PC's time at most {lag:.2f} ms "
                "behind the page's", "", None))
    intervals = [b - a for a, b in zip(draws, draws[1:])]
    if intervals:
        out.append(("web", "intro: pictures drawn by the browser",
                    f"{len(draws)}, interval median {statistics.median(intervals):.1f} ms, "
                    f"max {max(intervals):.1f} ms", f"display {FRAME_MS:.2f} ms", None))
    out.append(("web", "renderer CPU while animating (intro)",
                f"{(cpu1 - cpu0) / (wall1 - wall0):.2f} of a core over "
                f"{wall1 - wall0:.1f} s", "", None))
    return out


def rows(web_dir, demo_dir, dos_dir):
    out = []
    if not os.path.isfile(os.path.join(web_dir, "index.html")):
        return [("web", "everything", "n/a: build/web/ is not built (make web)", "", None)]
    total = sum(os.path.getsize(os.path.join(web_dir, n)) for n in os.listdir(web_dir))
    out.append(("web", "page files together", f"{total} bytes", f"<= {PAGE_BUDGET} bytes",
                total <= PAGE_BUDGET))
    weblib.WEB_DIR = web_dir
    reason = weblib.missing()
    if reason:
        return out + [("web", "browser rows", "n/a: " + reason, "", None)]
    with open(os.path.join(demo_dir, "SKYWHIRL.NFO"), "rb") as f:
        files = {"SKYWHIRL.NFO": f.read(), "skywhirl.cfg": SETTINGS}
    dist = player_dist()
    player_missing = ("js-dos is not installed (make bench installs it)"
                      if not os.path.isfile(os.path.join(dist, "js-dos.js")) else
                      "build/dos/SETUP.COM is not built"
                      if not os.path.isfile(os.path.join(dos_dir, "SETUP.COM")) else "")
    server = weblib.Server(web_dir)
    site = player_site(dist, dos_dir, demo_dir) if not player_missing else None
    player_server = weblib.Server(site) if site else None
    browser = weblib.Browser()
    try:
        browser.open(weblib.page_url(server))
        browser.set_files(files)
        out += intro_rows(browser, server)
        # The measured tabs are alone in the browser.
        browser.send("Page.navigate", {"url": "about:blank"})
        tab = Tab(browser, PAGE_WATCH)
        page = side_by_side(browser, tab, weblib.page_url(server, "setup", "", ENVIRONMENT),
                            page_at_menu, page_in_viewer)
        tab.close()
        player = None
        if player_server:
            tab = Tab(browser)
            player = side_by_side(browser, tab, player_server.url + "index.html",
                                  player_at_menu, player_in_viewer)
            tab.close()
        out += comparison_rows(page, player)
        if player_missing:
            out.append(("web", "js-dos rows", "n/a: " + player_missing, "", None))
    except Exception as error:  # a bench measures; it reports what it could not
        out.append(("web", "browser rows", f"n/a: {error}", "", None))
    finally:
        browser.close()
        server.close()
        if player_server:
            player_server.close()
        if site:
            shutil.rmtree(site, ignore_errors=True)
    return out


if __name__ == "__main__":
    import sys
    here = os.path.dirname(os.path.abspath(__file__))
    for row in rows(os.path.join(here, "..", "build", "web"), os.path.join(here, "..", "demo"),
                    os.path.join(here, "..", "build", "dos")):
        print(json.dumps(row))
