// The group call page's small modules under node: reading the forwarded
// streams' KIDs from a description, dropping host candidates, the join
// retry rule and the participant label.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const { midKids, hostCandidate, stripHost } = await import('../../../web/gcall/sdp.js');
const { makeRetry, later, SEAT_PAUSE_MS } = await import('../../../web/gcall/retry.js');
const { setWho, initial } = await import('../../../web/gcall/who.js');

const OFFER = [
  'v=0',
  'o=- 1 2 IN IP4 127.0.0.1',
  's=-',
  't=0 0',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111',
  'a=mid:0',
  'a=msid:own-stream own-track',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111',
  'a=mid:1',
  'a=msid:k7 track-a',
  'm=video 9 UDP/TLS/RTP/SAVPF 96',
  'a=msid:k12 track-v',
  'a=mid:2',
  'm=video 9 UDP/TLS/RTP/SAVPF 96',
  'a=mid:3',
  'a=msid:k12x track',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111',
  'a=msid:k9 nomid',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111',
  'a=mid:5',
  'a=msid:k65535',
  '',
].join('\r\n');

test('midKids maps each labelled media section to its KID', () => {
  assert.deepEqual(midKids(OFFER), new Map([['1', 7], ['2', 12], ['5', 65535]]));
  assert.deepEqual(midKids(OFFER.replaceAll('\r\n', '\n')), new Map([['1', 7], ['2', 12], ['5', 65535]]));
  assert.deepEqual(midKids(''), new Map());
  assert.deepEqual(midKids('a=mid:0\r\na=msid:k3 t\r\n'), new Map()); // no media section
});

test('host candidates are found and stripped, others kept', () => {
  const cases = [
    ['a=candidate:1 1 udp 2122260223 192.168.1.5 51000 typ host generation 0', true],
    ['candidate:1 1 udp 2122260223 10.0.0.2 51000 typ host', true],
    ['a=candidate:2 1 udp 1686052607 203.0.113.9 51000 typ srflx raddr 0.0.0.0 rport 0', false],
    ['a=candidate:3 1 udp 41885439 198.51.100.1 3478 typ relay raddr 203.0.113.9 rport 51000', false],
    ['a=candidate:4 1 udp 1 10.0.0.2 51000 typ hostile', false],
    ['', false],
  ];
  for (const [line, host] of cases) assert.equal(hostCandidate(line), host, line);

  const sdp = ['v=0', cases[0][0], cases[2][0], cases[3][0], 'a=end-of-candidates', ''].join('\r\n');
  assert.equal(stripHost(sdp), ['v=0', cases[2][0], cases[3][0], 'a=end-of-candidates', ''].join('\r\n'));
});

test('seat retries twice with growing pauses; joined starts the count again', () => {
  const r = makeRetry(2);
  assert.deepEqual(r.next('seat', true), { retry: true, auth: true, wait: SEAT_PAUSE_MS });
  assert.deepEqual(r.next('seat', true), { retry: true, auth: true, wait: 2 * SEAT_PAUSE_MS });
  assert.equal(r.next('seat', true).retry, false);
  r.joined();
  assert.deepEqual(r.next('seat', false), { retry: true, auth: false, wait: SEAT_PAUSE_MS });
  // Reasons that no new connection can mend end the call.
  for (const why of ['full', 'video_full_other', 'bad_room', undefined]) assert.equal(makeRetry(2).next(why, true).retry, false);
});

test('a refused TURN credential retries at once with the mailbox secret, and only once', () => {
  for (const why of ['auth', 'noturn', 'bad']) {
    const r = makeRetry(2);
    assert.deepEqual(r.next(why, true), { retry: true, auth: false, wait: 0 }, why);
    assert.equal(r.next(why, false).retry, false, why);
  }
});

test('later drops the socket without its close handler and redials unless the call ended', () => {
  const due = [];
  const timers = { setTimeout: (f, ms) => due.push([f, ms]) };
  const socket = { onclose: () => assert.fail('close handler ran'), closed: 0, close() { this.closed++; this.onclose?.(); } };
  let dials = 0;
  later(socket, 0, () => dials++, () => false, timers);
  assert.equal(socket.closed, 1);
  assert.equal(dials, 1);
  assert.equal(due.length, 0);

  let ended = false;
  later({ close() {} }, 3000, () => dials++, () => ended, timers);
  later({ close() {} }, 1500, () => dials++, () => ended, timers);
  assert.deepEqual(due.map(([, ms]) => ms), [3000, 1500]);
  due[1][0]();
  assert.equal(dials, 2);
  ended = true;
  due[0][0]();
  assert.equal(dials, 2);
});

// A label element that keeps its child nodes, and a document making them.
function label() {
  return { kids: [], replaceChildren(...n) { this.kids = n; } };
}
const doc = {
  createTextNode: (t) => ({ text: t }),
  createElement: (tag) => ({ tag, className: '', kids: [], appendChild(n) { this.kids.push(n); } }),
};
// The label as "‹isolated name›text[em:notes]".
function show(l) {
  const shown = (n) => {
    if (n.tag === 'bdi') return `‹${n.kids.map((k) => k.text).join('')}›`;
    return n.tag ? `[${n.tag}.${n.className}:${n.kids.map((k) => k.text).join('')}]` : n.text;
  };
  return l.kids.map(shown).join('');
}
const TX = { member: 'Participant', changed: 'changed!', unverified: 'not verified', web: 'in a browser', listen: 'no sound' };

test('labels name the participant with its notes, as text only', () => {
  const cases = [
    ['no record', null, false, 'Participant'],
    ['no record, quiet', null, true, 'Participant · [em.warn:no sound]'],
    ['verified', { name: 'Ann', verified: true }, false, '‹Ann›'],
    ['not verified', { name: 'Ann', verified: false }, false, '‹Ann› · [em.warn:not verified]'],
    ['changed wins over not verified', { name: 'Ann', verified: false, changed: true }, false, '‹Ann› · [em.warn:changed!]'],
    ['web and quiet', { name: 'Ann', verified: true, web: true }, true, '‹Ann› · [em.warn:in a browser · no sound]'],
    ['empty name', { name: '', verified: true }, false, 'Participant'],
    ['mark-up stays text', { name: '<img src=x onerror=alert(1)>', verified: true }, false, '‹<img src=x onerror=alert(1)>›'],
    ['a right-to-left name beside its note', { name: 'סלמה', verified: false }, false, '‹סלמה› · [em.warn:not verified]'],
    ['an override left open ends with the name', { name: 'Ann\u202Eexe', verified: false }, false, '‹Ann\u202Eexe\u202C› · [em.warn:not verified]'],
    ['a lone end of isolate is dropped', { name: 'Ann\u2069\u202Bx', verified: true }, true, '‹Ann\u202Bx\u202C› · [em.warn:no sound]'],
  ];
  for (const [what, rec, quiet, want] of cases) {
    const l = label();
    setWho(doc, l, rec, TX, quiet);
    assert.equal(show(l), want, what);
    // Text nodes only, the name's inside its isolate.
    for (const n of l.kids) assert.ok('text' in n || n.tag === 'em' || (n.tag === 'bdi' && n.kids.every((k) => 'text' in k)), what);
  }
});

test('avatar initials', () => {
  assert.equal(initial('ann'), 'A');
  assert.equal(initial(' éva'), 'É');
  assert.equal(initial(''), '?');
  assert.equal(initial(null), '?');
  assert.equal(initial('😀x'), '😀');
});
