// What the settings ask of the platform they run on (the phone's host, the
// browser, the desktop program), and the notify section the phone and the
// browser show: the browser's notification permission, the phone's
// permissions and its service line. No answer of the platform holds the
// screen: each question has a deadline and a safe value.
import { el } from '../dom.js';
import { touchDevice } from '../enterkey.js';
import { t } from '../i18n.js';

export const ASK_MS = 1000;

// `p`, or `late` when `p` has not settled within `ms`. A rejection of `p`
// stays a rejection.
export function withDeadline(p, ms, late) {
  let timer;
  const later = new Promise((resolve) => (timer = setTimeout(() => resolve(late), ms)));
  return Promise.race([p, later]).finally(() => clearTimeout(timer));
}

// One platform question: its answer within ASK_MS, else `safe`; a failure
// or a missing operation gives `safe` too.
function ask(native, name, safe) {
  if (!native || typeof native[name] !== 'function') return Promise.resolve(safe);
  const p = Promise.resolve().then(() => native[name]()).catch(() => safe);
  return withDeadline(p, ASK_MS, safe);
}

// 'default', 'granted', 'denied', or 'none' where notifications do not exist.
export function notifyPermission(win = globalThis) {
  const N = win.Notification;
  if (typeof N !== 'function') return 'none';
  return ['default', 'granted', 'denied'].includes(N.permission) ? N.permission : 'none';
}

// The phone's answers: {bio, connNote, secure}; `secure` is null when the
// phone did not say whether screenshots are blocked (no such operation, no
// answer in time, a failure or no yes or no): a state it never reported is
// shown as none, not as either.
async function phoneAnswers(native) {
  const yes = (name) => ask(native, name, false).then((v) => v === true);
  const yesOrNo = (name) => ask(native, name, null).then((v) => (typeof v === 'boolean' ? v : null));
  const [bio, connNote, secure] = await Promise.all([yes('bio'), yes('connNote'), yesOrNo('secureOn')]);
  return { bio, connNote, secure };
}

// The settings' platform fields: {version, perms, phone, notify, touch,
// canUpdate}. The browser has neither a version of its own nor permissions
// to report; `phone` is null off the phone.
export async function platformData(ui) {
  const native = ui.native || null;
  const kind = native ? native.kind : 'browser';
  const browser = kind === 'browser';
  const [version, perms, phone] = await Promise.all([
    browser ? '' : ask(native, 'version', ''),
    browser ? [] : ask(native, 'perms', []),
    kind === 'android' ? phoneAnswers(native) : null,
  ]);
  return {
    version: typeof version === 'string' ? version : '',
    perms: Array.isArray(perms) ? perms : [],
    phone,
    notify: browser ? notifyPermission() : 'none',
    touch: touchDevice(native),
    canUpdate: !browser && typeof native.updateNow === 'function',
  };
}

// ---- Handlers ----

// The phone's own screens (a permission prompt, the system settings) hide
// the page; what they changed shows once it is back. One redraw is waiting
// at most.
let onBack = null;

function redrawOnReturn(ui) {
  const doc = ui.doc;
  if (onBack) onBack.stop();
  const listener = () => {
    if (doc.visibilityState !== 'visible') return;
    stop();
    ui.refresh();
  };
  const stop = () => {
    doc.removeEventListener('visibilitychange', listener);
    if (onBack && onBack.stop === stop) onBack = null;
  };
  onBack = { stop };
  doc.addEventListener('visibilitychange', listener);
}

async function onReturn(ui, run) {
  redrawOnReturn(ui);
  try {
    await run();
  } catch {
    // the platform's operations give safe values; the redraw shows the state
  }
}

// {notify, permAsk(id), permOpen(id), connNoteHide}
export function platformAct(ui) {
  const native = ui.native || {};
  return {
    async notify() {
      const N = globalThis.Notification;
      try {
        if (typeof N === 'function' && typeof N.requestPermission === 'function') await N.requestPermission();
      } catch {
        // the redraw shows whatever the browser decided
      }
      ui.refresh();
    },
    permAsk: (id) => onReturn(ui, () => native.askPerm(id)),
    permOpen: (id) => onReturn(ui, () => native.openSettings(id)),
    connNoteHide: () => onReturn(ui, () => native.connNoteHide()),
  };
}

// ---- The notify section ----

const PERM_NAMES = Object.freeze({
  notifications: 'ui.permNotifications', mic: 'ui.permMicrophone', camera: 'ui.permCamera', fullscreen: 'ui.permFullscreen',
});
const PERM_STATES = Object.freeze({ ok: 'ui.permOk', ask: 'ui.permAsk', denied: 'ui.permDenied' });

// The phone's permissions it knows, each with its state and, where the user
// can change it, a button; null when none is known.
export function permsBox(d, act) {
  const rows = (d.perms || [])
    .filter((p) => p && Object.hasOwn(PERM_NAMES, p.id) && Object.hasOwn(PERM_STATES, p.state))
    .map((p) => {
      const button = p.state === 'ask'
        ? el('button', { type: 'button', class: 'primary', 'data-act': 'permAsk', onclick: () => act.permAsk(p.id) }, t('ui.permAllow'))
        : p.state === 'denied'
          ? el('button', { type: 'button', 'data-act': 'permOpen', onclick: () => act.permOpen(p.id) }, t('ui.permSettings'))
          : null;
      return el('div', { class: 'line-act', 'data-key': `perm-${p.id}` }, el('span', null, `${t(PERM_NAMES[p.id])} — ${t(PERM_STATES[p.state])}`), button);
    });
  if (!rows.length) return null;
  return [el('h2', null, t('ui.permSection')), el('div', { class: 'card stack' }, rows)];
}

const BROWSER_NOTIFY = Object.freeze({ granted: 'ui.notifyOn', denied: 'ui.notifyDenied', none: 'ui.notifyNone' });

export function notifyBody(d, act) {
  if (!d.phone) {
    const body = d.notify === 'default'
      ? el('button', { type: 'button', class: 'primary', 'data-act': 'notify', onclick: () => act.notify() }, t('ui.notify'))
      : el('p', { 'data-key': 'notify-state' }, t(BROWSER_NOTIFY[d.notify] || 'ui.notifyNone'));
    return [el('div', { class: 'card stack' }, body)];
  }
  return [
    permsBox(d, act),
    d.phone.connNote
      ? el(
          'div',
          { class: 'card stack' },
          el('button', { type: 'button', 'data-act': 'connNoteHide', onclick: () => act.connNoteHide() }, t('ui.connNoteHide')),
          el('p', { class: 'small muted' }, t('ui.connNoteNote')),
        )
      : null,
  ];
}
