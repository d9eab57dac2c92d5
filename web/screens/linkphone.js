// The primary phone's dialogs for linking a computer (scan its code, ask
// the engine who it is, let the user allow it) and for unlinking one. Only
// the phone offers them; a linked desktop answers err.core.notPrimary, whose
// message `linkMsg` shares.
//
// The page object used: rpc.call, doc, overlay, toast, refresh, alive and
// native.scan (the phone's QR scanner: the scanned text, or null when the
// user closed it).
import { el } from '../dom.js';
import { enterPresses } from '../enterkey.js';
import { errText, t } from '../i18n.js';
import { sentence } from '../isolate.js';
import { ask } from './chatkit.js';
import { pinMsg } from './lock.js';
import { pinValid } from './pinform.js';

// The phone and eight linked devices.
export const MAX_DEVICES = 9;
// The device kind of the desktop program (any other kind is a browser).
export const DESKTOP_KIND = 2;

const keyOf = (e) => {
  const c = e && e.code;
  return typeof c === 'string' ? c : c && typeof c.k === 'string' ? c.k : '';
};

const LINK = Object.freeze({
  'err.core.linkCode': 'ui.linkErrCode',
  'err.core.linkExpired': 'ui.linkErrExpired',
  'err.link.host': 'ui.linkErrHost',
  'err.link.gone': 'ui.linkErrGone',
  'err.link.busy': 'ui.linkErrBusy',
  'err.core.devFull': 'ui.devFull',
  'err.link.pc': 'ui.linkErrPC',
  'err.link.tooBig': 'ui.linkErrTooBig',
  'err.link.key': 'ui.linkErrKey',
  'err.core.notPrimary': 'ui.linkErrPrimary',
});

const UNLINK = Object.freeze({
  'err.link.busy': 'ui.unlinkBusy',
  'err.core.devList': 'ui.unlinkGone',
  'err.core.notPrimary': 'ui.unlinkPrimary',
});

export const linkMsg = (e) => t(LINK[keyOf(e)] || 'ui.linkErrOther');
export const unlinkMsg = (e) => t(UNLINK[keyOf(e)] || 'ui.unlinkErr');

const dialog = (...children) => el('div', { class: 'card stack dialog', 'data-key': 'devlink' }, ...children);

// The PIN question: data {title}; actions {ok(pin) → promise of the hint to
// show ('' keeps the dialog waiting for the caller), cancel()}. The node's
// `wipe` clears the field.
export function renderPin(doc, data, act) {
  const hint = el('p', { class: 'small', role: 'alert', 'data-key': 'devlink-hint' }, '');
  const input = el('input', {
    type: 'password', inputmode: 'numeric', autocomplete: 'off', placeholder: t('ui.pinCur'), 'aria-label': t('ui.pinCur'),
    'data-key': 'devlink-pin',
  });
  const go = enterPresses(el('button', { type: 'button', class: 'primary', 'data-act': 'go', onclick: () => submit() }, t('ui.go')), input);
  let busy = false;
  async function submit() {
    if (busy) return;
    const pin = input.value;
    // A sent PIN counts as an attempt: a malformed one never leaves the page.
    if (!pinValid(pin)) {
      hint.textContent = t('ui.pinForm');
      return;
    }
    busy = true;
    go.disabled = true;
    try {
      const text = await act.ok(pin);
      if (text) hint.textContent = text;
    } finally {
      busy = false;
      go.disabled = false;
    }
  }
  const node = dialog(
    el('h2', null, data.title || t('ui.devLink')),
    input,
    hint,
    el(
      'div',
      { class: 'row-buttons' },
      el('button', { type: 'button', 'data-act': 'cancel', onclick: () => act.cancel() }, t('ui.cancel')),
      go,
    ),
  );
  node.wipe = () => {
    input.value = '';
  };
  return node;
}

// The waiting dialog while the engine reads the computer's code.
export function renderWait(doc, act) {
  return dialog(
    el('h2', null, t('ui.devLink')),
    el('p', { 'data-key': 'devlink-state' }, t('ui.devLinkWait')),
    el('button', { type: 'button', 'data-act': 'cancel', onclick: () => act.cancel() }, t('ui.cancel')),
  );
}

// The question: data {name, kind} as the computer reported them (plain text).
export function renderAsk(doc, data, act) {
  return dialog(
    el('h2', null, t('ui.devAskTitle')),
    el('p', null, t('ui.devAskName')),
    el('p', { class: 'strong', 'data-key': 'devlink-name' }, String(data.name ?? '')),
    el('p', { class: 'muted', 'data-key': 'devlink-kind' }, t(Number(data.kind) === DESKTOP_KIND ? 'ui.devKindDesk' : 'ui.devKindWeb')),
    el('p', { class: 'warn' }, t('ui.devAskWarn')),
    el(
      'div',
      { class: 'row-buttons' },
      el('button', { type: 'button', 'data-act': 'cancel', onclick: () => act.cancel() }, t('ui.cancel')),
      el('button', { type: 'button', class: 'primary', 'data-act': 'allow', onclick: () => act.allow() }, t('ui.devAllow')),
    ),
  );
}

// After the user allowed: the keys are on their way.
export function renderSend() {
  return dialog(el('h2', null, t('ui.devLink')), el('p', { 'data-key': 'devlink-state' }, t('ui.devLinkSend')));
}

// Puts the focus on Cancel, so that Enter allows nothing.
export function focusCancel(node) {
  const b = node && node.querySelector('[data-act="cancel"]');
  if (b) b.focus();
}

// Asks for the PIN when one is set; `pinSet` undefined reads it from the
// preferences. Resolves true to go on.
export async function askPin(ctx, pinSet, title) {
  let need = pinSet;
  if (need === undefined || need === null) {
    try {
      const prefs = await ctx.rpc.call('prefs', {});
      need = Boolean(prefs && prefs.Lock && prefs.Lock.PIN);
    } catch (e) {
      ctx.toast(errText(e));
      return false;
    }
  }
  if (!need) return true;
  return new Promise((resolve) => {
    let done = false;
    let close = null;
    let node = null;
    const finish = (v) => {
      if (done) return;
      done = true;
      node.wipe();
      if (close) close();
      resolve(v);
    };
    node = renderPin(ctx.doc, { title }, {
      async ok(pin) {
        try {
          const r = await ctx.rpc.call('checkPIN', { pin });
          if (r && r.ok) {
            finish(true);
            return '';
          }
          return pinMsg(r) || t('ui.pinBad');
        } catch (e) {
          return errText(e) || t('ui.pinBad');
        }
      },
      cancel: () => finish(false),
    });
    close = ctx.overlay(node, () => finish(false), 'dialog');
  });
}

let linking = false;
let attempt = 0;

// One linking flow at a time: the PIN, then the given link text or a scan,
// then the question.
export async function startLink(ctx, pinSet, text) {
  if (linking) {
    if (text) ctx.toast(t('ui.devLinkBusy'));
    return;
  }
  linking = true;
  try {
    if (!(await askPin(ctx, pinSet, t('ui.devLink')))) return;
    const code = text || (await ctx.native.scan('link'));
    if (!code) return;
    if (typeof ctx.alive === 'function' && !ctx.alive()) return;
    await linkScanned(ctx, String(code));
  } finally {
    linking = false;
  }
}

async function linkScanned(ctx, text) {
  const n = ++attempt;
  let state = 'wait'; // wait → ask → send, or closed
  let declined = null;
  let decide = null;
  let close = null;
  const box = el('div', { class: 'devlink-box' }, renderWait(ctx.doc, { cancel: () => close() }));
  // Any close before the decision frees the engine, once, and only for the
  // latest attempt.
  const onClose = () => {
    const before = state === 'wait' || state === 'ask';
    state = 'closed';
    if (before && !declined && n === attempt) declined = ctx.rpc.call('linkAllow', { ok: false }).catch(() => {});
    if (decide) decide(false);
  };
  close = ctx.overlay(box, onClose, 'dialog');
  const shut = () => {
    if (state !== 'closed') {
      state = 'done';
      close();
    }
  };

  let who;
  try {
    who = await ctx.rpc.call('linkScan', { text });
  } catch (e) {
    const closedByUser = state === 'closed';
    shut();
    if (!closedByUser && keyOf(e) !== 'err.link.refused') ctx.toast(linkMsg(e));
    await declined;
    return;
  }
  if (state === 'closed') {
    await declined;
    return;
  }

  const allowed = await new Promise((resolve) => {
    decide = resolve;
    state = 'ask';
    const node = renderAsk(ctx.doc, who || {}, {
      cancel: () => close(),
      allow: () => {
        if (state !== 'ask') return;
        state = 'send';
        box.replaceChildren(renderSend(ctx.doc));
        resolve(true);
      },
    });
    box.replaceChildren(node);
    focusCancel(node);
  });
  if (!allowed) {
    await declined;
    return;
  }
  try {
    const r = await ctx.rpc.call('linkAllow', { ok: true });
    shut();
    const days = Math.floor(Number(r && r.days) || 0);
    ctx.toast(days > 0 ? t('ui.devLinkDoneDays', { n: days }) : t('ui.devLinkDone'));
    if (typeof ctx.refresh === 'function') ctx.refresh();
  } catch (e) {
    shut();
    ctx.toast(linkMsg(e));
  }
}

let unlinking = false;

// Unlinks one device {id, name} after the user confirms; refreshes after.
export async function unlink(ctx, device) {
  if (unlinking) return;
  unlinking = true;
  try {
    if (!(await ask(ctx, sentence('ui.devUnlinkAsk', { name: String(device.name ?? '') }), 'ui.devUnlink', true))) return;
    try {
      await ctx.rpc.call('unlink', { id: device.id });
    } catch (e) {
      ctx.toast(unlinkMsg(e));
    }
    if (typeof ctx.refresh === 'function') ctx.refresh();
  } finally {
    unlinking = false;
  }
}
