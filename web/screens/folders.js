// The user's chat folders ("folders"): the list (no argument), and the
// editor of one folder (its name as the argument, or the sub "new"). The
// engine checks names and the limit of ten; the page says so up front.
import { el } from '../dom.js';
import { enterPresses } from '../enterkey.js';
import { backBtn } from '../icons.js';
import { errText, t } from '../i18n.js';
import { sentence } from '../isolate.js';
import { TX, tp } from '../tx.js';
import { ask, avatar, chatChoices, itemName } from './chatkit.js';

export const FOLDERS_MAX = 10;

async function list(ui) {
  let folders;
  try {
    folders = (await ui.rpc.call('folders')) || [];
  } catch (e) {
    if (ui.alive()) ui.toast(errText(e));
    return;
  }
  if (!ui.alive()) return;
  const full = folders.length >= FOLDERS_MAX;
  ui.mount(
    el(
      'div',
      { class: 'screen stack', 'data-key': 'screen-folders' },
      el('div', { class: 'bar' }, backBtn(() => ui.go('home')), el('h1', null, TX.folders)),
      el(
        'div',
        { class: 'list' },
        folders.map((f) =>
          el(
            'button',
            { type: 'button', class: 'row it', 'data-key': `folder-${f.name}`, onclick: () => ui.go('folders', f.name) },
            el('span', { class: 'r-main' }, f.name),
            el('span', { class: 'muted small' }, tp('folderCount', { n: (f.chats || []).length })),
          )),
        folders.length ? null : el('p', { class: 'muted center' }, t('ui.foldersEmpty')),
      ),
      el('button', { type: 'button', class: 'primary', 'data-act': 'new', disabled: full, onclick: () => ui.go('folders', '', 'new') }, t('ui.folderNew')),
      full ? el('p', { class: 'muted small' }, t('ui.foldersMax')) : null,
    ),
  );
}

async function editor(ui, name) {
  let folders;
  let chats;
  try {
    [folders, chats] = await Promise.all([ui.rpc.call('folders'), chatChoices(ui.rpc)]);
  } catch (e) {
    if (ui.alive()) ui.toast(errText(e));
    return;
  }
  if (!ui.alive()) return;
  const current = name ? (folders || []).find((f) => f.name === name) : null;
  if (name && !current) {
    ui.go('folders');
    return;
  }
  // Chats of the folder that are not offered (a group left since) stay in it.
  const ticked = new Set(current ? current.chats || [] : []);
  const field = el('input', { type: 'text', class: 'field', value: name || '', 'data-key': 'folder-name', placeholder: t('ui.folderName'), 'aria-label': t('ui.folderName') });
  const rows = chats.map((it) =>
    el(
      'label',
      { class: 'pick row' },
      el('input', { type: 'checkbox', checked: ticked.has(it.chat), 'data-key': `pick-${it.chat}`, onchange: (e) => (e.currentTarget.checked ? ticked.add(it.chat) : ticked.delete(it.chat)) }),
      avatar(itemName(it), it.kind),
      el('span', { class: 'r-main' }, itemName(it)),
    ));
  let busy = false;
  const run = async (f) => {
    if (busy) return;
    busy = true;
    try {
      await f();
      if (ui.alive()) ui.go('folders');
    } catch (e) {
      ui.toast(errText(e));
    } finally {
      busy = false;
    }
  };
  const save = () => run(() => ui.rpc.call('setFolder', { old: name || '', name: field.value.trim(), chats: [...ticked] }));
  const del = async () => {
    if (!(await ask(ui, sentence('ui.folderDelAsk', { name }), 'ui.folderDel', true))) return;
    run(() => ui.rpc.call('delFolder', { name }));
  };
  ui.mount(
    el(
      'div',
      { class: 'screen stack', 'data-key': 'screen-folders' },
      el('div', { class: 'bar' }, backBtn(() => ui.go('folders')), el('h1', null, name || t('ui.folderNew'))),
      field,
      el('h2', null, t('ui.folderChats')),
      el('div', { class: 'list' }, rows),
      enterPresses(el('button', { type: 'button', class: 'primary', 'data-act': 'save', onclick: save }, t('ui.save')), field),
      name ? el('button', { type: 'button', class: 'danger', 'data-act': 'delete', onclick: del }, t('ui.folderDel')) : null,
    ),
  );
}

export function show(ui, arg, sub) {
  if (arg || sub === 'new') return editor(ui, arg || '');
  return list(ui);
}
