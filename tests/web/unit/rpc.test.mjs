// makeRpc over a worker-like object, and the desktop's call-window helpers.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { makeRpc } from '../../../web/rpc.js';
import { callFlag, deskRing } from '../../../web/desk.js';

// A worker stand-in: records posts; `send` plays the worker's side.
function fakeWorker() {
  const w = { posted: [], onmessage: null };
  w.postMessage = (m) => w.posted.push(m);
  w.send = (data) => w.onmessage({ data });
  return w;
}

const settled = async (p) => {
  let state = 'pending';
  p.then((v) => (state = ['resolved', v]), (e) => (state = ['rejected', e.message, e.code]));
  await new Promise((r) => setImmediate(r));
  return state;
};

test('replies settle their own calls; texts and objects both read; junk ignored', async () => {
  const w = fakeWorker();
  const rpc = makeRpc(w);
  const a = settled(rpc.call('a', { x: 1 }));
  const b = settled(rpc.call('b'));
  assert.deepEqual(w.posted, [{ id: 1, m: 'a', a: { x: 1 } }, { id: 2, m: 'b', a: {} }]);
  for (const junk of ['{not json', '[1]', 'null', 7, { id: 99, r: 'nobody' }]) w.send(junk);
  w.send(JSON.stringify({ id: 2, err: 'no', code: { k: 'err.x' } }));
  w.send({ id: 1, r: new Uint8Array([1]) });
  assert.deepEqual(await a, ['resolved', new Uint8Array([1])]);
  assert.deepEqual(await b, ['rejected', 'no', { k: 'err.x' }]);
});

test('a reload reply calls the handler and never settles the call', async () => {
  const w = fakeWorker();
  let reloads = 0;
  const rpc = makeRpc(w, { onReload: () => reloads++ });
  const p = rpc.call('unlock', { pin: '1' });
  w.send({ id: 1, r: { reload: true } });
  assert.equal(reloads, 1);
  assert.equal(await settled(p), 'pending');
  w.send({ id: 1, r: 'late' });
  assert.equal(await settled(p), 'pending', 'the number is spent');
});

test('readiness, the dead engine and close', async () => {
  const cases = [
    [{ ready: true }, 'resolved'],
    [{ ready: false }, ['rejected', 'engine failed to load', 'ui.err.engineLoad']],
    [{ ready: false, err: 'wasm' }, ['rejected', 'wasm', undefined]],
  ];
  for (const [msg, want] of cases) {
    const w = fakeWorker();
    const rpc = makeRpc(w);
    w.send(msg);
    const got = await settled(rpc.ready());
    assert.deepEqual(want === 'resolved' ? got[0] : got, want, JSON.stringify(msg));
  }

  const w = fakeWorker();
  const rpc = makeRpc(w);
  const seen = [];
  rpc.on('dead', (d) => seen.push(d));
  const waiting = settled(rpc.call('x'));
  w.send({ ev: 'dead', d: 'gone' });
  const stopped = ['rejected', 'engine stopped - reload the page', 'ui.err.engineStopped'];
  assert.deepEqual(await waiting, stopped);
  assert.deepEqual(await settled(rpc.call('y')), stopped, 'later calls fail at once');
  assert.deepEqual(seen, ['gone']);
  assert.equal(w.posted.length, 1);

  const w2 = fakeWorker();
  const rpc2 = makeRpc(w2);
  const events = [];
  rpc2.on('change', (d) => events.push(d));
  const open = settled(rpc2.call('x'));
  rpc2.close();
  const restarted = ['rejected', 'engine restarted', 'ui.err.engineRestarted'];
  assert.deepEqual(await open, restarted);
  assert.deepEqual(await settled(rpc2.call('z')), restarted);
  w2.send({ ev: 'change', d: 1 });
  assert.deepEqual(events, [], 'listeners are dropped');
});

test('deskRing presses the ringing dialog only for a well-formed request', () => {
  const pressed = [];
  const rings = { press: (group, answer) => (pressed.push([group, answer]), true) };
  const cases = [
    [{ group: false, act: 'answer' }, true],
    [{ group: true, act: 'decline' }, true],
    [{ group: 'no', act: 'answer' }, false],
    [{ group: false, act: 'hold' }, false],
    [null, false],
    ['answer', false],
  ];
  for (const [d, want] of cases) assert.equal(deskRing(rings, d), want, JSON.stringify(d));
  assert.deepEqual(pressed, [[false, true], [true, false]]);
  assert.equal(deskRing({ press: () => false }, { group: false, act: 'answer' }), false, 'nothing rings any more');
});

test('callFlag sends on changes, beats while on, and ignores failures', () => {
  const sent = [];
  const timers = new Map();
  let next = 0;
  const every = (f, ms) => (timers.set(++next, { f, ms }), next);
  const stop = (id) => timers.delete(id);
  const set = callFlag(true, (m, a) => {
    sent.push([m, a.on]);
    throw new Error('window gone');
  }, every, stop);
  set(1);
  set('yes');
  assert.deepEqual(sent, [['desk.call', true]]);
  assert.deepEqual([...timers.values()].map((t) => t.ms), [20000]);
  [...timers.values()][0].f();
  assert.deepEqual(sent.at(-1), ['desk.call', true]);
  set(0);
  assert.deepEqual(sent.at(-1), ['desk.call', false]);
  assert.equal(timers.size, 0, 'the heartbeat stopped');
});
