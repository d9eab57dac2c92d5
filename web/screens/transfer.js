// The account move from the user's side (the old and the new phone): the
// entries, the move's screens, the code question, the held question and
// the "moved" screen, driven by the transfer events. Only a phone session
// that reports the capability "transfer" offers the entries; elsewhere no
// move is ever known and the module stays idle.
//
// The screen handle used: doc, mount, overlay, go, rpc.call, toast, alive,
// fatal, relock and native.scan.
import { el } from '../dom.js';
import { errText, loadedLang, t } from '../i18n.js';
import { cancelBtn } from '../icons.js';
import { askPin, focusCancel } from './linkphone.js';

export const WATCH_MS = 400;
// A message that must be shown after the page reloads.
export const TOAST_KEY = 'zelvo-xfer-toast';

// "123456" → "123 456"; any other text unchanged.
export function codeText(code) {
  const s = String(code ?? '');
  return s.length === 6 ? `${s.slice(0, 3)} ${s.slice(3)}` : s;
}

// Bytes as megabytes with one decimal, in the loaded language's form.
export function mb(bytes) {
  const v = Math.max(0, Number(bytes) || 0) / 1048576;
  try {
    return new Intl.NumberFormat(loadedLang(), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(v);
  } catch {
    return v.toFixed(1);
  }
}

const BY_KEY = Object.freeze({
  'err.xfer.noLan': 'ui.xferErrNoLan',
  'err.xfer.noReach': 'ui.xferErrNoReach',
  'err.xfer.notConfirmed': 'ui.xferErrNotConfirmed',
  'err.core.transferCode': 'ui.xferErrCode',
  'err.core.transferOld': 'ui.xferErrOld',
  'err.core.transfer': 'ui.xferErrLink',
  'err.xfer.inCall': 'ui.xferCallFirst',
});
const OWN_TEXT = new Set(['err.xfer.busy', 'err.xfer.notEmpty', 'err.core.notPrimary']);

const keyOf = (e) => {
  const c = e && e.code;
  return typeof c === 'string' ? c : c && typeof c.k === 'string' ? c.k : '';
};

// The message for a failed move.
export function xferMsg(e) {
  const key = keyOf(e);
  if (BY_KEY[key]) return t(BY_KEY[key]);
  if (OWN_TEXT.has(key)) return errText(e);
  return t('ui.xferErrOther', { err: errText(e) });
}

// ---- The current move ----

let move = null; // {out, phase, png, code, bytes, ui, halted, restored, closeAsk, cancelled, watch}
let preparing = false;

const OUT_PHASES = ['qr', 'ask', 'data', 'held'];
const IN_PHASES = ['connect', 'data', 'held'];

export const active = () => move !== null;
export const holdsLock = () => move !== null && (move.phase === 'data' || move.phase === 'held');

function reloadPage() {
  globalThis.location.reload();
}

function keepToast(text) {
  try {
    globalThis.sessionStorage.setItem(TOAST_KEY, String(text));
  } catch {
    // memory only: the message is lost with the reload
  }
}

export function lateToast(toast) {
  let text = null;
  try {
    text = globalThis.sessionStorage.getItem(TOAST_KEY);
    globalThis.sessionStorage.removeItem(TOAST_KEY);
  } catch {
    return;
  }
  if (text && typeof toast === 'function') toast(text);
}

function closeAsk(m) {
  if (m && m.closeAsk) {
    const c = m.closeAsk;
    m.closeAsk = null;
    c();
  }
}

function stopWatch(m) {
  if (m && m.watch) {
    clearInterval(m.watch);
    m.watch = null;
  }
}

function end() {
  const m = move;
  move = null;
  if (m) {
    stopWatch(m);
    closeAsk(m);
  }
  return m;
}

// Cancels the move once; the outcome arrives as transferFail.
function cancel(m) {
  if (!m || m.cancelled || m.phase === 'held') return;
  m.cancelled = true;
  closeAsk(m);
  if (m.ui) m.ui.rpc.call('transferCancel', {}).catch(() => {});
}

// Every WATCH_MS: a move whose screen was left is cancelled (never a held one).
function startWatch(m) {
  stopWatch(m);
  m.watch = setInterval(() => {
    if (move !== m) {
      stopWatch(m);
      return;
    }
    if (m.phase !== 'held' && m.ui && !m.ui.alive()) cancel(m);
  }, WATCH_MS);
}

export function onHidden() {
  if (move && move.out && (move.phase === 'qr' || move.phase === 'ask')) cancel(move);
}

function redraw() {
  const m = move;
  if (!m || !m.ui || m.phase === 'held') return;
  if (!m.ui.alive()) return;
  draw(m.ui, m);
}

// ---- Renderers ----

// data {out, phase, png, code, bytes}; actions {cancel}
export function render(doc, data, act) {
  const title = t(data.out ? 'ui.xferOutTitle' : 'ui.xferInTitle');
  const parts = [];
  if (data.out) {
    if (data.phase === 'qr' && data.png) {
      parts.push(el('img', { class: 'qr', src: data.png, role: 'img', 'aria-label': t('ui.xferQR'), 'data-key': 'xfer-qr' }));
    }
    if (data.phase === 'qr') parts.push(el('p', null, t('ui.xferOutHow')), el('p', { class: 'muted small' }, t('ui.xferOutNote')));
    let status;
    if (data.phase === 'data') status = Number(data.bytes) > 0 ? t('ui.xferSent', { mb: mb(data.bytes) }) : t('ui.xferSending');
    else if (data.phase === 'ask') status = t('ui.xferNewHere', { code: codeText(data.code) });
    else status = t('ui.xferWaitNew');
    parts.push(el('p', { class: data.phase === 'data' ? 'warn' : '', role: 'status', 'data-key': 'xfer-status' }, status));
  } else {
    const showCode = Boolean(data.code) && !(Number(data.bytes) > 0);
    let status;
    if (showCode) status = t('ui.xferCodeIs', { code: codeText(data.code) });
    else if (data.phase === 'data') status = t('ui.xferGot', { mb: mb(data.bytes) });
    else status = t('ui.xferConnecting');
    parts.push(el('p', { role: 'status', 'data-key': 'xfer-status' }, status));
    if (showCode) parts.push(el('p', null, t('ui.xferCheckOld')));
    parts.push(el('p', { class: 'muted small' }, t('ui.xferKeepOpen')));
  }
  return el(
    'div',
    { class: 'screen', 'data-key': `screen-${data.out ? 'transferOut' : 'transferIn'}` },
    el('div', { class: 'bar' }, cancelBtn(() => act.cancel(), 'xfer-cancel'), el('h1', null, title)),
    el('div', { class: 'card stack' }, ...parts),
  );
}

function dialogCard(children) {
  return el('div', { class: 'card stack dialog', role: 'alertdialog' }, ...children);
}

function buttons(no, yes) {
  return el('div', { class: 'row-buttons' }, no, yes);
}

// The warning before the old phone's move; actions {go, cancel}.
export function renderWarn(doc, act) {
  return dialogCard([
    el('h2', null, t('ui.xferOut')),
    el('p', null, t('ui.xferOutAsk')),
    buttons(
      el('button', { type: 'button', 'data-act': 'cancel', onclick: () => act.cancel() }, t('ui.cancel')),
      el('button', { type: 'button', class: 'primary', 'data-act': 'go', onclick: () => act.go() }, t('ui.go')),
    ),
  ]);
}

// The code question on the old phone; data {code}; actions {move, cancel}.
export function renderAsk(doc, data, act) {
  return dialogCard([
    el('h2', null, t('ui.xferOutTitle')),
    el('p', null, t('ui.xferAskCode')),
    el('p', { class: 'big', 'data-key': 'xfer-code' }, codeText(data.code)),
    el('p', { class: 'warn' }, t('ui.xferAskWarn')),
    buttons(
      el('button', { type: 'button', 'data-act': 'cancel', onclick: () => act.cancel() }, t('ui.cancel')),
      el('button', { type: 'button', class: 'primary', 'data-act': 'move', onclick: () => act.move() }, t('ui.xferGo')),
    ),
  ]);
}

// The question after a code ran out; actions {again, cancel}.
export function renderAgain(doc, act) {
  return dialogCard([
    el('p', null, t('ui.xferQrOld')),
    buttons(
      el('button', { type: 'button', 'data-act': 'cancel', onclick: () => act.cancel() }, t('ui.cancel')),
      el('button', { type: 'button', class: 'primary', 'data-act': 'again', onclick: () => act.again() }, t('ui.xferQrNew')),
    ),
  ]);
}

// data {out, busy}; actions {yes, no}
export function renderHeld(doc, data, act) {
  const answer = data.busy
    ? el('p', { 'data-key': 'xfer-held-busy' }, t('ui.loading'))
    : buttons(
        el('button', { type: 'button', 'data-act': 'no', onclick: () => act.no() }, t('ui.sameNo')),
        el('button', { type: 'button', class: 'primary', 'data-act': 'yes', onclick: () => act.yes() }, t(data.out ? 'ui.xferHeldOldYes' : 'ui.xferYes')),
      );
  return el(
    'div',
    { class: 'screen center', 'data-key': 'screen-xferHeld' },
    el(
      'div',
      { class: 'card stack' },
      el('h1', null, t(data.out ? 'ui.xferHeldTitle' : 'ui.xferHeldNewTitle')),
      el('p', null, t(data.out ? 'ui.xferHeldOld' : 'ui.xferHeldNew')),
      answer,
    ),
  );
}

// data {busy}; actions {restart}
export function renderMoved(doc, data, act) {
  return el(
    'div',
    { class: 'screen center', 'data-key': 'screen-moved' },
    el(
      'div',
      { class: 'card stack' },
      el('h1', null, t('ui.movedTitle')),
      el('p', null, t('ui.movedNote')),
      el('button', { type: 'button', class: 'primary', 'data-act': 'restart', disabled: Boolean(data.busy), onclick: () => act.restart() }, t('ui.movedRestart')),
    ),
  );
}

// ---- Screens ----

function draw(ui, m) {
  ui.mount(render(ui.doc, m, { cancel: () => cancel(m) }));
}

// The old phone's code question: only one answer is ever sent.
function openAsk(ui, m) {
  closeAsk(m);
  const code = m.code;
  let answered = false;
  const answer = (ok) => {
    if (answered) return;
    answered = true;
    ui.rpc.call('transferConfirm', { ok, code }).catch(() => {});
  };
  let close = null;
  const node = renderAsk(ui.doc, { code }, {
    move: () => {
      if (answered) return;
      answer(true);
      // At once, so that an automatic lock before the first progress event
      // does not interrupt the move.
      m.phase = 'data';
      m.closeAsk = null;
      close();
      redraw();
    },
    cancel: () => close(),
  });
  close = ui.overlay(node, () => {
    if (m.closeAsk === doClose) m.closeAsk = null;
    answer(false);
  });
  const doClose = () => close();
  m.closeAsk = doClose;
  focusCancel(node);
}

const homeOf = (out) => (out ? ['settings', 'backup'] : ['start', undefined]);

// The screens "transferOut" (old phone) and "transferIn".
export function show(ui, out) {
  const m = move;
  if (!m || m.out !== Boolean(out) || m.phase === 'held') {
    const [name, arg] = homeOf(Boolean(out));
    ui.go(name, arg);
    return;
  }
  m.ui = ui;
  draw(ui, m);
  if (m.out && m.phase === 'ask' && m.code && !m.closeAsk) openAsk(ui, m);
}

// Runs the first request of a move and opens its screen.
async function begin(ui, m, request, screen) {
  let r;
  try {
    r = await request();
  } catch (e) {
    if (move === m) end();
    if (ui.alive()) ui.toast(xferMsg(e));
    return;
  }
  if (move !== m) return; // a final event ended it meanwhile
  if (m.out) m.png = (r && typeof r.qrPng === 'string' && r.qrPng) || '';
  startWatch(m);
  if (!ui.alive()) {
    cancel(m);
    return;
  }
  ui.go(screen);
}

function offer(ui, m) {
  return begin(ui, m, () => ui.rpc.call('transferOffer', {}), 'transferOut');
}

// The old phone's entry.
export async function startOut(ui, pinSet) {
  if (preparing || move) return;
  preparing = true;
  try {
    if (!(await askPin(ui, pinSet, t('ui.xferOut')))) return;
    const go = await new Promise((resolve) => {
      let close = null;
      let done = false;
      const finish = (v) => {
        if (done) return;
        done = true;
        close();
        resolve(v);
      };
      const node = renderWarn(ui.doc, { go: () => finish(true), cancel: () => finish(false) });
      close = ui.overlay(node, () => finish(false));
      focusCancel(node);
    });
    if (!go || !ui.alive() || move) return;
    move = { out: true, phase: 'qr', png: '', code: '', bytes: 0, ui, halted: false, restored: false, closeAsk: null, cancelled: false, watch: null };
    preparing = false;
    await offer(ui, move);
  } finally {
    preparing = false;
  }
}

// The new phone's entry.
export async function startIn(ui) {
  if (preparing || move) return;
  preparing = true;
  try {
    let text = null;
    try {
      text = await ui.native.scan('transfer');
    } catch {
      return;
    }
    if (!text || !ui.alive() || move) return;
    const m = { out: false, phase: 'connect', png: '', code: '', bytes: 0, ui, halted: false, restored: false, closeAsk: null, cancelled: false, watch: null };
    move = m;
    preparing = false;
    await begin(ui, m, () => ui.rpc.call('transferReceive', { text: String(text) }), 'transferIn');
  } finally {
    preparing = false;
  }
}

// ---- Events ----

const WHY = Object.freeze({
  inCall: 'ui.xferInCall',
  notConfirmed: 'ui.xferStayed',
  stayedBoth: 'ui.xferStayedBoth',
  restart: 'ui.xferRestart',
});

function failMessage(d) {
  if (d.why === 'user') return '';
  if (WHY[d.why]) return t(WHY[d.why]);
  return xferMsg({ message: d.err, code: d.code });
}

function onFail(m, d) {
  end();
  const ui = m.ui;
  if (d.why === 'swap') {
    if (ui) ui.fatal(t('ui.xferSwapFail', { err: errText({ message: d.err, code: d.code }) }));
    return;
  }
  const text = failMessage(d);
  if (m.restored || !ui) {
    if (text) keepToast(text);
    reloadPage();
    return;
  }
  if (d.why === 'again' && ui.alive()) {
    let close = null;
    const node = renderAgain(ui.doc, {
      again: () => {
        close();
        if (move) return;
        const n = { out: true, phase: 'qr', png: '', code: '', bytes: 0, ui, halted: false, restored: false, closeAsk: null, cancelled: false, watch: null };
        move = n;
        offer(ui, n);
      },
      cancel: () => close(),
    });
    close = ui.overlay(node, () => {
      if (!move) {
        const [name, arg] = homeOf(true);
        if (ui.alive()) ui.go(name, arg);
      }
    });
    focusCancel(node);
    return;
  }
  if (ui.alive()) {
    const [name, arg] = homeOf(m.out);
    ui.go(name, arg);
  }
  if (text) ui.toast(text);
  if (d.halted === true) ui.relock();
}

export function onEvent(ev, data) {
  const d = data && typeof data === 'object' ? data : {};
  const m = move;
  if (!m) {
    if (ev === 'transferHeld' || ev === 'transferDone' || ev === 'transferFail') reloadPage();
    return;
  }
  switch (ev) {
    case 'transferAsk':
      if (!m.out) return;
      m.phase = 'ask';
      m.code = String(d.code ?? '');
      redraw();
      if (m.ui && m.ui.alive()) openAsk(m.ui, m);
      return;
    case 'transferAskEnd':
      if (m.phase === 'ask' || (m.phase === 'data' && !m.halted)) m.phase = 'qr';
      closeAsk(m);
      redraw();
      return;
    case 'transferShown':
      if (m.out) return;
      m.code = String(d.code ?? '');
      redraw();
      return;
    case 'transferProgress':
      if (m.phase === 'held') return;
      m.phase = 'data';
      if (m.out) m.halted = true;
      m.bytes = Math.max(0, Number(d.bytes) || 0);
      closeAsk(m);
      redraw();
      return;
    case 'transferHeld':
      m.phase = 'held';
      closeAsk(m);
      if (m.ui) m.ui.go('xferHeld', m.out ? 'old' : 'new');
      return;
    case 'transferDone':
      end();
      if (m.out && m.ui) {
        m.ui.go('moved');
        if (d.wipeErr) m.ui.toast(t('ui.xferWipeLeft', { err: errText({ message: d.wipeErr, code: d.wipeCode }) }));
        return;
      }
      keepToast(t('ui.xferDoneIn'));
      reloadPage();
      return;
    case 'transferFail':
      onFail(m, d);
      return;
    default:
  }
}

// ---- The held question and the moved screen ----

const sideOut = (side) => side === 'old';

export function showHeld(ui, side) {
  const out = sideOut(side);
  let busy = false;
  const paint = () => ui.mount(renderHeld(ui.doc, { out, busy }, { yes: () => answer(true), no: () => answer(false) }));
  async function answer(go) {
    if (busy) return;
    busy = true;
    paint();
    const mine = move !== null && move.out === out;
    let r;
    try {
      r = await ui.rpc.call('transferHeld', { go });
    } catch (e) {
      busy = false;
      if (ui.alive()) paint();
      ui.toast(xferMsg(e));
      return;
    }
    if (mine && move) {
      move.phase = 'data';
      move.ui = ui;
      return; // the outcome arrives as an event
    }
    if (r && r.wait === true && !move) {
      move = { out, phase: 'data', png: '', code: '', bytes: 0, ui, halted: true, restored: true, closeAsk: null, cancelled: false, watch: null };
      startWatch(move);
      ui.go(out ? 'transferOut' : 'transferIn');
      return;
    }
    // A question from `start`: no events follow.
    if (!out) keepToast(t(go ? 'ui.xferDoneIn' : 'ui.xferRestart'));
    else if (!go) keepToast(t('ui.xferStayedBoth'));
    reloadPage();
  }
  paint();
}

export function showMoved(ui) {
  let busy = false;
  const paint = () => ui.mount(renderMoved(ui.doc, { busy }, { restart }));
  async function restart() {
    if (busy) return;
    busy = true;
    paint();
    try {
      await ui.rpc.call('transferRestart', {});
    } catch (e) {
      busy = false;
      if (ui.alive()) paint();
      ui.toast(errText(e));
      return;
    }
    globalThis.location.replace('/web/');
  }
  paint();
}

// ---- Page start ----

// From the reply of `start`: the screen to open as [name, argument], or null.
export function boot(r) {
  if (!r || typeof r !== 'object') return null;
  if (r.moved) return ['moved'];
  const x = r.xfer;
  if (x && typeof x === 'object') {
    const out = sideOut(x.side);
    const known = x.side === 'old' || x.side === 'new';
    const phases = out ? OUT_PHASES : IN_PHASES;
    if (known && phases.includes(x.phase)) {
      end();
      move = {
        out, phase: x.phase, png: out ? String(x.qrPng || '') : '', code: String(x.code || ''), bytes: Math.max(0, Number(x.bytes) || 0),
        ui: null, halted: out && x.phase === 'data', restored: true, closeAsk: null, cancelled: false, watch: null,
      };
      startWatch(move);
      if (x.phase === 'held') return ['xferHeld', out ? 'old' : 'new'];
      return [out ? 'transferOut' : 'transferIn'];
    }
  }
  if (r.xferHeld === 'old' || r.xferHeld === 'new') return ['xferHeld', r.xferHeld];
  return null;
}
