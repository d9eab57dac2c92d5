// The page side of the bridge in chromium, through the program's shim and
// pagebridge::Core (devhost).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { fakeHost } from '../fakehost.mjs';
import { startHarness } from '../harness.mjs';

let h;
before(async () => {
  h = await startHarness({ fixtures: true });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

// A fresh load of the bridge page; with `clock` the page's timers run on
// playwright's clock, which stands still unless a test moves it.
async function load({ clock = false } = {}) {
  if (clock) {
    // The page's clock stands still from its first moment: only runFor moves it.
    await h.page.clock.install({ time: Date.now() });
    await h.page.clock.pauseAt(Date.now() + 1000);
  }
  const from = h.posts.length;
  await h.goto('fixtures/bridge.html');
  await h.page.waitForFunction(() => window.T && window.T.loaded);
  return from;
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

test('the first post of a loaded page announces it with its generation from the clock', async () => {
  const from = await load();
  const first = h.posts[from];
  const { gen, now } = await h.page.evaluate(() => ({ gen: window.T.pageGen(), now: Date.now() % 1e9 }));
  assert.deepEqual(first, { gen, id: 0, m: 'desk.page' });
  assert.ok(Number.isInteger(gen) && gen >= 0 && gen < 1e9);
  assert.ok(Math.abs(now - gen) < 60000, `gen ${gen} is the clock ${now}`);
});

test('a call round trip, an error with its code, and an event', async () => {
  await load();
  const fake = fakeHost(h, {
    echo: (a) => ({ back: a }),
    fail: () => {
      throw new Error('refused');
    },
    // The bridge passes a code on when the message is its Russian words.
    coded: () => {
      throw Object.assign(new Error('чат не найден'), { code: { k: 'err.chat.none' } });
    },
  });
  const out = await h.page.evaluate(async () => {
    const rpc = window.T.makeRpc(window.T.makeHostWorker());
    await rpc.ready();
    const seen = [];
    rpc.on('change', (d) => seen.push(['first', d]));
    rpc.on('change', (d) => seen.push(['second', d]));
    window.seen = seen;
    const r = await rpc.call('echo', { text: '<b>&</b>' });
    const e = await rpc.call('fail').catch((x) => [x.message, x.code]);
    const coded = await rpc.call('coded').catch((x) => [x.message, x.code]);
    return { r, e, coded };
  });
  assert.deepEqual(out, {
    r: { back: { text: '<b>&</b>' } },
    e: ['refused', undefined],
    coded: ['чат не найден', { k: 'err.chat.none' }],
  });
  assert.deepEqual(fake.calls.map((c) => [c.m, c.a]), [['echo', { text: '<b>&</b>' }], ['fail', {}], ['coded', {}]]);
  fake.push('change', { chat: 7 });
  const seen = await h.until(() => h.page.evaluate(() => (window.seen.length === 2 ? window.seen : null)), 'the event');
  assert.deepEqual(seen, [['first', { chat: 7 }], ['second', { chat: 7 }]]);
});

test('early events: kept up to 64 for the first worker, other generations never', async () => {
  await load();
  const gen = await h.page.evaluate(() => window.T.pageGen());
  await h.deliver(JSON.stringify({ gen: gen + 1, ev: 'change', d: { other: true } }));
  for (let n = 0; n < 66; n++) await h.deliver(JSON.stringify({ gen, ev: 'change', d: { n } }));
  const got = await h.page.evaluate(async () => {
    const w = window.T.makeHostWorker();
    const msgs = [];
    w.onmessage = (e) => msgs.push(e.data);
    await new Promise((r) => setTimeout(r, 0));
    const later = window.T.makeHostWorker();
    const laterMsgs = [];
    later.onmessage = (e) => laterMsgs.push(e.data);
    await new Promise((r) => setTimeout(r, 0));
    return { msgs, laterMsgs };
  });
  assert.deepEqual(got.msgs[0], { ready: true });
  const ns = got.msgs.slice(1).map((m) => m.d.n);
  assert.deepEqual(ns, [...Array(64).keys()], 'the 65th and later are lost, the other generation never kept');
  assert.deepEqual(got.laterMsgs, [{ ready: true }], 'a later worker has no backlog');
});

test('after terminate an old reply is ignored and the next worker speaks gen + 1', async () => {
  const from = await load();
  const held = deferred();
  const fake = fakeHost(h, { hold: () => held.promise, hold2: 'fresh' });
  await h.page.evaluate(async () => {
    const w1 = window.T.makeHostWorker();
    window.rpc1 = window.T.makeRpc(w1);
    await window.rpc1.ready();
    window.first = window.rpc1.call('hold').then((r) => ['resolved', r], (e) => ['rejected', e.message, e.code]);
    window.w1 = w1;
  });
  await h.until(() => fake.calls.length === 1, 'the held call');
  const gen = await h.page.evaluate(() => {
    const g = window.T.pageGen();
    window.w1.terminate();
    window.rpc1.close();
    window.rpc2 = window.T.makeRpc(window.T.makeHostWorker());
    window.second = window.rpc2.call('hold2');
    return g;
  });
  held.resolve('late');
  assert.deepEqual(await h.page.evaluate(() => window.first), ['rejected', 'engine restarted', 'ui.err.engineRestarted']);
  // A stale reply of the old generation with the new call's number.
  await h.deliver(JSON.stringify({ gen, id: 1, r: 'stale' }));
  assert.equal(await h.page.evaluate(() => window.second), 'fresh');
  const mine = h.posts.slice(from).filter((p) => p.m !== 'desk.page');
  assert.deepEqual(mine.map((p) => [p.gen, p.id, p.m]), [[gen, 1, 'hold'], [gen, 0, 'desk.reset'], [gen + 1, 1, 'hold2']]);
  assert.equal(await h.page.evaluate(() => window.T.pageGen()), gen + 1);
});

test('bytes: r64 results, byte arguments and their refusal', async () => {
  const from = await load();
  const fake = fakeHost(h, {
    none: { r64: null },
    three: { r64: 'AAEC' },
    empty: { r64: '' },
    sendPhoto: (a, b64) => ({ a, b64 }),
    restore: (a, b64) => ({ a, b64 }),
  });
  const out = await h.page.evaluate(async () => {
    const rpc = window.T.makeRpc(window.T.makeHostWorker());
    const bytes = (r) => (r instanceof Uint8Array ? ['bytes', [...r]] : r);
    const fails = (p) => p.then(() => 'resolved', (e) => e.message);
    return {
      none: await rpc.call('none'),
      three: bytes(await rpc.call('three')),
      empty: bytes(await rpc.call('empty')),
      photo: await rpc.call('sendPhoto', { chat: 'c', jpeg: new Uint8Array([255, 216]) }),
      buffer: await rpc.call('sendPhoto', { chat: 'c', jpeg: new Uint8Array([1]).buffer }),
      restore: await rpc.call('restore', { file: new Uint8Array([0, 1, 2]), pass: 'p' }),
      plain: await fails(rpc.call('sendPhoto', { chat: 'c', jpeg: [1, 2, 3] })),
      absent: await fails(rpc.call('blur', {})),
      noFile: await fails(rpc.call('restore', { pass: 'p' })),
    };
  });
  assert.deepEqual(out, {
    none: null,
    three: ['bytes', [0, 1, 2]],
    empty: ['bytes', []],
    photo: { a: { chat: 'c' }, b64: '/9g=' },
    buffer: { a: { chat: 'c' }, b64: 'AQ==' },
    restore: { a: { pass: 'p' }, b64: 'AAEC' },
    plain: 'bytes needed (Uint8Array or ArrayBuffer)',
    absent: 'bytes needed (Uint8Array or ArrayBuffer)',
    noFile: 'bytes needed (Uint8Array or ArrayBuffer)',
  });
  assert.equal(fake.calls.filter((c) => c.m === 'sendPhoto').length, 2, 'the refused call sent nothing');
  assert.equal(h.posts.slice(from).filter((p) => p.m === 'blur').length, 0);
});

test('a host call and a worker call with the same number never answer each other', async () => {
  const from = await load();
  const fake = fakeHost(h, { 'desk.hold': () => new Promise(() => {}) });
  await h.page.evaluate(() => {
    window.hostResult = null;
    window.T.hostCall('desk.hold', {}).then((r) => (window.hostResult = r));
  });
  await h.until(() => fake.calls.length === 1, 'the host call');
  const hostPost = h.posts.slice(from).find((p) => p.m === 'desk.hold');
  assert.equal(hostPost.gen, -1);
  assert.ok(hostPost.id > 1e9 && hostPost.id < 1e9 + 2 ** 40 + 1e3);
  const id = hostPost.id;
  const gen = await h.page.evaluate((id) => {
    const w = window.T.makeHostWorker();
    window.workerGot = [];
    w.onmessage = (e) => window.workerGot.push(e.data);
    return window.T.pageGen();
  }, id);
  await h.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  await h.deliver(JSON.stringify({ gen, id, r: 'for the worker' }));
  assert.equal(await h.page.evaluate(() => window.hostResult), null);
  await h.deliver(JSON.stringify({ gen: -1, id, r: 'for the host' }));
  await h.until(() => h.page.evaluate(() => window.hostResult), 'the host answer');
  assert.equal(await h.page.evaluate(() => window.hostResult), 'for the host');
  assert.deepEqual(await h.page.evaluate(() => window.workerGot), [{ ready: true }, { gen, id, r: 'for the worker' }]);
});

test("version() gives up on desk.info after 1,000 ms", async () => {
  await load({ clock: true });
  const info = deferred();
  const fake = fakeHost(h, { 'desk.info': () => info.promise });
  await h.page.evaluate(() => {
    window.ver = null;
    window.T.makeNative(window, { desk: window.T.hostCall }).version().then((v) => (window.ver = v));
  });
  await h.until(() => fake.calls.length === 1, 'desk.info');
  await h.page.clock.runFor(999);
  assert.equal(await h.page.evaluate(() => window.ver), null);
  await h.page.clock.runFor(101);
  assert.equal(await h.page.evaluate(() => window.ver), '');
  info.resolve({ version: '1.2.3' });
  fake.set('desk.info', { version: '1.2.3' });
  const v = await h.page.evaluate(() => window.T.makeNative(window, { desk: window.T.hostCall }).version());
  assert.equal(v, '1.2.3');
  assert.equal(await h.page.evaluate(() => window.ver), '', 'the late answer changes nothing');
});

test('callFlag posts on changes only and beats every 20 s while on', async () => {
  const from = await load({ clock: true });
  fakeHost(h, { 'desk.call': {} });
  const flags = () => h.posts.slice(from).filter((p) => p.m === 'desk.call').map((p) => p.a.on);
  await h.page.evaluate(() => {
    window.flag = window.T.callFlag(true, window.T.hostCall);
    window.flag(false);
    window.flag(true);
    window.flag(true);
  });
  await h.until(() => flags().length === 1, 'one desk.call');
  await h.page.clock.runFor(20000);
  await h.until(() => flags().length === 2, 'the heartbeat');
  await h.page.evaluate(() => window.flag(false));
  await h.until(() => flags().length === 3, 'the call ending');
  await h.page.clock.runFor(60000);
  fakeHost(h, { 'desk.call': {}, 'desk.marker': {} });
  await h.page.evaluate(() => {
    window.flag(false);
    window.T.hostCall('desk.marker', {});
  });
  // Posts arrive in order: whatever the flag sent is in before the marker.
  await h.until(() => h.posts.slice(from).some((p) => p.m === 'desk.marker'), 'the marker');
  assert.deepEqual(flags(), [true, true, false], 'the heartbeat stopped');
  const off = await h.page.evaluate(() => {
    let sent = 0;
    const f = window.T.callFlag(false, () => sent++);
    f(true);
    return sent;
  });
  assert.equal(off, 0, 'nothing outside the desktop');
});
