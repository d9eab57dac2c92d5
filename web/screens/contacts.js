// The contact list ("contacts"): a filter, the contact requests (read only:
// answering them is the phone's), and the contacts by name. In the wide
// layout the list is the section's column and is updated in place, so the
// filter keeps its text, caret and focus while events arrive. New contacts
// are added on the phone.
import { el } from '../dom.js';
import { icon, iconBtn } from '../icons.js';
import { errText, loadedLang, t } from '../i18n.js';
import { sentence } from '../isolate.js';
import { countsOf } from '../nav.js';
import { TX } from '../tx.js';
import { avatar, nameMatches } from './chatkit.js';

// The filter text, kept while the user moves among these screens.
let q = '';
const KEEP_FILTER = new Set(['contacts', 'contact', 'add', 'newGroup']);

// The column drawn last: rebuilt in place while it is still shown.
let drawn = null;

export function left(from, to) {
  if (!to || !KEEP_FILTER.has(to.name)) q = '';
}

export async function load(rpc) {
  const [list, arch] = await Promise.all([rpc.call('list', { folder: 'personal' }), rpc.call('archive')]);
  const lang = loadedLang() || undefined;
  const items = [...((list && list.items) || []), ...(arch || [])]
    .filter((it, i, all) => it.kind === 'contact' && all.findIndex((x) => x.chat === it.chat) === i)
    .sort((a, b) => String(a.name).localeCompare(String(b.name), lang));
  return { items, requests: (list && list.requests) || [], counts: countsOf(list) };
}

export function actions(ui) {
  return {
    open: (id) => ui.go('contact', id, 'list'),
    newGroup: () => ui.go('newGroup'),
    request: (r) => requestCard(ui, r),
  };
}

// A request as a card to read; it is answered on the phone.
function requestCard(ui, r) {
  let close = null;
  const node = el(
    'div',
    { class: 'card stack dialog', role: 'dialog', 'aria-label': t('ui.requests') },
    el('h2', null, r.name || ''),
    r.gname ? el('p', { class: 'muted small' }, sentence('ui.reqFrom', { group: r.gname })) : null,
    r.text ? el('p', { class: 'txt' }, r.text) : null,
    el('p', { class: 'muted' }, t('ui.reqOnPhone')),
    el('button', { type: 'button', 'data-act': 'close', onclick: () => close() }, t('ui.close')),
  );
  close = ui.overlay(node, null, 'dialog');
}

function contactRow(it, act, sel) {
  const marks = [];
  if (it.trust === 2) marks.push(icon('warn', 'alarm'), el('span', { class: 'sr' }, t('ui.markKeyChanged')));
  if (it.web) marks.push(el('span', { class: 'muted small' }, t('ui.markInBrowser')));
  const on = sel && sel({ kind: 'contact', id: it.id });
  return el(
    'button',
    { type: 'button', class: on ? 'row chat2 on' : 'row chat2', 'data-key': `contact-${it.id}`, 'aria-current': on ? 'true' : null, onclick: () => act.open(it.id) },
    avatar(it.name, 'contact'),
    el('span', { class: 'r-main' }, el('span', { class: 'r-name' }, it.name)),
    marks,
  );
}

function listBody(data, act, sel, lang) {
  const rows = data.items.filter((it) => nameMatches(it.name, q, lang)).map((it) => contactRow(it, act, sel));
  const reqs = data.requests.map((r) =>
    el(
      'button',
      { type: 'button', class: 'row chat2', 'data-act': 'request', onclick: () => act.request(r) },
      avatar(r.name, 'contact'),
      el('span', { class: 'r-main' }, el('span', { class: 'r-name' }, r.name || ''), r.gname ? el('span', { class: 'r-prev muted' }, sentence('ui.reqFrom', { group: r.gname })) : null),
    ),
  );
  return [
    reqs.length ? el('h2', null, t('ui.requests')) : null,
    reqs,
    rows.length ? rows : el('p', { class: 'muted center' }, data.items.length ? t('ui.searchNone') : t('ui.contactsEmpty')),
    el('p', { class: 'muted small center' }, t('ui.addOnPhone')),
  ];
}

// The list with its filter; the same element again, with only its rows
// rebuilt, while the last one is still shown in the same language.
export function column(doc, data, act, sel, ui) {
  if (!data) return null;
  const lang = loadedLang();
  const a = { ...(ui ? actions(ui) : {}), ...act };
  const redraw = () => drawn.list.replaceChildren(...listBody(data, a, sel, lang).flat().filter(Boolean));
  if (drawn && drawn.root.isConnected && drawn.lang === lang) {
    drawn.redraw = redraw;
    redraw();
    return drawn.root;
  }
  const list = el('div', { class: 'list', 'data-key': 'contacts-list' });
  const field = el('input', {
    type: 'search',
    class: 'field',
    value: q,
    'data-key': 'contacts-q',
    placeholder: t('ui.filter'),
    'aria-label': t('ui.filter'),
    oninput: () => {
      q = field.value;
      if (drawn) drawn.redraw();
    },
  });
  const root = el(
    'div',
    { class: 'stack', 'data-key': 'contacts' },
    el('div', { class: 'bar' }, el('h1', { class: 'big' }, TX.navContacts), iconBtn('group', t('ui.newGroup'), () => a.newGroup())),
    field,
    list,
  );
  drawn = { root, list, lang, redraw };
  redraw();
  return root;
}

// The section's column in the wide layout.
let columnUi = null;
export const section = {
  load: (rpc, ui) => {
    columnUi = ui;
    return load(rpc);
  },
  render: (doc, data, act) => column(doc, data, act, act.isOpen, columnUi),
  actions: {},
};

export async function show(ui) {
  if (ui.wide()) {
    ui.mount(el('div', { class: 'screen center', 'data-key': 'screen-contacts' }, el('p', { class: 'muted' }, t('ui.pickContact'))));
    return;
  }
  let data;
  try {
    data = await load(ui.rpc);
  } catch (e) {
    if (ui.alive()) ui.toast(errText(e));
    return;
  }
  if (!ui.alive()) return;
  const body = column(ui.doc, data, {}, null, ui);
  if (body.parentNode && body.closest('[data-key="screen-contacts"]')) return;
  ui.mount(el('div', { class: 'screen', 'data-key': 'screen-contacts' }, body));
}
