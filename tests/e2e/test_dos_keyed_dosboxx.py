"""The keyed cases of test_dos_keyed.py on DOSBox-X, keys through the
engine's own key interface (press and release events of a PC keyboard, which
both the BIOS and the viewer's keyboard handler see) and pictures from its
screenshots. The cases run side by side, each in its own engine; a case that
meets the engine's known fault at a program's end runs again on a fresh one
(dosboxxlib), and its line says how often.
"""

import concurrent.futures
import shutil
import sys
import tempfile

import dosboxlib
import dosboxxlib
import support
import test_dos_keyed as keyed


class DosboxX:
    """What a case runs on: DOSBox-X, with the sample demo folder copied in."""

    def play(self, program, play_keys, files=None, **options):
        folder = tempfile.mkdtemp(prefix="skywhirl-keyed-")
        try:
            support.copy_demo(folder, files=files)
            session = dosboxxlib.ProgramSession(program, folder, **options)
            try:
                play_keys(session)
                result = session.wait(60)
            finally:
                session.stop()
            return result, session.files
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def artefact(self, name):
        return keyed.artefact("dosboxx-" + name)


def run(case):
    def body():
        _, retries = dosboxxlib.attempt(lambda: case(DosboxX()), case.__name__)
        return f" (engine retries: {retries})" if retries else ""
    return keyed.report(case, body)


def main():
    dosboxxlib.require_engine()
    dosboxlib.dos_program("SETUP.COM")
    dosboxlib.dos_program("TUNEPICK.COM")
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        passed = list(pool.map(run, keyed.CASES))
    print(f"DOSBox-X engine retries: {dosboxxlib.retries_total} in {len(keyed.CASES)} cases")
    return 0 if all(passed) else 1


if __name__ == "__main__":
    sys.exit(main())
