"""Runs a built program in a real terminal: a detached tmux session on a
private server socket, 80x25 unless asked otherwise, in a given folder with a
given environment. The test types keys, reads the screen (with or without
its colours), asks tmux whether the alternate screen and the cursor are on,
sends signals to the program, and gets its exit code and the terminal
settings (stty -g) from before and after the run.

    with tmuxlib.Session([setup_bin], cwd=folder, env={"BLASTER": "A220"}) as s:
        s.wait_for("Nagy csend")
        s.send_keys("Down", "Enter")
        code = s.wait_exit()

The tmux server is always killed at the end, however the test ends. Needs
the Debian package tmux (skip_unless_available skips without it).
"""

import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

from support import need_programs

_counter = 0


class TmuxError(AssertionError):
    pass


def available():
    return shutil.which("tmux") is not None


def _unique_socket():
    global _counter
    _counter += 1
    return f"skywhirl-{os.getpid()}-{_counter}-{os.urandom(3).hex()}"


class Session:
    """One program in one tmux pane.

    argv: the program and its arguments. cwd: the folder it runs in.
    env: its environment on top of PATH, HOME and the pane's TERM (nothing
    else of the test's environment leaks in). width, height: the terminal.
    before: shell text run in the pane before the program (to leave lines
    on the screen, say).
    """

    def __init__(self, argv, cwd, env=None, width=80, height=25, before=None):
        self.argv = list(argv)
        self.cwd = cwd
        self.env = dict(env or {})
        self.width = width
        self.height = height
        self.before = before
        self.socket = _unique_socket()
        self.state = tempfile.mkdtemp(prefix="skywhirl-tmux-")
        self.started = False

    # ---- lifecycle

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _tmux(self, *args, check=True):
        done = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              capture_output=True, timeout=20)
        if check and done.returncode != 0:
            raise TmuxError(f"tmux {' '.join(args)}: {done.stderr.decode(errors='replace')}")
        return done.stdout.decode("utf-8", errors="replace")

    def start(self):
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                       "HOME": os.environ.get("HOME", "/")}
        environment.update(self.env)
        assignments = " ".join(shlex.quote(f"{k}={v}") for k, v in environment.items())
        state = shlex.quote(self.state)
        # The pane runs a small shell that records the terminal settings
        # around the program and its exit code, then stays, so that the
        # screen the program left can still be read. The shell survives the
        # signals the test sends, which the program must handle itself.
        script = "\n".join([
            "trap true INT HUP TERM QUIT",
            f"cd {shlex.quote(self.cwd)} || exit 1",
            self.before or ":",
            f"stty -g > {state}/stty_before",
            f'env -i TERM="$TERM" {assignments} ' + " ".join(shlex.quote(a) for a in self.argv),
            f"echo $? > {state}/exit_code",
            f"stty -g > {state}/stty_after",
            f": > {state}/done",
            "exec sleep 1000000",
        ])
        wrapper = os.path.join(self.state, "run.sh")
        with open(wrapper, "w") as f:
            f.write(script + "\n")
        self._tmux("new-session", "-d", "-s", "main", "-x", str(self.width), "-y",
                   str(self.height), "sh " + shlex.quote(wrapper))
        self.started = True
        # A window sized by the detached session, not by a client.
        self._tmux("set-option", "-t", "main", "window-size", "manual", check=False)
        self._tmux("resize-window", "-t", "main", "-x", str(self.width), "-y", str(self.height),
                   check=False)
        self._wait_file("stty_before", 10)

    def close(self):
        if self.started:
            self._tmux("kill-server", check=False)
            self.started = False
        shutil.rmtree(self.state, ignore_errors=True)

    # ---- keys and signals

    def send_keys(self, *keys):
        """tmux key names: Up, Down, Enter, Escape, PageDown, Home, C-c, y ..."""
        for key in keys:
            self._tmux("send-keys", "-t", "main", key)

    def send_text(self, text):
        self._tmux("send-keys", "-t", "main", "-l", text)

    def send_bytes(self, data):
        self._tmux("send-keys", "-t", "main", "-H", *[f"{b:02x}" for b in data])

    def shell_pid(self):
        return int(self._tmux("display", "-p", "-t", "main", "#{pane_pid}").strip())

    def program_pid(self, timeout=10):
        """The program's process: the pane shell's child (not the final sleep)."""
        deadline = time.monotonic() + timeout
        shell = self.shell_pid()
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{shell}/task/{shell}/children") as f:
                    children = f.read().split()
            except OSError:
                children = []
            if children and not os.path.exists(os.path.join(self.state, "done")):
                return int(children[0])
            time.sleep(0.02)
        raise TmuxError("the program is not running")

    def signal(self, number):
        os.kill(self.program_pid(), number)

    def resize(self, width, height):
        self._tmux("resize-window", "-t", "main", "-x", str(width), "-y", str(height))

    # ---- the screen

    def capture(self, escapes=False):
        """The visible screen as text (with -e: with its colour sequences)."""
        args = ["capture-pane", "-p", "-t", "main"]
        if escapes:
            args.append("-e")
        return self._tmux(*args)

    def rows(self):
        return self.capture().split("\n")[: self.height]

    def _flag(self, name):
        return self._tmux("display", "-p", "-t", "main", "#{" + name + "}").strip() == "1"

    def alternate_on(self):
        return self._flag("alternate_on")

    def cursor_visible(self):
        return self._flag("cursor_flag")

    def wait_for(self, text, timeout=10, escapes=False):
        """Waits until `text` is on the screen; returns the screen."""
        deadline = time.monotonic() + timeout
        screen = ""
        while time.monotonic() < deadline:
            screen = self.capture(escapes)
            if text in screen:
                return screen
            if self.exited():
                screen = self.capture(escapes)
                if text in screen:
                    return screen
                break
            time.sleep(0.03)
        raise TmuxError(f"{text!r} did not appear; the screen shows:\n{screen}")

    def wait_until(self, predicate, timeout=10, what="the condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.03)
        raise TmuxError(f"{what} did not come about; the screen shows:\n{self.capture()}")

    def settled(self, timeout=20):
        """The screen once it has stopped moving (two captures 0.3 s apart
        agree): after a transition or a scroll, not in the middle of one."""
        deadline = time.monotonic() + timeout
        previous = self.capture()
        while time.monotonic() < deadline:
            time.sleep(0.3)
            current = self.capture()
            if current == previous:
                return current
            previous = current
        raise TmuxError("the screen never came to rest:\n" + previous)

    # ---- the end

    def _wait_file(self, name, timeout):
        path = os.path.join(self.state, name)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path):
                return path
            time.sleep(0.02)
        raise TmuxError(f"timed out waiting for {name}; the screen shows:\n{self.capture()}")

    def exited(self):
        return os.path.exists(os.path.join(self.state, "done"))

    def wait_exit(self, timeout=20):
        """The program's exit code (128 + n when a signal killed it)."""
        self._wait_file("done", timeout)
        with open(os.path.join(self.state, "exit_code")) as f:
            return int(f.read().strip())

    def stty_now(self):
        """The pane terminal's settings at this moment."""
        tty = self._tmux("display", "-p", "-t", "main", "#{pane_tty}").strip()
        done = subprocess.run(["stty", "-F", tty, "-g"], capture_output=True, timeout=10)
        return done.stdout.decode().strip()

    def stty_before(self):
        with open(self._wait_file("stty_before", 10)) as f:
            return f.read().strip()

    def stty_after(self):
        with open(self._wait_file("stty_after", 20)) as f:
            return f.read().strip()


def line_with(screen, text):
    """The first line of a captured screen that holds `text`, or ""."""
    for line in screen.split("\n"):
        if text in line:
            return line
    return ""


def skip_unless_available():
    """Skips the test (exit 77, or the running unittest case) when tmux is
    missing, saying so."""
    need_programs("tmux")


__all__ = ["Session", "TmuxError", "available", "line_with", "skip_unless_available", "signal"]
