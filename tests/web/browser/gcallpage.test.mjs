// The group call page in chromium, in a stand-in shell frame, against a fake
// of the hub's routes and a scripted media server (fake camera and
// microphone): the join, tiles and names, the server's refusals, room moves,
// the end, relay mode, and the KID check of forwarded frames.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { FAKE_MEDIA, startHarness } from '../harness.mjs';
import { fakeHub } from '../fakehub.mjs';
import { scriptedSfu, SFU_URL } from '../sfuscript.mjs';

const TURN = { urls: ['turn:127.0.0.1:3478'], username: '1700000000:u', credential: 'cred', ttl: 600 };
const key = (n) => Array.from({ length: 32 }, (_, i) => (i * n + 7) & 0xff);

let h;
let sfu;
const hub = fakeHub();
let pageNo = 0;

before(async () => {
  h = await startHarness({ fixtures: true, args: FAKE_MEDIA });
  await h.page.exposeFunction('fakeHub', hub.handle);
  sfu = await scriptedSfu(h);
});
after(async () => {
  await sfu.close();
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

function state(over = {}) {
  return { group: 'g1', name: 'Friends', room: 'room-1', kind: 'audio', sfu: SFU_URL, turn: TURN, texts: {},
    lang: 'en', theme: 'light', tag: 'aa'.repeat(16), relay: false, me: 'mia', ...over };
}

// Opens a fresh group page with `st`; returns its hub record and the
// connections it opens from now on. `clock`: on playwright's clock.
async function open(st, { clock = true, setup = () => {} } = {}) {
  const no = String(++pageNo);
  const pg = hub.page(no, st);
  pg.answers['/api/gcall/seat'] = { tag: `seat-${no}` };
  pg.answers['/api/gcall/joined'] = { ok: true };
  pg.answers['/api/gcall/box'] = { box: 'Ym94LXNlY3JldA' };
  setup(pg);
  const first = sfu.conns.length;
  if (clock) await h.page.clock.install();
  await h.goto(`fixtures/callhost.html?g=1&p=${no}`);
  return { pg, conns: () => sfu.conns.slice(first) };
}

const frame = () => h.page.frames().find((f) => f.url().includes('/web/gcall/gcall.html'));
const closedAt = () => h.page.evaluate(() => window.closedAt);
const tiles = () => frame().$$eval('.tile:not(.own)', (els) => els.map((e) => [Number(e.dataset.kid), e.querySelector('.who').textContent]));

async function until(what, fn, { steps = 300, clock = true } = {}) {
  for (let i = 0; i < steps; i++) {
    const v = await fn();
    if (v) return v;
    if (clock) await h.page.clock.runFor(50);
    else await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`never: ${what}`);
}

const ops = (conn) => conn.got.map((m) => m.op);

test('joining: the seat tag and TURN credential, the hub told, the offer answered, a tile per peer', async () => {
  sfu.peers = [2, 3];
  const { pg, conns } = await open(state());
  await until('offer sent', () => conns()[0]?.got.some((m) => m.op === 'offer'));
  const join = conns()[0].got[0];
  assert.deepEqual(join, { op: 'join', room: 'room-1', video: false, tag: `seat-${pageNo}`, auth: { u: TURN.username, c: 'cred' } });
  assert.deepEqual(pg.posted('/api/gcall/joined').map((r) => r.data), [{ kid: 1, peers: [2, 3], tags: {} }]);
  assert.equal(pg.posted('/api/gcall/box').length, 0, 'the mailbox secret is not asked for');
  assert.deepEqual(await tiles(), [[2, 'Participant'], [3, 'Participant']]);
  assert.equal(await frame().getAttribute('#grid', 'class'), 'grid n3');
  assert.equal(await frame().textContent('#own .who'), 'You');
  assert.equal(await frame().textContent('#own .avatar'), 'M');
  assert.equal(await frame().isHidden('#camera'), true, 'an audio call shows no camera button');

  // Names, mark-up shown as text; a peer without tracks gets the quiet note.
  pg.push({ op: 'names', names: { 2: { name: '<b>Ann</b>', verified: true }, 3: { name: 'Bo', verified: false, web: true } } });
  await until('names', async () => (await tiles())[0][1] === '<b>Ann</b>');
  assert.equal(await frame().$$eval('.tile b', (e) => e.length), 0);
  assert.deepEqual(await tiles(), [[2, '<b>Ann</b>'], [3, 'Bo · not verified · in a browser — weaker protection']]);
  await h.page.clock.runFor(4500);
  await until('quiet note', async () => (await tiles())[0][1] === '<b>Ann</b> · no sound or camera');
  // A names event that drops a KID leaves its tile as "Participant".
  pg.push({ op: 'names', names: { 3: { name: 'Bo', verified: true } } });
  await until('relabelled', async () => (await tiles())[0][1] === 'Participant · no sound or camera');

  // The room's list changes: tiles follow, the hub hears of it.
  conns()[0].send({ op: 'peers', peers: [3, 4, 5, 6, 7], tags: { 4: 't4' } });
  await until('five peers', async () => (await tiles()).length === 5);
  assert.equal(await frame().getAttribute('#grid', 'class'), 'grid many');
  await until('peers posted', () => pg.posted('/api/gcall/peers').length === 1);
  assert.deepEqual(pg.posted('/api/gcall/peers')[0].data, { peers: [3, 4, 5, 6, 7], tags: { 4: 't4' } });

  await frame().click('#end');
  await until('leave sent', () => ops(conns()[0]).includes('leave'));
  await until('closed', async () => (await closedAt()) !== null);
  assert.deepEqual(pg.posted('/api/gcall/end').map((r) => r.data), [{ reason: 'hangup' }]);
});

test('a refused TURN credential joins once with the mailbox secret, then ends', async () => {
  sfu.onJoin = (conn) => conn.send({ op: 'error', why: 'auth' });
  try {
    const { pg, conns } = await open(state());
    await until('second join', () => conns().length === 2 && conns()[1].got.length >= 1);
    assert.ok(conns()[0].got[0].auth);
    assert.equal(conns()[1].got[0].box, 'Ym94LXNlY3JldA');
    assert.equal(conns()[1].got[0].auth, undefined);
    assert.equal(pg.posted('/api/gcall/box').length, 1);
    await until('closed', async () => (await closedAt()) !== null);
    assert.equal(conns().length, 2);
    assert.deepEqual(conns()[1].got.map((m) => m.op), ['join', 'leave']);
    assert.deepEqual(pg.posted('/api/gcall/end').map((r) => r.data), [{ reason: 'net' }]);
  } finally {
    sfu.onJoin = (conn) => conn.send({ op: 'joined', kid: 1, peers: sfu.peers, tags: {} });
  }
});

test('video_full: Yes joins again without video and shows the avatar; No ends', async () => {
  for (const yes of [true, false]) {
    let first = true;
    sfu.onJoin = (conn, m) => {
      if (first) {
        first = false;
        conn.send({ op: 'error', why: 'video_full' });
      } else conn.send({ op: 'joined', kid: 1, peers: [2], tags: {}, video: m.video });
    };
    try {
      const { pg, conns } = await open(state({ kind: 'video' }));
      await until('question shown', async () => frame() && !(await frame().isHidden('#question')));
      assert.equal(conns()[0].got[0].video, true);
      assert.equal(await frame().textContent('#questionText'), '8 participants already have video on. Join without video?');
      await frame().click(yes ? '#yes' : '#no');
      if (yes) {
        await until('joined again', () => conns()[1]?.got.some((m) => m.op === 'offer'));
        assert.equal(conns()[1].got[0].video, false);
        assert.doesNotMatch(conns()[1].got.find((m) => m.op === 'offer').sdp, /m=video/);
        assert.equal(await frame().isHidden('#camera'), true);
        assert.equal(await frame().getAttribute('#own', 'class'), 'tile own');
        assert.equal(await frame().isVisible('#own .avatar'), true);
        await frame().click('#end');
      }
      await until('closed', async () => (await closedAt()) !== null);
      assert.deepEqual(pg.posted('/api/gcall/end').map((r) => r.data), [{ reason: 'hangup' }]);
    } finally {
      sfu.onJoin = (conn) => conn.send({ op: 'joined', kid: 1, peers: sfu.peers, tags: {} });
    }
  }
});

test('moves: the current room changes nothing, another room dials again with its tag', async () => {
  sfu.peers = [2];
  const { pg, conns } = await open(state());
  await until('offer sent', () => conns()[0]?.got.some((m) => m.op === 'offer'));
  pg.push({ op: 'move', room: 'room-1', tag: 'same' });
  await h.page.clock.runFor(2000);
  assert.equal(conns().length, 1);
  assert.equal(conns()[0].closed, false);
  pg.push({ op: 'move', room: 'room-2', tag: 'bb'.repeat(16) });
  await until('joined the other room', () => conns()[1]?.got.some((m) => m.op === 'offer'));
  assert.equal(conns()[1].got[0].room, 'room-2');
  // A new seat is asked for before every connection; the move's tag stands
  // when the hub gives none.
  assert.equal(conns()[1].got[0].tag, `seat-${pageNo}`);
  await until('old socket dropped', () => conns()[0].closed);
  assert.equal(await closedAt(), null, 'the move did not end the call');
  // An "end" event ends without telling the hub.
  pg.push({ op: 'end' });
  await until('closed', async () => (await closedAt()) !== null);
  assert.equal(pg.posted('/api/gcall/end').length, 0);
});

test('relay mode: no host candidate reaches the server, in SDP or "ice"', async () => {
  const hostIn = (conn) => conn.got.some((m) =>
    (m.op === 'ice' && / typ host( |$)/.test(m.c.candidate)) ||
    (m.op === 'offer' && /a=candidate:.* typ host( |$)/m.test(m.sdp)));
  const seen = {};
  for (const relay of [false, true]) {
    const { conns } = await open(state({ relay, turn: null }), { clock: false });
    await until('offer sent', () => conns()[0]?.got.some((m) => m.op === 'offer'), { clock: false });
    await until('candidates gathered', async () => (await frame().evaluate(() => window.zelvoGcall.gathering())) === 'complete',
      { clock: false });
    // The last candidate has left the page; the route has handled it.
    await conns()[0].idle();
    seen[relay] = hostIn(conns()[0]);
    await frame().click('#end');
    await until('closed', async () => (await closedAt()) !== null, { clock: false });
  }
  assert.equal(seen[false], true, 'without relay mode host candidates go out');
  assert.equal(seen[true], false, 'in relay mode none does');
});

test('forwarded frames play only under the KID their stream is labelled with', async () => {
  sfu.peers = [2, 9];
  for (const [sealedAs, plays] of [[2, true], [9, false]]) {
    const { pg, conns } = await open(state(), { clock: false });
    await until('offer answered', () => conns()[0]?.got.some((m) => m.op === 'offer'), { clock: false });
    pg.push({ op: 'keys', keys: { send: { kid: 1, ver: 1, key: key(1) },
      recv: [{ kid: 2, ver: 1, key: key(2) }, { kid: 9, ver: 1, key: key(9) }], switchMs: 0 } });
    await sfu.forward(conns()[0], { label: 'k2', kid: sealedAs, key: key(sealedAs) });
    const counts = () => frame().evaluate(() => window.zelvoGcall.crypt());
    const c = await until('frames counted', async () => {
      const s = await counts();
      return (s.dec ?? 0) + (s.alien ?? 0) > 20 ? s : null;
    }, { clock: false, steps: 600 });
    if (plays) {
      assert.ok(c.dec > 20, `decrypted ${c.dec}`);
      assert.equal(c.alien, 0);
    } else {
      assert.equal(c.dec, 0);
      assert.ok(c.alien > 20, `refused ${c.alien}`);
    }
    // The stream joined KID 2's tile either way; only its frames differ.
    assert.deepEqual((await tiles()).map(([k]) => k), [2, 9]);
    await frame().click('#end');
    await until('closed', async () => (await closedAt()) !== null, { clock: false });
  }
});
