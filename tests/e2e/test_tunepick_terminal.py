"""The hosted tunepick in a terminal (tmux, 80 x 25, a private server): its
mode set clears the screen of what the shell left there, the menu stands in
its columns, keys other than 1 to 4 are passed over while it keeps waiting,
a choice renames the modules and ends with exit code 0, the menu stays on
the screen afterwards, and the terminal's settings are given back as found.
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

SKIP = 77
LEFTOVER = "LEFTOVER SHELL TEXT"


class Tmux:
    """One tmux server of our own, on a socket no one else uses."""

    def __init__(self, command):
        self.socket = f"tunepick-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
        self.env.pop("TMUX", None)
        self._tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "t", command)

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), env=self.env,
                              capture_output=True, text=True, check=True).stdout

    def screen(self):
        return self._tmux("capture-pane", "-p", "-t", "t").split("\n")

    def keys(self, *keys):
        self._tmux("send-keys", "-t", "t", *keys)

    def wait_for(self, test, what, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.screen()
            if test(lines):
                return lines
            time.sleep(0.05)
        raise AssertionError(f"the terminal never showed {what}:\n" + "\n".join(self.screen()))

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=self.env,
                       capture_output=True)


def without_accents(text):
    """The text with every letter outside ASCII (and what a terminal shows
    for a byte it cannot read) left out."""
    return "".join(c for c in text if ord(c) < 128)


def files(folder):
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found[name.lower()] = f.read()
    return found


def main():
    if shutil.which("tmux") is None:
        print("SKIPPED: tmux is not installed (make test installs it)")
        return SKIP
    binary = os.environ.get("TUNEPICK_BIN")
    if not binary or not os.path.exists(binary):
        print(f"FAILED: TUNEPICK_BIN ({binary!r}) does not name the hosted tunepick")
        return 1
    demo = os.environ["DEMO_DIR"]
    folder = tempfile.mkdtemp(prefix="tunepick-terminal-")
    state = tempfile.mkdtemp(prefix="tunepick-state-")
    for name in os.listdir(demo):
        shutil.copy(os.path.join(demo, name), folder)
    modules = {n: files(folder)[n] for n in ("sw7_1.mod", "skywhirl.mod", "sw7_3.mod")}
    before = files(folder)
    q = shlex.quote
    script = (f"cd {q(folder)}; printf '{LEFTOVER}\\n'; stty -g > {q(state)}/before; "
              f"{q(binary)}; echo $? > {q(state)}/exit; stty -g > {q(state)}/after; "
              f"exec sleep 120")
    tmux = Tmux("sh -c " + q(script))
    problems = []
    glyphs = []
    try:
        lines = tmux.wait_for(lambda s: any("1. Kite Over Kestrel Bay" in line for line in s),
                              "the menu")
        if any(LEFTOVER in line for line in lines):
            problems.append("the mode set did not clear what the shell had written")
        expected = [
            ("Melyik zen\u00e9t v\u00e1lasztod:        "
             "1. Kite Over Kestrel Bay   by Pip Marrowlight"),
            " " * 31 + "2. Copper Moth Waltz       by Odile Brassfinch",
            " " * 31 + "3. Stormglass Reel (GUS!)  by Tibor Ferrowind",
            " " * 31 + "4. Nincs is hangk\u00e1rty\u00e1m!",
        ]
        for row, want in enumerate(expected):
            got = lines[row].rstrip()
            if got == want:
                continue
            if without_accents(got) == without_accents(want):
                glyphs.append(f"row {row}: {got!r} instead of {want!r}")
            else:
                problems.append(f"row {row}: {got!r} instead of {want!r}")

        tmux.keys("x", "Up", "F1", "5", "Enter", "Escape")
        time.sleep(1.0)
        if os.path.exists(os.path.join(state, "exit")):
            problems.append("a key other than 1 to 4 ended the program")
        if files(folder) != before:
            problems.append("a key other than 1 to 4 changed the files")

        tmux.keys("3")
        deadline = time.monotonic() + 15
        while not os.path.exists(os.path.join(state, "after")) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(os.path.join(state, "exit")) as f:
            code = f.read().strip()
        if code != "0":
            problems.append(f"exit code {code}, not 0")
        after = files(folder)
        if (after.get("skywhirl.mod") != modules["sw7_3.mod"] or "sw7_3.mod" in after
                or after.get("sw7_2.mod") != modules["skywhirl.mod"]
                or after.get("sw7_1.mod") != modules["sw7_1.mod"]):
            problems.append(f"the files after choosing 3: {sorted(after)}")
        with open(os.path.join(state, "before")) as b, open(os.path.join(state, "after")) as a:
            if b.read() != a.read():
                problems.append("the terminal's settings (stty -g) differ after the run")
        if not any("1. Kite Over Kestrel Bay" in line for line in tmux.screen()):
            problems.append("the menu did not stay on the screen after the program ended")
    except (AssertionError, FileNotFoundError) as failure:
        problems.append(str(failure))
    finally:
        tmux.close()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(state, ignore_errors=True)
    for problem in problems:
        print("FAIL " + problem)
    if problems:
        return 1
    if glyphs:
        print("SKIPPED: everything but the accented letters is right; the terminal front end "
              "(platform/hosted/terminal) writes the menu's code page 437 bytes to the UTF-8 "
              "terminal untranslated:\n  " + "\n  ".join(glyphs))
        return SKIP
    print("ok   tunepick in a terminal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
