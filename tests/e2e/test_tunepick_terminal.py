"""The hosted tunepick in a terminal (tmux, 80 x 25): its mode set clears the
screen of what the shell left there, the menu stands in its columns with its
accented letters, keys other than 1 to 4 are passed over while it keeps
waiting, a choice renames the modules and ends with exit code 0, the menu
stays on the screen afterwards, and the terminal's settings are given back
as found.
"""

import os
import shutil
import sys
import time

import tmuxlib
from support import TUNEPICK_BIN, copy_demo, finish

LEFTOVER = "LEFTOVER SHELL TEXT"

MENU = [
    "Melyik zen\u00e9t v\u00e1lasztod:        1. Kite Over Kestrel Bay   by Pip Marrowlight",
    " " * 31 + "2. Copper Moth Waltz       by Odile Brassfinch",
    " " * 31 + "3. Stormglass Reel (GUS!)  by Tibor Ferrowind",
    " " * 31 + "4. Nincs is hangk\u00e1rty\u00e1m!",
]


def files(folder):
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found[name.lower()] = f.read()
    return found


def main():
    tmuxlib.skip_unless_available()
    binary = TUNEPICK_BIN
    if not binary or not os.path.exists(binary):
        print(f"FAILED: TUNEPICK_BIN ({binary!r}) does not name the hosted tunepick")
        return 1
    folder = copy_demo()
    before = files(folder)
    problems = []
    try:
        with tmuxlib.Session([binary], cwd=folder, before=f"printf '{LEFTOVER}\\n'") as tmux:
            tmux.wait_for("4. Nincs is hangk")
            rows = [row.rstrip() for row in tmux.rows()]
            if rows[:4] != MENU:
                problems.append("the menu reads\n" + "\n".join(rows[:4]))
            if any(LEFTOVER in row for row in rows):
                problems.append("the mode set did not clear what the shell had written")

            tmux.send_keys("x", "Up", "F1", "5", "Enter", "Escape")
            time.sleep(1.0)
            if tmux.exited():
                problems.append("a key other than 1 to 4 ended the program")
            if files(folder) != before:
                problems.append("a key other than 1 to 4 changed the files")

            tmux.send_keys("3")
            code = tmux.wait_exit()
            if code != 0:
                problems.append(f"exit code {code}, not 0")
            after = files(folder)
            expected = dict(before)
            expected["sw7_2.mod"] = expected.pop("skywhirl.mod")
            expected["skywhirl.mod"] = expected.pop("sw7_3.mod")
            if after != expected:
                problems.append(f"after choosing 3 the folder holds {sorted(after)}, with "
                                f"skywhirl.mod = {after.get('skywhirl.mod')!r}")
            if tmux.stty_after() != tmux.stty_before():
                problems.append("the terminal's settings (stty -g) differ after the run")
            if [row.rstrip() for row in tmux.rows()][:4] != MENU:
                problems.append("the menu did not stay on the screen after the program ended")
    except tmuxlib.TmuxError as failure:
        problems.append(str(failure))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    finish(problems, "tunepick in a terminal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
