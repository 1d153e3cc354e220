"""The help text of the built setup: which parameters ask for it, its exact
shape, exit code 1, and no file touched."""

import shutil
import unittest

from support import BANNER, EARLIER_OPTIONS, STORED_SETTINGS, copy_demo, run_setup, snapshot, unittest_main

PARAGRAPHS_1_AND_2 = (
    b"\r\n"
    b"     This demo detects the soundcard settings via the environment variables\r\n"
    b"BLASTER and ULTRASND. If that fails, it will ask you.\r\n"
    b"\r\n"
    b"     After first running this demo, a file called skywhirl.cfg will contain\r\n"
    b"the sound settings. Then you can execute the demo again, passing  something\r\n"
    b"as a parameter, and the demo will run without going thru the setup process.\r\n"
    b"This is useful in a slideshow, for example.\r\n")


class HelpText(unittest.TestCase):
    def test_every_parameter_with_a_question_mark_or_an_h(self):
        for settings in (True, False):
            for args in (["/?"], ["?"], ["-H"], ["help"], ["chorus"], ["/x", "/?"], ["go", "h"]):
                with self.subTest(args=args, settings=settings):
                    folder = copy_demo(settings=STORED_SETTINGS if settings else None,
                                       options=EARLIER_OPTIONS)
                    self.addCleanup(shutil.rmtree, folder, True)
                    before = snapshot(folder)
                    result = run_setup(folder, *args)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(snapshot(folder), before)
                    out = result.stdout
                    self.assertTrue(out.startswith(BANNER + PARAGRAPHS_1_AND_2 + b"\r\n"), out)
                    self.assertFalse(out.endswith(b"\n"))
                    greetings = out[len(BANNER + PARAGRAPHS_1_AND_2) + 2:].split(b"\r\n")
                    self.assertEqual(len(greetings), 6 + 1 + 7)
                    self.assertEqual(greetings[6], b"")
                    for block in (greetings[:6], greetings[7:]):
                        self.assertEqual([len(l) for l in block[:-1]], [75] * (len(block) - 1))
                        self.assertLess(len(block[-1]), 75)
                        self.assertTrue(block[0].startswith(b"     ") and block[0][5:6] != b" ")


if __name__ == "__main__":
    unittest_main()
