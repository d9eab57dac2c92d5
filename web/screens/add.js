// The phone's "add" screen: the account's own invite as a QR code and as a
// link to send, and a contact added from an invite link the user pastes
// (asked about first, as every invite is). Opened from the profile (arg
// 'profile') its Back returns there, else to the contacts.
import { el } from '../dom.js';
import { enterPresses } from '../enterkey.js';
import { errText, t } from '../i18n.js';
import { backBtn } from '../icons.js';

const PNG = 'data:image/png;base64,';

// data {png, link}; actions {back, add(text)}
export function render(doc, data, act) {
  const field = el('input', {
    type: 'text', class: 'field', placeholder: t('ui.addLink'), 'aria-label': t('ui.addLink'), 'data-key': 'add-field',
  });
  return el(
    'div',
    { class: 'screen', 'data-key': 'screen-add' },
    el('div', { class: 'bar' }, backBtn(() => act.back()), el('h1', null, t('ui.addTitle'))),
    el(
      'div',
      { class: 'stack wrap' },
      el('h2', null, t('ui.addShowQR')),
      String(data.png).startsWith(PNG)
        ? el('img', { class: 'qr invite', src: data.png, role: 'img', 'aria-label': t('ui.addShowQR'), 'data-key': 'add-qr' })
        : null,
      data.link ? el('p', { class: 'small invite-link', 'data-key': 'add-link' }, data.link) : null,
      field,
      enterPresses(el('button', { type: 'button', class: 'primary', 'data-act': 'add', onclick: () => act.add(field.value) }, t('ui.inviteAdd')), field),
    ),
  );
}

export async function show(ui, arg) {
  const data = { png: '', link: '' };
  try {
    data.png = String((await ui.rpc.call('newInvite', { qr: true })).qrPng ?? '');
    data.link = String((await ui.rpc.call('newInvite', { qr: false })).link ?? '');
  } catch (e) {
    ui.toast(errText(e));
  }
  if (!ui.alive()) return;
  ui.mount(render(ui.doc, data, {
    back: () => (arg === 'profile' ? ui.go('settings', 'profile') : ui.go('contacts')),
    add: (text) => ui.invite(text),
  }));
}
