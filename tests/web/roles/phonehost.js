// The phone role's host, stood in for in a page of the harness: the phone
// build's own web/droid.js runs here as the phone's web view runs it (its
// mark in the user agent, the host's message port handed over), and the
// far end of that port plays the phone. The harness puts droid.js where
// DROID_JS stands and installs the whole as the first script of a top page
// whose address asks for "role=phone".
//
// - Session calls and the events of the session go through devhost's bridge,
//   as on the desktop; the phone's page announcements ("droid.page",
//   "droid.reset") reach it as the desktop's, whose prefix it keeps.
// - Every "droid." host call (the page's own, and each ZelvoNative
//   operation) is answered by the test's handler through the binding
//   `__zelvoPhone`, under its own name ("droid.scan" {purpose}, ...).
(() => {
  'use strict';
  if (window !== window.top) return;

  const channel = new MessageChannel();
  const phone = channel.port2;
  const toPage = (text) => phone.postMessage(text);
  const take = (name) => {
    const f = window[name];
    delete window[name];
    return typeof f === 'function' ? f : null;
  };
  let send = null;
  let ask = null;
  const toBridge = (text) => {
    send = send || take('__zelvoPost');
    if (send) send(text);
  };
  Object.defineProperty(window, '__zelvoDeliver', { value: toPage, configurable: false, writable: false, enumerable: false });

  async function phoneCall(id, m, a) {
    ask = ask || take('__zelvoPhone');
    let answer;
    try {
      answer = ask ? await ask(JSON.stringify({ m, a })) : { err: 'no phone' };
    } catch (e) {
      answer = { err: String((e && e.message) || e) };
    }
    toPage(JSON.stringify({ gen: -1, id, ...answer }));
  }

  const ANNOUNCE = { 'droid.page': 'desk.page', 'droid.reset': 'desk.reset' };
  phone.onmessage = (e) => {
    const text = e.data;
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
  };

  // droid.js defines its two globals on this window and waits here for the
  // port, as the phone's host hands it over: trusted, without a source.
  const waiting = [];
  const view = {
    addEventListener: (type, f) => type === 'message' && waiting.push(f),
    removeEventListener: () => {},
  };
  ((window, navigator) => {
    DROID_JS;
  })(view, { userAgent: `${navigator.userAgent} ZelvoAndroid/1` });
  for (const name of ['ZelvoHost', 'ZelvoNative']) Object.defineProperty(window, name, Object.getOwnPropertyDescriptor(view, name));
  for (const f of waiting) f({ isTrusted: true, source: null, data: 'zelvo-port', ports: [channel.port1] });
})();
