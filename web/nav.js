// The four sections, which screens are their roots, where Back leads, which
// screens redraw on engine events, the section bar and its counts.
import { el } from './dom.js';
import { t } from './i18n.js';
import { icon } from './icons.js';

export const SECTIONS = Object.freeze([
  { sec: 'chats', home: 'home', icon: 'chat', label: 'ui.navChats', count: 'unread', spoken: 'ui.navUnreadN' },
  { sec: 'contacts', home: 'contacts', icon: 'people', label: 'ui.navContacts', count: 'requests', spoken: 'ui.navRequestsN' },
  { sec: 'calls', home: 'calls', icon: 'phone', label: 'ui.navCalls', count: '', spoken: '' },
  { sec: 'settings', home: 'settings', icon: 'gear', label: 'ui.settings', count: '', spoken: '' },
]);

const SECTION_OF = {
  home: 'chats', archive: 'chats', chat: 'chats', group: 'chats', newGroup: 'chats', folders: 'chats', search: 'chats',
  contacts: 'contacts', contact: 'contacts', add: 'contacts',
  calls: 'calls',
  settings: 'settings', hidden: 'settings', backup: 'settings', transferOut: 'settings',
};

export function sectionOf(route) {
  if (!route || !Object.hasOwn(SECTION_OF, route.name)) return null;
  return SECTION_OF[route.name];
}

export function isRoot(route) {
  if (!route) return false;
  if (route.name === 'settings') return !route.arg;
  return route.name === 'home' || route.name === 'contacts' || route.name === 'calls';
}

export function backHome(route) {
  return isRoot(route) && route.name !== 'home';
}

export function isLive(route) {
  if (!route) return false;
  if (route.name === 'group') return !route.sub || String(route.sub).startsWith('j:');
  return ['home', 'archive', 'chat', 'contacts', 'calls'].includes(route.name);
}

// Where the Back button of a chat or group will lead.
export function originFor(from, to, prev) {
  if (!to) return null;
  if (to.name === 'lock') return prev;
  if (from && from.name === 'lock' && ['chat', 'group', 'contact'].includes(to.name)) return prev;
  if (from && from.arg === to.arg) {
    if (from.name === 'chat' && to.name === 'contact' && !to.sub) return prev;
    if (from.name === 'contact' && !from.sub && to.name === 'chat') return prev;
  }
  if (to.name !== 'chat' && to.name !== 'group') return null;
  if (from && (from.name === 'calls' || from.name === 'contact')) {
    return { name: from.name, arg: from.arg, sub: from.sub || '' };
  }
  if (from && (from.name === 'chat' || from.name === 'group') && from.arg === to.arg) return prev;
  return null;
}

export function countsOf(reply) {
  const tabs = reply && Array.isArray(reply.tabs) ? reply.tabs : [];
  const all = tabs.find((x) => x && x.key === 'all');
  const unread = all && Number.isFinite(all.unread) ? all.unread : 0;
  const requests = reply && Array.isArray(reply.requests) ? reply.requests.length : 0;
  return { unread, requests };
}

export async function navCounts(rpc) {
  return countsOf(await rpc.call('list', { folder: 'all' }));
}

export function sectionLabel(sec) {
  const s = SECTIONS.find((x) => x.sec === sec);
  return s ? t(s.label) : '';
}

// data {sec, unread, requests}; act.go(section) on a press.
export function renderNav(doc, data, act, rail) {
  const buttons = SECTIONS.map((s) => {
    const n = s.count ? Number(data[s.count]) || 0 : 0;
    const name = t(s.label);
    const on = s.sec === data.sec;
    return el(
      'button',
      {
        type: 'button',
        class: on ? 'nb on' : 'nb',
        'data-sec': s.sec,
        'aria-current': on ? 'page' : null,
        'aria-label': n > 0 ? t(s.spoken, { name, n }) : null,
        onclick: () => act.go(s.sec),
      },
      icon(s.icon),
      el('span', { class: 'lb' }, name),
      n > 0 ? el('span', { class: 'badge' }, String(n)) : null,
    );
  });
  const nav = el('nav', { class: rail ? 'nav rail' : 'nav', 'aria-label': t('ui.mainNav') }, buttons);
  return nav;
}

// The bar may grow with large fonts: the screen pads by its real height.
export function syncNavPad(root, box) {
  const h = box && !box.hidden ? Math.ceil(box.getBoundingClientRect().height) : 0;
  if (h > 0) root.style.setProperty('--nav-h', `${h}px`);
  else root.style.removeProperty('--nav-h');
}

// An engine list event: a live screen redraws soon (column and bar with it),
// any other screen only gets its column and bar refreshed.
export function onListEvent(s) {
  if (s.dead()) return;
  const route = s.cur();
  if (isLive(route)) {
    s.soon();
    return;
  }
  s.side.update(route);
  s.nav(route);
}

export function makeNavCounts(draw) {
  let counts = { unread: 0, requests: 0 };
  return {
    get: () => counts,
    note(method, reply) {
      if (method !== 'list') return;
      const next = countsOf(reply);
      if (next.unread === counts.unread && next.requests === counts.requests) return;
      counts = next;
      draw();
    },
    needFetch: (route) => !(route && (route.name === 'home' || route.name === 'contacts')),
  };
}

// Whether a column item is the one the route shows.
export function isOpen(route, item) {
  if (!route || !item) return false;
  switch (route.name) {
    case 'settings':
      return item.sec !== undefined && item.sec === route.arg;
    case 'hidden':
      return item.sec === 'security';
    case 'backup':
    case 'transferOut':
      return item.sec === 'backup';
    case 'group':
      return item.kind === 'group' && item.id === route.arg;
    case 'chat':
    case 'contact':
      return route.arg === 'self' ? item.kind === 'self' : item.kind === 'contact' && item.id === route.arg;
    default:
      return false;
  }
}
