// Calls as promises and event subscriptions over a worker-like object (a
// host worker on the desktop, a real worker in the browser build).
//
// makeRpc(worker, {onReload}) → {ready, call, on, close}. `ready()` settles
// when the worker reports readiness; `call(m, a)` waits, without a time
// limit, for the method's result; `on(ev, f)` adds a listener. A result
// {reload: true} means the account was replaced (the duress PIN): onReload
// runs and the call is left waiting, since the page is about to start over.

function codedError(message, code) {
  const e = new Error(message);
  if (code !== undefined) e.code = code;
  return e;
}

export function makeRpc(worker, options = {}) {
  const onReload = typeof options.onReload === 'function' ? options.onReload : () => {};
  const waiting = new Map();
  const listeners = new Map();
  let next = 1;
  let dead = null;

  let readyResolve;
  let readyReject;
  const readyPromise = new Promise((res, rej) => {
    readyResolve = res;
    readyReject = rej;
  });
  // Nobody may be waiting on readiness when it fails.
  readyPromise.catch(() => {});

  const die = (err) => {
    if (dead) return;
    dead = err;
    readyReject(err);
    for (const w of waiting.values()) w.reject(err);
    waiting.clear();
  };

  const emit = (ev, d) => {
    for (const f of listeners.get(ev) || []) {
      try {
        f(d);
      } catch (e) {
        console.error(e);
      }
    }
  };

  const receive = (data) => {
    let msg = data;
    if (typeof msg === 'string') {
      try {
        msg = JSON.parse(msg);
      } catch {
        return;
      }
    }
    if (msg === null || typeof msg !== 'object' || Array.isArray(msg)) return;
    if ('ready' in msg) {
      if (msg.ready === true) readyResolve();
      else readyReject(msg.err ? codedError(String(msg.err)) : codedError('engine failed to load', 'ui.err.engineLoad'));
      return;
    }
    if ('ev' in msg) {
      if (msg.ev === 'dead') die(codedError('engine stopped - reload the page', 'ui.err.engineStopped'));
      emit(msg.ev, msg.d);
      return;
    }
    const w = waiting.get(msg.id);
    if (!w) return;
    waiting.delete(msg.id);
    if ('err' in msg) {
      w.reject(codedError(String(msg.err), msg.code));
      return;
    }
    const r = msg.r;
    if (r !== null && typeof r === 'object' && r.reload === true) {
      onReload();
      return;
    }
    w.resolve(r);
  };
  worker.onmessage = (e) => receive(e && typeof e === 'object' && 'data' in e ? e.data : e);

  return {
    ready: () => readyPromise,
    call(m, a) {
      if (dead) return Promise.reject(dead);
      const id = next++;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        worker.postMessage({ id, m, a: a === undefined || a === null ? {} : a });
      });
    },
    on(ev, f) {
      if (!listeners.has(ev)) listeners.set(ev, []);
      listeners.get(ev).push(f);
    },
    close() {
      die(codedError('engine restarted', 'ui.err.engineRestarted'));
      listeners.clear();
    },
  };
}
