// The search screen's way-back rules, row by row, and the marking of the
// query in a snippet.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { fakeDocument } from './fakedoc.mjs';

const { setDoc } = await import('../../../web/dom.js');
setDoc(fakeDocument);
const search = await import('../../../web/screens/search.js');

const r = (name, arg = '', sub = '') => ({ name, arg, sub });
const HOME = r('home');
const CHAT = r('chat', 'c1');
const HIT = r('chat', 'c2', 'm1');
const ORIGIN = r('calls');

// Each case starts from a fresh state, plays the moves before it, then
// checks the last move's answer and the state left behind.
const cases = [
  { why: 'opened from a chat: remembers it', moves: [[CHAT, r('search'), { origin: ORIGIN, arch: true }]], want: null, via: false },
  { why: 'back to the chat it was opened from gives its way back', moves: [[CHAT, r('search'), { origin: ORIGIN, arch: true }], [r('search'), CHAT]], want: { origin: ORIGIN, arch: true }, via: false },
  { why: 'a hit: the chat was reached from the search', moves: [[HOME, r('search')], [r('search'), HIT]], want: null, via: true },
  { why: 'a group hit too', moves: [[HOME, r('search')], [r('search'), r('group', 'g1', 'j:m2')]], want: null, via: true },
  { why: 'back from a hit to the search', moves: [[HOME, r('search')], [r('search'), HIT], [HIT, r('search')]], want: null, via: false },
  { why: 'a hit chat and its contact page', moves: [[HOME, r('search')], [r('search'), HIT], [HIT, r('contact', 'c2')]], want: null, via: true },
  { why: 'a hit group and its members page', moves: [[HOME, r('search')], [r('search'), r('group', 'g1')], [r('group', 'g1'), r('group', 'g1', 'info')]], want: null, via: true },
  { why: 'from a hit to elsewhere forgets everything', moves: [[HOME, r('search')], [r('search'), HIT], [HIT, HOME]], want: null, via: false },
  { why: 'from the search to a non-chat forgets', moves: [[HOME, r('search')], [r('search'), r('calls')]], want: null, via: false },
  { why: 'a hit chat to another chat forgets', moves: [[HOME, r('search')], [r('search'), HIT], [HIT, r('chat', 'c3')]], want: null, via: false },
];

for (const c of cases) {
  test(`search way back: ${c.why}`, () => {
    search.navigated(HOME, HOME); // forget
    let got;
    for (const [from, to, ctx] of c.moves) got = search.navigated(from, to, ctx);
    assert.deepEqual(got, c.want);
    assert.equal(search.viaSearch(), c.via);
  });
}

test('coming back to the search from a hit keeps where it was opened from', () => {
  search.navigated(HOME, HOME);
  search.navigated(CHAT, r('search'), { origin: ORIGIN, arch: false });
  search.navigated(r('search'), HIT);
  search.navigated(HIT, r('search'));
  assert.deepEqual(search.navigated(r('search'), CHAT), { origin: ORIGIN, arch: false });
});

test('the query is marked in a snippet, ignoring case, as text pieces', () => {
  const text = (parts) => parts.map((p) => (typeof p === 'string' ? p : `[${p.textContent}]`)).join('');
  const cases = [
    ['Hello hello', 'hello', '[Hello] [hello]'],
    ['abc', '', 'abc'],
    ['abc', 'x', 'abc'],
    ['<b>x</b>', 'b', '<[b]>x</[b]>'],
    ['Ünïcode', 'ÜN', '[Ün]ïcode'],
  ];
  for (const [s, q, want] of cases) assert.equal(text(search.marked(s, q)), want, s);
});
