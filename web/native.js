// One surface of platform capabilities for the phone, the desktop and a
// plain browser. Nothing here throws: a failure gives the capability's safe
// value (false, null, [], "", 0 or 1).
//
// makeNative(window, {desk}) where desk(m, a) is the desktop's host call.

import { VERSION } from './version.js';

const PERM_STATES = ['ok', 'ask', 'denied', 'na'];
const BUSY_MS = 5000;

// `p` within `ms`, else `late`; a failure gives `late` as well.
function within(p, ms, late) {
  return new Promise((resolve) => {
    const t = setTimeout(() => resolve(late), ms);
    Promise.resolve(p).then(
      (v) => {
        clearTimeout(t);
        resolve(v);
      },
      () => {
        clearTimeout(t);
        resolve(late);
      },
    );
  });
}

async function copyText(win, text) {
  try {
    await win.navigator.clipboard.writeText(String(text));
    return true;
  } catch {
    return false;
  }
}

function jsonOf(v) {
  if (typeof v !== 'string') return v;
  try {
    return JSON.parse(v);
  } catch {
    return v;
  }
}

function common() {
  return { selfBusy: () => false, markOwn: () => {}, leftAt: async () => 0 };
}

function desktopNative(win, desk) {
  return {
    ...common(),
    kind: 'desktop',
    share: (text) => copyText(win, text),
    scan: async () => null,
    perms: async () => [],
    askPerm: async () => {},
    openSettings: async () => {},
    async updateNow() {
      try {
        const r = await desk('desk.updateNow', {});
        return r && r.restart === true ? { state: 'started' } : { state: 'none' };
      } catch (e) {
        return { state: 'error', err: String((e && e.message) || e) };
      }
    },
    async version() {
      const info = await within(desk('desk.info', {}), 1000, null);
      return info && typeof info.version === 'string' ? info.version : '';
    },
  };
}

function browserNative(win) {
  return {
    ...common(),
    kind: 'browser',
    async share(text) {
      try {
        if (typeof win.navigator.share === 'function') {
          await win.navigator.share({ text: String(text) });
          return true;
        }
      } catch {
        return false;
      }
      return copyText(win, text);
    },
    scan: async () => null,
    perms: async () => [],
    askPerm: async () => {},
    openSettings: async () => {},
    updateNow: async () => ({ state: 'none' }),
    version: async () => VERSION,
  };
}

// The phone's capability object: each operation is one "droid." call whose
// answer may be a JSON text.
function phoneNative(win) {
  const zn = win.ZelvoNative;
  let busyUntil = 0;
  const mark = (ms) => {
    busyUntil = Math.max(busyUntil, Date.now() + ms);
  };
  const call = async (name, ...args) => {
    try {
      return await zn[name](...args);
    } catch {
      return undefined;
    }
  };
  // Operations that open a screen of the phone's own keep the page busy.
  const own = async (name, ...args) => {
    busyUntil = Infinity;
    try {
      return await call(name, ...args);
    } finally {
      busyUntil = 0;
      mark(BUSY_MS);
    }
  };
  const yesNo = async (name, ...args) => jsonOf(await within(call(name, ...args), 1000, false)) === true;
  const out = {
    kind: 'android',
    selfBusy: () => Date.now() < busyUntil,
    markOwn: (ms) => mark(Number(ms) || 0),
    async leftAt() {
      if (typeof zn.leftAt !== 'function') return 0;
      const v = jsonOf(await within(call('leftAt'), 3000, 1));
      return typeof v === 'number' ? v : 1;
    },
    share: async (text) => jsonOf(await own('share', String(text))) === true,
    async scan(purpose) {
      const v = await own('scan', purpose);
      return typeof v === 'string' ? v : null;
    },
    async perms() {
      const v = jsonOf(await within(call('perms'), 1000, []));
      if (!Array.isArray(v)) return [];
      return v.filter((p) => p && typeof p.id === 'string' && PERM_STATES.includes(p.state));
    },
    askPerm: async (id) => {
      await own('askPerm', id);
    },
    openSettings: async (id) => {
      await own('openSettings', id);
    },
    async updateNow() {
      const v = jsonOf(await call('updateNow'));
      const state = v && typeof v === 'object' ? v.state : v;
      return ['none', 'started', 'later', 'error'].includes(state) ? { state } : { state: 'error' };
    },
    async version() {
      const v = await within(call('version'), 1000, '');
      return typeof v === 'string' ? v : '';
    },
  };
  for (const name of ['camera', 'pickSound', 'saveFile', 'sharePhoto', 'sharedFile', 'shareDone', 'callResume']) {
    if (typeof zn[name] === 'function') {
      const opens = ['camera', 'pickSound', 'saveFile', 'sharePhoto', 'callResume'].includes(name);
      out[name] = async (...args) => jsonOf(await (opens ? own(name, ...args) : call(name, ...args))) ?? null;
    }
  }
  // Rectangles [x, y, w, h] become the blur's areas: only whole numbers of
  // positive size are taken from the phone's face finder.
  if (typeof zn.faces === 'function') {
    out.faces = async (jpeg) => {
      const v = jsonOf(await call('faces', jpeg));
      return Array.isArray(v) ? v.filter(isRect) : null;
    };
  }
  for (const name of ['bio', 'connNote']) {
    if (typeof zn[name] === 'function') out[name] = (...args) => yesNo(name, ...args);
  }
  // Whether screenshots are blocked is told only as the phone tells it: no
  // answer, a failure or anything but a yes or no gives null, a state not
  // known (shown as neither).
  if (typeof zn.secureOn === 'function') {
    out.secureOn = async () => {
      const v = jsonOf(await within(call('secureOn'), 1000, null));
      return typeof v === 'boolean' ? v : null;
    };
  }
  if (typeof zn.connNoteHide === 'function') out.connNoteHide = () => own('connNoteHide');
  return out;
}

const isRect = (r) => Array.isArray(r) && r.length === 4 && r.every(Number.isInteger) && r[2] > 0 && r[3] > 0;

export function makeNative(win = globalThis, deps = {}) {
  try {
    if (win.ZelvoNative) return phoneNative(win);
    if (win.chrome && win.chrome.webview) {
      const desk = typeof deps.desk === 'function' ? deps.desk : () => Promise.reject(new Error('no host'));
      return desktopNative(win, desk);
    }
  } catch {
    // fall through to the plain browser
  }
  return browserNative(win);
}
