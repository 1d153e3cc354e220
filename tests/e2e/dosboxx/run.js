// One DOS engine run in plain Node: DOSBox-X (or DOSBox) compiled to
// WebAssembly, from the npm package `emulators` pinned in package.json here.
// dosboxxlib.py beside this folder drives it; read that first.
//
//   node run.js EMULATORS_DIST REPLY_FD
//
// EMULATORS_DIST is the package's dist/ folder. The conversation is JSON,
// one object a line: requests on standard input, replies on the file
// descriptor REPLY_FD (the engine writes its own log to standard output and error, so those
// are left to it). Every request gets exactly one reply, in order; a reply is
// {"ok": true, ...} or {"ok": false, "error": "..."}.
//
// The first request starts the engine:
//   {"op": "start", "engine": "dosboxx" | "dosbox", "conf": "<dosbox.conf text>",
//    "files": [{"path": "demo/SKYWHIRL.NFO", "source": "/host/file"} |
//              {"path": "...", "base64": "..."}]}
// Paths are relative to the engine's home, where the conf's [autoexec]
// mounts them (mount c demo).
// Then, in any order:
//   {"op": "wait_console", "text": "...", "timeout": s}  until the DOS console
//        output so far (decoded as UTF-8 by the engine) holds `text`
//   {"op": "console"}                        -> {"text": all console output}
//   {"op": "key", "code": 257, "down": true}  one GLFW key event
//   {"op": "keys", "keys": [[code, hold_ms, gap_ms], ...]}  presses in turn
//   {"op": "sleep", "ms": n}
//   {"op": "screenshot", "out": "/host/file"} -> {"width", "height"}; RGBA
//   {"op": "still", "out": "/host/file", "settle_ms": 250, "timeout": s}
//        the first picture that stays the same for settle_ms and is not all
//        black, as RGBA -> {"width", "height"}; a blinking cursor (a change
//        inside one character cell) counts neither as a change nor as
//        something drawn; with "blank": true, the first still picture that is
//        black but for the cursor
//   {"op": "frames", "dir": "/host/dir" | null}  start (or, with null, stop)
//        writing every frame the engine delivers to dir/NNNNNN.rgba.z
//        (zlib: a motion's 400 frames are 470 MB of raw RGBA, a few MB
//        deflated; each file appears whole, by a rename), with
//        dir/frames.json listing [index, ms since start, width, height]
//   {"op": "read", "path": "scratch/OUT.TXT"} -> {"base64"} or {"missing": true}
//   {"op": "tree", "under": "demo"}  every file below that folder with its
//        contents -> {"files": {"SUB/NAME": base64, ...}}
//   {"op": "exit"}                   ends the engine and this process
//
// DOSBox-X's wasm build sometimes dies as a DOS program ends: a RuntimeError
// "null function or function signature mismatch" thrown from the engine's
// timer, outside any request. That one fault is reported as
// {"ok": false, "engine_fault": "..."} to the pending request (or at once, if
// none) and the process exits with ENGINE_FAULT_EXIT: the caller starts a
// fresh instance. Any other exception is an ordinary failure (exit 1).

"use strict";

const fs = require("fs");
const path = require("path");
const readline = require("readline");
const zlib = require("zlib");

const ENGINE_FAULT_EXIT = 3;
const ENGINE_FAULT = "null function or function signature mismatch";

const replies = fs.createWriteStream(null, { fd: Number(process.argv[3]) });
function reply(object) {
  replies.write(JSON.stringify(object) + "\n");
}

// The engine's screenshot builds an ImageData, which plain Node lacks.
global.ImageData = class ImageData {
  constructor(data, width, height) {
    this.data = data;
    this.width = width;
    this.height = height;
  }
};

function engineFault(error) {
  return error instanceof Error && error.name === "RuntimeError" &&
         String(error.message).includes(ENGINE_FAULT);
}

function die(error) {
  const fault = engineFault(error);
  const text = error && error.stack ? error.stack : String(error);
  reply(fault ? { ok: false, engine_fault: text } : { ok: false, error: "uncaught: " + text });
  // End once the reply is written; the engine's timers would keep us alive.
  replies.end(() => process.exit(fault ? ENGINE_FAULT_EXIT : 1));
}
process.on("uncaughtException", die);
process.on("unhandledRejection", die);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let ci = null;
let consoleText = "";
let consoleWaiters = [];
let frameLog = null;
const startedAt = Date.now();

function onFrame(rgb, rgba) {
  if (frameLog === null) return;
  const width = ci.width();
  const height = ci.height();
  const out = Buffer.alloc(width * height * 4);
  const source = rgb !== null ? rgb : rgba;
  const step = rgb !== null ? 3 : 4;
  for (let s = 0, d = 0; d < out.length; s += step) {
    out[d++] = source[s];
    out[d++] = source[s + 1];
    out[d++] = source[s + 2];
    out[d++] = 255;
  }
  const index = frameLog.list.length;
  const name = path.join(frameLog.dir, String(index).padStart(6, "0") + ".rgba.z");
  fs.writeFileSync(name + ".part", zlib.deflateSync(out, { level: 1 }));
  fs.renameSync(name + ".part", name);
  frameLog.list.push([index, Date.now() - startedAt, width, height]);
}

async function start(request, dist) {
  global.emulators = undefined;
  require(path.join(dist, "emulators.js"));
  const emulators = global.emulators;
  emulators.pathPrefix = dist.endsWith("/") ? dist : dist + "/";
  const init = [request.conf];
  for (const file of request.files || []) {
    // The engine takes the whole ArrayBuffer behind a view: a Buffer from
    // Node's shared pool would hand it kilobytes of other data. Copy.
    const bytes = file.source !== undefined ? fs.readFileSync(file.source)
                                            : Buffer.from(file.base64, "base64");
    init.push({ path: file.path, contents: new Uint8Array(bytes) });
  }
  const boot = request.engine === "dosbox" ? emulators.dosboxNode : emulators.dosboxXNode;
  ci = await boot.call(emulators, init);
  ci.events().onStdout((text) => {
    consoleText += text;
    consoleWaiters = consoleWaiters.filter((waiter) => !waiter(consoleText));
  });
  ci.events().onFrame(onFrame);
  return {};
}

function waitConsole(text, timeout) {
  const seen = (all) => all.includes(text);
  return new Promise((resolve, reject) => {
    if (seen(consoleText)) return resolve({});
    const timer = setTimeout(() => {
      consoleWaiters = consoleWaiters.filter((w) => w !== waiter);
      reject(new Error(`the console never showed ${JSON.stringify(text)} in ${timeout} s`));
    }, timeout * 1000);
    const waiter = (all) => {
      if (!seen(all)) return false;
      clearTimeout(timer);
      resolve({});
      return true;
    };
    consoleWaiters.push(waiter);
  });
}

async function picture() {
  const shot = await ci.screenshot();
  return { width: shot.width, height: shot.height, data: Buffer.from(shot.data.buffer) };
}

// The box around the pixels for which differs(i) holds (i the byte offset
// of a pixel) is no larger than one character cell, 9x16 pixels: a text
// cursor is the most it holds.
function withinOneCell(picture, differs) {
  let left = picture.width, right = -1, top = picture.height, bottom = -1;
  const row = picture.width * 4;
  for (let i = 0; i < picture.data.length; i += 4) {
    if (!differs(i)) continue;
    const x = (i % row) / 4, y = Math.floor(i / row);
    left = Math.min(left, x);
    right = Math.max(right, x);
    top = Math.min(top, y);
    bottom = Math.max(bottom, y);
    if (right - left >= 9 || bottom - top >= 16) return false;
  }
  return true;
}

// Two pictures are the same but for a blinking cursor, the one thing a text
// screen changes by itself.
function sameButCursor(a, b) {
  return a.width === b.width && a.height === b.height &&
         withinOneCell(a, (i) => a.data[i] !== b.data[i] || a.data[i + 1] !== b.data[i + 1] ||
                                 a.data[i + 2] !== b.data[i + 2]);
}

// Black but for the cursor: what the screen shows before the program draws.
function blank(a) {
  return withinOneCell(a, (i) => a.data[i] || a.data[i + 1] || a.data[i + 2]);
}

async function still(settleMs, timeout, wantBlank) {
  const deadline = Date.now() + timeout * 1000;
  let last = null;
  let since = 0;
  while (Date.now() < deadline) {
    const now = await picture();
    if (last === null || !sameButCursor(now, last)) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= settleMs && blank(now) === wantBlank) {
      return now;
    }
    await sleep(20);
  }
  throw new Error(`no still picture within ${timeout} s`);
}

async function tree(under) {
  const root = await ci.fsTree();
  let node = root;
  for (const part of under.split("/").filter((p) => p)) {
    node = (node.nodes || []).find((n) => n.name === part);
    if (!node) throw new Error(`no folder ${under} in the engine's home`);
  }
  const files = {};
  const walk = async (folder, prefix) => {
    for (const child of folder.nodes || []) {
      const name = prefix + child.name;
      if (child.nodes !== null) {
        await walk(child, name + "/");
      } else {
        // One read at a time: the engine keeps one pending read per name.
        files[name] = Buffer.from(await ci.fsReadFile(under + "/" + name)).toString("base64");
      }
    }
  };
  await walk(node, "");
  return { files };
}

async function handle(request, dist) {
  switch (request.op) {
    case "start":
      return start(request, dist);
    case "wait_console":
      return waitConsole(request.text, request.timeout || 60);
    case "console":
      return { text: consoleText };
    case "key":
      ci.sendKeyEvent(request.code, request.down);
      return {};
    case "keys":
      for (const [code, hold, gap] of request.keys) {
        ci.sendKeyEvent(code, true);
        await sleep(hold);
        ci.sendKeyEvent(code, false);
        await sleep(gap);
      }
      return {};
    case "sleep":
      await sleep(request.ms);
      return {};
    case "screenshot":
    case "still": {
      const shot = request.op === "still"
        ? await still(request.settle_ms || 250, request.timeout || 60, request.blank === true)
        : await picture();
      fs.writeFileSync(request.out, shot.data);
      return { width: shot.width, height: shot.height };
    }
    case "frames":
      if (request.dir === null) {
        if (frameLog !== null) {
          fs.writeFileSync(path.join(frameLog.dir, "frames.json"), JSON.stringify(frameLog.list));
        }
        frameLog = null;
      } else {
        frameLog = { dir: request.dir, list: [] };
      }
      return {};
    case "read":
      try {
        return { base64: Buffer.from(await ci.fsReadFile(request.path)).toString("base64") };
      } catch (error) {
        return { missing: true };
      }
    case "tree":
      return tree(request.under || "");
    case "exit":
      return {};
    default:
      throw new Error(`unknown request ${JSON.stringify(request.op)}`);
  }
}

async function main() {
  const dist = path.resolve(process.argv[2] || "");
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (!line.trim()) continue;
    let request;
    try {
      request = JSON.parse(line);
      const answer = await handle(request, dist);
      reply(Object.assign({ ok: true }, answer));
    } catch (error) {
      if (engineFault(error)) return die(error);
      reply({ ok: false, error: error && error.stack ? error.stack : String(error) });
    }
    if (request && request.op === "exit") break;
  }
  if (ci !== null) {
    try {
      await Promise.race([ci.exit(), sleep(2000)]);
    } catch (error) {
      // The engine going away as it ends is no fault of the run.
    }
  }
  replies.end(() => process.exit(0));
}

main();
