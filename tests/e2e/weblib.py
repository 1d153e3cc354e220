"""The page (build/web/, made by make web) in headless Chromium, for the
tests of the page: a server for the page on 127.0.0.1, the browser driven
through its DevTools protocol over a pipe (NUL-terminated JSON on the
browser's descriptors 3 and 4), keys as the keyboard sends them, touches
as a finger makes them on a phone's screen, the canvas's pixels and what
the browser shows of them, and the page's disk read back through
window.skywhirl.
"""

import base64
import fcntl
import functools
import http.server
import json
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

import support
import vgapicture as vga

WEB_DIR = os.environ.get("WEB_DIR", "")
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCS_DIR = os.path.join(REPOSITORY, "docs")

# Key name -> (KeyboardEvent.code, KeyboardEvent.key, Windows key code).
KEYS = {
    "Up": ("ArrowUp", "ArrowUp", 38), "Down": ("ArrowDown", "ArrowDown", 40),
    "Left": ("ArrowLeft", "ArrowLeft", 37), "Right": ("ArrowRight", "ArrowRight", 39),
    "Home": ("Home", "Home", 36), "End": ("End", "End", 35),
    "PageUp": ("PageUp", "PageUp", 33), "PageDown": ("PageDown", "PageDown", 34),
    "Enter": ("Enter", "Enter", 13), "Escape": ("Escape", "Escape", 27),
    "Space": ("Space", " ", 32), "Backspace": ("Backspace", "Backspace", 8),
}
KEYS["Esc"] = KEYS["Escape"]
KEYS["Tab"] = ("Tab", "Tab", 9)
for _digit in "0123456789":
    KEYS[_digit] = ("Digit" + _digit, _digit, ord(_digit))
for _letter in "abcdefghijklmnopqrstuvwxyz":
    KEYS[_letter] = ("Key" + _letter.upper(), _letter, ord(_letter.upper()))

# How long a test holds a key: a program that looks at the keyboard once a
# frame must see it down.
HOLD = 0.09

# A phone held upright: its viewport in CSS pixels and its pixel ratio.
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}


def page_missing():
    """What is missing of the page, or ""."""
    if not WEB_DIR or not os.path.isfile(os.path.join(WEB_DIR, "index.html")):
        return f"the page in {WEB_DIR or 'WEB_DIR'} (make web builds it)"
    return ""


def missing():
    """Why the page's tests cannot run here, or None."""
    reason = ", ".join(part for part in (support.missing_programs("chromium"), page_missing())
                       if part)
    return "missing " + reason if reason else None


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *args):
        pass


class Server:
    """build/web served on 127.0.0.1 on a free port, in a thread."""

    def __init__(self, directory=None):
        handler = functools.partial(_QuietHandler, directory=directory or WEB_DIR)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


class ProtocolError(Exception):
    pass


class Browser:
    """Headless Chromium with a fresh profile; one page (a tab) at a time.
    The profile, and with it the page's IndexedDB, lasts as long as the
    browser: a reload keeps it."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="skywhirl-web-")
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--remote-debugging-pipe", "--user-data-dir=" + self.profile,
                 "--disable-features=Translate,MediaRouter", "--mute-audio"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def descriptors():
            # The protocol is on the browser's descriptors 3 (commands in) and
            # 4 (answers out).
            high_in = fcntl.fcntl(to_browser_read, fcntl.F_DUPFD, 10)
            high_out = fcntl.fcntl(from_browser_write, fcntl.F_DUPFD, 10)
            os.dup2(high_in, 3)
            os.dup2(high_out, 4)

        self.process = subprocess.Popen(
            [shutil.which("chromium"), *flags, "about:blank"], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=descriptors,
            pass_fds=(3, 4))
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._next_id = 0
        self._answers = {}
        self._events = []
        self._lock = threading.Condition()
        self._writing = threading.Lock()
        # The page asks before it goes while it saves (a beforeunload
        # prompt); a test leaves as a user who insists does, unless it
        # answers the prompts itself (False). Each one asked is counted.
        self.leave_when_asked = True
        self.prompts = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.session = None

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self._from_browser, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                with self._lock:
                    self._answers[None] = "closed"
                    self._lock.notify_all()
                return
            pending += chunk
            while b"\0" in pending:
                message, pending = pending.split(b"\0", 1)
                data = json.loads(message)
                if data.get("method") == "Page.javascriptDialogOpening" and \
                        data["params"].get("type") == "beforeunload":
                    with self._lock:
                        self.prompts += 1
                    if self.leave_when_asked:
                        self._write({"id": self._new_id(), "method": "Page.handleJavaScriptDialog",
                                     "params": {"accept": True},
                                     "sessionId": data.get("sessionId")})
                with self._lock:
                    if "id" in data:
                        self._answers[data["id"]] = data
                    else:
                        self._events.append(data)
                    self._lock.notify_all()

    def _new_id(self):
        with self._lock:
            self._next_id += 1
            return self._next_id

    def _write(self, message):
        # Commands longer than a pipe's atomic write would interleave with
        # the reader's answers to prompts.
        data = json.dumps(message).encode() + b"\0"
        with self._writing:
            while data:
                data = data[os.write(self._to_browser, data):]

    def send(self, method, params=None, session=True, timeout=30):
        return self.send_to(self.session if session else None, method, params, timeout)

    def send_to(self, session, method, params=None, timeout=30):
        """A command to the DevTools session `session` (None: the browser
        itself); answers come by id, so several sessions share the pipe."""
        ident = self._new_id()
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._write(message)
        deadline = time.monotonic() + timeout
        with self._lock:
            while ident not in self._answers:
                if None in self._answers:
                    raise ProtocolError("the browser went away")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ProtocolError(f"{method}: no answer in {timeout} s")
                self._lock.wait(left)
            answer = self._answers.pop(ident)
        if "error" in answer:
            raise ProtocolError(f"{method}: {answer['error']}")
        return answer.get("result", {})

    def open(self, url):
        """A fresh tab at `url`, attached; the old one is closed."""
        if self.session:
            self.send("Target.closeTarget", {"targetId": self.target}, session=False)
            self.session = None
        self.target = self.send("Target.createTarget", {"url": "about:blank"},
                                session=False)["targetId"]
        self.session = self.send("Target.attachToTarget",
                                 {"targetId": self.target, "flatten": True},
                                 session=False)["sessionId"]
        self.send("Page.enable")
        self.send("Runtime.enable")
        self.send("Emulation.setFocusEmulationEnabled", {"enabled": True})
        self.navigate(url)

    def navigate(self, url):
        self._mark_old()
        self.send("Page.navigate", {"url": url})
        self._wait_loaded()

    def reload(self):
        self._mark_old()
        self.send("Page.reload", {"ignoreCache": False})
        self._wait_loaded()

    def _mark_old(self):
        # So that the wait below cannot take the old document for the new.
        self.evaluate("window.__replaced = true")

    def _wait_loaded(self):
        # The page has read its folder and compiled its module once it is
        # no longer "loading" (idle, or running the program its address asks).
        self.wait_for("window.__replaced === undefined && document.readyState === 'complete' && "
                      "window.skywhirl !== undefined && window.skywhirl.state !== 'loading'")

    def events(self, method):
        """The parameters of every event `method` of this tab's session so
        far (the domain must be enabled), taken out of the browser's list."""
        with self._lock:
            taken = [e for e in self._events
                     if e.get("method") == method and e.get("sessionId") == self.session]
            self._events = [e for e in self._events if not any(e is t for t in taken)]
        return [e["params"] for e in taken]

    def evaluate(self, expression, timeout=30):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout=timeout)
        if "exceptionDetails" in result:
            raise ProtocolError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=20, interval=0.02):
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.evaluate(expression)
            except ProtocolError:
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"not true within {timeout} s: {expression}")
            time.sleep(interval)

    def key(self, name, hold=HOLD):
        code, key, keycode = KEYS[name]
        down = {"type": "keyDown", "code": code, "key": key, "windowsVirtualKeyCode": keycode}
        # The character the key types, which a form's field acts on (Enter
        # submits it).
        text = key if len(key) == 1 else "\r" if key == "Enter" else ""
        if text:
            down["text"] = text
        self.send("Input.dispatchKeyEvent", down)
        time.sleep(hold)
        self.send("Input.dispatchKeyEvent", {"type": "keyUp", "code": code, "key": key,
                                             "windowsVirtualKeyCode": keycode})

    def rect(self, selector, into_view=False):
        """The element's box in the viewport (CSS pixels): [x, y, width,
        height]; scrolled into view first with `into_view`."""
        return self.evaluate(f"""(() => {{
            const element = document.querySelector({json.dumps(selector)});
            if ({json.dumps(into_view)}) element.scrollIntoView({{block: 'nearest'}});
            const r = element.getBoundingClientRect();
            return [r.x, r.y, r.width, r.height];
        }})()""")

    def metrics(self, width, height, deviceScaleFactor=1, mobile=False, touch=False):
        """The viewport as a screen of that size and pixel ratio shows it;
        with `touch`, a touch screen and no mouse."""
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": deviceScaleFactor,
                   "mobile": mobile})
        self.send("Emulation.setTouchEmulationEnabled", {"enabled": touch, "maxTouchPoints": 5})

    def click(self, selector):
        """A mouse click in the middle of the element, as a person makes it
        (the browser counts it as the user's gesture)."""
        x, y, width, height = self.rect(selector, into_view=True)
        point = {"x": x + width / 2, "y": y + height / 2, "button": "left", "clickCount": 1}
        self.send("Input.dispatchMouseEvent", {"type": "mousePressed", **point})
        self.send("Input.dispatchMouseEvent", {"type": "mouseReleased", **point})

    def touch(self, selector, hold=HOLD):
        """A finger on the middle of the element for `hold` seconds."""
        x, y, width, height = self.rect(selector, into_view=True)
        finger = [{"x": x + width / 2, "y": y + height / 2, "radiusX": 4, "radiusY": 4, "id": 1}]
        self.send("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": finger})
        time.sleep(hold)
        self.send("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})

    def screenshot(self, x, y, width, height):
        """What the browser shows of that part of the viewport (CSS pixels),
        in device pixels: (width, height, RGB bytes)."""
        # The clip is in the document's coordinates.
        left, top = self.evaluate("[window.scrollX, window.scrollY]")
        shot = self.send("Page.captureScreenshot", {
            "format": "png", "clip": {"x": x + left, "y": y + top, "width": width,
                                      "height": height, "scale": 1}})
        return png_rgb(base64.b64decode(shot["data"]))

    def hide(self, freeze=True):
        """Hides the page behind a new tab in its window, as a user going to
        another tab does, and with `freeze` freezes it as Chromium freezes a
        tab hidden for a while (its timers and tasks stop). The focus
        emulation that open() turns on keeps a page visible, so it is off
        until show()."""
        self.send("Emulation.setFocusEmulationEnabled", {"enabled": False})
        self.cover = self.send("Target.createTarget", {"url": "about:blank", "newWindow": False},
                               session=False)["targetId"]
        self.wait_for("document.visibilityState === 'hidden'", timeout=10)
        if freeze:
            self.send("Page.setWebLifecycleState", {"state": "frozen"})

    def show(self):
        """Brings the page hidden by hide() back: running, in front, focused."""
        self.send("Page.setWebLifecycleState", {"state": "active"})
        self.send("Target.closeTarget", {"targetId": self.cover}, session=False)
        self.cover = None
        self.send("Target.activateTarget", {"targetId": self.target}, session=False)
        self.send("Emulation.setFocusEmulationEnabled", {"enabled": True})
        self.wait_for("document.visibilityState === 'visible'", timeout=10)

    def canvas(self):
        """The canvas's 720x400 picture as VGA palette indexes, and how many
        of its pixels are no VGA colour."""
        encoded = self.evaluate("""(() => {
            const data = document.getElementById('vga').getContext('2d')
                .getImageData(0, 0, 720, 400).data;
            let binary = '';
            for (let i = 0; i < data.length; i += 0x8000)
              binary += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
            return btoa(binary);
        })()""")
        return vga.from_rgb(base64.b64decode(encoded), 4)

    def files(self):
        """The page's disk: {name: bytes}."""
        named = self.evaluate("window.skywhirl.files()")
        return {name: base64.b64decode(data) for name, data in named.items()}

    def set_files(self, files, read_only=()):
        """Replaces the page's folder; a run still going is left first, on
        the page without a program."""
        if self.evaluate("window.skywhirl.state") == "running":
            self.navigate(self.evaluate("location.href.split('?')[0]"))
        named = {name: base64.b64encode(data).decode() for name, data in files.items()}
        assert self.evaluate(f"window.skywhirl.setFiles({json.dumps(named)}, "
                             f"{json.dumps(list(read_only))})"), "the page took no files"

    def ended(self, timeout=30):
        """The exit code once the run has ended and its files are kept."""
        self.wait_for("window.skywhirl.state === 'ended'", timeout=timeout)
        return self.evaluate("window.skywhirl.exitCode")

    def tab(self, url, first_script=None):
        """Another tab of this browser at `url`, beside the one open() made,
        driven by the same calls (evaluate, wait_for, key, files, navigate,
        reload, ended); it shares the profile, and with it the page's
        IndexedDB, as a user's second tab does. `first_script` runs in each
        of its documents before the page's own scripts."""
        tab = Tab(self)
        tab.target = self.send("Target.createTarget", {"url": "about:blank", "newWindow": False},
                               session=False)["targetId"]
        tab.session = self.send("Target.attachToTarget", {"targetId": tab.target,
                                                          "flatten": True},
                                session=False)["sessionId"]
        tab.send("Page.enable")
        tab.send("Runtime.enable")
        tab.send("Emulation.setFocusEmulationEnabled", {"enabled": True})
        if first_script:
            tab.send("Page.addScriptToEvaluateOnNewDocument", {"source": first_script})
        tab.navigate(url)
        return tab

    def close(self):
        try:
            os.write(self._to_browser, json.dumps(
                {"id": 0, "method": "Browser.close", "params": {}}).encode() + b"\0")
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)


class Tab:
    """One more tab of a Browser (Browser.tab): the browser's calls for a
    page, over this tab's own DevTools session."""

    def __init__(self, browser):
        self.browser = browser
        self.target = None
        self.session = None

    def send(self, method, params=None, session=True, timeout=30):
        return self.browser.send_to(self.session if session else None, method, params, timeout)

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target}, session=False)

    navigate = Browser.navigate
    reload = Browser.reload
    _mark_old = Browser._mark_old
    _wait_loaded = Browser._wait_loaded
    evaluate = Browser.evaluate
    wait_for = Browser.wait_for
    rect = Browser.rect
    key = Browser.key
    files = Browser.files
    set_files = Browser.set_files
    ended = Browser.ended


class Session:
    """The page served and a browser on it, for one test script; skips the
    script (exit 77) with the reason when the page or the browser is
    missing."""

    def __enter__(self):
        page = page_missing()
        support.need_programs("chromium", also=[page] if page else [])
        self.server = Server()
        try:
            self.browser = Browser()
            self.browser.open(page_url(self.server))
        except BaseException:
            self.server.close()
            raise
        return self

    def __exit__(self, *exc):
        self.browser.close()
        self.server.close()

    def run(self, program="setup", tail="", environment=(), files=None, keys=(), gap=0.12,
            timeout=60):
        """One run of a program in the page over `files` ({name: bytes}; None:
        the folder as it stands), with `keys` typed once it has started:
        (exit code, standard output, {name: bytes} afterwards)."""
        if files is not None:
            self.browser.set_files(files)
        self.browser.navigate(page_url(self.server, program, tail, environment))
        self.browser.wait_for("window.skywhirl.picturesDrawn > 0 || "
                              "window.skywhirl.state === 'ended'", timeout=timeout)
        for key in keys:
            self.browser.key(key)
            time.sleep(gap)
        code = self.browser.ended(timeout=timeout)
        output = self.browser.evaluate("window.skywhirl.output").encode("latin-1")
        return code, output, self.browser.files()

    def picture_at_rest(self, expected, blinking=0, timeout=10, watch=0.6):
        """Waits for the canvas to equal `expected` (palette indexes) exactly,
        then watches it for `watch` seconds (more than a cursor blink): it
        may then differ from `expected` in at most `blinking` cells (a
        blinking cursor). None when all held; else what was wrong."""
        deadline = time.monotonic() + timeout
        problem = "no picture"
        while True:
            pixels, off = self.canvas_now()
            cells = differing_cells(pixels, expected)
            if off == 0 and not cells:
                break
            problem = (f"{off} pixels are no VGA colour" if off else
                       f"cells differ: {sorted(cells)[:12]}{' ...' if len(cells) > 12 else ''}")
            if time.monotonic() > deadline:
                return problem
            time.sleep(0.03)
        end = time.monotonic() + watch
        while time.monotonic() < end:
            pixels, off = self.canvas_now()
            cells = differing_cells(pixels, expected)
            if off or len(cells) > blinking:
                return f"it moved after coming to rest: cells {sorted(cells)[:12]} differ"
            time.sleep(0.03)
        return None

    def canvas_now(self):
        return self.browser.canvas()


class PageTest(unittest.TestCase):
    """Cases that share one served page and one browser: a class calls
    open_page() from its setUpClass, and the browser closes after its last
    case."""

    @classmethod
    def open_page(cls):
        cls.page = Session().__enter__()
        cls.browser = cls.page.browser
        cls.addClassCleanup(cls.page.__exit__, None, None, None)

    def url(self, program=None, tail=None, environment=()):
        return page_url(self.page.server, program, tail, environment)


def page_url(server, program=None, tail=None, environment=()):
    from urllib.parse import urlencode
    query = []
    if program:
        query.append(("program", program))
    if tail is not None:
        query.append(("tail", tail))
    query += [("env", entry) for entry in environment]
    return server.url + "index.html" + ("?" + urlencode(query) if query else "")


def png_rgb(data):
    """(width, height, RGB bytes) of an 8-bit RGB or RGBA PNG without
    interlacing, as the browser's screenshots are."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, deflated, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", data[at + 8:at + 8 + length])
        elif kind == b"IDAT":
            deflated.append(data[at + 8:at + 8 + length])
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"a PNG of {depth} bits, colour type {colour}, interlace {interlace}")
    step = 3 if colour == 2 else 4
    stride = width * step
    raw = zlib.decompress(b"".join(deflated))
    rows, prior = [], bytes(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(step, stride):
                line[i] = (line[i] + line[i - step]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, prior))
        elif kind == 3:
            for i in range(stride):
                left = line[i - step] if i >= step else 0
                line[i] = (line[i] + ((left + prior[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - step] if i >= step else 0
                b = prior[i]
                c = prior[i - step] if i >= step else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        elif kind != 0:
            raise ValueError(f"row {y}: filter {kind}")
        rows.append(bytes(line))
        prior = line
    pixels = b"".join(rows)
    if step == 4:
        pixels = b"".join(pixels[i:i + 3] for i in range(0, len(pixels), 4))
    return width, height, pixels


def docs_picture(name):
    """One of make pictures' PNGs as palette indexes."""
    width, height, pixels = vga.read_png(os.path.join(DOCS_DIR, name))
    assert (width, height) == (vga.WIDTH, vga.HEIGHT), f"{name} is {width}x{height}"
    return pixels


def differing_cells(one, other):
    """The (column, row) cells in which two pictures differ."""
    cells = set()
    for y in range(vga.HEIGHT):
        a = one[y * vga.WIDTH:(y + 1) * vga.WIDTH]
        b = other[y * vga.WIDTH:(y + 1) * vga.WIDTH]
        if a != b:
            for x in range(vga.WIDTH):
                if a[x] != b[x]:
                    cells.add((x // vga.CELL_WIDTH, y // vga.CELL_HEIGHT))
    return cells


def kept(browser, server):
    """The folder the browser keeps, as a new visit finds it."""
    visit = browser.tab(page_url(server))
    try:
        return visit.files()
    finally:
        visit.close()
