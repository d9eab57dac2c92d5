// The search screen ("search"): names and messages on this computer. The
// query and its hits are kept while the user opens a hit and comes back;
// Back leads to where the search was opened from, which then gets its own
// way back again.
import { el } from '../dom.js';
import { backBtn } from '../icons.js';
import { errText, t } from '../i18n.js';
import { avatar, keyKind, routeFor, rowTime } from './chatkit.js';

const TYPING_PAUSE_MS = 250;

// q: the query; hits: its answer; came: {route, origin, arch} of where the
// search was opened; via: the open chat was reached from a hit.
let state = { q: '', hits: [], came: null, via: false };

export const viaSearch = () => state.via;

const isChat = (r) => Boolean(r) && (r.name === 'chat' || r.name === 'group');
const sameChat = (a, b) => isChat(a) && isChat(b) && a.name === b.name && a.arg === b.arg;

// A move between a chat and its own details pages.
function ownDetails(from, to) {
  if (!from || !to || from.arg !== to.arg) return false;
  const pair = new Set([from.name, to.name]);
  if (pair.has('chat') && pair.has('contact') && pair.size === 2) return true;
  return from.name === 'group' && to.name === 'group';
}

// Called on every route change; answers the way back ({origin, arch}) when
// the user returns from the search to the chat it was opened from.
export function navigated(from, to, ctx = {}) {
  if (to && to.name === 'search') {
    if (isChat(from) && state.via) state = { ...state, via: false };
    else state = { q: '', hits: [], came: { route: from || null, origin: ctx.origin ?? null, arch: Boolean(ctx.arch) }, via: false };
    return null;
  }
  if (from && from.name === 'search' && isChat(to)) {
    const came = state.came;
    if (came && sameChat(came.route, to)) {
      state = { q: '', hits: [], came: null, via: false };
      return { origin: came.origin, arch: came.arch };
    }
    state = { ...state, via: true };
    return null;
  }
  if (state.via && ownDetails(from, to)) return null;
  state = { q: '', hits: [], came: null, via: false };
  return null;
}

// The text with every occurrence of the query (ignoring case) in bold, as
// text nodes only.
export function marked(text, q) {
  const s = String(text || '');
  const needle = String(q || '').trim().toLowerCase();
  const lower = s.toLowerCase();
  if (!needle || lower.length !== s.length) return [s];
  const out = [];
  let at = 0;
  for (let i = lower.indexOf(needle); i >= 0; i = lower.indexOf(needle, at)) {
    if (i > at) out.push(s.slice(at, i));
    out.push(el('b', null, s.slice(i, i + needle.length)));
    at = i + needle.length;
  }
  if (at < s.length) out.push(s.slice(at));
  return out;
}

const hitName = (h) => (h.chat === 'self' && !h.name ? t('lbl.home.saved') : h.name || '');

function results(ui, hits, q) {
  const open = (h) => {
    const r = routeFor(h.chat, h.msg || undefined);
    ui.go(r.name, r.arg, r.sub);
  };
  const names = hits.filter((h) => !h.msg);
  const msgs = hits.filter((h) => h.msg);
  if (hits.length === 0) return q.trim() ? [el('p', { class: 'muted center' }, t('ui.searchNone'))] : [];
  return [
    names.length ? el('h2', null, t('ui.searchChats')) : null,
    names.map((h) =>
      el('button', { type: 'button', class: 'row chat2', 'data-key': `hit-${h.chat}`, onclick: () => open(h) }, avatar(hitName(h), keyKind(h.chat)), el('span', { class: 'r-main' }, el('span', { class: 'r-name' }, hitName(h))))),
    msgs.length ? el('h2', null, t('ui.searchMsgs')) : null,
    msgs.map((h) =>
      el(
        'button',
        { type: 'button', class: 'row chat2', 'data-key': `hit-${h.msg}`, onclick: () => open(h) },
        avatar(hitName(h), keyKind(h.chat)),
        el(
          'span',
          { class: 'r-main' },
          el('span', { class: 'r-top' }, el('span', { class: 'r-name' }, hitName(h)), el('span', { class: 'r-time' }, rowTime(h.at))),
          el('span', { class: 'r-prev muted' }, marked(h.text, q)),
        ),
      )),
  ];
}

export async function show(ui) {
  const list = el('div', { class: 'list', 'data-key': 'search-hits' });
  const draw = () => list.replaceChildren(...results(ui, state.hits, state.q).flat().filter(Boolean));
  let seq = 0;
  let timer = null;
  const ask = async () => {
    const my = ++seq;
    const q = state.q;
    if (!q.trim()) {
      state.hits = [];
      draw();
      return;
    }
    let hits;
    try {
      hits = (await ui.rpc.call('search', { q })) || [];
    } catch (e) {
      if (ui.alive() && my === seq) ui.toast(errText(e));
      return;
    }
    if (!ui.alive() || my !== seq) return;
    state.hits = hits;
    draw();
  };
  const field = el('input', {
    type: 'search',
    class: 'field',
    value: state.q,
    'data-key': 'search-q',
    placeholder: t('ui.search'),
    'aria-label': t('ui.search'),
    oninput: () => {
      state.q = field.value;
      clearTimeout(timer);
      timer = setTimeout(ask, TYPING_PAUSE_MS);
    },
  });
  const came = state.came && state.came.route;
  const back = backBtn(() => (came && came.name ? ui.go(came.name, came.arg, came.sub) : ui.go('home')));
  if (!ui.mount(el('div', { class: 'screen stack', 'data-key': 'screen-search' }, el('div', { class: 'bar' }, back, field), el('p', { class: 'muted small' }, t('ui.searchNote')), list))) return;
  draw();
  if (ui.desktop !== false) field.focus();
}
