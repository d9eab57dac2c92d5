// The browser build runs one engine per browser: the tab holding the Web
// Lock "zelvo-engine" runs it for the page's life; any other tab runs none
// and hands an invite from its address to that tab over the broadcast
// channel "zelvo-invite". This program's window is never a browser tab.

export const ENGINE_LOCK = 'zelvo-engine';
export const INVITE_CHANNEL = 'zelvo-invite';

// Resolves true once this tab holds the lock (kept until the page goes),
// false when another tab holds it. A browser without Web Locks cannot tell
// tabs apart: it runs the engine, true.
export function claimEngine(win = globalThis) {
  const locks = win.navigator && win.navigator.locks;
  if (!locks || typeof locks.request !== 'function') return Promise.resolve(true);
  return new Promise((resolve) => {
    locks
      .request(ENGINE_LOCK, { ifAvailable: true }, (lock) => {
        resolve(lock !== null);
        return lock === null ? undefined : new Promise(() => {});
      })
      .catch(() => resolve(false));
  });
}

// Another tab's invite, for the tab that runs the engine.
export function passInvite(text, win = globalThis) {
  try {
    const ch = new win.BroadcastChannel(INVITE_CHANNEL);
    ch.postMessage(String(text));
    ch.close();
    return true;
  } catch {
    return false;
  }
}

// Calls onText with each text another tab passes; returns the stop function.
export function listenInvites(onText, win = globalThis) {
  let ch;
  try {
    ch = new win.BroadcastChannel(INVITE_CHANNEL);
  } catch {
    return () => {};
  }
  ch.onmessage = (e) => {
    if (typeof e.data === 'string') onText(e.data);
  };
  return () => ch.close();
}
