// Two call pages in one chromium with fake camera and microphone, paired by
// the fake hub: they connect, their frames decrypt (or, with keys that
// differ, do not), on both ways of running the frame transform.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { fakeHub } from '../fakehub.mjs';
import { startCoturn } from '../coturn.mjs';

// Host candidates with their addresses, not mDNS names, so that two pages on
// one machine can reach each other directly.
const ARGS = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
  '--disable-features=WebRtcHideLocalIpsWithMdns'];
const ID = 'cd'.repeat(16);
const bytes = (n) => Array.from({ length: 32 }, (_, i) => (i * n + 1) & 0xff);

let h;
let pairNo = 0;
before(async () => {
  h = await startHarness({ fixtures: true, args: ARGS });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

// Opens caller and callee pages that the hub pairs; `calleeRecv` is the key
// the callee opens the caller's frames with.
async function call({ kind = 'video', direct = true, turn = null, noScript = false, calleeRecv = bytes(3) } = {}) {
  const hub = fakeHub();
  const a = String(++pairNo * 2);
  const b = String(pairNo * 2 + 1);
  const base = { id: ID, kind, code: '1', web: false, trust: 1, direct, turn, texts: {}, lang: 'en', theme: 'light' };
  const caller = hub.page(a, { ...base, role: 'caller', name: 'Boris' });
  const pages = [];
  const sdps = [];
  const openPage = async (no) => {
    const p = await h.context.newPage();
    if (noScript) await p.addInitScript(() => { delete window.RTCRtpScriptTransform; });
    await p.exposeFunction('fakeHub', hub.handle);
    await p.goto(`https://zelvo.invalid/web/fixtures/callhost.html?p=${no}`);
    pages.push(p);
    return p;
  };
  caller.onSdp = async ({ sdp }) => {
    sdps.push(sdp);
    const callee = hub.page(b, { ...base, role: 'callee', name: 'Anna', offer: sdp,
      keys: { send: bytes(5), recv: calleeRecv, kid: 1 } });
    callee.onSdp = async (ans) => {
      sdps.push(ans.sdp);
      caller.push({ op: 'answer', sdp: ans.sdp, keys: { send: bytes(3), recv: bytes(5), kid: 0 } });
    };
    setTimeout(() => openPage(b), 0);
  };
  await openPage(a);
  return { hub, pages, caller, sdps };
}

const callFrame = (p) => p.frames().find((f) => f.url().includes('/web/call/call.html'));

async function waitFor(what, fn, ms = 30000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (await fn().catch(() => false)) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.fail(`never: ${what}`);
}

const talking = (p) => waitFor('talking', async () => /^\d+:\d\d$/.test((await callFrame(p).textContent('#status')).trim()));
const counters = (p) => callFrame(p).evaluate(() => window.zelvoCall.crypt());

async function hangUp(pages) {
  for (const p of pages) await p.close();
}

for (const noScript of [false, true]) {
  const how = noScript ? 'on the page thread' : 'in the worker';
  test(`a direct video call connects and its frames decrypt ${how}`, async () => {
    const { pages, hub } = await call({ noScript });
    await waitFor('both pages', async () => pages.length === 2);
    await Promise.all(pages.map(talking));
    const mode = await callFrame(pages[1]).evaluate(() => window.zelvoCall.mode);
    assert.equal(mode, noScript ? 'streams' : 'script');
    // The worker reports every 5 s; the page's own counters are live.
    await waitFor('frames decrypted both ways', async () => {
      const [x, y] = await Promise.all(pages.map(counters));
      return x.dec > 20 && y.dec > 20;
    });
    const first = await counters(pages[1]);
    await waitFor('dec rising', async () => (await counters(pages[1])).dec > first.dec);
    for (const p of pages) assert.equal((await counters(p)).bad, 0);
    // Each side sees the other's camera through the control channel.
    for (const p of pages) await waitFor('peer video', () => callFrame(p).evaluate(() => document.body.classList.contains('peer-cam')));
    for (const pg of hub.pages.values()) assert.equal(pg.posted('/api/connected').length, 1);
    const rec = await callFrame(pages[0]).evaluate(() => window.zelvoCall.stats());
    assert.equal(rec.path, 'host', 'direct: the nominated pair is a host candidate');
    assert.ok(rec.frames[1] > 0, 'video frames decoded');
    await hangUp(pages);
  });
}

test('keys that differ: frames fail and none decode', async () => {
  const { pages } = await call({ calleeRecv: bytes(9) });
  await waitFor('both pages', async () => pages.length === 2);
  await Promise.all(pages.map(talking));
  await waitFor('bad rising at the callee', async () => (await counters(pages[1])).bad > 20);
  assert.equal((await counters(pages[1])).dec, 0);
  const rec = await callFrame(pages[1]).evaluate(() => window.zelvoCall.stats());
  assert.equal(rec.frames[1], 0, 'no video frame decoded');
  await hangUp(pages);
});

test('without direct media the call goes through coturn and no host candidate leaves', async () => {
  const turn = await startCoturn();
  try {
    const { pages, sdps } = await call({ direct: false, turn: turn.turn });
    await waitFor('both pages', async () => pages.length === 2);
    await Promise.all(pages.map(talking));
    await waitFor('frames decrypted', async () => (await counters(pages[1])).dec > 20);
    assert.equal((await counters(pages[1])).bad, 0);
    assert.equal(sdps.length, 2);
    for (const sdp of sdps) {
      assert.match(sdp, / typ relay /);
      assert.doesNotMatch(sdp, / typ (host|srflx|prflx) /);
    }
    for (const p of pages) {
      const rec = await callFrame(p).evaluate(() => window.zelvoCall.stats());
      assert.equal(rec.path, 'relay');
    }
    await hangUp(pages);
  } finally {
    turn.stop();
  }
});
