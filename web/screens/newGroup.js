// The "newGroup" screen: a name, and the contacts to start the group with
// (at most 49, the user being the fiftieth), filtered as the user types.
import { el } from '../dom.js';
import { enterPresses } from '../enterkey.js';
import { backBtn } from '../icons.js';
import { errText, loadedLang, t } from '../i18n.js';
import { TX } from '../tx.js';
import { avatar, nameMatches } from './chatkit.js';

export const PICK_MAX = 49;

export async function show(ui) {
  let home;
  try {
    home = await ui.rpc.call('home');
  } catch (e) {
    if (ui.alive()) ui.toast(errText(e));
    return;
  }
  if (!ui.alive()) return;
  const lang = loadedLang();
  const contacts = ((home && home.items) || [])
    .filter((it) => it.kind === 'contact')
    .sort((a, b) => String(a.name).localeCompare(String(b.name), lang || undefined));
  const ticked = new Set();
  let busy = false;
  const name = el('input', { type: 'text', class: 'field', 'data-key': 'newgroup-name', placeholder: t('ui.groupName'), 'aria-label': t('ui.groupName') });
  const rows = contacts.map((it) => ({
    it,
    node: el(
      'label',
      { class: 'pick row' },
      el('input', {
        type: 'checkbox',
        'data-key': `pick-${it.id}`,
        onchange: (e) => {
          const box = e.currentTarget;
          if (box.checked && ticked.size >= PICK_MAX) {
            box.checked = false;
            ui.toast(t('err.core.groupFull'));
            return;
          }
          if (box.checked) ticked.add(it.id);
          else ticked.delete(it.id);
        },
      }),
      avatar(it.name, 'contact'),
      el('span', { class: 'r-main' }, it.name),
    ),
  }));
  const filter = el('input', {
    type: 'search',
    class: 'field',
    'data-key': 'newgroup-q',
    placeholder: t('ui.filter'),
    'aria-label': t('ui.filter'),
    oninput: () => {
      for (const r of rows) r.node.hidden = !nameMatches(r.it.name, filter.value, lang);
    },
  });
  const create = async () => {
    if (busy) return;
    const n = name.value.trim();
    if (!n) {
      ui.toast(t('ui.groupNameNeed'));
      return;
    }
    if (ticked.size === 0) {
      ui.toast(t('ui.pickSome'));
      return;
    }
    busy = true;
    try {
      const r = await ui.rpc.call('createGroup', { name: n, cids: [...ticked] });
      if (ui.alive()) ui.go('group', r.g);
    } catch (e) {
      ui.toast(errText(e));
    } finally {
      busy = false;
    }
  };
  ui.mount(
    el(
      'div',
      { class: 'screen stack', 'data-key': 'screen-newGroup' },
      el('div', { class: 'bar' }, backBtn(() => ui.back()), el('h1', null, TX.newGroup)),
      name,
      filter,
      el('div', { class: 'list' }, rows.map((r) => r.node), contacts.length ? null : el('p', { class: 'muted center' }, t('ui.contactsEmpty'))),
      enterPresses(el('button', { type: 'button', class: 'primary', 'data-act': 'create', onclick: create }, t('ui.groupCreate')), name),
    ),
  );
  name.focus();
}
