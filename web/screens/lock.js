// The lock screen and the hidden-chats view: both ask the PIN first, and
// neither keeps it past the view.
import { el } from '../dom.js';
import { enterPresses } from '../enterkey.js';
import { errText, pinErrText, t } from '../i18n.js';
import { backBtn } from '../icons.js';
import { pinValid } from './pinform.js';

export function waitText(ms) {
  const s = Math.max(0, Math.ceil(Number(ms) / 1000) || 0);
  return s < 120 ? t('ui.pinWaitSec', { n: s }) : t('ui.pinWaitMin', { n: Math.ceil(s / 60) });
}

// The line under the PIN field after a reply {ok, wait, bad, error, errorCode}.
export function pinMsg(r) {
  if (!r || r.ok) return '';
  if (Number(r.wait) > 0) return r.bad ? t('ui.pinBadWait', { wait: waitText(r.wait) }) : waitText(r.wait);
  if (r.bad) return t('ui.pinBad');
  return pinErrText(r) || t('ui.pinBad');
}

// data {title, name, msg, bio, bioLabel, back, busy}; actions {pin(value), bio(), back()}
function pinScreen(key, data, act) {
  const msg = el('p', { class: 'small', role: 'alert', 'data-key': 'lock-msg' }, data.msg || '');
  const input = el('input', {
    type: 'password', class: 'field', inputmode: 'numeric', autocomplete: 'off', placeholder: t('ui.pinCur'), 'aria-label': t('ui.pinCur'),
    'data-key': 'lock-pin',
  });
  const button = enterPresses(el('button', { type: 'button', class: 'primary', 'data-act': 'unlock', onclick: () => submit() }, t('ui.unlock')), input);
  async function submit() {
    if (button.disabled) return;
    const pin = input.value;
    if (!pinValid(pin)) {
      msg.textContent = t('ui.pinForm');
      return;
    }
    button.disabled = true;
    try {
      await act.pin(pin);
    } finally {
      button.disabled = false;
    }
  }
  const node = el(
    'div',
    { class: 'screen center', 'data-key': `screen-${key}` },
    el(
      'div',
      { class: 'card stack' },
      data.back ? el('div', { class: 'bar' }, backBtn(() => act.back()), el('h1', null, data.title)) : el('h1', { class: 'big' }, data.title),
      data.name ? el('p', { class: 'muted', 'data-key': 'lock-name' }, data.name) : null,
      input,
      msg,
      button,
      data.bio ? el('button', { type: 'button', 'data-act': 'bio', onclick: () => act.bio() }, data.bioLabel) : null,
    ),
  );
  node.focusPin = () => input.focus();
  return node;
}

export function renderLock(doc, data, act) {
  return pinScreen('lock', { ...data, title: t('ui.locked'), back: false }, act);
}

// data {msg, items, open}: without items the PIN form, else the list.
export function renderHidden(doc, data, act) {
  if (!data.items) return pinScreen('hidden', { msg: data.msg, title: t('ui.hiddenChats'), back: true }, act);
  const rows = data.items.map((it) =>
    el(
      'div',
      { class: 'row', 'data-key': `hidden-${it.kind === 'group' ? 'g' : ''}${it.id}` },
      el('button', { type: 'button', class: 'r-main', 'data-act': 'open', onclick: () => act.open(it) }, String(it.name ?? '')),
      el('button', { type: 'button', 'data-act': 'unhide', onclick: () => act.unhide(it) }, t('ui.unhide')),
    ),
  );
  return el(
    'div',
    { class: 'screen', 'data-key': 'screen-hidden' },
    el('div', { class: 'bar' }, backBtn(() => act.back()), el('h1', null, t('ui.hiddenChats'))),
    data.msg ? el('p', { class: 'small', role: 'alert' }, data.msg) : null,
    rows.length ? el('div', { class: 'list' }, rows) : el('p', { class: 'muted' }, t('ui.hiddenEmpty')),
  );
}

// The phone's fingerprint prompt asks once per lock by itself: when the lock
// screen shows on a visible page, or when the page comes back if the lock
// came while it was hidden. Once only, so that the fingerprint window hiding
// the page does not start a loop.
let armed = false;
let askBio = null;

// The shell, at every new lock.
export function armBio() {
  armed = true;
}

// The shell, when the page is shown again on the lock screen.
export function bioOnReturn() {
  if (!armed || !askBio || globalThis.document.hidden) return;
  armed = false;
  askBio();
}

// Whether the lock screen offers the fingerprint (phone) or Windows Hello
// (the locked view's "bio").
async function bioOffered(ctx, me) {
  if (!phoneOf(ctx)) return Boolean(me.bio);
  return typeof ctx.native.bio === 'function' && (await ctx.native.bio()) === true;
}
const phoneOf = (ctx) => Boolean(ctx.native && ctx.native.kind === 'android');

export async function show(ctx, message) {
  const me = ctx.me || {};
  const phone = phoneOf(ctx);
  const bio = await bioOffered(ctx, me);
  let prompting = false;
  const again = (msg) => show(ctx, msg);
  const take = (r) => {
    if (r && r.ok) ctx.unlock(r.me);
    else again(pinMsg(r));
  };
  const act = {
    async pin(pin) {
      let r;
      try {
        r = await ctx.rpc.call('unlock', { pin });
      } catch (e) {
        ctx.toast(errText(e));
        return;
      }
      take(r);
    },
    async bio() {
      if (prompting) return;
      prompting = true;
      try {
        const r = await ctx.rpc.call('unlockBio', {});
        if (r && r.cancel) return;
        take(r);
      } catch (e) {
        ctx.toast(errText(e));
      } finally {
        prompting = false;
      }
    },
  };
  const node = renderLock(
    ctx.doc,
    { name: me.name ? String(me.name) : '', msg: typeof message === 'string' ? message : '', bio, bioLabel: t(phone ? 'ui.bioBtn' : 'ui.deskHello') },
    act,
  );
  if (ctx.mount(node) === false) return;
  node.focusPin();
  askBio = phone && bio ? () => ctx.alive() && act.bio() : null;
  bioOnReturn();
}

export function showHidden(ctx, message) {
  let pin = '';
  const back = () => {
    pin = '';
    ctx.go('settings', 'security');
  };
  const draw = (data) => {
    const node = renderHidden(ctx.doc, data, act);
    if (ctx.mount(node) === false) pin = '';
    else if (node.focusPin) node.focusPin();
  };
  const act = {
    back,
    async pin(value) {
      let r;
      try {
        r = await ctx.rpc.call('hidden', { pin: value });
      } catch (e) {
        ctx.toast(errText(e));
        return;
      }
      if (!r || !r.ok) {
        draw({ msg: pinMsg(r) });
        return;
      }
      pin = value;
      items = Array.isArray(r.items) ? r.items : [];
      draw({ items });
    },
    open(it) {
      pin = '';
      ctx.go(it.kind === 'group' ? 'group' : 'chat', it.id);
    },
    async unhide(it) {
      let r;
      try {
        r = await ctx.rpc.call('setHidden', { chat: it.kind === 'group' ? `g${it.id}` : String(it.id), on: false, pin });
      } catch (e) {
        ctx.toast(errText(e));
        return;
      }
      if (r && r.ok === false) {
        draw({ items, msg: pinMsg(r) });
        return;
      }
      items = items.filter((x) => x !== it);
      draw({ items });
    },
  };
  let items = null;
  draw({ msg: typeof message === 'string' ? message : '' });
}
