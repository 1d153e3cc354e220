"""setup's motions in a real terminal (tmux), frame by frame, against the
hosted film: the terminal build's frame log (HOSTED_TERMINAL_FRAME_LOG)
over the intro, the info viewer's slide in and out and the outro, every
machine frame of each motion the film's, step for step, the frames
following one another without a gap, with tmux, the program and a CPU hog
on one core."""

import os
import shutil
import tempfile
import time

import filmsteps
import loadlib
import tmuxlib
from support import SB16_SETTINGS, SETUP_BIN, DEMO_DIR, copy_demo, finish

INFO_ENTRY = "A skywhirl 7-r\u00f4l"
HEADER = " Browse the text with the cursor keys, PgUp & PgDn. Press ESC or RETURN to exit"


def main():
    tmuxlib.skip_unless_available()
    film_folder = tempfile.mkdtemp(prefix="skywhirl-film-")
    folder = copy_demo(settings=SB16_SETTINGS)
    try:
        film, _ = filmsteps.film(os.path.dirname(SETUP_BIN), DEMO_DIR, film_folder)
        log = os.path.join(folder, ".terminal-frames")
        env = {"COLORTERM": "truecolor", "BLASTER": "A220 I7 D1 T6",
               "HOSTED_TERMINAL_FRAME_LOG": log}
        with loadlib.CpuHog(), tmuxlib.Session([SETUP_BIN], cwd=folder, env=env) as s:
            s.wait_for(INFO_ENTRY, timeout=30)
            s.settled()
            s.send_keys(*(["Down"] * 6))
            time.sleep(0.3)
            s.send_keys("Enter")
            s.wait_until(lambda: s.rows()[0].rstrip() == HEADER, timeout=30,
                         what="the viewer at rest")
            s.settled()
            s.send_keys("Escape")
            s.wait_for(INFO_ENTRY, timeout=30)
            s.settled()
            s.send_keys("Home")
            time.sleep(0.3)
            s.send_keys("Enter")
            code = s.wait_exit(timeout=60)
        frames, lateness, lags, skips, _ = filmsteps.read_frame_log(log)
        failures = filmsteps.verdict(film, frames, lateness, lags, skips, code)
    finally:
        shutil.rmtree(film_folder, ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)
    return finish(failures, "the terminal's motions take the film's steps, one frame each")


if __name__ == "__main__":
    raise SystemExit(main())
