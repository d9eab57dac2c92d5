// The phone host's call bridge (the page global `Android`), which the
// desktop does not have: callBridge gives null there. Every operation is
// called only when the host offers it, and a host that throws never stops
// the page.

export function callBridge(win) {
  const host = win.Android;
  if (!host || (typeof host !== 'object' && typeof host !== 'function')) return null;
  const call = (name, ...args) => {
    try {
      return typeof host[name] === 'function' ? host[name](...args) : undefined;
    } catch {
      return undefined;
    }
  };
  return {
    ended: (pageNo) => call('ended', pageNo),
    ringback: (on, pageNo) => call('ringback', Boolean(on), pageNo),
    video: (on) => call('video', Boolean(on)),
    speaker: (on) => call('speaker', Boolean(on)),
    proximity: (on) => call('proximity', Boolean(on)),
    resume: () => call('resume'),
    // Whether another call already holds the audio as the page loads; the
    // host may answer with a boolean or its JSON text.
    held: () => {
      const v = call('held');
      return v === true || v === 'true';
    },
  };
}
