// Two call pages that a fake hub pairs, each in its own tab of the harness's
// chromium: the caller's offer becomes the callee's state, the callee's
// answer the caller's "answer" event, with keys that match unless
// `calleeRecv` (a key seed) says otherwise; `callerClock` puts the caller's
// page on playwright's clock; `init`, a script run in both pages first. `opened` is when the callee's
// page was opened (the moment its user accepted).
import { fakeHub } from './fakehub.mjs';

const ID = 'cd'.repeat(16);
const bytes = (n) => Array.from({ length: 32 }, (_, i) => (i * n + 1) & 0xff);
let pairNo = 0;

export async function pairCall(h, { kind = 'video', direct = true, turn = null, noScript = false, calleeRecv = 3, callerClock = false,
  init = null } = {}) {
  const hub = fakeHub();
  const a = String(++pairNo * 2);
  const b = String(pairNo * 2 + 1);
  const base = { id: ID, kind, code: '1', web: false, trust: 1, direct, turn, texts: {}, lang: 'en', theme: 'light' };
  const caller = hub.page(a, { ...base, role: 'caller', name: 'Boris' });
  const pages = [];
  const sdps = [];
  const out = { hub, pages, caller, sdps, opened: 0 };
  const openPage = async (no) => {
    const p = await h.context.newPage();
    if (noScript) await p.addInitScript(() => { delete window.RTCRtpScriptTransform; });
    if (init) await p.addInitScript(init);
    if (callerClock && no === a) await p.clock.install();
    await p.exposeFunction('fakeHub', hub.handle);
    await p.goto(`https://zelvo.invalid/web/fixtures/callhost.html?p=${no}`);
    pages.push(p);
    return p;
  };
  caller.onSdp = async ({ sdp }) => {
    sdps.push(sdp);
    const callee = hub.page(b, { ...base, role: 'callee', name: 'Anna', offer: sdp,
      keys: { send: bytes(5), recv: bytes(calleeRecv), kid: 1 } });
    callee.onSdp = async (ans) => {
      sdps.push(ans.sdp);
      caller.push({ op: 'answer', sdp: ans.sdp, keys: { send: bytes(3), recv: bytes(5), kid: 0 } });
    };
    setTimeout(() => {
      out.opened = Date.now();
      openPage(b);
    }, 0);
  };
  await openPage(a);
  return out;
}

export const callFrame = (p) => p.frames().find((f) => f.url().includes('/web/call/call.html'));

// Whether the page shows a running talk time.
export async function talking(p) {
  const f = callFrame(p);
  return Boolean(f) && /^\d+:\d\d$/.test((await f.textContent('#status')).trim());
}

// Every peer connection a page makes, kept where the test can reach it (an
// init script): the test browser cannot be made to lose a live connection
// on cue, so a test speaks for the connection's state instead. Once it has
// (connectionSays), the real state changes no longer reach the page, so a
// loaded machine's wobbles cannot run a timer of their own.
export function keepConnections() {
  const Native = window.RTCPeerConnection;
  window.__pcs = [];
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      window.__pcs.push(this);
      this.addEventListener('connectionstatechange', (e) => {
        if (!this.__scripted || e.__scripted) this.__onstate?.call(this, e);
      });
    }

    get onconnectionstatechange() {
      return this.__onstate ?? null;
    }

    set onconnectionstatechange(f) {
      this.__onstate = f;
    }
  };
}

// Makes the newest connection of `frame` report `state` from now on and
// tells the page so.
export const connectionSays = (frame, state) =>
  frame.evaluate((s) => {
    const pc = window.__pcs.at(-1);
    pc.__scripted = true;
    Object.defineProperty(pc, 'connectionState', { get: () => s, configurable: true });
    const e = new Event('connectionstatechange');
    e.__scripted = true;
    pc.dispatchEvent(e);
  }, state);

// Closes every tab of the harness's chromium but its own page: the call
// pages a failed test left open, whose media would starve the next test's.
export async function closeCallPages(h) {
  for (const p of h.context.pages()) if (p !== h.page) await p.close();
}
