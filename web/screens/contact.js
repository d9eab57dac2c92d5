// The contact's page ("contact"): name, safety code and its check, rename,
// direct calls and the chat's settings. Adding, deleting and the safety QR
// belong to the phone, so they are not offered here. The argument "self"
// shows the notes-to-self chat's settings.
import { el } from '../dom.js';
import { enterPresses } from '../enterkey.js';
import { backBtn, iconBtn } from '../icons.js';
import { errText, t } from '../i18n.js';
import { TX, tp } from '../tx.js';
import { avatar, fail } from './chatkit.js';
import { check, settingsCard } from './chatset.js';

const PQ = { pq: 'ui.pqOn', upgrading: 'ui.pqUpgrading', classic: 'ui.pqClassic' };

// The safety code of a contact, its state and the Verify button (the group
// member page shows it too).
export function safetyCard(view, verify) {
  const state = view.Trust === 1 ? TX.verified : view.Trust === 2 ? t('ui.markKeyChanged') : TX.notVerified;
  return el(
    'div',
    { class: 'card stack' },
    el('h2', null, t('ui.safetyCode')),
    el('p', { class: 'mono', 'data-key': 'safety-code' }, view.Code || ''),
    el('p', { class: 'muted small' }, t('ui.safetyNote')),
    el('p', { class: view.Trust === 1 ? 'acc' : view.Trust === 2 ? 'alarm' : 'muted', 'data-key': 'trust' }, state),
    view.Trust === 1 ? null : el('button', { type: 'button', class: 'primary', 'data-act': 'verify', onclick: verify }, t('ui.verify')),
    PQ[view.PQ] ? el('p', { class: 'muted small' }, t(PQ[view.PQ])) : null,
  );
}

export async function show(ui, arg, sub) {
  const self = arg === 'self';
  let view;
  let set;
  try {
    [view, set] = await Promise.all([ui.rpc.call(self ? 'self' : 'contact', self ? {} : { cid: arg }), ui.rpc.call('chatSet', { chat: arg })]);
  } catch (e) {
    if (ui.alive()) ui.toast(errText(e));
    return;
  }
  if (!ui.alive()) return;
  ui.sensitive(Boolean(view.Hidden));
  const back = backBtn(() => (sub === 'list' ? ui.go('contacts') : ui.go('chat', arg)));
  if (self) {
    ui.mount(
      el(
        'div',
        { class: 'screen stack', 'data-key': 'screen-contact' },
        el('div', { class: 'bar' }, back, el('h1', null, t('lbl.home.saved'))),
        el('div', { class: 'card stack center' }, avatar('', 'self'), el('h2', null, t('lbl.home.saved'))),
        settingsCard(ui, 'self', set || {}, view.timer, true),
      ),
    );
    return;
  }
  const id = view.ID;
  const call = (m, a) => ui.rpc.call(m, a).then(() => ui.refresh(), fail(ui));
  const head = el(
    'div',
    { class: 'card stack center' },
    avatar(view.Name, 'contact'),
    el('h2', { 'data-key': 'contact-name' }, view.Name),
    view.AccountID ? el('p', { class: 'muted small' }, tp('numberIs', { id: view.AccountID })) : null,
    view.Web ? el('p', { class: 'muted small' }, t('ui.markInBrowser')) : null,
    view.Pending ? el('p', { class: 'muted small' }, t('ui.pendingNote')) : null,
    view.OldPeer ? el('div', { class: 'strip alarm' }, t('err.fanout.phoneOnly')) : null,
    el(
      'div',
      { class: 'row-buttons' },
      el('button', { type: 'button', class: 'primary', 'data-act': 'write', onclick: () => ui.go('chat', id) }, t('ui.write')),
      view.OldPeer ? null : iconBtn('phone', t('ui.callAudio'), () => ui.call('call', { cid: id, kind: 'audio' })),
      view.OldPeer ? null : iconBtn('video', t('ui.callVideo'), () => ui.call('call', { cid: id, kind: 'video' })),
    ),
  );
  const safety = safetyCard(view, () => call('verify', { cid: id }));
  const nameField = el('input', { type: 'text', class: 'field', value: view.Name, 'aria-label': t('ui.name'), 'data-key': 'rename-field' });
  const rename = el(
    'div',
    { class: 'card stack' },
    nameField,
    enterPresses(el('button', { type: 'button', 'data-act': 'rename', onclick: () => call('rename', { cid: id, name: nameField.value }) }, t('ui.rename')), nameField),
  );
  // Direct calls can be turned on only for a verified contact; off always.
  const direct = el(
    'div',
    { class: 'card stack' },
    check(t('ui.directCalls'), Boolean(view.Direct), 'direct', (on) => call('setDirect', { cid: id, on }), !view.Direct && view.Trust !== 1),
    el('p', { class: 'muted small' }, t('ui.directNote')),
  );
  ui.mount(
    el(
      'div',
      { class: 'screen stack', 'data-key': 'screen-contact' },
      el('div', { class: 'bar' }, back, el('h1', null, view.Name)),
      head,
      safety,
      rename,
      direct,
      settingsCard(ui, id, set || {}, view.Timer, false),
    ),
  );
}
