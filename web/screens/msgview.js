// One message row of a chat, built from the engine's message record: text,
// system and call lines, tombstones, quotes, photos, recordings and polls, the meta
// line and the reactions. Pure apart from the handlers in `ctx.act`.
import { el } from '../dom.js';
import { icon } from '../icons.js';
import { fmtTime, msgText, t } from '../i18n.js';
import { sysSentence } from '../isolate.js';
import { tp } from '../tx.js';
import { callLine, fmtDur } from './chatkit.js';
import { pollBlock } from './polls.js';

// A line that can be replied to, reacted to and forwarded.
export const isLive = (m) => !(m.sys || m.sysk || m.call || m.deleted || m.state === 3);

const QUOTE_MAX = 100;

// What a quote shows of the line it answers.
export function quoteLabel(q) {
  if (!q || q.deleted) return t('lbl.quote.gone');
  if (q.photo) return t('lbl.quote.photo');
  if (q.media) return t(String(q.media.mime || '').startsWith('video/') ? 'lbl.quote.round' : 'lbl.quote.voice');
  if (q.poll) return t('lbl.quote.poll');
  const text = msgText(q);
  return [...text].length > QUOTE_MAX ? `${[...text].slice(0, QUOTE_MAX).join('')}…` : text;
}

// Every field the row shows, so a row is rebuilt only when this changes.
export function sig(m, ctx) {
  const q = m.re && ctx.byId ? ctx.byId(m.re) : null;
  return JSON.stringify([
    m.id, m.mine, m.at, m.text, m.textk, m.sys, m.sysk, m.call, m.ttl, m.expire, m.state, m.quiet, m.fwd, m.from,
    m.edit_at, m.deleted, m.reacts, m.photo, m.media, m.poll, m.votes, m.closed, m.re,
    q ? [q.edit_at, q.deleted, q.text] : null, ctx.lang, ctx.author ? ctx.author(m.from) : '',
    timeLeft(m.expire, ctx.now || Date.now()),
  ]);
}

const MINUTE = 60000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

// The time a disappearing line has left, rounded up, in days from one day,
// hours from one hour, else minutes; '' without an end.
export function timeLeft(expire, now) {
  if (!(expire > 0)) return '';
  const ms = Math.max(0, expire - now);
  const [key, size] = ms >= DAY ? ['ui.leftD', DAY] : ms >= HOUR ? ['ui.leftH', HOUR] : ['ui.leftM', MINUTE];
  return t(key, { n: Math.max(1, Math.ceil(ms / size)) });
}

const STATE_ICON = [
  ['clock', 'muted', 'ui.stQueued'],
  ['check2', 'muted', 'ui.stSent'],
  ['check2', 'acc', 'ui.stSeen'],
];

function meta(m, ctx) {
  const parts = [];
  if (m.edit_at) parts.push(el('span', null, t('ui.edited')));
  if (m.ttl > 0) parts.push(icon('timer'));
  const left = timeLeft(m.expire, ctx.now || Date.now());
  if (left) parts.push(el('span', { class: 'left' }, left));
  if (m.quiet) parts.push(icon('moon'), el('span', { class: 'sr' }, t('ui.sentQuiet')));
  parts.push(el('span', null, fmtTime(m.at)));
  if (m.mine && STATE_ICON[m.state]) {
    const [name, cls, key] = STATE_ICON[m.state];
    parts.push(el('span', { class: `st ${cls}`, title: t(key) }, icon(name), el('span', { class: 'sr' }, t(key))));
  }
  return el('span', { class: 'meta r-time' }, parts);
}

function reactions(m, ctx) {
  const counts = new Map();
  for (const emo of Object.values(m.reacts || {})) if (emo) counts.set(emo, (counts.get(emo) || 0) + 1);
  if (counts.size === 0) return null;
  const mine = (m.reacts || {})[''] || '';
  return el(
    'div',
    { class: 'reacts' },
    [...counts].map(([emo, n]) =>
      el(
        'button',
        { type: 'button', class: 'chip', 'data-act': 'react', 'aria-pressed': emo === mine ? 'true' : 'false', onclick: () => ctx.act.react(m, emo === mine ? '' : emo) },
        `${emo} ${n}`,
      ),
    ),
  );
}

function photoBlock(m, ctx) {
  const p = m.photo;
  if (p.size === -1) return el('p', { class: 'muted' }, tp('labelOnPhone', { label: t('lbl.prev.photo') }));
  if (p.once) {
    if (m.mine) return el('p', { class: 'muted' }, t('ui.onceSent'));
    return el('button', { type: 'button', class: 'once', 'data-act': 'once', onclick: () => ctx.act.openOnce(m) }, icon('eye1'), t('lbl.prev.once'), ' · ', t('ui.onceOpen'));
  }
  const url = ctx.photoUrl ? ctx.photoUrl(m) : null;
  if (url) {
    return el('button', { type: 'button', class: 'photo', 'data-act': 'photo', onclick: () => ctx.act.viewPhoto(m, url) }, el('img', { src: url, 'aria-label': t('lbl.prev.photo') }));
  }
  const ph = el('div', { class: 'ph muted' }, t('ui.fileWait'));
  if (p.w > 0 && p.h > 0) ph.style.aspectRatio = `${p.w} / ${p.h}`;
  return ph;
}

// The level outline of a recording (base64 bytes 0–255) as at most 64
// bars in eight heights, l0 to l7; null without one.
export function waveBars(wave) {
  let bytes;
  try {
    bytes = typeof wave === 'string' && wave ? atob(wave) : '';
  } catch {
    return null;
  }
  if (!bytes) return null;
  const levels = [...bytes].slice(0, 64).map((c) => c.charCodeAt(0) >> 5);
  return el('span', { class: 'wave', 'aria-hidden': 'true' }, levels.map((l) => el('span', { class: `l${l}` })));
}

function mediaBlock(m, ctx) {
  const r = m.media;
  const round = String(r.mime || '').startsWith('video/');
  if (r.size === -1) return el('p', { class: 'muted' }, tp('labelOnPhone', { label: t(round ? 'lbl.prev.round' : 'lbl.prev.voice') }));
  return el(
    'button',
    { type: 'button', class: 'voice', 'data-act': 'play', onclick: (e) => ctx.act.play(m, e.currentTarget) },
    icon(round ? 'round' : 'mic'),
    round ? null : waveBars(r.wave),
    t('ui.play'),
    ' ',
    fmtDur((r.dur || 0) / 1000),
  );
}

function callRow(m, ctx) {
  const c = callLine(m.call);
  return el(
    'div',
    { class: c.alarm ? 'callline alarm' : 'callline', 'data-key': m.id },
    el('button', { type: 'button', 'data-act': 'callback', onclick: () => ctx.act.callBack(m) }, icon(c.icon), el('span', null, c.text), c.sr ? el('span', { class: 'sr' }, c.sr) : null, ' ', el('span', { class: 'r-time' }, fmtTime(m.at))),
  );
}

// The row of one message.
export function messageRow(m, ctx) {
  if (m.sys || m.sysk) return el('div', { class: 'sysline', 'data-key': m.id }, el('p', { class: 'sys muted' }, sysSentence(m)));
  if (m.call) return callRow(m, ctx);
  const menu = (e) => {
    e.preventDefault();
    ctx.act.menu(m);
  };
  const cls = m.mine ? 'msg mine' : 'msg';
  if (m.deleted) {
    return el('div', { class: `${cls} gone`, 'data-key': m.id }, el('div', { class: 'bubble', oncontextmenu: menu }, el('p', { class: 'txt muted' }, t('lbl.prev.deleted')), meta(m, ctx)));
  }
  const parts = [];
  if (ctx.kind === 'group' && !m.mine) parts.push(el('p', { class: 'author acc' }, ctx.author ? ctx.author(m.from) : '?'));
  if (m.fwd) parts.push(el('p', { class: 'muted small' }, t('ui.forwarded')));
  if (m.re) {
    const q = ctx.byId ? ctx.byId(m.re) : null;
    const who = q ? (q.mine ? t('ui.you') : ctx.author ? ctx.author(q.from) : '') : '';
    parts.push(el('button', { type: 'button', class: 'quote', 'data-act': 'quote', onclick: () => ctx.act.jump(m.re) }, who ? el('span', { class: 'acc' }, who) : null, el('span', null, quoteLabel(q))));
  }
  if (m.photo) parts.push(photoBlock(m, ctx));
  if (m.media) parts.push(mediaBlock(m, ctx));
  if (m.poll) parts.push(pollBlock(m, ctx));
  const text = msgText(m);
  if (text) parts.push(el('p', { class: 'txt' }, text));
  parts.push(meta(m, ctx));
  parts.push(reactions(m, ctx));
  return el(
    'div',
    { class: cls, 'data-key': m.id },
    el('div', { class: 'bubble', oncontextmenu: menu }, parts, el('button', { type: 'button', class: 'ib more', 'data-act': 'more', 'aria-label': t('ui.msgMenu'), title: t('ui.msgMenu'), onclick: () => ctx.act.menu(m) }, icon('more'))),
  );
}
