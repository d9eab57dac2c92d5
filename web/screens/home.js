// The chat list ("home") and the archive: rows in the engine's order, the
// folder tabs, the per-chat menu, and the chats column of the wide layout.
import { el } from '../dom.js';
import { wheelSideways } from '../hscroll.js';
import { icon, iconBtn, backBtn } from '../icons.js';
import { loadedLang, t } from '../i18n.js';
import { TX, tp } from '../tx.js';
import { avatar, fail, menu, muteRows, prevLine, rowTime } from './chatkit.js';

export { initial } from './chatkit.js';

let tab = 'all';
let arch = false;

// Whether the open chat was reached from the archive.
export const viaArchive = () => arch;

// The archive flag lives while the user moves between the archive and its chats.
export function archNavigated(from, to) {
  const names = new Set(['archive', 'chat', 'group']);
  if (from && from.name === 'archive' && to && (to.name === 'chat' || to.name === 'group')) arch = true;
  else if (!(from && to && names.has(from.name) && names.has(to.name))) arch = false;
}

// Routing hands back a kept archive flag (a return from search).
export function keepArchive(on) {
  arch = Boolean(on);
}

const nameOf = (item) => (item.kind === 'self' ? t(item.k || 'lbl.home.saved') : item.name);

function open(ui, item) {
  if (item.kind === 'group') ui.go('group', item.id);
  else ui.go('chat', item.kind === 'self' ? 'self' : item.id);
}

function muteMenu(ui, item) {
  const set = (sec) => ui.rpc.call('setMute', { chat: item.chat, sec }).then(() => ui.refresh(), fail(ui));
  menu(ui, muteRows(set));
}

async function folderMenu(ui, item) {
  let list;
  try {
    list = (await ui.rpc.call('folders')) || [];
  } catch (e) {
    fail(ui)(e);
    return;
  }
  if (!ui.alive()) return;
  menu(
    ui,
    list.map((f) => {
      const inside = (f.chats || []).includes(item.chat);
      return {
        label: `${inside ? '✓ ' : ''}${f.name}`,
        act: 'folder',
        on: () => ui.rpc.call('inFolder', { name: f.name, chat: item.chat, on: !inside }).then(() => ui.refresh(), fail(ui)),
      };
    }),
    t('ui.toFolders'),
  );
}

// The right-click menu of a row: only what the engine accepts for it.
function rowMenu(ui, item) {
  const call = (m, a) => ui.rpc.call(m, a).then(() => ui.refresh(), fail(ui));
  const rows = [];
  if (item.pin > 0) rows.push({ key: 'ui.chatUnpin', act: 'unpin', on: () => call('setPinned', { chat: item.chat, on: false }) });
  else rows.push({ key: 'ui.chatPin', act: 'pin', on: () => call('setPinned', { chat: item.chat, on: true }) });
  if (item.arch) rows.push({ key: 'ui.chatUnarchive', act: 'unarchive', on: () => call('setArchived', { chat: item.chat, on: false }) });
  else rows.push({ key: 'ui.chatArchive', act: 'archive', on: () => call('setArchived', { chat: item.chat, on: true }) });
  if (item.kind !== 'self') {
    if (item.muted) rows.push({ key: 'ui.chatUnmute', act: 'unmute', on: () => call('setMute', { chat: item.chat, sec: 0 }) });
    else rows.push({ key: 'ui.chatMute', act: 'mute', on: () => muteMenu(ui, item) });
  }
  if (item.unread > 0) rows.push({ key: 'ui.markRead', act: 'read', on: () => call('markOpened', { cid: item.chat }) });
  rows.push({ key: 'ui.toFolders', act: 'folders', on: () => folderMenu(ui, item) });
  menu(ui, rows, nameOf(item));
}

// `cur` holds the item and actions the row's handlers use, so that a kept
// row acts on the latest ones.
function row(item, act, sel, cur = { item, act }) {
  const name = nameOf(item);
  const sub = prevLine(item);
  const marks = [];
  if (item.trust === 2) marks.push(icon('warn', 'alarm'));
  if (item.call) marks.push(el('span', { class: 'acc', title: t('ui.groupCallOn') }, icon('phone'), el('span', { class: 'sr' }, t('ui.groupCallOn'))));
  if (item.muted) marks.push(icon('mute', 'muted'));
  if (item.pin > 0) marks.push(icon('pin', 'muted'));
  const on = Boolean(sel && sel(item));
  const classes = ['row', 'chat2'];
  if (on) classes.push('on');
  if (item.left) classes.push('muted');
  return el(
    'button',
    {
      type: 'button',
      class: classes.join(' '),
      'data-key': item.chat,
      'aria-current': on ? 'true' : null,
      onclick: () => cur.act.open(cur.item),
      oncontextmenu: (e) => {
        e.preventDefault();
        cur.act.menu(cur.item);
      },
    },
    avatar(name, item.kind),
    el(
      'span',
      { class: 'r-main' },
      el('span', { class: 'r-top' }, el('span', { class: 'r-name' }, name), marks, el('span', { class: 'r-time' }, rowTime(item.last))),
      el('span', { class: sub.alarm ? 'r-prev alarm' : 'r-prev' }, sub.text),
    ),
    item.unread > 0 ? el('span', { class: item.muted ? 'badge off' : 'badge' }, String(item.unread)) : null,
  );
}

function tabs(reply, act) {
  const chips = (reply.tabs || []).map((f) => {
    const on = f.key === reply.folder;
    return el(
      'button',
      { type: 'button', class: on ? 'chip on' : 'chip', 'data-key': `tab-${f.key}`, 'aria-pressed': on ? 'true' : 'false', onclick: () => act.tab(f.key) },
      f.k ? t(f.k) : f.name,
      f.unread > 0 ? el('span', { class: 'badge' }, String(f.unread)) : null,
    );
  });
  chips.push(el('button', { type: 'button', class: 'chip', 'data-act': 'folders', onclick: () => act.folders() }, t('ui.editFolders')));
  return wheelSideways(el('div', { class: 'tabs', role: 'toolbar' }, chips));
}

// Rows of the chats column kept between its draws, by chat key. The column
// is drawn again after every change event; a row whose item, selection,
// language and time text are the same is moved into the new list instead
// of being built again.
const keptRows = new Map();

// Forgets every kept row and the column drawn last: what a locked or
// restarted session showed is not shown, nor kept, again.
export function forgetRows() {
  keptRows.clear();
  shown = null;
}

function keptRow(item, act, sel) {
  const on = Boolean(sel && sel(item));
  const sig = `${loadedLang()}\n${on}\n${rowTime(item.last)}\n${JSON.stringify(item)}`;
  let k = keptRows.get(item.chat);
  if (!k || k.sig !== sig) {
    const cur = { item, act };
    k = { sig, cur, node: row(item, act, sel, cur) };
    keptRows.set(item.chat, k);
  }
  k.cur.item = item;
  k.cur.act = act;
  return k.node;
}

// The rows under the tabs: requests, the archive row, the chats. Only the
// chats column keeps its rows (`keep`).
function listRows(reply, act, sel, keep) {
  const out = [];
  const requests = reply.requests || [];
  if (requests.length > 0) {
    out.push(el('button', { type: 'button', class: 'row strip', 'data-act': 'requests', onclick: () => act.contacts() }, tp('requestsIs', { n: requests.length })));
  }
  if (reply.arch > 0) {
    out.push(
      el(
        'button',
        { type: 'button', class: 'row chat2', 'data-act': 'archive', onclick: () => act.archive() },
        el('span', { class: 'ava', 'aria-hidden': 'true' }, icon('arch')),
        el(
          'span',
          { class: 'r-main' },
          el('span', { class: 'r-top' }, el('span', { class: 'r-name' }, TX.archive)),
          reply.archUnread > 0 ? el('span', { class: 'r-prev' }, tp('archiveUnread', { n: reply.archUnread })) : null,
        ),
      ),
    );
  }
  const items = reply.items || [];
  if (keep) {
    const seen = new Set();
    for (const item of items) {
      // A chat listed twice gets a row of its own the second time.
      out.push(seen.has(item.chat) ? row(item, act, sel) : keptRow(item, act, sel));
      seen.add(item.chat);
    }
    for (const key of [...keptRows.keys()]) if (!seen.has(key)) keptRows.delete(key);
  } else {
    for (const item of items) out.push(row(item, act, sel));
  }
  if (items.length === 0) out.push(el('p', { class: 'muted center' }, TX.chatsEmpty));
  return out;
}

function listBody(reply, act, sel) {
  return el('div', { class: 'list', 'data-key': 'chat-list' }, listRows(reply, act, sel, false));
}

export function actions(ui) {
  return {
    open: (item) => open(ui, item),
    tab: (key) => {
      tab = key;
      ui.refresh();
    },
    menu: (item) => rowMenu(ui, item),
    search: () => ui.go('search'),
    compose: () =>
      menu(ui, [
        { key: 'ui.newGroup', act: 'newGroup', on: () => ui.go('newGroup') },
        { key: 'ui.navContacts', act: 'contacts', on: () => ui.go('contacts') },
      ]),
    folders: () => ui.go('folders'),
    archive: () => ui.go('archive'),
    contacts: () => ui.go('contacts'),
  };
}

export async function load(rpc) {
  return rpc.call('list', { folder: tab });
}

// The chats column drawn last, updated in place while it is shown and the
// language stays: its rows only move where the list changed, so a change
// event costs no new layout of the whole list.
let shown = null; // {node, tabs, list, lang, act}

// The chats column of the wide layout, built from a `list` reply.
export function render(doc, data, act, sel) {
  if (!data) return null;
  const a = {
    ...act,
    tab: (key) => {
      tab = key;
      if (act.refresh) act.refresh();
    },
  };
  const rows = listRows(data, a, sel || act.isOpen, true);
  if (shown && shown.node.isConnected && shown.lang === loadedLang()) {
    shown.act = a;
    const next = tabs(data, a);
    shown.tabs.replaceWith(next);
    shown.tabs = next;
    const box = shown.list;
    rows.forEach((node, i) => {
      if (box.children[i] !== node) box.insertBefore(node, box.children[i] || null);
    });
    while (box.children.length > rows.length) box.lastChild.remove();
    return shown.node;
  }
  const view = { act: a, lang: loadedLang(), tabs: tabs(data, a), list: el('div', { class: 'list', 'data-key': 'chat-list' }, rows) };
  view.node = el(
    'div',
    { class: 'stack' },
    el('div', { class: 'bar' }, el('h1', { class: 'big' }, TX.navChats), iconBtn('search', t('ui.search'), () => view.act.search()), iconBtn('pen', t('ui.newChat'), () => view.act.compose())),
    view.tabs,
    view.list,
  );
  shown = view;
  return view.node;
}

// The shell hands the column its screen context only when loading, so the
// row actions are made from the last one.
let columnUi = null;
export const column = {
  load: (rpc, ui) => {
    columnUi = ui;
    return load(rpc);
  },
  render: (doc, data, act) => render(doc, data, { ...(columnUi ? actions(columnUi) : {}), ...act }, act.isOpen),
  actions: {},
};

export async function show(ui) {
  const act = actions(ui);
  let reply;
  try {
    reply = await ui.rpc.call('list', { folder: tab });
  } catch (e) {
    if (ui.alive()) fail(ui)(e);
    return;
  }
  if (!ui.alive()) return;
  if (reply && reply.folder && reply.folder !== tab) tab = reply.folder;
  if (ui.wide()) {
    ui.mount(el('div', { class: 'screen center', 'data-key': 'screen-home' }, el('p', { class: 'muted' }, TX.pickChat)));
    return;
  }
  ui.mount(
    el(
      'div',
      { class: 'screen', 'data-key': 'screen-home' },
      el('div', { class: 'bar' }, el('h1', { class: 'big' }, TX.navChats), iconBtn('search', t('ui.search'), act.search), iconBtn('pen', t('ui.newChat'), act.compose)),
      tabs(reply || {}, act),
      listBody(reply || {}, act, null),
      el('button', { type: 'button', class: 'fab', 'aria-label': t('ui.newChat'), title: t('ui.newChat'), onclick: act.compose }, icon('pen')),
    ),
  );
}

export async function showArchive(ui) {
  const act = actions(ui);
  let items;
  try {
    items = (await ui.rpc.call('archive')) || [];
  } catch (e) {
    if (ui.alive()) fail(ui)(e);
    return;
  }
  if (!ui.alive()) return;
  ui.mount(
    el(
      'div',
      { class: 'screen', 'data-key': 'screen-archive' },
      el('div', { class: 'bar' }, backBtn(() => ui.go('home')), el('h1', null, TX.archive)),
      el('div', { class: 'list' }, items.map((it) => row(it, act, null)), items.length === 0 ? el('p', { class: 'muted center' }, TX.archiveEmpty) : null),
    ),
  );
}
