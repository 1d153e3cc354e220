"""The page's rows of make bench: the size of build/web/, the time from the
page's load to its first picture in headless Chromium, the frame pacing of
the intro (the PC's frames against the display's 70.0866 Hz, and the
pictures the browser drew), and the CPU time of the browser's renderer
process while setup rests in its main menu and while it animates.
"""

import os
import statistics
import struct
import time

import weblib

SETTINGS = struct.pack("<bHHHH", 0, 16000, 0x220, 7, 1)
ENVIRONMENT = ["BLASTER=A220 I7 D1 T6"]
PAGE_BUDGET = 400 * 1024
FIRST_PICTURE_GOAL_MS = 500
LOADS = 5
REST_SECONDS = 5
FRAME_MS = 1000 / 70.0866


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


def rows(web_dir, demo_dir):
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
    server = weblib.Server(web_dir)
    browser = weblib.Browser()
    try:
        browser.open(weblib.page_url(server))
        browser.set_files(files)
        firsts = []
        for _ in range(LOADS):
            browser.navigate(weblib.page_url(server, "setup", "", ENVIRONMENT))
            browser.wait_for("window.skywhirl.firstPicture !== null")
            firsts.append(browser.evaluate("window.skywhirl.firstPicture"))
        median = statistics.median(firsts)
        out.append(("web", f"first picture after the load (median of {LOADS})",
                    f"{median:.0f} ms (max {max(firsts):.0f})",
                    f"<= {FIRST_PICTURE_GOAL_MS} ms", median <= FIRST_PICTURE_GOAL_MS))

        # The intro, from a fresh load: the PC's frames and the pictures drawn.
        pids = renderer_pids(browser.process.pid)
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
        time.sleep(0.5)
        pids = renderer_pids(browser.process.pid)
        wall0, cpu0 = time.monotonic(), cpu_seconds(pids)
        time.sleep(REST_SECONDS)
        wall1, cpu1 = time.monotonic(), cpu_seconds(pids)
        out.append(("web", "renderer CPU at rest (main menu)",
                    f"{(cpu1 - cpu0) / (wall1 - wall0):.3f} of a core over {REST_SECONDS} s",
                    "", None))
    except Exception as error:  # a bench measures; it reports what it could not
        out.append(("web", "browser rows", f"n/a: {error}", "", None))
    finally:
        browser.close()
        server.close()
    return out
