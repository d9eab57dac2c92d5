// The browser build's record store: IndexedDB database "zelvo" (version 1)
// with the object stores "rec" (the store's records, already encrypted,
// keyed by record name) and "kek" (the key-encryption key under "k", the
// lock record under "lock"). The desktop never serves this module; there the
// record folder and the key vault play its part.
//
//   all()               every record as {name, bytes}
//   put(name, bytes)    one record; settles when the transaction completes
//   del(name)
//   replaceAll(recs)    clears and writes every record in one transaction:
//                       all old or all new records, never a mix
//   getKek()            the stored key or null
//   getOrPutKek(cand)   the stored key, or `cand` stored and returned, in one
//                       transaction (two tabs cannot both create a key)
//   putKek(key), getLock(), putLock(bytes)
//   wipe()              closes the connection and deletes the database; a
//                       tab holding it open fails it with ui.err.dbBusy
//
// Another tab's version change (its wipe) closes this tab's connection; the
// next operation opens the database again. In a worker the module is also
// the worker global `zlIdb`.
const NAME = 'zelvo';
const VERSION = 1;
const REC = 'rec';
const KEK = 'kek';

let opening = null;

function codedError(message, code) {
  const e = new Error(message);
  if (code !== undefined) e.code = code;
  return e;
}

const busy = () => codedError('database zelvo is busy in another tab - close it and retry [ui.err.dbBusy]', 'ui.err.dbBusy');

function failure(what, err) {
  const detail = err && err.message ? err.message : String(err || 'unknown error');
  return codedError(`${what}: ${detail}`);
}

function open() {
  if (opening) return opening;
  const p = new Promise((resolve, reject) => {
    const req = indexedDB.open(NAME, VERSION);
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(REC)) db.createObjectStore(REC);
      if (!db.objectStoreNames.contains(KEK)) db.createObjectStore(KEK);
    };
    req.onsuccess = () => {
      const db = req.result;
      db.onversionchange = () => {
        db.close();
        if (opening === p) opening = null;
      };
      db.onclose = () => {
        if (opening === p) opening = null;
      };
      resolve(db);
    };
    req.onerror = () => reject(failure('database zelvo cannot be opened', req.error));
  });
  opening = p;
  p.catch(() => {
    if (opening === p) opening = null;
  });
  return p;
}

// Runs `body(stores)` in one transaction over `names` and settles with its
// value when the transaction completes; a throw or a failed request aborts
// the whole transaction.
async function run(names, mode, body) {
  const db = await open();
  return new Promise((resolve, reject) => {
    let tx;
    try {
      tx = db.transaction(names, mode);
    } catch (e) {
      reject(failure('database zelvo transaction failed', e));
      return;
    }
    let value;
    tx.oncomplete = () => resolve(value);
    tx.onabort = () => reject(failure('database zelvo transaction failed', tx.error || 'aborted'));
    try {
      const stores = Object.fromEntries(names.map((n) => [n, tx.objectStore(n)]));
      body(stores, (v) => (value = v));
    } catch (e) {
      try {
        tx.abort();
      } catch {
        // already finished
      }
      reject(failure('database zelvo transaction failed', e));
    }
  });
}

function asBytes(v) {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  throw codedError('a record must be bytes');
}

function checkName(name) {
  if (typeof name !== 'string' || name === '') throw codedError('a record needs a name');
}

export function all() {
  return run([REC], 'readonly', ({ rec }, done) => {
    const out = [];
    done(out);
    const req = rec.openCursor();
    req.onsuccess = () => {
      const c = req.result;
      if (!c) return;
      out.push({ name: String(c.key), bytes: asBytes(c.value) });
      c.continue();
    };
  });
}

export async function put(name, bytes) {
  checkName(name);
  const b = asBytes(bytes);
  await run([REC], 'readwrite', ({ rec }) => rec.put(b, name));
}

export async function del(name) {
  checkName(name);
  await run([REC], 'readwrite', ({ rec }) => rec.delete(name));
}

export async function replaceAll(records) {
  if (!Array.isArray(records)) throw codedError('records must be a list');
  // Checked before the transaction starts, so that bad input never clears
  // the old records.
  const rows = records.map((r) => {
    checkName(r && r.name);
    return [r.name, asBytes(r.bytes)];
  });
  await run([REC], 'readwrite', ({ rec }) => {
    rec.clear();
    for (const [name, bytes] of rows) rec.put(bytes, name);
  });
}

function getKey(key) {
  return run([KEK], 'readonly', ({ kek }, done) => {
    done(null);
    const req = kek.get(key);
    req.onsuccess = () => done(req.result === undefined ? null : req.result);
  });
}

async function putKey(key, value) {
  await run([KEK], 'readwrite', ({ kek }) => kek.put(value, key));
}

export const getKek = () => getKey('k');
export const putKek = (key) => putKey('k', key);
export const getLock = () => getKey('lock');
export const putLock = (bytes) => putKey('lock', asBytes(bytes));

export function getOrPutKek(candidate) {
  return run([KEK], 'readwrite', ({ kek }, done) => {
    const req = kek.get('k');
    req.onsuccess = () => {
      if (req.result !== undefined) {
        done(req.result);
        return;
      }
      kek.put(candidate, 'k');
      done(candidate);
    };
  });
}

export async function wipe() {
  if (opening) {
    const p = opening;
    opening = null;
    try {
      (await p).close();
    } catch {
      // never opened: nothing to close
    }
  }
  await new Promise((resolve, reject) => {
    const req = indexedDB.deleteDatabase(NAME);
    req.onsuccess = () => resolve();
    req.onerror = () => reject(failure('database zelvo cannot be deleted', req.error));
    req.onblocked = () => reject(busy());
  });
}

const api = { all, put, del, replaceAll, getKek, getOrPutKek, putKek, getLock, putLock, wipe };

if (typeof WorkerGlobalScope !== 'undefined' && globalThis instanceof WorkerGlobalScope) globalThis.zlIdb = api;

export default api;
