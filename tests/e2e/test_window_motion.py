"""The window's motion, frame by frame: its frame log over every motion
of setup against setup_pictures --film (the same steps in the same order,
each step in its own frame as the film has it, no frame skipped, and how
late each reached the screen against the 70.0866 Hz grid), and pictures
read from outside during the viewer's slide, each a 720x400 cut of the
film's pages at some scan line, not all of them on a row boundary."""

import os
import shutil
import tempfile

import windowlib as wl
import windowmotion as wm
from support import unittest_main

TOOLS = os.path.dirname(os.environ.get("SETUP_BIN", ""))
# From a retrace's start to the next frame's, in which a program sets what
# that frame shows: lines 412 to 449 of the display's 449, at 31.78 us a line.
LATCH_WINDOW_NS = 1_176_000


class Motion(wl.WindowTest):
    def setUp(self):
        self.film_folder = tempfile.mkdtemp(prefix="skywhirl-film-")
        self.addCleanup(shutil.rmtree, self.film_folder, True)
        self.film_frames, self.page_files = wm.film(TOOLS, os.environ["DEMO_DIR"],
                                                    self.film_folder)

    def run_window(self, display, captures):
        log, pictures, code, folder = wm.window_run(display, wl.SETUP_WINDOW_BIN, captures)
        self.addCleanup(shutil.rmtree, folder, True)
        self.assertEqual(code, 0, "the demo was started")
        return log, pictures

    def test_every_step_in_its_own_frame(self):
        # A host too loaded to let the PC run within the 1.2 ms between a
        # retrace and the next frame makes the program miss that frame, as
        # a real PC's program that misses a retrace does: a step dropped, or
        # a frame with the start address of one step and the preset of
        # another. On two loaded cores that happens a few times a run. So
        # the window's steps are laid against the film's past each
        # difference, and a difference is excused only next to a retrace
        # the log shows the PC reached late (in the frame itself, one of
        # the two before it, or the one after, for a frame skipped because
        # the PC was busy past its end). How late the window's own drawing
        # put a picture on the screen excuses nothing. The host can also
        # stop the program between its wake and its register writes, which
        # the log cannot see: a run with a difference it does not excuse is
        # tried once more.
        with wl.dosboxlib.VirtualDisplay() as display:
            for attempt in (1, 2):
                log, _ = self.run_window(display, captures=False)
                shown, skipped, lateness, waits = wm.read_log(log)
                problems, motion_steps = wm.aligned_problems(self.film_frames, shown, skipped,
                                                             waits)
                late = wm.late_frames(log, LATCH_WINDOW_NS)
                unexcused = [what for frame, what in problems
                             if not any(frame - n in late for n in range(-1, 3))]
                print(f"run {attempt}: {motion_steps} steps each in its own frame; "
                      f"{len(problems)} differences, {len(unexcused)} not next to a late "
                      f"retrace ({len(late)} late); picture lateness median "
                      f"{wm.median(lateness) / 1e6:.2f} ms, worst {max(lateness) / 1e6:.2f} ms; "
                      f"{[what for _, what in problems][:3]}")
                if not unexcused:
                    break
        self.assertEqual(unexcused, [], "differences from the film where the PC was on time")
        # A few missed frames a run are the host's; a window that misses its
        # frames as a rule is not excused by a busy host.
        film_steps = len(wm.steps(self.film_frames))
        self.assertLessEqual(len(problems), film_steps // 20, [what for _, what in problems])
        self.assertGreater(motion_steps, 300, "the four motions were in the log")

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
