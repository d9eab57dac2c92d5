// Invite texts from the page's address, the question before an invite is
// accepted, and the question whether a new contact with a known name is the
// same person. Only the primary phone (and the browser build) add people: a
// linked device such as this computer refuses every invite with a notice.
import { el } from './dom.js';
import { errText, t } from './i18n.js';
import { sentence } from './isolate.js';

export const INVITE_KEY = 'zelvo-invite';
const B64URL = /^[A-Za-z0-9_-]+$/;
const MIN_LEN = Object.freeze({ 'ZL2:': 200, 'ZL3:': 88 });

export function validInvite(text) {
  const s = String(text ?? '');
  const head = s.slice(0, 4);
  const body = s.slice(4);
  return Object.hasOwn(MIN_LEN, head) && body.length >= MIN_LEN[head] && B64URL.test(body);
}

function read(store) {
  try {
    return store ? store.getItem(INVITE_KEY) : null;
  } catch {
    return null;
  }
}

export function clearInvite(store) {
  try {
    if (store) store.removeItem(INVITE_KEY);
  } catch {
    // memory only
  }
}

// {link, bad}: a valid fragment is kept in the per-tab store; an incomplete
// invite clears it and is reported; anything else gives the kept one.
export function takeInvite(hash, store) {
  const h = String(hash ?? '');
  if (validInvite(h)) {
    try {
      if (store) store.setItem(INVITE_KEY, h);
    } catch {
      // memory only
    }
    return { link: h, bad: false };
  }
  if (/^ZL[123]:/.test(h)) {
    clearInvite(store);
    return { link: '', bad: true };
  }
  const kept = read(store);
  return { link: validInvite(kept) ? kept : '', bad: false };
}

// The fragment without '#'; the address loses it before the engine loads.
export function grabHash(loc, hist) {
  const h = String((loc && loc.hash) || '').replace(/^#/, '');
  if (h) {
    try {
      hist.replaceState(hist.state, '', '/web/');
    } catch {
      // the address keeps it; nothing else depends on that
    }
  }
  return h;
}

// What a link from the phone host is.
export function hostLinkKind(link) {
  const s = String(link ?? '');
  if (s.startsWith('ZL2:') || s.startsWith('ZL3:')) return 'invite';
  if (/^ZLL\d:/.test(s)) return 'phone';
  return '';
}

// This computer's answer to an invite in its address: a notice, and the
// kept copy gone.
export function refuseInvite(hash, store, toast) {
  const r = takeInvite(hash, store);
  if (r.bad) toast(t('ui.badLink'));
  else if (r.link) {
    clearInvite(store);
    toast(t('ui.invitePhoneOnly'));
  }
  return r;
}

// actions {add, cancel}
export function renderAsk(doc, act) {
  return el(
    'div',
    { class: 'dialog stack', 'data-key': 'invite-ask' },
    el('h2', null, t('ui.inviteAsk')),
    el('p', null, t('ui.inviteAskText')),
    el(
      'div',
      { class: 'row-buttons' },
      el('button', { type: 'button', 'data-act': 'cancel', onclick: () => act.cancel() }, t('ui.cancel')),
      el('button', { type: 'button', class: 'primary', 'data-act': 'add', onclick: () => act.add() }, t('ui.inviteAdd')),
    ),
  );
}

// data {name, old}; actions {same, other}
export function renderSame(doc, data, act) {
  return el(
    'div',
    { class: 'dialog stack', 'data-key': 'same-name' },
    el('h2', null, t('ui.sameTitle')),
    el('p', null, sentence('ui.sameText', { name: String(data.name ?? '') })),
    el(
      'div',
      { class: 'row-buttons' },
      el('button', { type: 'button', 'data-act': 'other', onclick: () => act.other() }, t('ui.sameNo')),
      el('button', { type: 'button', class: 'primary', 'data-act': 'same', onclick: () => act.same() }, t('ui.sameYes')),
    ),
  );
}

let queue = Promise.resolve();

// Asks, one question at a time, whether contact `cid` is someone already
// known. Ends quietly when the program has nothing to ask (always on this
// computer) or the page locked meanwhile.
export function checkSameName(ui, cid) {
  const run = async () => {
    if (ui.locked && ui.locked()) return;
    let r;
    try {
      r = await ui.rpc.call('sameName', { cid });
    } catch {
      return;
    }
    if (!r || !r.old || typeof r.old.id !== 'string' || (ui.locked && ui.locked())) return;
    await new Promise((resolve) => {
      let close = null;
      const done = async (same) => {
        if (same) {
          try {
            await ui.rpc.call('mergeKeys', { old: r.old.id, fresh: cid });
            if (ui.go) ui.go('home');
          } catch (e) {
            ui.toast(errText(e));
          }
        }
        close();
      };
      close = ui.overlay(renderSame(ui.doc, { name: r.old.name }, { same: () => done(true), other: () => done(false) }), resolve, 'same-name');
    });
  };
  const mine = queue.then(run, run);
  queue = mine.catch(() => {});
  return mine;
}
