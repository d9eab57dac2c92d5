// The start screen. On this computer (a linked device) it is one card that
// leads to the link screen, whatever the account view says: the computer has
// no account of its own until the phone links it. On the phone and in the
// browser build the account exists and waits for a name: the account number,
// a name field, and the ways to link, move or restore instead.
import { el } from '../dom.js';
import { enterPresses } from '../enterkey.js';
import { errText, t } from '../i18n.js';

function desktopCard(act) {
  return el(
    'div',
    { class: 'card stack' },
    el('h1', { class: 'big' }, t('ui.welcome')),
    el('p', { class: 'muted' }, t('ui.deskLinkOnly')),
    el('button', { type: 'button', class: 'primary', 'data-act': 'link', onclick: () => act.link() }, t('ui.linkStart')),
  );
}

function nameCard(data, act) {
  const field = el('input', {
    type: 'text', class: 'field', 'aria-label': t('ui.name'), placeholder: t('ui.name'), 'data-key': 'start-name',
  });
  return el(
    'div',
    { class: 'card stack' },
    el('h1', { class: 'big' }, t('ui.welcome')),
    data.bad ? el('p', { class: 'alarm', role: 'alert', 'data-key': 'start-bad' }, t('ui.badLink')) : null,
    el('p', { 'data-key': 'start-id' }, t('ui.numberIs', { id: String(data.id ?? '') })),
    el('p', { class: 'muted' }, t('ui.nameNote')),
    data.phone ? null : el('p', { class: 'muted', 'data-key': 'start-guest' }, t('ui.guestNote')),
    field,
    enterPresses(el('button', { type: 'button', class: 'primary', 'data-act': 'go', onclick: () => act.go(field.value) }, t('ui.go')), field),
    el('button', { type: 'button', 'data-act': 'link', onclick: () => act.link() }, t('ui.linkStart')),
    data.transfer ? el('button', { type: 'button', 'data-act': 'transfer', onclick: () => act.transfer() }, t('ui.xferIn')) : null,
    el('button', { type: 'button', 'data-act': 'restore', onclick: () => act.restore() }, t('ui.restoreStart')),
  );
}

// data {id, bad, desktop, transfer, phone}; actions {go(name), link, transfer, restore}
export function render(doc, data, act) {
  return el(
    'div',
    { class: 'screen center', 'data-key': 'screen-start' },
    data.desktop ? desktopCard(act) : nameCard(data, act),
  );
}

// The role comes from the host, never from the account view. A saved name
// hands over to the shell's `afterName`.
export function show(ctx) {
  const kind = ctx.native && ctx.native.kind ? ctx.native.kind : 'desktop';
  const me = ctx.me || {};
  let saving = false;
  const act = {
    link: () => ctx.go('link'),
    transfer: () => ctx.go('transferIn'),
    restore: () => ctx.go('restore'),
    async go(text) {
      const name = String(text ?? '').trim();
      if (!name || saving) return;
      saving = true;
      try {
        await ctx.rpc.call('setName', { name });
      } catch (e) {
        ctx.toast(errText(e));
        return;
      } finally {
        saving = false;
      }
      me.name = name;
      if (typeof ctx.afterName === 'function') ctx.afterName();
    },
  };
  const data = {
    id: me.id, bad: Boolean(ctx.badLink), desktop: kind === 'desktop', phone: kind === 'android',
    transfer: Boolean(me.caps && me.caps.transfer),
  };
  if (ctx.mount(render(ctx.doc, data, act)) === false || data.desktop) return;
  const field = ctx.doc.querySelector('[data-key="start-name"]');
  if (field) field.focus();
}
