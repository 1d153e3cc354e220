"""The window's motion, frame by frame: its frame log over every motion
of setup against setup_pictures --film (every machine frame of the four
motions, step for step: the same scan lines in the same order, the frames
following one another without a gap), with the window, its X server and
a CPU hog on one core; and pictures read from outside during the
viewer's slide, each a 720x400 cut of the film's pages at some scan line,
not all of them on a row boundary."""

import os
import shutil
import tempfile

import filmsteps
import loadlib
import windowlib as wl
import windowmotion as wm
from support import unittest_main

TOOLS = os.path.dirname(os.environ.get("SETUP_BIN", ""))


class Motion(wl.WindowTest):
    def setUp(self):
        self.film_folder = tempfile.mkdtemp(prefix="skywhirl-film-")
        self.addCleanup(shutil.rmtree, self.film_folder, True)
        self.film_frames, self.page_files = filmsteps.film(TOOLS, os.environ["DEMO_DIR"],
                                                           self.film_folder)

    def run_window(self, display, captures):
        log, pictures, code, folder = wm.window_run(display, wl.SETUP_WINDOW_BIN, captures)
        self.addCleanup(shutil.rmtree, folder, True)
        self.assertEqual(code, 0, "the demo was started")
        return log, pictures

    def test_every_step_in_its_own_frame_on_a_loaded_host(self):
        # The window, its X server and the hog share one core: the host
        # wakes the PC late, often by more than the 1.2 ms between a
        # retrace and the next frame. The PC's own time does not care:
        # every frame is the film's.
        with loadlib.CpuHog(), wl.dosboxlib.VirtualDisplay() as display:
            log, _ = self.run_window(display, captures=False)
        frames, lateness, lags, skips, dropped = filmsteps.read_frame_log(log)
        self.assertEqual(filmsteps.verdict(self.film_frames, frames, lateness, lags, skips, 0,
                                           dropped), [])

    def test_captures_during_the_slide_lie_between_rows(self):
        with wl.dosboxlib.VirtualDisplay() as display:
            _, captures = self.run_window(display, captures=True)
        pages = [wm.page_rows(path) for path in self.page_files]
        lines = [wm.cut_line(capture, pages) for capture in captures]
        print("captures during the slide at scan lines", lines)
        self.assertGreaterEqual(len(lines), 3, "a few captures during the slide")
        self.assertNotIn(None, lines, "every capture is a cut of the film's pages")
        self.assertTrue(any(line % 16 != 0 for line in lines),
                        "some capture lies between two text rows")


if __name__ == "__main__":
    unittest_main()
