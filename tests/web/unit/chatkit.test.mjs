// The conversation screens' pure helpers over the real English words:
// chat keys and routes, row times, durations, initials, call texts, quote
// labels, row signatures, the row window and the read-mark rule.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { serveTables } from './tables.mjs';

const table = (code) => JSON.parse(fs.readFileSync(new URL(`../../../web/i18n/${code}.json`, import.meta.url), 'utf8'));
serveTables({ ru: table('ru'), en: table('en') });
const { useLang } = await import('../../../web/i18n.js');
const kit = await import('../../../web/screens/chatkit.js');
const { quoteLabel, sig } = await import('../../../web/screens/msgview.js');
await useLang('en');

const G = `g${'0123456789abcdef'.repeat(2)}`;

test('chat keys: kind and route', () => {
  const cases = [
    ['self', 'self', undefined, { name: 'chat', arg: 'self', sub: '' }],
    [G, 'group', undefined, { name: 'group', arg: G.slice(1), sub: '' }],
    [G, 'group', 'm1', { name: 'group', arg: G.slice(1), sub: 'j:m1' }],
    ['c1', 'contact', 'm2', { name: 'chat', arg: 'c1', sub: 'm2' }],
    [`g${'0'.repeat(31)}`, 'contact', undefined, { name: 'chat', arg: `g${'0'.repeat(31)}`, sub: '' }],
    [`g${'G'.repeat(32)}`, 'contact', undefined, { name: 'chat', arg: `g${'G'.repeat(32)}`, sub: '' }],
  ];
  for (const [key, kind, msg, route] of cases) {
    assert.equal(kit.keyKind(key), kind, key);
    assert.deepEqual(kit.routeFor(key, msg), route, key);
  }
});

test('row times: clock today, weekday within six days, date before', () => {
  const now = new Date(2026, 5, 15, 12, 0).getTime();
  const midnight = new Date(2026, 5, 15, 0, 0).getTime();
  const day = 86400000;
  assert.equal(kit.rowTime(0, now), '');
  assert.match(kit.rowTime(midnight, now), /^\d\d:\d\d/);
  assert.match(kit.rowTime(midnight - 1, now), /^[A-Z][a-z]{2}$/, 'just before midnight is yesterday');
  assert.match(kit.rowTime(midnight - 6 * day + 1, now), /^[A-Z][a-z]{2}$/);
  assert.match(kit.rowTime(midnight - 6 * day, now), /^\d\d\/\d\d$/);
});

test('durations as m:ss', () => {
  for (const [s, text] of [[0, '0:00'], [5, '0:05'], [59.9, '0:59'], [60, '1:00'], [3725, '62:05'], [-3, '0:00'], [NaN, '0:00']]) {
    assert.equal(kit.fmtDur(s), text, String(s));
  }
});

test('initials: the first grapheme in upper case, "?" for no name', () => {
  const family = '👩\u200d👩\u200d👧\u200d👦';
  const chain = Array.from({ length: 30 }, () => '👩').join('\u200d');
  for (const [name, want] of [['élan', 'É'], ['👍🏽x', '👍🏽'], ['', '?'], ['  ', '?'], ['жанна', 'Ж'], [' bob', 'B'], [null, '?'],
    [`${family} Lee`, family], [chain, '👩']]) {
    assert.equal(kit.initial(name), want, JSON.stringify(name));
  }
});

test('call lines: the six results, with and without a duration', () => {
  const cases = [
    [{ missed: false, dur: 65, kind: 'video' }, '1:05 · Video call', false, 'callIn'],
    [{ missed: false, dur: 0, out: true }, 'Answered · Audio call', false, 'callOut'],
    [{ missed: true, why: 'busy', out: true }, 'Busy · Audio call', false, 'callOut'],
    [{ missed: true, why: 'reject' }, 'Declined · Audio call', true, 'callIn'],
    [{ missed: true, why: 'reject', out: true }, 'Declined · Audio call', false, 'callOut'],
    [{ missed: true, why: 'cancel', out: true }, 'Canceled · Audio call', false, 'callOut'],
    [{ missed: true, why: 'cancel' }, 'Missed · Audio call', true, 'callIn'],
    [{ missed: true, out: true, dur: 9 }, 'No answer · Audio call', false, 'callOut'],
    [{ missed: true, kind: 'video', dur: 9 }, 'Missed · Video call', true, 'callIn'],
  ];
  for (const [note, text, alarm, icon] of cases) {
    const c = kit.callLine(note);
    assert.deepEqual([c.text, c.alarm, c.icon], [text, alarm, icon], JSON.stringify(note));
  }
  assert.equal(kit.callLine({ missed: false, dur: 65 }).sr, 'Talk time 1:05');
});

test('quote labels', () => {
  const cases = [
    [null, 'lbl.quote.gone'],
    [{ deleted: true, text: 'x' }, 'lbl.quote.gone'],
    [{ photo: { w: 1 }, text: 'caption' }, 'lbl.quote.photo'],
    [{ media: { mime: 'audio/ogg' } }, 'lbl.quote.voice'],
    [{ media: { mime: 'video/mp4' } }, 'lbl.quote.round'],
    [{ poll: { q: 'why' } }, 'lbl.quote.poll'],
  ];
  const en = table('en');
  for (const [q, key] of cases) assert.equal(quoteLabel(q), en[key], key);
  assert.equal(quoteLabel({ text: 'short' }), 'short');
  assert.equal(quoteLabel({ text: 'ж'.repeat(150) }), `${'ж'.repeat(100)}…`);
});

test('the row signature changes with what the row shows', () => {
  const m = { id: 'a', text: 'hi', state: 1, reacts: {} };
  const ctx = { lang: 'en', byId: () => null };
  const base = sig(m, ctx);
  assert.equal(sig({ ...m }, { ...ctx }), base, 'the same row');
  for (const change of [{ reacts: { '': '👍' } }, { state: 2 }, { edit_at: 5 }, { deleted: true }]) {
    assert.notEqual(sig({ ...m, ...change }, ctx), base, JSON.stringify(change));
  }
  assert.notEqual(sig(m, { ...ctx, lang: 'ru' }), base, 'the language');
  const quoted = { ...m, re: 'q' };
  const before = sig(quoted, { ...ctx, byId: () => ({ id: 'q', text: 'x' }) });
  assert.notEqual(sig(quoted, { ...ctx, byId: () => ({ id: 'q', text: 'x', edit_at: 9 }) }), before, 'the quoted line was edited');
});

test('the row window never holds more than 300 lines', () => {
  const n = 10000;
  let w = kit.openWindow(n);
  assert.deepEqual(w, { lo: n - 60, hi: n });
  for (let i = 0; i < 10; i += 1) w = kit.older(w);
  assert.equal(w.hi - w.lo, 300);
  assert.deepEqual(w, { lo: n - 660, hi: n - 360 });
  w = kit.newer(w, n);
  assert.deepEqual(w, { lo: n - 600, hi: n - 300 });
  assert.deepEqual(kit.older({ lo: 20, hi: 100 }), { lo: 0, hi: 100 });
  assert.deepEqual(kit.newer({ lo: 0, hi: 95 }, 100), { lo: 0, hi: 100 });
  assert.deepEqual(kit.jumpWindow(n, 5000), { lo: 4970, hi: 5031 });
  assert.deepEqual(kit.jumpWindow(10, 2), { lo: 0, hi: 10 });
  assert.deepEqual(kit.openWindow(0), { lo: 0, hi: 0 });
  assert.deepEqual(kit.refit({ lo: 9700, hi: 10000 }, 10001, true), { lo: 9701, hi: 10001 }, 'following the end');
  assert.deepEqual(kit.refit({ lo: 100, hi: 200 }, 10001, false), { lo: 100, hi: 200 }, 'scrolled up stays');
  assert.deepEqual(kit.refit({ lo: 100, hi: 200 }, 50, false), { lo: 50, hi: 50 }, 'lines removed');
});

test('lines after a read: a plain list, all lines under a token, or the changes since the lines held', () => {
  const m = (id, text = id) => ({ id, text });
  const held = [m('a'), m('b'), m('c')];
  const cases = [
    ['a plain list', [m('x')], [m('x')], 0],
    ['all lines', { token: 4, all: [m('y')] }, [m('y')], 4],
    ['nothing changed', { token: 5, add: [], upd: [], gone: [] }, held, 5],
    ['gone, changed and added', { token: 6, add: [m('d')], upd: [m('c', 'c2')], gone: ['a'] }, [m('b'), m('c', 'c2'), m('d')], 6],
    ['lists left out', { token: 7, add: [m('d')] }, [...held, m('d')], 7],
    ['a reply that is no object', null, [], 0],
    ['a token that is no integer', { token: 'x', all: [] }, [], 0],
  ];
  for (const [what, reply, lines, token] of cases) {
    assert.deepEqual(kit.nextLines(held, reply), { all: lines, token }, what);
  }
  assert.deepEqual(held, [m('a'), m('b'), m('c')], 'the held lines are not changed');
});

test('read marks: visible, newest line in view, once per newest unseen line and count', () => {
  const seen = { id: 's', mine: false, seen_at: 5 };
  const a = { id: 'a', mine: false };
  const b = { id: 'b', mine: false };
  const all = [seen, a, { id: 'm', mine: true }, { id: 'x', sys: 'joined' }, { id: 'c', call: { missed: true } }, { id: 'p', state: 3 }, b];
  const w = { lo: 0, hi: all.length };
  assert.equal(kit.openedMark(all, w, true, ''), 'b:2');
  assert.equal(kit.openedMark(all, w, true, 'b:2'), null, 'already sent');
  assert.equal(kit.openedMark(all, w, false, ''), null, 'hidden page');
  assert.equal(kit.openedMark(all, { lo: 0, hi: all.length - 1 }, true, ''), null, 'newest line not in view');
  assert.equal(kit.openedMark([seen, { id: 'm', mine: true }], { lo: 0, hi: 2 }, true, ''), null, 'nothing unseen');
  assert.equal(kit.openedMark([{ id: 'd', mine: false, deleted: true }], { lo: 0, hi: 1 }, true, ''), 'd:1', 'a tombstone counts');
});

test('time left of a disappearing line: days from a day, hours from an hour, else minutes, rounded up, in the tables\' plural words', async () => {
  const { timeLeft } = await import('../../../web/screens/msgview.js');
  const now = 1_000_000_000_000;
  const M = 60000;
  const D = 24 * 60 * M;
  const cases = [
    ['en', 0, ''],
    ['en', -5, ''],
    ['en', now - 1000, '1 minute'],
    ['en', now + 1, '1 minute'],
    ['en', now + 59 * M + 1, '60 minutes'],
    ['en', now + 60 * M, '1 hour'],
    ['en', now + 60 * M + 1, '2 hours'],
    ['en', now + D, '1 day'],
    ['en', now + D + 1, '2 days'],
    ['ru', now + 21 * D, '21 день'],
    ['ru', now + 3 * D, '3 дня'],
    ['ru', now + 5 * 60 * M, '5 часов'],
    ['ru', now + 11 * M, '11 минут'],
  ];
  try {
    for (const [lang, expire, want] of cases) {
      await useLang(lang);
      assert.equal(timeLeft(expire, now), want, `${lang} ${expire - now}`);
    }
  } finally {
    await useLang('en');
  }
});

test('a recording outline: at most 64 bars in eight heights; none without a valid outline', async () => {
  const { waveBars } = await import('../../../web/screens/msgview.js');
  const { setDoc } = await import('../../../web/dom.js');
  const { fakeDocument } = await import('./fakedoc.mjs');
  setDoc(fakeDocument);
  const classes = (node) => node.childNodes.map((c) => c.getAttribute('class'));
  const b64 = (bytes) => Buffer.from(bytes).toString('base64');
  assert.deepEqual(classes(waveBars(b64([0, 31, 32, 128, 255]))), ['l0', 'l0', 'l1', 'l4', 'l7']);
  assert.equal(waveBars(b64(Array(100).fill(200))).childNodes.length, 64);
  for (const bad of [undefined, '', '%%%', 12]) assert.equal(waveBars(bad), null, String(bad));
});

test('the call log\'s call-again label, read out and shown on hover, holds the name in its own isolate', async () => {
  const { setDoc } = await import('../../../web/dom.js');
  const { fakeDocument } = await import('./fakedoc.mjs');
  const { t } = await import('../../../web/i18n.js');
  const { render } = await import('../../../web/screens/calls.js');
  setDoc(fakeDocument);
  const rows = [
    ['an Arabic name', 'سلمى', '\u2068سلمى\u2069'],
    ['an override left open', 'Anna\u202Eexe.gpj si', '\u2068Anna\u202Eexe.gpj si\u202C\u2069'],
    ['a lone end of isolate', 'Max\u2069 Lee', '\u2068Max Lee\u2069'],
    ['no name: the page\'s own word', '', `\u2068${t('ui.newContact')}\u2069`],
  ];
  const items = rows.map(([, name], i) => ({ id: `l${i}`, name, peer: `c${i}`, kind: 'audio', res: 'missed', at: Date.now() }));
  const page = render(fakeDocument, { items }, {});
  const all = (n) => [n, ...(n.childNodes || []).flatMap(all)];
  for (const [i, [what, , name]] of rows.entries()) {
    const row = all(page).find((n) => n.getAttribute?.('data-key') === `l${i}`);
    const again = all(row).find((n) => n.getAttribute?.('data-act') === 'again');
    assert.equal(again.getAttribute('aria-label'), `Call ${name} again`, what);
    assert.equal(again.getAttribute('title'), `Call ${name} again`, `${what}: the tooltip`);
  }
});
