// The shell's pure rules: where Back leads, which screens are roots and
// live, the bar's counts, scroll keeping, the seal gate, the hide and return
// bookkeeping, the ring slots and the message sounds.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const nav = await import('../../../web/nav.js');
const { makeNavScroll } = await import('../../../web/navscroll.js');
const { makeSealGate, makeAway, backFrom, hideOnLeave } = await import('../../../web/lockrules.js');
const { makeRings, ringTone, pageSound } = await import('../../../web/rings.js');
const { soundId, shouldPlay, play, makeChime } = await import('../../../web/sounds.js');
const changes = await import('../../../web/changes.js');

const r = (name, arg = '', sub = '') => ({ name, arg, sub });

test('originFor: where the Back button of a chat or group leads', () => {
  const calls = r('calls');
  const cases = [
    ['no target', calls, null, null, null],
    ['from the call log', calls, r('chat', 'c1'), null, calls],
    ['from a contact page', r('contact', 'c1', 'list'), r('chat', 'c1'), null, r('contact', 'c1', 'list')],
    ['chat to its details keeps', r('chat', 'c1'), r('contact', 'c1'), calls, calls],
    ['details back to the chat keeps', r('contact', 'c1'), r('chat', 'c1'), calls, calls],
    ['to the lock keeps', r('chat', 'c1'), r('lock'), calls, calls],
    ['from the lock to the chat keeps', r('lock'), r('chat', 'c1'), calls, calls],
    ['a redraw of the same chat keeps', r('chat', 'c1'), r('chat', 'c1', 'm9'), calls, calls],
    ['another chat from a chat', r('chat', 'c1'), r('chat', 'c2'), calls, null],
    ['from home', r('home'), r('group', 'g1'), calls, null],
    ['not to a chat', calls, r('settings'), calls, null],
  ];
  for (const [what, from, to, prev, want] of cases) assert.deepEqual(nav.originFor(from, to, prev), want, what);
  // The call log, the chat, its details and Back twice: the call log again.
  let origin = null;
  let cur = calls;
  for (const to of [r('chat', 'c1'), r('contact', 'c1'), r('chat', 'c1')]) {
    origin = nav.originFor(cur, to, origin);
    cur = to;
  }
  assert.deepEqual(origin, calls);
});

test('sections, roots and live screens', () => {
  const cases = [
    // route, section, root, live
    [r('home'), 'chats', true, true],
    [r('chat', 'c1'), 'chats', false, true],
    [r('group', 'g1'), 'chats', false, true],
    [r('group', 'g1', 'j:m1'), 'chats', false, true],
    [r('group', 'g1', 'members'), 'chats', false, false],
    [r('contacts'), 'contacts', true, true],
    [r('contact', 'c1'), 'contacts', false, false],
    [r('calls'), 'calls', true, true],
    [r('settings'), 'settings', true, false],
    [r('settings', 'privacy'), 'settings', false, false],
    [r('hidden'), 'settings', false, false],
    [r('lock'), null, false, false],
    [r('start'), null, false, false],
  ];
  for (const [route, sec, root, live] of cases) {
    const what = JSON.stringify(route);
    assert.equal(nav.sectionOf(route), sec, what);
    assert.equal(nav.isRoot(route), root, what);
    assert.equal(nav.isLive(route), live, what);
  }
  assert.equal(nav.sectionOf(null), null);
  assert.equal(nav.backHome(r('calls')), true);
  assert.equal(nav.backHome(r('home')), false);
});

test('counts come from list replies and draw the bar only when they change', () => {
  assert.deepEqual(nav.countsOf({ tabs: [{ key: 'x', unread: 5 }, { key: 'all', unread: 2 }], requests: [{}, {}, {}] }), {
    unread: 2,
    requests: 3,
  });
  assert.deepEqual(nav.countsOf(null), { unread: 0, requests: 0 });
  let draws = 0;
  const counts = nav.makeNavCounts(() => draws++);
  const reply = { tabs: [{ key: 'all', unread: 1 }], requests: [] };
  counts.note('list', reply);
  counts.note('list', { ...reply });
  counts.note('chats', { tabs: [{ key: 'all', unread: 9 }] });
  assert.equal(draws, 1);
  assert.deepEqual(counts.get(), { unread: 1, requests: 0 });
  assert.equal(counts.needFetch(r('home')), false);
  assert.equal(counts.needFetch(r('calls')), true);
});

test('column highlighting', () => {
  const cases = [
    [r('settings', 'privacy'), { sec: 'privacy' }, true],
    [r('hidden'), { sec: 'security' }, true],
    [r('transferOut'), { sec: 'backup' }, true],
    [r('group', 'g1'), { kind: 'group', id: 'g1' }, true],
    [r('chat', 'c1'), { kind: 'contact', id: 'c1' }, true],
    [r('contact', 'c1'), { kind: 'contact', id: 'c1' }, true],
    [r('chat', 'self'), { kind: 'self' }, true],
    [r('chat', 'c1'), { kind: 'group', id: 'c1' }, false],
    [r('calls'), { kind: 'contact', id: 'c1' }, false],
  ];
  for (const [route, item, want] of cases) assert.equal(nav.isOpen(route, item), want, JSON.stringify([route, item]));
});

test('scroll keeping: the settings root comes back where it was, other screens at the top', () => {
  const win = { scrolls: 0, scrollTo() {
    this.scrolls += 1;
  } };
  const box = { scrollTop: 0 };
  const s = makeNavScroll(win, box);
  const walk = (from, to) => {
    s.moved(from, to);
    s.mounted();
  };
  box.scrollTop = 300;
  walk(r('settings'), r('settings', 'privacy'));
  assert.equal(box.scrollTop, 0);
  box.scrollTop = 50;
  walk(r('settings', 'privacy'), r('settings'));
  assert.equal(box.scrollTop, 300, 'back from a section');
  box.scrollTop = 120;
  walk(r('settings'), r('home'));
  walk(r('home'), r('settings'));
  assert.equal(box.scrollTop, 0, 'from the bar');
  // A redraw of the same screen keeps its place.
  box.scrollTop = 77;
  s.mounted();
  assert.equal(box.scrollTop, 77);
});

test('the seal gate waits while busy and runs once idle, unless cancelled', () => {
  let busy = true;
  const sealed = [];
  const gate = makeSealGate(() => busy, (a) => sealed.push(a));
  assert.equal(gate.request('draft'), false);
  gate.idle();
  assert.deepEqual(sealed, []);
  busy = false;
  gate.idle();
  assert.deepEqual(sealed, [undefined]);
  gate.idle();
  assert.equal(sealed.length, 1, 'once');
  busy = true;
  gate.request('x');
  gate.cancel();
  busy = false;
  gate.idle();
  assert.equal(sealed.length, 1, 'cancelled');
  assert.equal(gate.request('now'), true);
  assert.deepEqual(sealed, [undefined, 'now']);
});

test('lock rules: leaving screens, the moment of leaving', async () => {
  assert.equal(hideOnLeave('hidden', false), true);
  assert.equal(hideOnLeave('chat', true), true);
  assert.equal(hideOnLeave('chat', 1), false);
  assert.equal(backFrom(true, 500, 900), 500);
  assert.equal(backFrom(true, 0, 900), 0);
  assert.equal(backFrom(false, 500, 900), 900);
  let selfBusy = false;
  let t = 1000;
  const away = makeAway({ selfBusy: () => selfBusy, leftAt: async () => 400 }, () => t);
  assert.equal(away.hide(), true);
  t = 5000;
  assert.equal(await away.back(), 1000);
  selfBusy = true;
  assert.equal(away.hide(), false);
  assert.equal(await away.back(), 400, 'the host knows when the user left');
  assert.equal(away.self, false);
});

test('ring slots: one per kind, one tone, press from outside, notifications', () => {
  const shown = [];
  let tones = 0;
  let stopped = 0;
  const rings = makeRings({
    show: (card) => {
      const s = { card, open: true };
      shown.push(s);
      return () => (s.open = false);
    },
    sound: () => {
      tones += 1;
      return () => (stopped += 1);
    },
    notify: (kind) => ({ kind, close() {} }),
  });
  const did = [];
  rings.start(false, { title: 'a' }, () => did.push('yes1'), () => did.push('no1'));
  rings.start(true, { title: 'g' }, () => did.push('yesG'), () => did.push('noG'));
  rings.start(false, { title: 'b' }, () => did.push('yes2'), () => did.push('no2'));
  assert.deepEqual(shown.map((s) => [s.card.title, s.open]), [['a', false], ['g', true], ['b', true]]);
  assert.equal(tones, 1);
  assert.equal(rings.press(true, false), true);
  assert.deepEqual(did, ['noG']);
  assert.equal(rings.ringing(true), false);
  assert.equal(rings.press(true, true), false, 'nothing rings of that kind');
  assert.equal(stopped, 0);
  rings.stop();
  assert.equal(stopped, 1);
  assert.equal(rings.ringing(false), false);
  assert.deepEqual(ringTone(false), { hz: [440, 480], len: 2, every: 6000, gain: 0.08 });
  assert.deepEqual(ringTone(true), { hz: [440], len: 0.4, every: 4000, gain: 0.03 });
  const player = () => () => {};
  assert.equal(pageSound(false, player), player);
  assert.notEqual(pageSound(true, player), player);
});

test('message sounds and when they play', () => {
  for (const [id, want] of [['', '1'], ['7', '1'], [undefined, '1'], ['content://x', '1'], ['4', '4']]) {
    assert.equal(soundId(id), want, String(id));
  }
  const cases = [
    [null, 'c1', false, false],
    [{ chat: 'c1', quiet: true }, '', true, false],
    [{ chat: 'c1' }, 'c1', false, false],
    [{ chat: 'c1' }, 'c1', true, true],
    [{ chat: 'c2' }, 'c1', false, true],
  ];
  for (const [d, open, hidden, want] of cases) assert.equal(shouldPlay(d, open, hidden), want, JSON.stringify([d, open, hidden]));
  const osc = [];
  const ctx = {
    currentTime: 10,
    destination: {},
    createGain: () => ({ gain: { value: 0 }, connect() {} }),
    createOscillator: () => {
      const o = { frequency: { value: 0 }, connect() {}, start: (at) => (o.at = at), stop: (end) => (o.end = end) };
      osc.push(o);
      return o;
    },
  };
  play(ctx, '3');
  assert.deepEqual(osc.map((o) => [o.frequency.value, o.at, Math.round(o.end * 100) / 100]), [[660, 10, 10.1], [660, 10.18, 10.28]]);
  // No audio at all: silent from then on, never a throw.
  const doc = { addEventListener() {} };
  let made = 0;
  const chime = makeChime(() => {
    made += 1;
    throw new Error('no audio');
  }, doc);
  assert.equal(chime('1'), false);
  assert.equal(chime('1'), false);
  assert.equal(made, 1);
});

test('changes: an open chat can tell its own changes from others', () => {
  const m = changes.mark();
  changes.note('c2');
  assert.equal(changes.since('c1', m), false);
  assert.equal(changes.since('c2', m), true);
  const m2 = changes.mark();
  changes.note('');
  assert.equal(changes.since('c1', m2), true, 'an unkeyed change may be anyone');
});
