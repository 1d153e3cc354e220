// The demo folder the page keeps: the files of the DOS disk the programs
// run on, kept in the browser's IndexedDB between visits. The whole folder
// is one record, written in one transaction, so a visit finds the folder as
// one complete save left it. A record that is not one (a damaged or
// half-written store, another version's layout) gives the folder back as
// shipped, and the page says so.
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

  function recordOf(folder) {
    const names = [...folder.keys()].sort();
    const readOnly = names.map((name) => folder.get(name).readOnly);
    const contents = names.map((name) => folder.get(name).bytes.slice());
    return {format: FORMAT, names, readOnly, contents, digest: digestOf(names, readOnly, contents)};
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

  let database = null;
  function open() {
    if (!database) {
      database = new Promise((resolve, reject) => {
        if (typeof indexedDB === "undefined") {
          reject(new Error("this browser has no IndexedDB"));
          return;
        }
        const r = indexedDB.open(DATABASE, 1);
        r.onupgradeneeded = () => {
          if (!r.result.objectStoreNames.contains(STORE)) r.result.createObjectStore(STORE);
        };
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error || new Error("IndexedDB did not open"));
        r.onblocked = () => reject(new Error("IndexedDB is held by another tab"));
      });
      database.catch(() => { database = null; });
    }
    return database;
  }

  function transaction(mode, work) {
    return open().then((db) => new Promise((resolve, reject) => {
      const t = db.transaction(STORE, mode);
      let result;
      Promise.resolve(work(t.objectStore(STORE))).then((value) => { result = value; }, reject);
      t.oncomplete = () => resolve(result);
      t.onerror = () => reject(t.error);
      t.onabort = () => reject(t.error || new Error("the save was aborted"));
    }));
  }

  // The folder of the last visit: {folder, message}. The message is empty
  // when the folder is the kept one or the first visit's shipped one.
  async function load() {
    let record;
    try {
      record = await transaction("readonly", (store) => request(store.get(KEY)));
    } catch (error) {
      return {folder: shipped(), kept: false,
              message: "This browser cannot keep the demo folder (" + error.message +
                       "): it is the folder as shipped, and changes last until the page closes."};
    }
    if (record === undefined) return {folder: shipped(), kept: true, message: ""};
    const folder = folderOf(record);
    if (folder) return {folder, kept: true, message: ""};
    await save(shipped()).catch(() => {});
    return {folder: shipped(), kept: true,
            message: "The demo folder kept in this browser was damaged or incomplete: " +
                     "it is back as shipped."};
  }

  // Saves run one after another, in the order they were asked for.
  let saving = Promise.resolve();
  function save(folder) {
    const record = recordOf(folder);
    saving = saving.catch(() => {}).then(
        () => transaction("readwrite", (store) => request(store.put(record, KEY))));
    return saving;
  }

  return {load, save, shipped, encodeBase64, decodeBase64, DATABASE, STORE, KEY};
})();
