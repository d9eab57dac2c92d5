// The phone build's transport (ZelvoHost) and capability object
// (ZelvoNative). A plain script loaded before the application modules; it
// does nothing unless the user agent carries the phone application's mark,
// which the desktop program never sets.
(() => {
  'use strict';
  if (!/ZelvoAndroid\/1/.test(navigator.userAgent)) return;

  let port = null;
  const queue = [];
  const listeners = new Set();

  const onPortMessage = (e) => {
    for (const f of [...listeners]) {
      try {
        f(e);
      } catch (err) {
        console.error(err);
      }
    }
  };
  const takePort = (e) => {
    if (!e.isTrusted || e.source !== null || e.data !== 'zelvo-port' || !e.ports || e.ports.length !== 1) return;
    window.removeEventListener('message', takePort);
    port = e.ports[0];
    port.onmessage = onPortMessage;
    for (const text of queue.splice(0)) port.postMessage(text);
  };
  window.addEventListener('message', takePort);

  const post = (text) => {
    if (typeof text !== 'string') return;
    if (port) port.postMessage(text);
    else queue.push(text);
  };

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
      post(JSON.stringify({ gen: -1, id, m: 'droid.' + m, a: a || {} }));
    });

  const b64 = (bytes) => {
    const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    let s = '';
    for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  };

  const fixed = (obj) => ({ value: Object.freeze(obj), enumerable: false, writable: false, configurable: false });
  Object.defineProperty(window, 'ZelvoHost', fixed({
    addEventListener: (type, f) => {
      if (type === 'message' && typeof f === 'function') listeners.add(f);
    },
    removeEventListener: (type, f) => {
      if (type === 'message') listeners.delete(f);
    },
    postMessage: post,
    call,
  }));
  Object.defineProperty(window, 'ZelvoNative', fixed({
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
  }));
})();
