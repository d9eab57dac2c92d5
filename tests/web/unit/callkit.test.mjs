// The call page's small modules under node: the parent-relay transport and
// whose answers it takes, the texts' English fallback, the ring state, the
// waiting banner's words and the bounded wait for the end request.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const { makeApi, pageNo, closePage } = await import('../../../web/call/transport.js');
const { callTexts, CALL_FALLBACK } = await import('../../../web/call/txfb.js');
const { ringState } = await import('../../../web/call/ring.js');
const { waitingWords } = await import('../../../web/call/waiting.js');
const { closeDelay, settledWithin } = await import('../../../web/call/endwait.js');
const { mediaPath } = await import('../../../web/call/mediapath.js');

const ORIGIN = 'https://zelvo.invalid';

function frameWindow(search = '?pm=1&p=4') {
  const posted = [];
  let listener = null;
  const parent = { postMessage: (m, o) => posted.push([m, o]) };
  const win = {
    location: { search, origin: ORIGIN },
    parent,
    addEventListener: (type, fn) => { if (type === 'message') listener = fn; },
    close: () => posted.push(['closed']),
  };
  const answer = (data, { source = parent, origin = ORIGIN } = {}) => listener({ data, source, origin });
  return { win, posted, answer };
}

test('requests go to the parent with the page number; only its answers count', async () => {
  const { win, posted, answer } = frameWindow();
  const api = makeApi(win);
  const state = api('/api/state');
  const events = api('/api/events?after=3');
  const end = api('/api/end', { reason: 'hangup', id: 'x' });
  assert.deepEqual(posted, [
    [{ rpc: 'api', id: 1, path: '/api/state?p=4', data: null }, ORIGIN],
    [{ rpc: 'api', id: 2, path: '/api/events?after=3&p=4', data: null }, ORIGIN],
    [{ rpc: 'api', id: 3, path: '/api/end?p=4', data: { reason: 'hangup', id: 'x' } }, ORIGIN],
  ]);
  // Answers from elsewhere, of another origin, another kind or an unknown id are ignored.
  answer({ rpc: 'api', id: 1, status: 200, body: '{"who":"stranger"}' }, { source: {} });
  answer({ rpc: 'api', id: 1, status: 200, body: '{"who":"other origin"}' }, { origin: 'https://evil.invalid' });
  answer({ rpc: 'close', id: 1, status: 200, body: '{"who":"close"}' });
  answer({ rpc: 'api', id: 9, status: 200, body: '{"who":"unknown id"}' });
  answer({ rpc: 'api', id: 1, status: 200, body: '{"who":"parent"}' });
  answer({ rpc: 'api', id: 1, status: 200, body: '{"who":"again"}' });
  assert.deepEqual(await state, { who: 'parent' });
  answer({ rpc: 'api', id: 2, status: 200, body: 'not json' });
  await assert.rejects(events, SyntaxError);
  answer({ rpc: 'api', id: 3, status: 500, body: '' });
  await assert.rejects(end, { message: 'HTTP 500' });
  assert.equal(pageNo(win), '4');
  closePage(win);
  assert.deepEqual(posted.at(-1), [{ rpc: 'close' }, ORIGIN]);
});

test('status 400 and above rejects, below it the body is the answer', async () => {
  const { win, answer } = frameWindow();
  const api = makeApi(win);
  const rows = [[200, '{"a":1}', { a: 1 }], [204, '{}', {}], [399, '[]', []], [400, '{}', 'HTTP 400'], [404, '', 'HTTP 404']];
  let id = 0;
  for (const [status, body, want] of rows) {
    const p = api('/api/x');
    answer({ rpc: 'api', id: ++id, status, body });
    if (typeof want === 'string') await assert.rejects(p, { message: want }, String(status));
    else assert.deepEqual(await p, want, String(status));
  }
});

test('outside a shell frame the page number is empty and close closes the window', () => {
  const { win, posted } = frameWindow('');
  assert.equal(pageNo(win), '');
  closePage(win);
  assert.deepEqual(posted, [['closed']]);
});

test('texts: the hub\'s words where given, English where missing or empty', () => {
  const t = callTexts({ busy: 'Линия занята', calling: '', mic: 5, unverified: '' });
  assert.equal(t.busy, 'Линия занята');
  assert.equal(t.calling, 'Calling…');
  assert.equal(t.mic, 'Microphone');
  assert.equal(t.unverified, CALL_FALLBACK.unverified);
  assert.equal(callTexts(undefined, 'gcall').unverified, 'not verified');
  assert.equal(Object.keys(CALL_FALLBACK).length, 39);
});

test('ring state: "answering" wins over a later ring of another device', () => {
  const rows = [
    // rings in order, connected, ended → status keys and ring-back at the end
    [['x'], false, false, ['ringingThere'], true],
    [['answering', 'x'], false, false, ['connecting', null], false],
    [['x', 'answering'], false, false, ['ringingThere', 'connecting'], false],
    [['x'], true, false, [null], false],
    [['answering'], true, false, [null], false],
    [['x'], false, true, [null], false],
  ];
  for (const [rings, connected, ended, keys, ringback] of rows) {
    const r = ringState();
    assert.deepEqual(rings.map((reason) => r.onRing(reason, { connected, ended })), keys, rings.join(','));
    assert.equal(r.ringback, ringback, rings.join(','));
  }
});

test('waiting words and the close delays', async () => {
  assert.deepEqual(waitingWords('{name} is calling, {name}!', 'Boris'), [{ v: 'Boris' }, ' is calling, ', { v: 'Boris' }, '!']);
  assert.deepEqual(waitingWords('', 'Boris'), [{ v: 'Boris' }]);
  // A stray end of isolate would close the banner's own isolate early.
  assert.deepEqual(waitingWords('{name} is calling', 'Anna\u2069\u202Egnillac'), [{ v: 'Anna\u202Egnillac\u202C' }, ' is calling']);
  assert.deepEqual(['hangup', 'net', 'busy', 'ended'].map(closeDelay), [700, 1800, 1800, 1800]);
});

test('the end request is awaited until it settles, at most the limit', async () => {
  const fired = [];
  const timers = {
    setTimeout: (fn, ms) => { fired.push(ms); return { fn }; },
    clearTimeout: (t) => { t.fn = null; },
  };
  await settledWithin(Promise.reject(new Error('net')), 3000, timers);
  await settledWithin(Promise.resolve(1), 3000, timers);
  await settledWithin(null, 3000, timers);
  let timer;
  const never = settledWithin(new Promise(() => {}), 3000, { setTimeout: (fn, ms) => { timer = [fn, ms]; return 1; }, clearTimeout() {} });
  assert.equal(timer[1], 3000);
  timer[0]();
  await never;
  assert.deepEqual(fired, [3000, 3000, 3000]);
});

const { holdRecord, holdOn, holdOff, micPressed } = await import('../../../web/call/hold.js');

test('the hold keeps the microphone choice of before the first hold', () => {
  // Steps: ['on', mic now] | ['off'] | ['press']; each row ends in the record shown.
  const rows = [
    ['a hold and its release bring an open microphone back', [['on', true], ['off']], { held: false, saved: null, mic: true }],
    ['a closed microphone stays closed after the release', [['on', false], ['off']], { held: false, saved: null, mic: false }],
    ['a repeated hold keeps the first saved choice', [['on', true], ['on', false], ['off']], { held: false, saved: null, mic: true }],
    ['a press while held changes only the saved choice', [['on', true], ['press']], { held: true, saved: false, mic: false }],
    ['… which the release then applies', [['on', true], ['press'], ['off']], { held: false, saved: null, mic: false }],
    ['a press while not held turns the microphone', [['press']], { held: false, saved: null, mic: false }],
    ['a release without a hold changes nothing', [['off']], { held: false, saved: null, mic: true }],
  ];
  for (const [what, steps, want] of rows) {
    let rec = holdRecord();
    for (const [op, micNow] of steps) {
      if (op === 'on') rec = holdOn(rec, micNow);
      else if (op === 'off') rec = holdOff(rec);
      else rec = micPressed(rec);
      if (op === 'on') assert.equal(rec.mic, false, `${what}: a hold closes the microphone`);
    }
    assert.deepEqual(rec, want, what);
  }
});

test("the media's path is the local candidate of the selected pair", () => {
  const report = (...rows) => new Map(rows.map((r) => [r.id, r]));
  const host = { id: 'L1', type: 'local-candidate', candidateType: 'host' };
  const relay = { id: 'L2', type: 'local-candidate', candidateType: 'relay' };
  const pairVia = (id, local, more = {}) => ({ id, type: 'candidate-pair', localCandidateId: local, ...more });
  const cases = [
    ['no pair yet', report(host, pairVia('P1', 'L1', { state: 'in-progress' })), null],
    ['the nominated pair that succeeded', report(host, relay, pairVia('P1', 'L1', { state: 'failed', nominated: true }),
      pairVia('P2', 'L2', { state: 'succeeded', nominated: true })), { pair: 'L2', path: 'relay' }],
    ['the transport\'s choice over another nominated pair', report(host, relay,
      pairVia('P1', 'L1', { state: 'succeeded', nominated: true }), pairVia('P2', 'L2', { state: 'succeeded' }),
      { id: 'T', type: 'transport', selectedCandidatePairId: 'P2' }), { pair: 'L2', path: 'relay' }],
    ['a selected pair missing from the report', report(host, pairVia('P1', 'L1', { state: 'succeeded', nominated: true }),
      { id: 'T', type: 'transport', selectedCandidatePairId: 'P9' }), { pair: 'L1', path: 'host' }],
    ['a pair whose candidate is missing', report({ id: 'T', type: 'transport', selectedCandidatePairId: 'P1' },
      pairVia('P1', 'L7')), { pair: 'L7', path: '' }],
  ];
  for (const [what, r, want] of cases) assert.deepEqual(mediaPath(r), want, what);
});
