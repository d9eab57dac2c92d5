// Two call pages in one chromium with fake camera and microphone, paired by
// the fake hub: they connect, their frames decrypt (or, with keys that
// differ, do not), on both ways of running the frame transform.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';

import { FAKE_MEDIA, startHarness } from '../harness.mjs';
import { callFrame, closeCallPages, connectionSays, keepConnections, pairCall, talking as isTalking } from '../callpair.mjs';
import { startCoturn } from '../coturn.mjs';
import { pauseClock } from '../pageclock.mjs';
import { until } from '../until.mjs';

// Host candidates with their addresses, not mDNS names, so that two pages on
// one machine can reach each other directly.
const ARGS = [...FAKE_MEDIA,
  '--disable-features=WebRtcHideLocalIpsWithMdns'];

let h;
before(async () => {
  h = await startHarness({ fixtures: true, args: ARGS });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});
afterEach(() => closeCallPages(h));

const call = (opts) => pairCall(h, opts);

const talking = (p) => until('talking', () => isTalking(p));
const counters = (p) => callFrame(p).evaluate(() => window.zelvoCall.crypt());
const statsOf = (p) => callFrame(p).evaluate(() => window.zelvoCall.stats());

async function hangUp(pages) {
  for (const p of pages) await p.close();
}

for (const noScript of [false, true]) {
  const how = noScript ? 'on the page thread' : 'in the worker';
  test(`a direct video call connects and its frames decrypt ${how}`, async () => {
    const { pages, hub } = await call({ noScript });
    await until('both pages', async () => pages.length === 2);
    await Promise.all(pages.map(talking));
    const mode = await callFrame(pages[1]).evaluate(() => window.zelvoCall.mode);
    assert.equal(mode, noScript ? 'streams' : 'script');
    // The worker reports every 5 s; the page's own counters are live.
    await until('frames decrypted both ways', async () => {
      const [x, y] = await Promise.all(pages.map(counters));
      return x.dec > 20 && y.dec > 20;
    });
    const first = await counters(pages[1]);
    await until('dec rising', async () => (await counters(pages[1])).dec > first.dec);
    for (const p of pages) assert.equal((await counters(p)).bad, 0);
    // Each side sees the other's camera through the control channel.
    for (const p of pages) await until('peer video', () => callFrame(p).evaluate(() => document.body.classList.contains('peer-cam')));
    for (const pg of hub.pages.values()) assert.equal(pg.posted('/api/connected').length, 1);
    const path = await until('the path in the statistics', async () => (await statsOf(pages[0])).path);
    assert.equal(path, 'host', 'direct: the selected pair is a host candidate');
    await until('video frames decoded', async () => (await statsOf(pages[0])).frames[1] > 0);
    for (const p of pages) {
      await until('voice both ways', async () => (await statsOf(p)).audio > 0);
    }
    await hangUp(pages);
  });
}

test('keys that differ: frames fail and none decode', async () => {
  const { pages } = await call({ calleeRecv: 9 });
  await until('both pages', async () => pages.length === 2);
  await Promise.all(pages.map(talking));
  await until('bad rising at the callee', async () => (await counters(pages[1])).bad > 20);
  assert.equal((await counters(pages[1])).dec, 0);
  const rec = await statsOf(pages[1]);
  assert.equal(rec.frames[1], 0, 'no video frame decoded');
  await hangUp(pages);
});

test('without direct media the call goes through coturn and no host candidate leaves', async () => {
  const turn = await startCoturn();
  try {
    const { pages, sdps } = await call({ direct: false, turn: turn.turn });
    // The offer and the answer say first whether coturn gave addresses:
    // without them no media could flow.
    await until('the offer and the answer', async () => sdps.length === 2);
    for (const sdp of sdps) {
      assert.match(sdp, / typ relay /, `a coturn address in the description; coturn's log:\n${turn.log}`);
      assert.doesNotMatch(sdp, / typ (host|srflx|prflx) /);
    }
    await until('both pages', async () => pages.length === 2);
    await Promise.all(pages.map(talking));
    await until('frames decrypted', async () => (await counters(pages[1])).dec > 20);
    assert.equal((await counters(pages[1])).bad, 0);
    // The statistics name the path once the transport has chosen its pair.
    for (const p of pages) {
      const path = await until('the path in the statistics', async () => (await statsOf(p)).path);
      assert.equal(path, 'relay');
    }
    await hangUp(pages);
  } finally {
    turn.stop();
  }
});

test('a connection lost for 15 s ends with "No connection"', async () => {
  const { pages, hub } = await call({ kind: 'voice', callerClock: true });
  await until('both pages', async () => pages.length === 2);
  await Promise.all(pages.map(talking));
  const [caller, callee] = pages;
  const statusOf = async () => (await callFrame(caller).textContent('#status')).trim();
  // The statistics line goes to the hub every 10 s.
  const callerHub = hub.pages.values().next().value;
  await until('some frames', async () => (await counters(callee)).dec > 10);
  await caller.clock.runFor(10000);
  await until('a statistics line', async () => callerHub.posted('/api/log').length === 1);
  const line = callerHub.posted('/api/log')[0].data;
  assert.equal(line.sframe, 'script');
  assert.ok(line.sf.enc > 0 && line.audio > 0 && line.out_audio > 0, JSON.stringify(line));
  assert.equal(line.path, 'host');
  await callee.close();
  // The engine notices the silent peer within seconds; the grace runs on the page's clock.
  await until('reconnecting', async () => (await statusOf()) === 'Connection lost, reconnecting…');
  await caller.clock.runFor(14000);
  assert.equal(await statusOf(), 'Connection lost, reconnecting…');
  await caller.clock.runFor(1100);
  await until('ended', async () => (await statusOf()) === 'No connection');
  // The end goes to the hub as the words change; it may still be on its way.
  await until('the end posted', async () => callerHub.posted('/api/end').length >= 1);
  assert.deepEqual(callerHub.posted('/api/end').map((r) => r.data.reason), ['net']);
  await caller.close();
});

test('a connection lost for 14 s and back goes on', async () => {
  const { pages, hub } = await call({ kind: 'voice', callerClock: true, init: keepConnections });
  await until('both pages', async () => pages.length === 2);
  await Promise.all(pages.map(talking));
  const [caller] = pages;
  const statusOf = async () => (await callFrame(caller).textContent('#status')).trim();
  await connectionSays(callFrame(caller), 'connected');
  // The page's time stands still from here but for the test's steps.
  await pauseClock(caller);
  await connectionSays(callFrame(caller), 'disconnected');
  assert.equal(await statusOf(), 'Connection lost, reconnecting…');
  await caller.clock.runFor(14000);
  assert.equal(await statusOf(), 'Connection lost, reconnecting…');
  await connectionSays(callFrame(caller), 'connected');
  await until('talking again', () => isTalking(caller));
  await caller.clock.runFor(5000);
  assert.ok(await isTalking(caller), await statusOf());
  const callerHub = hub.pages.values().next().value;
  assert.deepEqual(callerHub.posted('/api/end'), []);
  await hangUp(pages);
});
