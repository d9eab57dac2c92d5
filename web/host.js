// What the page runs in and the page's end of the bridge to the program.
//
// `host`: {desktop, android, inproc, os}. On the desktop the transport is the
// web view's channel ("chrome.webview") and host-local methods begin "desk.";
// the phone's is `ZelvoHost` with "droid.". Without either (a plain browser)
// there is no transport.
//
// Messages on the transport are JSON texts: the page sends calls
// {gen, id, m, a, b64?} and gets replies {gen, id, r | r64 | err, code} and
// events {gen, ev, d}. Inside the page a host worker speaks the simpler form
// of a real worker: {id, m, a} in; {id, r}, {id, err, code}, {ev, d} and
// {ready} out.
//
// The page generation `gen` tells this page load's messages from those of an
// earlier load or session: it is the clock in ms modulo 1e9 at load, and each
// `terminate` of a host worker raises it by one. Host calls (outside the
// session) go with generation -1 and numbers from a random point above 1e9,
// so that neither an earlier load's answers nor worker replies can match.

const EARLY_MAX = 64;
export const BIN = ['sendPhoto', 'sendMedia', 'blur'];
const BYTES_NEEDED = 'bytes needed (Uint8Array or ArrayBuffer)';

const g = globalThis;

function pickTransport() {
  const wv = g.chrome && g.chrome.webview;
  if (wv && typeof wv.postMessage === 'function') return { view: wv, kind: 'desktop' };
  const zh = g.ZelvoHost;
  if (zh && typeof zh.postMessage === 'function') return { view: zh, kind: 'android' };
  return { view: null, kind: '' };
}

const picked = pickTransport();
const transport = picked.view;
const prefixOf = (kind) => (kind === 'android' ? 'droid.' : 'desk.');
const PREFIX = prefixOf(picked.kind);

export const host = Object.freeze({
  desktop: picked.kind === 'desktop',
  android: picked.kind === 'android',
  inproc: picked.kind !== '',
  os: picked.kind === 'desktop' ? 'linux' : picked.kind === 'android' ? 'android' : '',
});

// The transport hands listeners message events (the web view) or texts.
function textOf(e) {
  return e !== null && typeof e === 'object' && 'data' in e ? e.data : e;
}

function parsed(e) {
  let v = textOf(e);
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : null;
}

// The current page generation (read by tests and the shell).
let gen = 0;
export function pageGen() {
  return gen;
}

let early = null;
let earlyListener = null;
let hostCallNo = 1e9 + Math.floor(Math.random() * 2 ** 40);

if (transport) {
  gen = Date.now() % 1e9;
  early = [];
  earlyListener = (e) => {
    if (early === null) return;
    const msg = parsed(e);
    if (!msg || 'm' in msg || !('ev' in msg) || msg.gen !== gen) return;
    if (msg.ev === 'hostBack') {
      if (host.android) hostCall('droid.toBack', {}).catch(() => {});
      return;
    }
    if (early.length < EARLY_MAX) early.push(msg);
  };
  transport.addEventListener('message', earlyListener);
  transport.postMessage(JSON.stringify({ gen, id: 0, m: PREFIX + 'page' }));
}

// Standard base64 of bytes.
export function b64(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let s = '';
  for (let i = 0; i < u8.length; i += 0x8000) {
    s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
  }
  return btoa(s);
}

// Bytes of a standard base64 text.
export function u8of(text) {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

function asBytes(v) {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  return null;
}

// A worker-like object over the bridge: {onmessage, postMessage, terminate}.
export function makeHostWorker(view = transport, prefix = PREFIX) {
  const my = gen;
  let backlog = [];
  if (view === transport && early !== null) {
    backlog = early;
    early = null;
    transport.removeEventListener('message', earlyListener);
    earlyListener = null;
  }
  const w = { onmessage: null };
  const deliver = (data) => {
    if (typeof w.onmessage === 'function') w.onmessage({ data });
  };
  const listener = (e) => {
    const msg = parsed(e);
    if (!msg || 'm' in msg || msg.gen !== my || typeof w.onmessage !== 'function') return;
    if ('r64' in msg) {
      deliver({ id: msg.id, r: msg.r64 === null ? null : u8of(msg.r64) });
      return;
    }
    deliver(msg);
  };
  view.addEventListener('message', listener);

  w.postMessage = ({ id, m, a }) => {
    const args = a && typeof a === 'object' ? { ...a } : a;
    let raw;
    let wantBytes = false;
    if (args && typeof args === 'object') {
      const { jpeg, file } = args;
      delete args.jpeg;
      delete args.file;
      if (m === 'restore') {
        raw = file;
        wantBytes = true;
      } else if (jpeg !== undefined || BIN.includes(m)) {
        raw = jpeg;
        wantBytes = true;
      }
    } else if (BIN.includes(m) || m === 'restore') {
      wantBytes = true;
    }
    const msg = { gen: my, id, m, a: args };
    if (wantBytes) {
      const bytes = asBytes(raw);
      if (bytes === null) {
        queueMicrotask(() => deliver({ id, err: BYTES_NEEDED }));
        return;
      }
      msg.b64 = b64(bytes);
    }
    view.postMessage(JSON.stringify(msg));
  };

  w.terminate = () => {
    if (gen === my) gen = my + 1;
    view.postMessage(JSON.stringify({ gen: my, id: 0, m: prefix + 'reset' }));
    view.removeEventListener('message', listener);
    w.onmessage = null;
  };

  queueMicrotask(() => {
    deliver({ ready: true });
    for (const ev of backlog) if (ev.gen === my) deliver(ev);
    backlog = [];
  });
  return w;
}

// Calls a host-local method ("desk.*" or "droid.*") outside the session.
export function hostCall(m, a, view = transport) {
  if (!view) return Promise.reject(new Error('no host'));
  const id = ++hostCallNo;
  return new Promise((resolve, reject) => {
    const listener = (e) => {
      const msg = parsed(e);
      if (!msg || 'm' in msg || msg.gen !== -1 || msg.id !== id) return;
      view.removeEventListener('message', listener);
      if ('err' in msg) {
        const err = new Error(msg.err);
        if (msg.code !== undefined) err.code = msg.code;
        reject(err);
      } else {
        resolve(msg.r);
      }
    };
    view.addEventListener('message', listener);
    view.postMessage(JSON.stringify({ gen: -1, id, m, a: a || {} }));
  });
}

// The older name of hostCall.
export const deskCall = hostCall;
