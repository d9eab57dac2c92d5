// The phone role's host, stood in for in a page of the harness: the
// transport `ZelvoHost` and the capability object `ZelvoNative` as the
// phone build's droid.js defines them (same shapes, same "droid." methods),
// with the phone's bridge played by devhost's. Installed by the harness as
// the first script of a top page whose address asks for "role=phone".
//
// - Session calls and the events of the session go through devhost's bridge,
//   as on the desktop; the phone's page announcements ("droid.page",
//   "droid.reset") reach it as the desktop's, whose prefix it keeps.
// - Every "droid." host call (the page's own, and each ZelvoNative
//   operation) is answered by the test's handler through the binding
//   `__zelvoPhone`, under its own name ("droid.scan" {purpose}, ...).
// - ZelvoNative is a plain object: a test's own init script may delete the
//   operations a phone does not offer.
(() => {
  'use strict';
  if (window !== window.top) return;

  let send = null;
  let ask = null;
  const listeners = new Set();
  const take = (name) => {
    const f = window[name];
    delete window[name];
    return typeof f === 'function' ? f : null;
  };
  const toBridge = (text) => {
    send = send || take('__zelvoPost');
    if (send) send(text);
  };
  const hear = (text) => {
    const e = new MessageEvent('message', { data: text });
    for (const f of [...listeners]) {
      try {
        f(e);
      } catch (err) {
        console.error(err);
      }
    }
  };
  Object.defineProperty(window, '__zelvoDeliver', { value: hear, configurable: false, writable: false, enumerable: false });

  async function phoneCall(id, m, a) {
    ask = ask || take('__zelvoPhone');
    let answer;
    try {
      answer = ask ? await ask(JSON.stringify({ m, a })) : { err: 'no phone' };
    } catch (e) {
      answer = { err: String((e && e.message) || e) };
    }
    hear(JSON.stringify({ gen: -1, id, ...answer }));
  }

  const ANNOUNCE = { 'droid.page': 'desk.page', 'droid.reset': 'desk.reset' };
  function postMessage(text) {
    if (typeof text !== 'string') return;
    let msg = null;
    try {
      msg = JSON.parse(text);
    } catch {
      // not ours to read: the bridge drops it
    }
    if (msg && typeof msg.m === 'string' && msg.m.startsWith('droid.')) {
      if (msg.gen === -1) {
        phoneCall(msg.id, msg.m, msg.a || {});
        return;
      }
      if (Object.hasOwn(ANNOUNCE, msg.m)) {
        toBridge(JSON.stringify({ ...msg, m: ANNOUNCE[msg.m] }));
        return;
      }
    }
    toBridge(text);
  }

  let callNo = 3e12 + Math.floor(Math.random() * 2 ** 40);
  const call = (m, a) =>
    new Promise((resolve, reject) => {
      const id = ++callNo;
      const listener = (e) => {
        let msg;
        try {
          msg = JSON.parse(e.data);
        } catch {
          return;
        }
        if (!msg || typeof msg !== 'object' || 'm' in msg || msg.gen !== -1 || msg.id !== id) return;
        listeners.delete(listener);
        if ('err' in msg) reject(new Error(msg.err));
        else resolve(msg.r);
      };
      listeners.add(listener);
      postMessage(JSON.stringify({ gen: -1, id, m: `droid.${m}`, a: a || {} }));
    });

  const b64 = (bytes) => {
    const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    let s = '';
    for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  };

  const fixed = (value) => ({ value, enumerable: false, writable: false, configurable: false });
  Object.defineProperty(window, 'ZelvoHost', fixed(Object.freeze({
    addEventListener: (type, f) => {
      if (type === 'message' && typeof f === 'function') listeners.add(f);
    },
    removeEventListener: (type, f) => {
      if (type === 'message') listeners.delete(f);
    },
    postMessage,
    call,
  })));
  window.ZelvoNative = {
    share: (text) => call('share', { text }),
    scan: (purpose) => call('scan', { purpose }),
    askPerm: (id) => call('askPerm', { id }),
    openSettings: (id) => call('openSettings', { id }),
    updateNow: () => call('updateNow'),
    camera: () => call('camera'),
    pickSound: (cur) => call('pickSound', { cur }),
    faces: (jpeg) => call('faces', { jpeg: b64(jpeg) }),
    saveFile: (name, mime, bytes) => call('saveFile', { name, mime, b64: b64(bytes) }),
    sharePhoto: (cid, msg, name) => call('sharePhoto', { cid, msg, name }),
    sharedFile: (id) => call('sharedFile', { id }),
    shareDone: () => call('shareDone'),
    callResume: () => call('callResume'),
    version: () => call('version'),
    perms: () => call('perms'),
    leftAt: () => call('leftAt'),
    bio: () => call('bioCan'),
    connNote: () => call('connNote'),
    connNoteHide: () => call('connNoteHide'),
    secureOn: () => call('secureOn'),
  };
})();
