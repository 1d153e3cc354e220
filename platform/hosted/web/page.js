// The page around the emulated PC: it starts a fresh PC for every run of a
// program over the kept demo folder, draws the newest frame on the canvas at
// the browser's refresh, hands the canvas's key events and its own keys on
// the screen to the PC by their place on the keyboard, keeps the folder
// after every file change, and offers the folder's files for download. The
// canvas keeps the PC's 720x400 dots; the page only scales how it shows
// them. The page's tabs share the kept folder: one program at a time uses
// it, each run starts from it as it is kept now, and a tab that finds it in
// use says so. window.skywhirl tells scripts how the run stands.
"use strict";

(() => {
  const WIDTH = 720;
  const HEIGHT = 400;
  const FOLDER = "/dos";
  const KEY_DOWN = 0, KEY_REPEAT = 1, KEY_UP = 2;
  const SHIFT = 1, CONTROL = 2, ALT = 4, CAPS_LOCK = 8, NUM_LOCK = 16;
  const DRAW_TIMES_KEPT = 2048;
  // The file names setup reads and writes, as the buttons offer them.
  const SETTINGS_FILE = "skywhirl.cfg";
  const OPTIONS_FILE = "skywhirl.LUO";

  const canvas = document.getElementById("vga");
  const context = canvas.getContext("2d", {alpha: false});
  const picture = context.createImageData(WIDTH, HEIGHT);
  const statusLine = document.getElementById("status");
  const exitCodeShown = document.getElementById("exit-code");
  const exitMeaning = document.getElementById("exit-meaning");
  const diskMessage = document.getElementById("disk-message");
  const controls = document.getElementById("controls");
  const programField = document.getElementById("program");
  const tailField = document.getElementById("tail");
  const environmentField = document.getElementById("environment");
  const runButton = document.getElementById("start");
  const programNote = document.getElementById("program-note");
  const parameters = new URLSearchParams(location.search);

  const skywhirl = {
    state: "loading",  // "loading", "idle", "running", "ended"
    program: null,
    exitCode: null,
    output: "",        // the run's standard output, one character a byte
    diskMessage: "",
    firstPicture: null,  // performance.now() when the first picture was drawn
    picturesDrawn: 0,
    drawTimes: [],     // performance.now() of the last pictures drawn, for measuring
    // [machine time in ms, frames] of each time the PC's time fell too far
    // behind the page's (a frozen tab) and moved on in whole frames.
    skips: [],
    files,
    frameLog,
    start,
    resetFolder,
    setFiles,
  };
  window.skywhirl = skywhirl;

  let folder = new Map();
  let pc = null;         // the module of the run, while it runs
  let pcReady = false;   // its runtime has started
  let wake = null;       // ends the PC's current wait early
  let endedLog = [];     // the frame log of the last run, once it ended
  const held = new Set();

  // The status line; `ended`, when the line tells how a run ended: its
  // program and exit code, shown beside it.
  let endShown = null;
  function say(text, ended) {
    statusLine.textContent = text;
    endShown = ended || null;
    showRun();
  }

  function tellDisk(text) {
    skywhirl.diskMessage = text;
    diskMessage.textContent = text;
  }

  // The module is compiled once, as the page loads; each run instantiates it.
  // It lies beside the page, wherever the page is served from. A page opened
  // from a file (file://) may fetch nothing: it says how to serve it.
  const FROM_A_FILE = "it was opened from a file, and a browser lets such a page fetch " +
                      "nothing. Serve its folder with any web server (in the folder: " +
                      "python3 -m http.server, then open http://127.0.0.1:8000/) and open " +
                      "the page from there.";
  const compiled = (location.protocol === "file:" ? Promise.reject(new Error(FROM_A_FILE))
                                                   : fetch("skywhirl-pc.wasm"))
      .then((response) => {
        if (!response.ok) throw new Error("skywhirl-pc.wasm: " + response.status);
        return response.arrayBuffer();
      })
      .then((bytes) => WebAssembly.compile(bytes));

  // shared: the browser keeps the folder, for every tab of the page;
  // unkept: this tab's folder holds changes the browser could not keep.
  let shared = false;
  let unkept = false;
  const diskReady = Disk.load().then((loaded) => {
    folder = loaded.folder;
    shared = loaded.kept;
    if (loaded.message) tellDisk(loaded.message);
  });

  // ---------------------------------------------------------------- the folder

  function readFolder(FS) {
    const read = new Map();
    for (const name of FS.readdir(FOLDER)) {
      // Names starting with a dot are the file layer's own, beside a file
      // being written; DOS names never start so.
      if (name.startsWith(".")) continue;
      const path = FOLDER + "/" + name;
      const info = FS.lstat(path);
      if (!FS.isFile(info.mode)) continue;
      read.set(name, {bytes: FS.readFile(path), readOnly: (info.mode & 0o200) === 0});
    }
    return read;
  }

  function writeFolder(FS) {
    FS.mkdir(FOLDER);
    for (const [name, file] of folder) {
      const path = FOLDER + "/" + name;
      FS.writeFile(path, file.bytes);
      FS.chmod(path, file.readOnly ? 0o444 : 0o644);
    }
    FS.chdir(FOLDER);
  }

  // The reasons a save fails, as the page says them.
  function notKept(error) {
    if (error.name === "FolderChanged") {
      return "The folder was changed in another tab since this run started: this run's " +
             "changes are not kept.";
    }
    if (error.name === "QuotaExceededError") {
      return "This browser's storage for the page is full: the folder's latest changes are " +
             "not kept, and last only until the page is closed or reloaded (the downloads " +
             "still have them).";
    }
    return "The folder could not be kept in this browser (" + (error.message || error.name) + ").";
  }

  let failureShown = false;
  function keep(replace) {
    const kept = folder;
    return Disk.save(kept, replace).then(() => {
      if (folder === kept) unkept = false;
      if (failureShown) tellDisk("");
      failureShown = false;
    }, (error) => {
      unkept = error.name !== "FolderChanged";
      failureShown = true;
      tellDisk(notKept(error));
    });
  }

  // One program at a time, across the page's tabs, has the kept folder: the
  // browser's lock on it is held from the start of a run until the run's
  // last save. A tab that closes or reloads lets go of it with its page.
  // Where the browser has no such locks (an address that is not a secure
  // context) each save still writes only over what its tab read.
  const FOLDER_LOCK = "skywhirl7-folder";
  const IN_USE = "The folder is in use by a program in another tab of this page: " +
                 "run again once it has ended.";
  // A page that replaces its own (a reload, another address) may ask before
  // the browser has taken the lock back from the page it replaced: a short
  // wait tells that from a program that runs.
  const LOCK_PATIENCE_MS = 1000;

  // A function that lets go of the folder, or null when another tab has it.
  function takeFolder() {
    if (!shared || !navigator.locks) return Promise.resolve(() => {});
    return new Promise((resolve, reject) => {
      const signal = AbortSignal.timeout(LOCK_PATIENCE_MS);
      navigator.locks.request(FOLDER_LOCK, {signal}, () => new Promise((release) => {
        resolve(release);
      })).catch((error) => (signal.aborted ? resolve(null) : reject(error)));
    });
  }

  // Before a run, holding the folder: the folder as it is kept now. This
  // tab's own changes that the browser could not keep stay, unless another
  // tab has kept the folder since.
  async function folderAsKept() {
    if (!shared) return;
    const loaded = await Disk.load();
    if (!loaded.kept) {
      unkept = true;
      failureShown = true;
      tellDisk("The folder kept in this browser cannot be read now (" + loaded.reason +
               "): this run starts from this tab's folder, whose changes may not be kept.");
      return;
    }
    if (unkept && !loaded.changed) return;
    if (unkept) {
      tellDisk("The folder was changed in another tab: the changes this tab could not keep " +
               "are gone.");
      failureShown = true;
    } else if (loaded.message) {
      tellDisk(loaded.message);
    }
    unkept = false;
    folder = loaded.folder;
  }

  // The folder as a look at it should find it: the running program's, this
  // tab's own when it holds what the browser could not keep, else the one
  // kept now (another tab may have changed it).
  async function folderNow() {
    if (pc && pcReady && skywhirl.state === "running") {
      folder = readFolder(pc.FS);
      return folder;
    }
    await diskReady;
    if (!shared || unkept || skywhirl.state === "running" || starting) return folder;
    return (await Disk.read()) || folder;
  }

  async function files() {
    const out = {};
    for (const [name, file] of await folderNow()) out[name] = Disk.encodeBase64(file.bytes);
    return out;
  }

  // The file whose name is `wanted` in any case, as DOS finds it.
  function findFile(shown, wanted) {
    const upper = wanted.toUpperCase();
    const names = [...shown.keys()].filter((name) => name.toUpperCase() === upper).sort();
    return names.includes(wanted) ? wanted : names[0];
  }

  async function download(wanted) {
    const shown = await folderNow();
    const name = findFile(shown, wanted);
    if (name === undefined) {
      tellDisk("There is no " + wanted + " in the folder yet: run setup first.");
      return;
    }
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([shown.get(name).bytes],
                                             {type: "application/octet-stream"}));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  // Puts `replacement` in place of the whole folder and keeps it, holding
  // the folder so that no program of another tab writes its own over it.
  async function replaceFolder(replacement) {
    if (skywhirl.state === "running" || starting) return false;
    await diskReady;
    starting = true;
    let release;
    try {
      release = await takeFolder();
    } finally {
      starting = false;
    }
    if (!release) {
      tellDisk(IN_USE);
      return false;
    }
    try {
      folder = replacement;
      await keep(true);
    } finally {
      release();
    }
    return true;
  }

  async function resetFolder() {
    if (skywhirl.state === "running") {
      tellDisk("The folder can be put back once the program has ended.");
      return false;
    }
    if (!(await replaceFolder(Disk.shipped()))) return false;
    if (!unkept) tellDisk("The folder is back as shipped.");
    return true;
  }

  // Replaces the folder by `named` (name -> base64 bytes; names listed in
  // `readOnly` lose their write bit) and keeps it; for scripts that prepare a
  // disk before a run.
  function setFiles(named, readOnly) {
    const locked = new Set(readOnly || []);
    const replacement = new Map();
    for (const name of Object.keys(named).sort()) {
      replacement.set(name, {bytes: Disk.decodeBase64(named[name]), readOnly: locked.has(name)});
    }
    return replaceFolder(replacement);
  }

  // A reload or a closed tab ends the page's transactions with it: while a
  // save is on its way, the browser asks before the page goes.
  window.addEventListener("beforeunload", (event) => {
    if (Disk.saveInFlight()) {
      event.preventDefault();
      event.returnValue = "";
    }
  });

  // ---------------------------------------------------------------- the picture

  // Returns whether the picture changed.
  function draw() {
    if (pc && pcReady) {
      const address = pc._pageDraw();
      if (address !== 0) {
        picture.data.set(pc.HEAPU8.subarray(address, address + WIDTH * HEIGHT * 4));
        context.putImageData(picture, 0, 0);
        const now = performance.now();
        if (skywhirl.firstPicture === null) skywhirl.firstPicture = now;
        ++skywhirl.picturesDrawn;
        skywhirl.drawTimes.push(now);
        if (skywhirl.drawTimes.length > DRAW_TIMES_KEPT) skywhirl.drawTimes.shift();
        return true;
      }
    }
    return false;
  }

  // The picture is drawn at the browser's next refresh after the machine
  // presented a frame, and only then: the machine presents one whenever its
  // picture changes, the blink of a cursor or of characters included, so a
  // program at rest asks the browser for nothing.
  let drawAsked = false;
  function askDraw() {
    if (!drawAsked) {
      drawAsked = true;
      requestAnimationFrame(refresh);
    }
  }
  function refresh() {
    drawAsked = false;
    draw();
  }

  function readFrameLog(module) {
    const countAddress = module._malloc(4);
    const address = module._pageFrameLog(countAddress);
    const count = module.HEAPU32[countAddress >> 2];
    module._free(countAddress);
    const view = new DataView(module.HEAPU8.buffer);
    const log = [];
    for (let i = 0; i < count; ++i) {
      const at = address + i * 20;
      log.push([view.getUint32(at, true), view.getUint16(at + 4, true), view.getUint8(at + 6),
                view.getUint32(at + 8, true), view.getUint8(at + 7) !== 0,
                view.getInt32(at + 12, true), view.getInt32(at + 16, true)]);
    }
    return log;
  }

  // Every frame the display presented in the run: [retrace number, start
  // address, preset row scan, text version, shown (the page drew it; false:
  // a newer frame replaced it first), microseconds from the frame's start to
  // its drawing, microseconds the PC's time lagged the page's].
  function frameLog() {
    if (pc && pcReady && skywhirl.state === "running") return readFrameLog(pc);
    return endedLog;
  }

  // ---------------------------------------------------------------- keys

  function modifiersOf(event) {
    const lit = (name) => event.getModifierState && event.getModifierState(name);
    return (event.shiftKey ? SHIFT : 0) | (event.ctrlKey ? CONTROL : 0) |
           (event.altKey ? ALT : 0) | (lit("CapsLock") ? CAPS_LOCK : 0) |
           (lit("NumLock") ? NUM_LOCK : 0);
  }

  // The character the user's layout gives, when the key names one.
  function characterOf(event) {
    const characters = [...event.key];
    return characters.length === 1 ? characters[0].codePointAt(0) : 0;
  }

  // atMs: the key's moment on performance.now's clock, where it was due
  // before now (a repeat the browser's timer came late for); 0: now.
  function sendKey(code, kind, character, modifiers, atMs = 0) {
    if (!pc || !pcReady || skywhirl.state !== "running") return false;
    const size = pc.lengthBytesUTF8(code) + 1;
    const address = pc._malloc(size);
    pc.stringToUTF8(code, address, size);
    const taken = pc._pageKeyEvent(address, kind, character, modifiers, atMs) !== 0;
    pc._free(address);
    if (taken && wake) wake();
    return taken;
  }

  // Keys the browser keeps for itself even while the PC has the keyboard.
  function browserKeeps(event) {
    return event.metaKey || (event.ctrlKey && event.code.startsWith("Key")) ||
           event.code === "F5" || event.code === "F11" || event.code === "F12";
  }

  // Tab moves the focus on from the canvas, as everywhere on a page, so that
  // the keyboard alone can leave it; the programs have no use for it.
  function movesFocus(event) {
    return event.code === "Tab" && !event.ctrlKey && !event.altKey && !event.metaKey;
  }

  canvas.addEventListener("keydown", (event) => {
    if (movesFocus(event)) return;
    const kind = event.repeat && held.has(event.code) ? KEY_REPEAT : KEY_DOWN;
    if (sendKey(event.code, kind, characterOf(event), modifiersOf(event))) {
      held.add(event.code);
      if (!browserKeeps(event)) event.preventDefault();
    }
  });

  canvas.addEventListener("keyup", (event) => {
    if (held.delete(event.code)) {
      sendKey(event.code, KEY_UP, 0, modifiersOf(event));
      if (!browserKeeps(event)) event.preventDefault();
    }
  });

  // A key let go while the canvas had no focus sends no keyup there: it is
  // released when the focus goes, so that no key stays down on the PC.
  function releaseAll() {
    for (const code of held) sendKey(code, KEY_UP, 0, 0);
    held.clear();
  }
  canvas.addEventListener("blur", releaseAll);

  // ---------------------------------------------------------------- runs

  // The machine's waits. A timer set from inside a timer's callback counts
  // as nested, and browsers hold nested timers to 4 ms at least: a shorter
  // wait is set from a message task instead, which sets the nesting back,
  // so that it is not stretched past the short gaps between the display's
  // edges. A longer one is set at once, and the machine goes on from the
  // timer itself: one task a wait.
  const NESTED_TIMER_FLOOR_MS = 4;
  const resumer = new MessageChannel();
  let afterMessage = null;
  resumer.port1.onmessage = () => {
    const next = afterMessage;
    afterMessage = null;
    if (next) next();
  };
  function onMessage(next) {
    afterMessage = next;
    resumer.port2.postMessage(0);
  }

  // The wait in progress: its end, its timer.
  let waitEnds = null;
  let waitTimer = null;
  let waitMs = 0;
  function endWait() {
    if (waitTimer !== null) clearTimeout(waitTimer);
    waitTimer = null;
    afterMessage = null;
    wake = null;
    const resolve = waitEnds;
    waitEnds = null;
    if (resolve) resolve();
  }
  function timerEnds() {
    waitTimer = null;
    endWait();
  }
  function startWaitTimer() {
    waitTimer = setTimeout(timerEnds, waitMs);
  }
  function beginWait(resolve) {
    waitEnds = resolve;
    wake = endWait;
    if (waitMs === 0) {
      onMessage(endWait);
    } else if (waitMs > 0) {
      if (waitMs < NESTED_TIMER_FLOOR_MS) onMessage(startWaitTimer);
      else startWaitTimer();
    }
  }

  let starting = false;
  async function start(program, tail, environment) {
    if (skywhirl.state === "running" || starting) return false;
    program = program === "tunepick" ? "tunepick" : "setup";
    tail = String(tail || "");  // the machine cuts it as DOS does
    environment = (environment || []).filter((entry) => entry.includes("="));
    starting = true;
    showRun();
    let wasm;
    let release = null;
    try {
      await diskReady;
      wasm = await compiled;
      release = await takeFolder();
      if (release) await folderAsKept();
    } catch (error) {
      if (release) release();
      throw error;
    } finally {
      starting = false;
      showRun();
    }
    if (!release) {
      if (skywhirl.state === "loading") skywhirl.state = "idle";
      say(IN_USE);
      return false;
    }
    skywhirl.state = "running";
    skywhirl.program = program;
    showInFields(program, tail, environment);
    skywhirl.exitCode = null;
    skywhirl.output = "";
    skywhirl.skips = [];
    endedLog = [];
    const named = program + (tail ? " " + tail : "");
    say(named + " is running");
    const module = {
      arguments: [program, tail, ...environment],
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm));
        return {};
      },
      preRun: [() => writeFolder(module.FS)],
      onRuntimeInitialized() { pcReady = true; },
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
      // Until the machine time `milliseconds` from now is due (negative:
      // until a key comes) or a key comes; `presented` (nonzero): the
      // machine presented a frame since its last wait; `done` ends the
      // wait. A timer never fires early, so its milliseconds are rounded up.
      pageWait(milliseconds, presented, done) {
        if (presented) askDraw();
        waitMs = milliseconds > 0 ? Math.ceil(milliseconds) : milliseconds;
        beginWait(done);
      },
      pageSkipped(fromMs, frames) {
        skywhirl.skips.push([fromMs, frames]);
      },
      pageDiskChanged() {
        folder = readFolder(module.FS);
        keep();
      },
      pageOutput(bytes) {
        skywhirl.output += String.fromCharCode.apply(null, bytes);
      },
      pageProgramEnded(code) {
        // The last picture stays on the canvas: the PC's screen as the
        // program left it, its console text included.
        draw();
        endedLog = readFrameLog(module);
        folder = readFolder(module.FS);
        releaseAll();
        releaseScreenKeys();
        pc = null;
        pcReady = false;
        wake = null;
        keep().then(() => {
          release();
          skywhirl.exitCode = code;
          skywhirl.state = "ended";
          say(named + " has ended", {program, code});
        });
      },
      onAbort(what) {
        keep().then(release);
        pc = null;
        pcReady = false;
        skywhirl.exitCode = null;
        skywhirl.state = "ended";
        releaseScreenKeys();
        say(named + " stopped: " + what);
      },
    };
    pc = module;
    pcReady = false;
    createPc(module);
    canvas.focus({preventScroll: true});
    bringScreenIntoView();
    return true;
  }

  // ---------------------------------------------------------------- the controls

  const resetButton = document.getElementById("reset-disk");
  const screenStart = document.getElementById("screen-start");
  const NOTES = {
    setup: "setup works out the sound card's settings, shows the demo's info text and writes " +
           "the options file for the demo's player. Command line: empty for the menus, go to " +
           "write the options file from the saved settings without asking, /? for the help.",
    tunepick: "tunepick chooses the music module the demo plays: the keys 1 to 3 choose one, " +
              "4 leaves the files as they are. It reads no command line.",
  };

  function showProgramNote() {
    programNote.textContent = NOTES[programField.value] || "";
    screenStart.textContent = "Run " + programField.value;
  }

  function environmentOf(text) {
    return text.split(";").map((entry) => entry.trim()).filter((entry) => entry !== "");
  }

  // The fields show what the run was started with: the page's address, a
  // script's call or the fields themselves.
  function showInFields(program, tail, environment) {
    programField.value = program === "tunepick" ? "tunepick" : "setup";
    tailField.value = tail;
    environmentField.value = environment.join("; ");
    showProgramNote();
  }

  // What an exit code tells, beside it.
  function meaningOf(program, code) {
    if (program === "tunepick") return "tunepick always ends with 0";
    if (code === 0) return "the options file is written: the demo may start";
    if (code === 1) return "the demo must not start";
    return "";
  }

  // What the canvas shows, for those who cannot see it.
  function screenDescription() {
    const now = statusLine.textContent;
    if (skywhirl.state === "running") {
      return "The PC's screen: " + now + "; the keys typed here go to it.";
    }
    if (endShown) {
      return "The PC's screen: " + now + " with exit code " + endShown.code +
             "; its last screen stays here.";
    }
    if (skywhirl.state === "ended") return "The PC's screen: " + now + ".";
    return "The PC's screen: no program has run yet (" + now + ").";
  }

  // The controls follow the run: while a program runs, or a run is being
  // started, nothing starts another or changes what it runs over.
  function showRun() {
    const running = skywhirl.state === "running";
    const busy = running || starting;
    for (const control of [programField, tailField, environmentField, runButton, resetButton]) {
      control.disabled = busy;
    }
    runButton.textContent = running ? "Running…" : "Run";
    // Until the first run the screen itself offers one.
    screenStart.hidden = busy || skywhirl.program !== null;
    screenStart.textContent = "Run " + programField.value;
    exitCodeShown.hidden = endShown === null;
    if (endShown) {
      exitCodeShown.textContent = "exit code " + endShown.code;
      exitCodeShown.className = endShown.code === 0 ? "zero" : "nonzero";
      exitMeaning.textContent = meaningOf(endShown.program, endShown.code);
    } else {
      exitMeaning.textContent = "";
    }
    canvas.setAttribute("aria-label", screenDescription());
  }

  // Enter in a field starts the run (the form's own submit); on the
  // program's choice too, where a browser would open the list instead.
  controls.addEventListener("submit", (event) => {
    event.preventDefault();
    start(programField.value, tailField.value, environmentOf(environmentField.value))
        .catch((error) => say("the run could not start: " + error.message));
  });
  programField.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.altKey) {
      event.preventDefault();
      if (controls.requestSubmit) controls.requestSubmit();
      else runButton.click();
    }
  });
  programField.addEventListener("change", showProgramNote);
  document.getElementById("download-cfg").addEventListener("click", () => download(SETTINGS_FILE));
  document.getElementById("download-luo").addEventListener("click", () => download(OPTIONS_FILE));
  resetButton.addEventListener("click", () => { resetFolder(); });
  canvas.addEventListener("mousedown", () => canvas.focus());

  // The page's choices of how it shows the screen, kept for the next visit
  // where the browser lets it.
  function recalled(name) {
    try {
      return localStorage.getItem("skywhirl7-" + name);
    } catch (error) {
      return null;
    }
  }
  function remember(name, value) {
    try {
      localStorage.setItem("skywhirl7-" + name, value);
    } catch (error) { /* not kept: the choice lasts for this visit */ }
  }

  // ---------------------------------------------------------------- keys on the screen

  // For a touch screen, and for anyone without the keys at hand: each
  // presses and releases like a keyboard's key, down while the finger (or
  // the mouse button) is, and a key held repeats as the PC's keyboard is
  // set to: after the delay, at the rate the program last asked the BIOS
  // for (from power-on half a second, then 10.9 a second). The info viewer
  // asks for a quick repeat and reads the presses itself, so a key held
  // there scrolls on with its inertia until it is let go.
  const POWER_ON_REPEAT = 1 << 8 | 0x0B;
  // The BIOS's codes as the keyboard takes them: delay (code + 1) x 250 ms;
  // period (8 + bits 0-2) x 2^(bits 3-4) x 1/240 s, 30 down to 2 a second.
  function repeatDelayMs(codes) {
    return ((codes >> 8 & 3) + 1) * 250;
  }
  function repeatPeriodMs(codes) {
    return (8 + (codes & 7)) * (1 << (codes >> 3 & 3)) * 1000 / 240;
  }
  function keyRepeat() {
    return pc && pcReady && pc._pageKeyRepeat ? pc._pageKeyRepeat() : POWER_ON_REPEAT;
  }
  // A key worked without a pointer (the keyboard's Enter on it, a screen
  // reader) is held this long, so that a program that looks once a frame
  // sees it down.
  const TAP_MS = 100;
  const keysPanel = document.getElementById("keys");
  const keysToggle = document.getElementById("keys-toggle");
  const screenKeys = new Map();  // code -> {button, timer}
  const fingers = new Map();     // pointerId -> the code it holds

  function pressScreenKey(button) {
    const code = button.dataset.code;
    if (screenKeys.has(code)) return false;
    const character = button.dataset.character ? button.dataset.character.codePointAt(0) : 0;
    if (!sendKey(code, KEY_DOWN, character, 0)) return false;
    const key = {button, timer: null};
    // The delay as set when the key went down, the rate as set when the
    // repeats start (the key itself may have started the viewer, which sets
    // its own).
    // A timer the browser runs late (a busy machine) still gives every
    // repeat that was due by then: the count follows the clock, not the
    // timer's punctuality.
    let next = performance.now() + repeatDelayMs(keyRepeat());
    let period = 0;
    const repeat = () => {
      if (!screenKeys.has(code)) return;
      if (period === 0) period = repeatPeriodMs(keyRepeat());
      const now = performance.now();
      for (; next <= now; next += period) {
        if (!sendKey(code, KEY_REPEAT, character, 0, next)) {
          releaseScreenKey(code);
          return;
        }
      }
      key.timer = setTimeout(repeat, Math.max(0, next - performance.now()));
    };
    key.timer = setTimeout(repeat, repeatDelayMs(keyRepeat()));
    screenKeys.set(code, key);
    button.classList.add("held");
    return true;
  }

  function releaseScreenKey(code) {
    const key = screenKeys.get(code);
    if (!key) return;
    screenKeys.delete(code);
    clearTimeout(key.timer);
    key.button.classList.remove("held");
    sendKey(code, KEY_UP, 0, 0);
  }

  function releaseScreenKeys() {
    for (const code of [...screenKeys.keys()]) releaseScreenKey(code);
    fingers.clear();
  }

  function screenKeyOf(event) {
    return event.target instanceof Element ? event.target.closest("button[data-code]") : null;
  }

  keysPanel.addEventListener("pointerdown", (event) => {
    const button = screenKeyOf(event);
    if (!button || event.button > 0) return;
    // The focus stays where it is (the canvas keeps the keyboard), and no
    // text is selected.
    event.preventDefault();
    if (button.setPointerCapture) button.setPointerCapture(event.pointerId);
    if (pressScreenKey(button)) fingers.set(event.pointerId, button.dataset.code);
  });
  const lifted = (event) => {
    const code = fingers.get(event.pointerId);
    if (code === undefined) return;
    fingers.delete(event.pointerId);
    releaseScreenKey(code);
  };
  for (const type of ["pointerup", "pointercancel", "lostpointercapture"]) {
    keysPanel.addEventListener(type, lifted);
  }
  // A touch makes no click, no double-tap zoom and no scroll on the keys.
  keysPanel.addEventListener("touchstart", (event) => {
    if (screenKeyOf(event)) event.preventDefault();
  }, {passive: false});
  keysPanel.addEventListener("contextmenu", (event) => event.preventDefault());
  keysPanel.addEventListener("click", (event) => {
    const button = screenKeyOf(event);
    // A pointer's click comes after its own press and release.
    if (!button || event.detail !== 0) return;
    if (pressScreenKey(button)) setTimeout(() => releaseScreenKey(button.dataset.code), TAP_MS);
  });
  // A finger still down when the page is hidden lifts nowhere the page sees.
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) releaseScreenKeys();
  });

  function showKeys(shown) {
    keysPanel.hidden = !shown;
    machine.classList.toggle("with-keys", shown);
    keysToggle.setAttribute("aria-pressed", String(shown));
    if (!shown) releaseScreenKeys();
    fitScreen();
  }
  keysToggle.addEventListener("click", () => {
    const shown = keysPanel.hidden;
    remember("keys", shown ? "shown" : "hidden");
    showKeys(shown);
  });

  // ---------------------------------------------------------------- the screen's size

  // The canvas keeps the PC's 720x400 dots; how large it shows them is
  // chosen here in the device's own pixels: at 4:3, as a VGA monitor showed
  // the 400 lines, or with square dots. The dots across are a whole
  // multiple, the largest that fits, unless that leaves more than a fifth
  // of the room unused; then the picture takes the room, and the canvas's
  // image-rendering draws every dot whole, in its own colour.
  const WHOLE_ENOUGH = 0.8;
  const SMALLEST_ROOM = 120;  // CSS pixels down, however short the window
  const machine = document.getElementById("machine");
  const screenBox = document.getElementById("screen");
  const bar = document.getElementById("bar");
  const fullscreenButton = document.getElementById("fullscreen");
  let aspect = recalled("aspect") === "square" ? "square" : "4:3";

  function fullscreenElement() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  }

  function filling() {
    return fullscreenElement() === machine || machine.classList.contains("filling");
  }

  function fitScreen() {
    const ratio = window.devicePixelRatio || 1;
    const screenRect = screenBox.getBoundingClientRect();
    // What goes under the screen and should stay in view with it: the
    // status line, and the keys when they are shown.
    let below = bar.getBoundingClientRect().bottom;
    if (!keysPanel.hidden) below = Math.max(below, keysPanel.getBoundingClientRect().bottom);
    const beneath = below - screenRect.bottom;
    const tall = filling() ? machine.clientHeight : window.innerHeight;
    const roomWidth = Math.floor(screenBox.clientWidth * ratio);
    const roomHeight = Math.floor(Math.max(SMALLEST_ROOM, tall - beneath - 16) * ratio);
    const shape = aspect === "square" ? HEIGHT / WIDTH : 3 / 4;
    const fit = Math.min(roomWidth / WIDTH, roomHeight / (WIDTH * shape));
    const whole = Math.floor(fit);
    const across = whole >= 1 && whole >= fit * WHOLE_ENOUGH ? whole * WIDTH
                                                            : Math.max(1, Math.floor(fit * WIDTH));
    const down = Math.max(1, Math.round(across * shape));
    // Centred, and on whole device pixels from the document's corner, so
    // that the browser puts each dot on pixels of its own rather than
    // resampling the picture between them.
    const originX = (screenRect.left + window.scrollX) * ratio;
    const originY = (screenRect.top + window.scrollY) * ratio;
    const left = Math.max(0, Math.round(originX + (roomWidth - across) / 2) - originX);
    const top = Math.ceil(originY - 0.01) - originY;
    const style = {width: across / ratio + "px", height: down / ratio + "px",
                   marginLeft: left / ratio + "px", marginTop: Math.max(0, top) / ratio + "px"};
    for (const name of Object.keys(style)) {
      if (canvas.style[name] !== style[name]) canvas.style[name] = style[name];
    }
  }

  // A run shows the screen whole, with its status line and the keys when
  // they are shown, where the window is tall enough for them.
  function bringScreenIntoView() {
    const top = screenBox.getBoundingClientRect().top;
    // Keys beside the screen have no box of their own.
    const bottom = Math.max(bar.getBoundingClientRect().bottom,
                            keysPanel.hidden ? 0 : keysPanel.getBoundingClientRect().bottom);
    if (top >= 0 && bottom <= window.innerHeight) return;
    // To a whole device pixel, where the canvas was placed.
    const ratio = window.devicePixelRatio || 1;
    window.scrollTo(window.scrollX, Math.round((window.scrollY + top) * ratio) / ratio);
  }

  // Sizes change with the window, the fullscreen, the device's pixel ratio
  // (a zoom, another monitor) and the room the page's own parts take.
  let fitAsked = false;
  function askFit() {
    if (fitAsked) return;
    fitAsked = true;
    requestAnimationFrame(() => {
      fitAsked = false;
      fitScreen();
    });
  }
  let roomSeen = -1;
  new ResizeObserver((entries) => {
    for (const entry of entries) {
      // The screen's own height follows the canvas: only its width is room.
      if (entry.target === screenBox && entry.contentRect.width === roomSeen) continue;
      if (entry.target === screenBox) roomSeen = entry.contentRect.width;
      askFit();
    }
  }).observe(screenBox);
  new ResizeObserver(askFit).observe(bar);
  new ResizeObserver(askFit).observe(controls);
  new ResizeObserver(askFit).observe(keysPanel);
  window.addEventListener("resize", askFit);
  function watchPixelRatio() {
    matchMedia("(resolution: " + (window.devicePixelRatio || 1) + "dppx)")
        .addEventListener("change", () => {
          askFit();
          watchPixelRatio();
        }, {once: true});
  }
  watchPixelRatio();

  for (const choice of document.querySelectorAll("input[name=aspect]")) {
    choice.checked = choice.value === aspect;
    choice.addEventListener("change", () => {
      if (!choice.checked) return;
      aspect = choice.value === "square" ? "square" : "4:3";
      remember("aspect", aspect);
      fitScreen();
    });
  }

  // Fullscreen holds the screen, its status line and the keys. Where the
  // browser gives a page no fullscreen (or refuses it) they fill the window.
  // In fullscreen Esc goes to the program where the browser lets the page
  // keep it (holding Esc then leaves).
  function fill(on) {
    machine.classList.toggle("filling", on);
    showFullscreen();
  }

  async function toggleFullscreen() {
    if (fullscreenElement()) {
      (document.exitFullscreen || document.webkitExitFullscreen).call(document);
      return;
    }
    if (machine.classList.contains("filling")) {
      fill(false);
      return;
    }
    const ask = machine.requestFullscreen || machine.webkitRequestFullscreen;
    if (ask && (document.fullscreenEnabled || document.webkitFullscreenEnabled)) {
      try {
        await ask.call(machine, {navigationUI: "hide"});
        return;
      } catch (error) { /* refused: the window, then */ }
    }
    fill(true);
  }

  function showFullscreen() {
    const on = filling();
    fullscreenButton.setAttribute("aria-pressed", String(on));
    fullscreenButton.textContent = on ? "Leave fullscreen" : "Fullscreen";
    if (navigator.keyboard && navigator.keyboard.lock) {
      if (fullscreenElement() === machine) {
        navigator.keyboard.lock(["Escape"]).catch(() => {});
      } else {
        navigator.keyboard.unlock();
      }
    }
    fitScreen();
    if (skywhirl.state === "running") canvas.focus({preventScroll: true});
  }

  fullscreenButton.addEventListener("click", () => { toggleFullscreen(); });
  document.addEventListener("fullscreenchange", showFullscreen);
  document.addEventListener("webkitfullscreenchange", showFullscreen);

  // ---------------------------------------------------------------- the page's start

  const recalledKeys = recalled("keys");
  showKeys(recalledKeys ? recalledKeys === "shown"
                        : matchMedia("(pointer: coarse)").matches || navigator.maxTouchPoints > 0);
  showProgramNote();
  showRun();

  Promise.all([diskReady, compiled]).then(() => {
    if (skywhirl.state === "loading" && !starting) {
      skywhirl.state = "idle";
      say("ready");
    }
  }, (error) => say("the page could not load: " + error.message));

  if (parameters.has("program") || parameters.has("tail") || parameters.has("env")) {
    showInFields(parameters.get("program") || "setup", parameters.get("tail") || "",
                 parameters.getAll("env").filter((entry) => entry.includes("=")));
  }
  if (parameters.has("program")) {
    start(parameters.get("program"), parameters.get("tail") || "", parameters.getAll("env"));
  }
})();
