// Helpers shared by the conversation screens: chat keys and their routes,
// avatars, row times, call texts, previews, menus and confirmations.
import { el } from '../dom.js';
import { icon } from '../icons.js';
import { dots, errText, fmtDate, fmtTime, fmtWeekday, loadedLang, msgText, noticeText, t } from '../i18n.js';
import { sysSentence, sentence } from '../isolate.js';
import { tp } from '../tx.js';

const DAY_MS = 86400000;

// "self", a group ("g" and 32 hex digits) or a contact ID.
export function keyKind(key) {
  if (key === 'self') return 'self';
  if (typeof key === 'string' && key.length === 33 && /^g[0-9a-f]{32}$/.test(key)) return 'group';
  return 'contact';
}

// The route that opens a chat, optionally at one message.
export function routeFor(key, msg) {
  const kind = keyKind(key);
  if (kind === 'group') return { name: 'group', arg: key.slice(1), sub: msg ? `j:${msg}` : '' };
  return { name: 'chat', arg: key, sub: msg || '' };
}

// The first grapheme of the trimmed name in upper case; "?" for no name.
// Grapheme breaks do not depend on the language: one segmenter serves all.
// A grapheme of more code points than any emoji sequence (a chain of
// joined emoji) gives its first one: the whole would not fit the circle.
let graphemes = null;
const LONGEST_EMOJI = 10;

export function initial(name) {
  const s = String(name ?? '').trim();
  if (!s) return '?';
  if (!graphemes) graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  const seg = graphemes;
  const cluster = seg.segment(s)[Symbol.iterator]().next().value.segment;
  const points = [...cluster];
  const first = points.length > LONGEST_EMOJI ? points[0] : cluster;
  return first.toLocaleUpperCase(loadedLang() || undefined);
}

export function avatar(name, kind) {
  if (kind === 'self') return el('span', { class: 'ava star', 'aria-hidden': 'true' }, icon('star'));
  return el('span', { class: kind === 'group' ? 'ava sq' : 'ava', 'aria-hidden': 'true' }, initial(name));
}

// The time of a list row: the clock today, the weekday within six days,
// else the date; nothing for 0.
export function rowTime(ms, now = Date.now()) {
  if (!ms || ms <= 0) return '';
  const d = new Date(ms);
  const today = new Date(now);
  today.setHours(0, 0, 0, 0);
  if (d >= today) return fmtTime(ms);
  if (today.getTime() - ms < 6 * DAY_MS) return fmtWeekday(ms);
  return fmtDate(ms);
}

// Seconds as m:ss (no hours).
export function fmtDur(sec) {
  const s = Math.max(0, Math.floor(Number(sec) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The result word of a call: the first rule that matches wins.
export function callWord(note) {
  if (!note.missed) return 'answered';
  if (note.why === 'busy') return 'busy';
  if (note.why === 'reject') return 'rejected';
  if (note.out && note.why === 'cancel') return 'canceled';
  if (note.out) return 'noanswer';
  return 'missed';
}

const WORD_KEYS = {
  missed: 'ui.markMissed',
  rejected: 'ui.markRejected',
  busy: 'ui.markBusy',
  canceled: 'ui.markCanceled',
  noanswer: 'ui.markNoAnswer',
};

// A result word with its duration, as the call log and call lines show it.
export function resultText(word, dur) {
  if (word === 'answered') return dur > 0 ? fmtDur(dur) : t('ui.markAnswered');
  return t(WORD_KEYS[word] || 'ui.markNoAnswer');
}

// An incoming call that was missed or turned down is shown as an alarm.
export const isAlarm = (word, out) => !out && (word === 'missed' || word === 'rejected');

const kindText = (kind) => t(kind === 'video' ? 'ui.callVideo' : 'ui.callAudio');

// A call line's text, icon and alarm mark from the message's call note.
export function callLine(note) {
  const word = callWord(note);
  const dur = Number(note.dur) || 0;
  return {
    text: dots(resultText(word, dur), kindText(note.kind)),
    sr: word === 'answered' && dur > 0 ? tp('callTalkN', { t: fmtDur(dur) }) : '',
    icon: note.out ? 'callOut' : 'callIn',
    alarm: isAlarm(word, note.out),
  };
}

// The second line of a home row: a draft wins, then the preview. Its text
// is children for `el`, the words of others isolated.
export function prevLine(item) {
  if (item.draft) return { text: sentence('ui.draftIs', { text: item.draft }), alarm: true };
  const prev = item.prev;
  if (!prev) return { text: '', alarm: false };
  if (prev.call) return { text: callLine(prev.call).text, alarm: false };
  if (prev.sys || prev.sysk) return { text: sysSentence(prev), alarm: false };
  const body = prev.k ? dots(t(prev.k), prev.text || '') : msgText(prev);
  if (prev.mine) return { text: sentence('ui.prevMine', { text: body }), alarm: false };
  if (prev.from) return { text: sentence('ui.prevFrom', { name: prev.from, text: body }), alarm: false };
  return { text: body, alarm: false };
}

export const fail = (ui) => (e) => ui.toast(errText(e));

// The mute choices of a chat's menu, each calling `set` with its seconds
// (-1 for ever).
export const muteRows = (set) => [
  { key: 'lbl.mute.8h', act: 'mute8h', on: () => set(28800) },
  { key: 'lbl.mute.week', act: 'muteWeek', on: () => set(604800) },
  { key: 'lbl.mute.forever', act: 'muteForever', on: () => set(-1) },
];

// A reply of an action: a notice is shown, and it is still a success.
export function soft(ui, r) {
  if (r && r.notice) ui.toast(noticeText(r));
  return r;
}

// A small yes/no dialog; resolves true only on yes.
export function ask(ui, text, yesKey, danger) {
  return new Promise((resolve) => {
    let done = false;
    let close = null;
    const finish = (v) => {
      if (done) return;
      done = true;
      if (close) close();
      resolve(v);
    };
    const node = el(
      'div',
      { class: 'card stack dialog', role: 'alertdialog' },
      el('p', null, text),
      el(
        'div',
        { class: 'row-buttons' },
        el('button', { type: 'button', 'data-act': 'no', onclick: () => finish(false) }, t('ui.cancel')),
        el('button', { type: 'button', class: danger ? 'danger' : 'primary', 'data-act': 'yes', onclick: () => finish(true) }, t(yesKey)),
      ),
    );
    close = ui.overlay(node, () => finish(false), 'dialog');
  });
}

// A small notice with one button; resolves once it is closed, by any means.
export function tell(ui, text) {
  return new Promise((resolve) => {
    let done = false;
    let close = null;
    const finish = () => {
      if (done) return;
      done = true;
      if (close) close();
      resolve();
    };
    const node = el(
      'div',
      { class: 'card stack dialog', role: 'alertdialog' },
      el('p', null, text),
      el('div', { class: 'row-buttons' }, el('button', { type: 'button', class: 'primary', 'data-act': 'ok', onclick: finish }, t('ui.close'))),
    );
    close = ui.overlay(node, finish, 'dialog');
  });
}

// A sheet of menu rows {key, act, danger, on}; a row closes the sheet first.
export function menu(ui, rows, title) {
  let close = null;
  const buttons = rows.map((r) =>
    el(
      'button',
      { type: 'button', class: r.danger ? 'row danger' : 'row', 'data-act': r.act, onclick: () => { close(); r.on(); } },
      r.label || t(r.key),
    ),
  );
  close = ui.sheet(el('div', { class: 'stack', role: 'menu', 'aria-label': title || null }, buttons), () => {});
  return close;
}

// Whether a name contains the filter text, ignoring case.
export function nameMatches(name, q, lang) {
  const needle = String(q).trim().toLocaleLowerCase(lang || undefined);
  return needle === '' || String(name).toLocaleLowerCase(lang || undefined).includes(needle);
}

// The UTF-8 length of a text.
export const utf8Len = (s) => new TextEncoder().encode(String(s)).length;

// ---- The window of rendered lines of a long chat ----
// The page never holds more than MAX_ROWS message rows; it grows by STEP
// lines at either end and drops rows at the far end.
export const MAX_ROWS = 300;
export const STEP = 60;
const JUMP_SIDE = 30;

export const openWindow = (n) => ({ lo: Math.max(0, n - STEP), hi: n });

export function jumpWindow(n, i) {
  return { lo: Math.max(0, i - JUMP_SIDE), hi: Math.min(n, i + JUMP_SIDE + 1) };
}

export function older(w) {
  const lo = Math.max(0, w.lo - STEP);
  return { lo, hi: Math.min(w.hi, lo + MAX_ROWS) };
}

export function newer(w, n) {
  const hi = Math.min(n, w.hi + STEP);
  return { lo: Math.max(w.lo, hi - MAX_ROWS), hi };
}

// The window after the list grew or shrank to `n` lines; `follow` keeps it
// at the end.
export function refit(w, n, follow) {
  if (follow) return { lo: Math.max(Math.min(w.lo, n), n - MAX_ROWS), hi: n };
  const hi = Math.min(w.hi, n);
  return { lo: Math.min(w.lo, hi), hi };
}

// The chat's lines after a "messages" reply. The host answers a read that
// names the token of the lines the page holds with only the lines gone (by
// ID), changed in place and added at the end, or with all lines; a plain
// list is all lines from a host that keeps nothing (token 0).
export function nextLines(all, r) {
  if (Array.isArray(r)) return { all: r, token: 0 };
  if (!r || typeof r !== 'object') return { all: [], token: 0 };
  const token = Number.isSafeInteger(r.token) ? r.token : 0;
  if (Array.isArray(r.all)) return { all: r.all, token };
  const gone = new Set(r.gone || []);
  const upd = new Map((r.upd || []).map((m) => [m.id, m]));
  const out = [];
  for (const m of all) if (!gone.has(m.id)) out.push(upd.get(m.id) || m);
  for (const m of r.add || []) out.push(m);
  return { all: out, token };
}

// A line the user has not seen yet: from someone else, not a system or
// call line, not planned and without a seen time.
const unseen = (m) => !m.mine && !m.seen_at && !m.sys && !m.sysk && !m.call && m.state !== 3;

// The mark of the read state to send, or null: only while the page is
// visible and the newest line is in the window, at most once per (newest
// unseen line, count).
export function openedMark(lines, w, visible, last) {
  if (!visible || w.hi < lines.length) return null;
  let count = 0;
  let newest = '';
  for (const m of lines) {
    if (unseen(m)) {
      count += 1;
      newest = m.id;
    }
  }
  if (count === 0) return null;
  const mark = `${newest}:${count}`;
  return mark === last ? null : mark;
}

// ---- Choosing chats (forwarding, folders) ----

// Every chat that can take a message: the list's chats and the archived
// ones, without groups the user has left.
export async function chatChoices(rpc) {
  const [list, arch] = await Promise.all([rpc.call('list', { folder: 'all' }), rpc.call('archive')]);
  const items = [...((list && list.items) || []), ...(arch || [])];
  const seen = new Set();
  return items.filter((it) => {
    if (it.left || seen.has(it.chat)) return false;
    seen.add(it.chat);
    return true;
  });
}

export const itemName = (it) => (it.kind === 'self' ? t('lbl.home.saved') : it.name);

// Check rows of chats; resolves the ticked chat keys, or null when
// cancelled. Ticking more than `max` is refused with a toast.
export async function pickChats(ui, { max = Infinity, title, exclude = [], chosen = [] } = {}) {
  const items = (await chatChoices(ui.rpc)).filter((it) => !exclude.includes(it.chat));
  if (!ui.alive()) return null;
  return new Promise((resolve) => {
    let close = null;
    let done = false;
    const ticked = new Set(chosen);
    const finish = (v) => {
      if (done) return;
      done = true;
      if (close) close();
      resolve(v);
    };
    const rows = items.map((it) => {
      const box = el('input', {
        type: 'checkbox',
        checked: ticked.has(it.chat),
        'data-key': `pick-${it.chat}`,
        onchange: (e) => {
          if (e.target.checked && ticked.size >= max) {
            e.target.checked = false;
            ui.toast(t('ui.fwdMax'));
            return;
          }
          if (e.target.checked) ticked.add(it.chat);
          else ticked.delete(it.chat);
        },
      });
      return el('label', { class: 'pick row' }, box, avatar(itemName(it), it.kind), el('span', { class: 'r-main' }, itemName(it)));
    });
    const node = el(
      'div',
      { class: 'card stack dialog picker', role: 'dialog', 'aria-label': title || null },
      title ? el('h2', null, title) : null,
      el('div', { class: 'list' }, rows),
      el(
        'div',
        { class: 'row-buttons' },
        el('button', { type: 'button', 'data-act': 'no', onclick: () => finish(null) }, t('ui.cancel')),
        el('button', { type: 'button', class: 'primary', 'data-act': 'done', onclick: () => finish([...ticked]) }, t('ui.done')),
      ),
    );
    close = ui.overlay(node, () => finish(null), 'dialog');
  });
}
