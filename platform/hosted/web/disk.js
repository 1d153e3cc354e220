// The demo folder the page keeps: the files of the DOS disk the programs
// run on, kept in the browser's IndexedDB between visits. The whole folder
// is one record, written in one transaction, so a visit finds the folder as
// one complete save left it. A record that is not one (a damaged or
// half-written store, another version's layout) gives the folder back as
// shipped, and the page says so. The page's tabs share the one record: a
// save writes only over the record its tab last read or wrote, so that no
// tab puts a folder it read before over one another tab has kept since.
"use strict";

const Disk = (() => {
  const DATABASE = "skywhirl7";
  const STORE = "disk";
  const KEY = "folder";
  const FORMAT = 1;

  function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function encodeBase64(bytes) {
    let binary = "";
    const CHUNK = 0x8000;
    for (let i = 0; i < bytes.length; i += CHUNK) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
    }
    return btoa(binary);
  }

  // A folder: name -> {bytes: Uint8Array, readOnly: boolean}.
  function shipped() {
    const folder = new Map();
    for (const file of SHIPPED_FOLDER) {
      folder.set(file.name, {bytes: decodeBase64(file.base64), readOnly: file.readOnly});
    }
    return folder;
  }

  // FNV-1a over every name, flag and byte, so that a record that lost or
  // changed anything is told from the one that was saved.
  function digestOf(names, readOnly, contents) {
    let hash = 0x811c9dc5;
    const mix = (byte) => { hash = Math.imul(hash ^ byte, 0x01000193) >>> 0; };
    names.forEach((name, i) => {
      for (let k = 0; k < name.length; ++k) mix(name.charCodeAt(k) & 0xff);
      mix(0);
      mix(readOnly[i] ? 1 : 0);
      const bytes = contents[i];
      for (let k = 0; k < bytes.length; ++k) mix(bytes[k]);
      mix(bytes.length & 0xff);
      mix((bytes.length >>> 8) & 0xff);
    });
    return hash;
  }

  function recordOf(folder, stamp) {
    const names = [...folder.keys()].sort();
    const readOnly = names.map((name) => folder.get(name).readOnly);
    const contents = names.map((name) => folder.get(name).bytes.slice());
    return {format: FORMAT, names, readOnly, contents, digest: digestOf(names, readOnly, contents),
            stamp};
  }

  // Every save gives the record a new random stamp, so that a tab can tell
  // whether anything has written the folder since it read it (null: a
  // record without one, or none at all).
  function stampOf(record) {
    return record !== null && typeof record === "object" && typeof record.stamp === "number"
               ? record.stamp
               : null;
  }

  function newStamp() {
    const words = new Uint32Array(2);
    crypto.getRandomValues(words);
    return words[0] * 0x200000 + (words[1] & 0x1fffff);  // 53 bits, a whole number in a double
  }

  // The folder a record holds, or null when it is not a whole one.
  function folderOf(record) {
    if (!record || record.format !== FORMAT || !Array.isArray(record.names) ||
        !Array.isArray(record.readOnly) || !Array.isArray(record.contents)) return null;
    const {names, readOnly, contents} = record;
    if (names.length !== readOnly.length || names.length !== contents.length) return null;
    const folder = new Map();
    for (let i = 0; i < names.length; ++i) {
      const name = names[i];
      if (typeof name !== "string" || name === "" || name.startsWith(".") || name.includes("/") ||
          typeof readOnly[i] !== "boolean" || !(contents[i] instanceof Uint8Array) ||
          folder.has(name)) return null;
      folder.set(name, {bytes: contents[i], readOnly: readOnly[i]});
    }
    if (record.digest !== digestOf(names, readOnly, contents)) return null;
    return folder;
  }

  function request(r) {
    return new Promise((resolve, reject) => {
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
  }

  // One connection, opened when first needed. The browser closes it when
  // the site's data is cleared (and another tab deleting the database asks
  // for it); the next transaction then opens a new one, on the store as it
  // is now, so that a tab goes on keeping its folder after a clear.
  let database = null;
  function open() {
    if (!database) {
      const opening = new Promise((resolve, reject) => {
        if (typeof indexedDB === "undefined") {
          reject(new Error("this browser has no IndexedDB"));
          return;
        }
        const r = indexedDB.open(DATABASE, 1);
        r.onupgradeneeded = () => {
          if (!r.result.objectStoreNames.contains(STORE)) r.result.createObjectStore(STORE);
        };
        r.onsuccess = () => {
          const db = r.result;
          const lost = () => { if (database === opening) database = null; };
          db.onclose = lost;
          db.onversionchange = () => { db.close(); lost(); };
          resolve(db);
        };
        r.onerror = () => reject(r.error || new Error("IndexedDB did not open"));
        r.onblocked = () => reject(new Error("IndexedDB is held by another tab"));
      });
      database = opening;
      opening.catch(() => { if (database === opening) database = null; });
    }
    return database;
  }

  // A failure of the connection rather than of the work: the store is
  // tried once more over a new one. A connection the browser closes under
  // a transaction in flight (the site's data cleared just then) fails that
  // transaction with an UnknownError, "The connection was closed."
  function connectionLost(error) {
    return error !== null && typeof error === "object" &&
           (error.name === "InvalidStateError" || error.name === "AbortError" ||
            error.name === "UnknownError");
  }

  function attempt(mode, work) {
    return open().then((db) => new Promise((resolve, reject) => {
      const t = db.transaction(STORE, mode);
      let result;
      let refused = null;
      Promise.resolve(work(t.objectStore(STORE))).then((value) => { result = value; }, (error) => {
        refused = error;
        try { t.abort(); } catch (ignored) { /* it has ended already */ }
      });
      t.oncomplete = () => (refused ? reject(refused) : resolve(result));
      // A request's failure comes before the transaction's own error is set.
      t.onerror = (event) => reject(refused || event.target.error || t.error ||
                                    new Error("the store refused the request"));
      t.onabort = () => reject(refused || t.error || new Error("the save was aborted"));
    }));
  }

  // The site's data being cleared closes every connection until the clear
  // is through, which a busy machine takes a while for: a new connection is
  // tried a few times, a little later each time.
  const RECONNECTS = 5;
  function transaction(mode, work, tries = 0) {
    return attempt(mode, work).catch((error) => {
      if (!connectionLost(error) || tries >= RECONNECTS) throw error;
      database = null;
      return new Promise((later) => setTimeout(later, 50 << tries))
          .then(() => transaction(mode, work, tries + 1));
    });
  }

  // The stamp of the record this tab's folder comes from: undefined before
  // the first load, null when the store held no stamped record.
  let base;

  // The folder of the last visit, or the one kept now: {folder, kept,
  // changed, message}. kept: the store answered (else reason says why);
  // changed: another save has written the folder since this tab last
  // loaded or saved it. The message is empty when the folder is the kept
  // one or the first visit's shipped one.
  async function load() {
    let record;
    try {
      record = await transaction("readonly", (store) => request(store.get(KEY)));
    } catch (error) {
      return {folder: shipped(), kept: false, changed: false, reason: error.message || error.name,
              message: "This browser cannot keep the demo folder (" + (error.message || error.name) +
                       "): it is the folder as shipped, and changes last until the page closes."};
    }
    const before = base;
    base = stampOf(record);
    const changed = record !== undefined && before !== undefined && base !== before;
    if (record === undefined) return {folder: shipped(), kept: true, changed, message: ""};
    const folder = folderOf(record);
    if (folder) return {folder, kept: true, changed, message: ""};
    await save(shipped()).catch(() => {});
    return {folder: shipped(), kept: true, changed: true,
            message: "The demo folder kept in this browser was damaged or incomplete: " +
                     "it is back as shipped."};
  }

  // The folder kept now, for a look at it, or null when the store does not
  // answer or holds no whole folder (nothing is mended here).
  async function read() {
    try {
      const record = await transaction("readonly", (store) => request(store.get(KEY)));
      return record === undefined ? shipped() : folderOf(record);
    } catch (error) {
      return null;
    }
  }

  class FolderChanged extends Error {
    constructor() {
      super("the folder was changed in another tab");
      this.name = "FolderChanged";
    }
  }

  // Saves run one after another, in the order they were asked for. Each
  // writes only over the record this tab last loaded or saved (or into an
  // empty store), in the same transaction that looks at it, so that a save
  // never puts this tab's folder over one another tab has kept since;
  // `replace` writes over whatever is there (the whole folder put back as
  // shipped or replaced, holding the folder's lock).
  let saving = Promise.resolve();
  let inFlight = 0;
  function save(folder, replace) {
    const record = recordOf(folder, newStamp());
    ++inFlight;
    const asked = saving.catch(() => {}).then(() => transaction("readwrite", (store) =>
        request(store.get(KEY)).then((stored) => {
          if (!replace && stored !== undefined && stampOf(stored) !== base) {
            throw new FolderChanged();
          }
          return request(store.put(record, KEY));
        })).then(() => { base = record.stamp; }));
    saving = asked;
    asked.then(() => { --inFlight; }, () => { --inFlight; });
    return asked;
  }

  // Whether a save has been asked for and has not ended.
  function saveInFlight() {
    return inFlight > 0;
  }

  return {load, read, save, saveInFlight, shipped, encodeBase64, decodeBase64,
          DATABASE, STORE, KEY};
})();
