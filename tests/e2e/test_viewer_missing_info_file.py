"""setup without a readable SKYWHIRL.NFO: one line on standard output, exit
code 1, before anything else of the program runs, whatever the command line
says; and nothing written into the folder."""

import os
import subprocess
import sys
import tempfile
import unittest

SETUP = os.environ.get("SETUP_BIN", "")
MESSAGE = b"SKYWHIRL.NFO not found, aborting...\r\n"


class MissingInfoFile(unittest.TestCase):
    def run_setup(self, folder, arguments):
        return subprocess.run(
            [SETUP] + arguments,
            cwd=folder,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=30,
        )

    def test_every_command_line_ends_with_the_message(self):
        for arguments in ([], ["/?"], ["-h"], ["go"]):
            for shape in ("absent", "directory"):
                with self.subTest(arguments=arguments, shape=shape):
                    with tempfile.TemporaryDirectory() as folder:
                        if shape == "directory":
                            os.mkdir(os.path.join(folder, "SKYWHIRL.NFO"))
                        # A settings file, so that "go" would otherwise run
                        # straight through to the options file.
                        with open(os.path.join(folder, "skywhirl.cfg"), "wb") as f:
                            # device 1, rate 22050, port 220h, IRQ 7, DMA 1
                            f.write(bytes([1, 0x22, 0x56, 0x20, 0x02, 0x07, 0x00, 0x01, 0x00]))
                        before = sorted(os.listdir(folder))
                        result = self.run_setup(folder, arguments)
                        self.assertEqual(result.stdout, MESSAGE)
                        self.assertEqual(result.returncode, 1)
                        self.assertEqual(sorted(os.listdir(folder)), before)


if __name__ == "__main__":
    if not SETUP or not os.path.exists(SETUP):
        print("SETUP_BIN does not name the built setup program", file=sys.stderr)
        sys.exit(1)
    unittest.main()
