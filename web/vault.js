// The browser build's key vault: wraps the store's master key with a
// key-encryption key kept in the "zelvo" database (idb.js). The key is a
// 256-bit AES-GCM key created by the browser as not extractable, so no page
// code can ever read its bytes. It is created once (getOrPutKek decides
// between tabs), and parallel callers share the pending creation.
//
//   wrap(bytes)    12 random nonce bytes, then the AES-GCM ciphertext with
//                  the additional data "vault"
//   unwrap(bytes)  the reverse; a damaged or foreign blob fails
//   wipe()         forgets the key and deletes the whole database
//
// In a worker the module is also the worker global `zlVault` (sharing
// `zlIdb`).
import * as idb from './idb.js';

const NONCE = 12;
const TAG = 16;
const AAD = new TextEncoder().encode('vault');

let pending = null;

function codedError(message, code) {
  const e = new Error(message);
  if (code !== undefined) e.code = code;
  return e;
}

async function loadOrCreate() {
  const stored = await idb.getKek();
  if (stored) return stored;
  const candidate = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  return idb.getOrPutKek(candidate);
}

// The key is read from the database at every use, never kept here: another
// tab's wipe deletes it, and a kept copy would wrap with a key nobody can
// find again. Callers that arrive while a read or creation runs share it.
function key() {
  if (!pending) {
    const p = loadOrCreate();
    pending = p;
    const clear = () => {
      if (pending === p) pending = null;
    };
    p.then(clear, clear);
  }
  return pending;
}

function asBytes(v) {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  throw codedError('the vault takes bytes');
}

export async function wrap(bytes) {
  const plain = asBytes(bytes);
  const k = await key();
  const nonce = crypto.getRandomValues(new Uint8Array(NONCE));
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce, additionalData: AAD }, k, plain));
  const out = new Uint8Array(NONCE + sealed.length);
  out.set(nonce, 0);
  out.set(sealed, NONCE);
  return out;
}

export async function unwrap(bytes) {
  const blob = asBytes(bytes);
  if (blob.length < NONCE + TAG) throw codedError('the wrapped key is too short');
  const k = await key();
  try {
    const plain = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: blob.subarray(0, NONCE), additionalData: AAD },
      k,
      blob.subarray(NONCE),
    );
    return new Uint8Array(plain);
  } catch {
    throw codedError('the wrapped key does not open with this browser key');
  }
}

export async function wipe() {
  pending = null;
  await idb.wipe();
}

const api = { wrap, unwrap, wipe };

if (typeof WorkerGlobalScope !== 'undefined' && globalThis instanceof WorkerGlobalScope) globalThis.zlVault = api;

export default api;
