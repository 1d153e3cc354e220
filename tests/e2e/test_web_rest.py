"""A program at rest costs the page next to nothing: the browser is asked to
wake the PC only for what it could show, and to draw only when the machine
presented a changed picture. setup's main menu waits for a key and nothing
on it blinks: no wake, no draw. tunepick waits for a key with its cursor
blinking: the PC wakes at the blink's steps (every 8 frames) and the canvas
is drawn at each. The info viewer spins on the retrace with its own
keyboard handler (four edges of the status register a frame) and shows
nothing new: once its picture has stood for a second, one wake every two
frames, nothing drawn. The host's wakes are the page's timers and its
message hops, counted as the page sets them, and the draws its
requestAnimationFrame calls; every frame presented meanwhile is on the
canvas.
"""

import sys
import time

import support
import vgamotion
import weblib

SETTINGS = b"\x00\x80\x3E\x20\x02\x07\x00\x01\x00"
ENVIRONMENT = ["BLASTER=A220 I7 D1 T6"]
FRAMES_PER_SECOND = 70.0866
BLINK_STEP_FRAMES = 8
WATCHED_SECONDS = 3
REST_AFTER_SECONDS = 1.0  # the page's, with a margin below

LAST_LINE = ("(() => { const log = window.skywhirl.frameLog(); const last = log[log.length - 1];"
             " return last ? Math.floor(last[1] / 80) * 16 + last[2] : -1; })()")
# setup's intro slides the menu in to line 400, and its next frame shows the
# menu at line 0, where it stays.
INTRO_DONE = ("(() => { const log = window.skywhirl.frameLog(); const last = log[log.length - 1];"
              " return log.some((e) => e[1] === 2000) && last[1] === 0 && last[2] === 0; })()")

# Counts what the page asks of the browser from now on.
WATCH = """(() => {
  const counts = {timers: 0, messages: 0, draws: 0};
  window.__asked = counts;
  const setTimer = window.setTimeout;
  window.setTimeout = (...a) => { ++counts.timers; return setTimer(...a); };
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (...a) { ++counts.messages; return post.apply(this, a); };
  const frame = window.requestAnimationFrame;
  window.requestAnimationFrame = (f) => { ++counts.draws; return frame(f); };
  return true;
})()"""

def info():
    with open(support.DEMO_DIR + "/SKYWHIRL.NFO", "rb") as f:
        return f.read()


BLINKS_PER_SECOND = FRAMES_PER_SECOND / BLINK_STEP_FRAMES
SETUP_FILES = {"SKYWHIRL.NFO": info(), "skywhirl.cfg": SETTINGS}
TUNEPICK_FILES = {"sw7_1.mod": b"module", "skywhirl.mod": b"module", "sw7_3.mod": b"module"}
# (where, program, files, true once its first screen is up, keys then,
# true once it is at rest, wakes a second at most, draws a second from and
# to)
CASES = [
    ("setup's main menu", "setup", SETUP_FILES, INTRO_DONE, [], INTRO_DONE, 0.5, (0, 0)),
    ("tunepick's menu", "tunepick", TUNEPICK_FILES, "window.skywhirl.picturesDrawn > 0", [],
     f"{LAST_LINE} === 0", BLINKS_PER_SECOND * 1.2,
     (BLINKS_PER_SECOND * 0.5, BLINKS_PER_SECOND * 1.2)),
    ("the info viewer", "setup", SETUP_FILES, INTRO_DONE,
     ["Down"] * vgamotion.INFO_ENTRY + ["Enter"], f"{LAST_LINE} === {vgamotion.VIEWER_LINE}",
     FRAMES_PER_SECOND / 2 * 1.05, (0, 0)),
]


def main():
    failures = []
    with weblib.Session() as page:
        browser = page.browser
        for (where, program, files, up, keys, at_rest, most_wakes,
             (least_draws, most_draws)) in CASES:
            browser.set_files(files)
            browser.navigate(weblib.page_url(page.server, program, "", ENVIRONMENT))
            browser.wait_for(up, timeout=30)
            for key in keys:
                browser.key(key)
                time.sleep(0.12)
            browser.wait_for(at_rest, timeout=30)
            time.sleep(REST_AFTER_SECONDS + 0.3)
            browser.evaluate(WATCH)
            logged = browser.evaluate("window.skywhirl.frameLog().length")
            time.sleep(WATCHED_SECONDS)
            asked = browser.evaluate("window.__asked")
            log = browser.evaluate("window.skywhirl.frameLog()")[logged:]
            if browser.evaluate("window.skywhirl.state") != "running":
                failures.append(f"{where}: setup is no longer running")
                continue
            wakes = (asked["timers"] + asked["messages"]) / WATCHED_SECONDS
            draws = asked["draws"] / WATCHED_SECONDS
            print(f"{where} at rest: {wakes:.1f} wakes and {draws:.1f} draws asked a second; "
                  f"{len(log)} frames presented")
            if wakes > most_wakes:
                failures.append(f"{where}: {wakes:.1f} wakes a second, more than {most_wakes:.1f}")
            if not least_draws <= draws <= most_draws:
                failures.append(f"{where}: {draws:.1f} draws asked a second, not within "
                                f"{least_draws:.1f} to {most_draws:.1f}")
            # The picture stands: what the machine presented is what the
            # canvas shows (the newest may still wait for the next refresh).
            hidden = [entry[0] for entry in log[:-1] if not entry[4]]
            if hidden:
                failures.append(f"{where}: frames {hidden[:8]} were presented and never shown")
    support.finish(failures, "a program at rest wakes the page once in two frames at most and "
                             "draws only what changed")


if __name__ == "__main__":
    sys.exit(main())
