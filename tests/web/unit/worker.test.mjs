// The call transform's state driven directly, without WebRTC: one-to-one and
// group keys, the group checks (foreign KID, replay), the delayed key switch,
// forgetting keys, and counters never reused under one key.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const { createCipher, MAX_RECV_VERSIONS, REPLAY_WINDOW } = await import('../../../web/call/worker.js');

const key = (n) => new Uint8Array(32).fill(n);

// setTimeout/clearTimeout on a hand-moved clock.
function manualTimers() {
  let now = 0;
  let seq = 0;
  const due = new Map();
  return {
    setTimeout(fn, ms) {
      due.set(++seq, { at: now + ms, fn });
      return seq;
    },
    clearTimeout(id) {
      due.delete(id);
    },
    advance(ms) {
      now += ms;
      for (const [id, t] of [...due]) {
        if (t.at <= now) {
          due.delete(id);
          t.fn();
        }
      }
    },
  };
}

const audio = (n = 100) => Uint8Array.from({ length: n }, (_, i) => i & 0xff);
const video = (n = 300) => Uint8Array.from({ length: n }, (_, i) => (i * 7) & 0xff);

async function pair() {
  const caller = createCipher();
  const callee = createCipher();
  await caller.onKeys({ send: key(1), recv: key(2), kid: 0 });
  await callee.onKeys({ send: key(2), recv: key(1), kid: 1 });
  return { caller, callee };
}

test('one-to-one: each side opens only the other side\'s KID', async () => {
  const { caller, callee } = await pair();
  const rows = [
    ['audio', audio(), undefined],
    ['key frame', video(), 'key'],
    ['delta frame', video(), 'delta'],
    ['short delta', video(2), 'delta'],
    ['empty key', new Uint8Array(0), 'key'],
  ];
  for (const [what, frame, type] of rows) {
    const sealed = await caller.sealFrame(frame, type);
    assert.deepEqual(await callee.openFrame(sealed, type), frame, `${what} at the callee`);
    assert.equal(await caller.openFrame(sealed, type), null, `${what}: own KID 0 is refused at the caller`);
    const back = await callee.sealFrame(frame, type);
    assert.deepEqual(await caller.openFrame(back, type), frame, `${what} at the caller`);
  }
  // A frame written under KID 1 with the caller's own key: the callee's table holds KID 0 only.
  const mirror = createCipher();
  await mirror.onKeys({ send: key(1), recv: key(9), kid: 1 });
  assert.equal(await callee.openFrame(await mirror.sealFrame(audio()), undefined), null);
  assert.deepEqual(callee.stats(), { ...callee.stats(), dec: rows.length, bad: 1, rin: rows.length + 1 });
  assert.equal(caller.stats().bad, rows.length);
  assert.equal(caller.stats().enc, rows.length);
});

test('forgetting keys: send frames are nokey, receive frames fail', async () => {
  const { caller, callee } = await pair();
  const sealed = await caller.sealFrame(audio());
  await callee.onKeys(null);
  await caller.onKeys();
  assert.equal(caller.sealFrame(audio()), null);
  assert.equal(caller.sealFrame(video(), 'key'), null);
  assert.equal(await callee.openFrame(sealed), null);
  assert.equal(caller.stats().nokey, 2);
  assert.equal(callee.stats().bad, 1);
  // An empty frame is dropped without counting.
  assert.equal(await callee.openFrame(new Uint8Array(0)), null);
  assert.equal(callee.stats().rin, 1);
});

test('the given key bytes are zeroed, and a failed derivation keeps the old keys', async () => {
  const c = createCipher();
  const send = key(4);
  const recv = key(5);
  await c.onKeys({ send, recv, kid: 0 });
  assert.ok(send.every((b) => b === 0) && recv.every((b) => b === 0));
  await c.onKeys({ send: 'not bytes', recv: key(6), kid: 0 });
  assert.ok(await c.sealFrame(audio()), 'still sending under the first key');
});

const gkey = (kid, ver, n) => ({ kid, ver, key: key(n) });

test('group: foreign KIDs, replays and an omitted KID', async () => {
  const a = createCipher(); // participant 5
  const b = createCipher(); // participant 6
  const r = createCipher(); // a receiver of both
  await a.onGroupKeys({ send: gkey(5, 1, 50), recv: [], switchMs: 0 });
  await b.onGroupKeys({ send: gkey(6, 1, 60), recv: [], switchMs: 0 });
  await r.onGroupKeys({ send: gkey(7, 1, 70), recv: [gkey(5, 1, 50), gkey(6, 1, 60)], switchMs: 0 });

  const fromA = await a.sealFrame(audio());
  const fromB = await b.sealFrame(audio());
  assert.deepEqual(await r.openFrame(fromA, undefined, 5), audio());
  assert.equal(await r.openFrame(fromB, undefined, 5), null, 'KID 6 on the stream labelled 5');
  assert.equal(await r.openFrame(fromB, undefined, undefined), null, 'a stream without a KID');
  assert.equal(r.stats().alien, 2);
  assert.equal(await r.openFrame(fromA, undefined, 5), null, 'delivered twice');
  assert.equal(r.stats().replay, 1);

  // Counters 1 .. 1100 arrive; then an old one 1024 below the highest is refused, 1023 below plays.
  const late = [];
  for (let i = 1; i <= 1100; i++) {
    const f = await a.sealFrame(audio(10));
    if (i === 1100 - REPLAY_WINDOW || i === 1100 - REPLAY_WINDOW + 1) late.push(f);
    else assert.ok(await r.openFrame(f, undefined, 5));
  }
  assert.equal(await r.openFrame(late[0], undefined, 5), null, 'counter 1024 below the highest');
  assert.ok(await r.openFrame(late[1], undefined, 5), 'counter 1023 below the highest');
  assert.equal(r.stats().replay, 2);

  // KID 6 leaves the event: its frames fail from then on.
  await r.onGroupKeys({ send: gkey(7, 1, 70), recv: [gkey(5, 1, 50)], switchMs: 0 });
  const bad = r.stats().bad;
  assert.equal(await r.openFrame(await b.sealFrame(audio()), undefined, 6), null);
  assert.equal(r.stats().bad, bad + 1);
  // KID 5's window survived the repeated event (same version, nothing derived anew).
  assert.equal(await r.openFrame(late[1], undefined, 5), null);
});

test('group: alien is a frame whose header names another KID, or any on a receiver without one, short or whole; bad is the rest', async () => {
  const zero = createCipher(); // a sender under KID 0, which no participant has
  const a = createCipher(); // participant 5
  const r = createCipher();
  await zero.onGroupKeys({ send: gkey(0, 1, 40), recv: [], switchMs: 0 });
  await a.onGroupKeys({ send: gkey(5, 1, 50), recv: [], switchMs: 0 });
  await r.onGroupKeys({ send: gkey(7, 1, 70), recv: [gkey(0, 1, 40), gkey(5, 1, 50), gkey(258, 1, 58)], switchMs: 0 });
  const fromA = await a.sealFrame(audio());
  // Header 91 01 02: KID 258, counter 1; 17 bytes hold it but not the tag.
  const shortOf258 = Uint8Array.from([0x91, 0x01, 0x02, ...new Array(14).fill(0xee)]);
  // Header 9F 01 FF …: an 8-byte counter too large to read.
  const unreadable = Uint8Array.from([0x9f, 0x01, ...new Array(15).fill(0xff)]);
  // A video key frame: 10 clear bytes, then `after`.
  const keyFrame = (...after) => Uint8Array.from([...new Array(10).fill(0x77), ...after]);
  const rows = [
    ['a header that does not decode', unreadable, 5, { alien: 0, bad: 1 }],
    ['a header cut short', Uint8Array.from([0xff, 1, 2, 3]), 5, { alien: 0, bad: 1 }],
    ['a header that fits, a tag that does not, of the stream\'s own KID', shortOf258, 258, { alien: 0, bad: 1 }],
    ['a header that fits, a tag that does not, of another KID', shortOf258, 5, { alien: 1, bad: 1 }],
    ['a header that fits, a tag that does not, on a receiver without a KID', shortOf258, 0, { alien: 1, bad: 1 }],
    ['a one-byte header of KID 0 on the stream labelled 5, no tag', audio(12), 5, { alien: 1, bad: 1 }],
    ['a video key frame with nothing after its clear bytes', keyFrame(), 5, { alien: 0, bad: 1 }, 'key'],
    ['a video key frame of its stream\'s KID 5, cut short', keyFrame(0x50, 1, 2), 5, { alien: 0, bad: 1 }, 'key'],
    ['a video key frame of KID 4 on the stream labelled 5, cut short', keyFrame(0x40, 1, 2), 5, { alien: 1, bad: 1 }, 'key'],
    ['KID 5 on the stream labelled 0 (not known yet)', fromA, 0, { alien: 1, bad: 1 }],
    ['KID 0 on the stream labelled 0', await zero.sealFrame(audio()), 0, { alien: 1, bad: 1 }],
    ['KID 5 on the stream labelled 5', fromA, 5, { alien: 0, bad: 0 }],
  ];
  for (const [what, frame, kid, want, type] of rows) {
    const before = r.stats();
    const out = await r.openFrame(frame, type, kid);
    const after = r.stats();
    assert.deepEqual({ alien: after.alien - before.alien, bad: after.bad - before.bad }, want, what);
    assert.equal(out === null, want.bad === 1, what);
  }
});

test('group: the delayed switch keeps the old key, then uses the new one', async () => {
  const timers = manualTimers();
  const seen = [];
  const s = createCipher({ timers, onCounter: (id, kid, ctr) => seen.push([id, ctr]) });
  const r = createCipher();
  await s.onGroupKeys({ send: gkey(3, 1, 31), recv: [], switchMs: 0 });
  await r.onGroupKeys({ send: gkey(4, 1, 41), recv: [gkey(3, 1, 31)], switchMs: 0 });
  const old1 = await s.sealFrame(audio());
  await s.onGroupKeys({ send: gkey(3, 2, 32), recv: [], switchMs: 1000 });
  timers.advance(999);
  const old2 = await s.sealFrame(audio());
  assert.equal(s.stats().sendVer, 1, 'the statistics name the version in use');
  timers.advance(1);
  const new1 = await s.sealFrame(audio());
  assert.equal(s.stats().sendVer, 2);
  assert.equal(seen[0][0], seen[1][0], 'the old key until 1000 ms');
  assert.notEqual(seen[2][0], seen[0][0], 'the new key after');
  assert.deepEqual(seen.map(([, c]) => c), [0, 1, 0]);
  // A receiver that holds both versions opens both; old frames fail without the old key.
  await r.onGroupKeys({ send: gkey(4, 1, 41), recv: [gkey(3, 2, 32)], switchMs: 0 });
  for (const f of [old1, old2, new1]) assert.ok(await r.openFrame(f, undefined, 3));
  const fresh = createCipher();
  await fresh.onGroupKeys({ send: gkey(4, 1, 41), recv: [gkey(3, 2, 32)], switchMs: 0 });
  assert.equal(await fresh.openFrame(old2, undefined, 3), null);
  assert.ok(await fresh.openFrame(new1, undefined, 3));
});

test('group: rotations closer than the switch delay leave the sender\'s key usable', async () => {
  // Joins less than 1000 ms apart: each new send key restarts the delay, so
  // the sender still seals under version 1 when version 6 arrives, and the
  // receivers must not drop version 1 yet.
  const timers = manualTimers();
  const s = createCipher({ timers });
  const r = createCipher();
  const recvOf = (ver) => ({ send: gkey(4, 1, 41), recv: [gkey(3, ver, 30 + ver)], switchMs: 0 });
  await s.onGroupKeys({ send: gkey(3, 1, 31), recv: [], switchMs: 0 });
  await r.onGroupKeys(recvOf(1));
  assert.ok(await r.openFrame(await s.sealFrame(audio()), undefined, 3));
  const last = 6;
  for (let ver = 2; ver <= last; ver++) {
    await s.onGroupKeys({ send: gkey(3, ver, 30 + ver), recv: [], switchMs: 1000 });
    await r.onGroupKeys(recvOf(ver));
    timers.advance(500);
    assert.ok(await r.openFrame(await s.sealFrame(audio()), undefined, 3), `under version 1 after version ${ver}`);
  }
  timers.advance(500);
  assert.ok(await r.openFrame(await s.sealFrame(audio()), undefined, 3), `under version ${last} after its switch`);
  assert.equal(r.stats().bad, 0);

  // Once version 6 is in use, the next keeps only versions 7 and 6.
  const stale = createCipher();
  await stale.onGroupKeys({ send: gkey(3, 1, 31), recv: [], switchMs: 0 });
  for (let i = 0; i < 9; i++) await stale.sealFrame(audio());
  await r.onGroupKeys(recvOf(last + 1));
  // counter 9 under version 1: never seen, so only a missing key refuses it
  assert.equal(await r.openFrame(await stale.sealFrame(audio()), undefined, 3), null, 'version 1 is gone');
  assert.equal(r.stats().replay, 0);
  await s.onGroupKeys({ send: gkey(3, last + 1, 31 + last), recv: [], switchMs: 1000 });
  assert.ok(await r.openFrame(await s.sealFrame(audio()), undefined, 3), `version ${last} until the next switch`);
  timers.advance(1000);
  assert.ok(await r.openFrame(await s.sealFrame(audio()), undefined, 3), `version ${last + 1} after it`);

  // A peer whose frames never come: its versions stay bounded.
  const quiet = createCipher();
  for (let ver = 1; ver <= MAX_RECV_VERSIONS + 1; ver++) await quiet.onGroupKeys(recvOf(ver));
  const sealer = async (ver) => {
    const c = createCipher();
    await c.onGroupKeys({ send: gkey(3, ver, 30 + ver), recv: [], switchMs: 0 });
    return c.sealFrame(audio());
  };
  assert.equal(await quiet.openFrame(await sealer(1), undefined, 3), null, 'the oldest beyond the bound');
  assert.ok(await quiet.openFrame(await sealer(2), undefined, 3), 'the oldest within it');
});

test('no (key, KID, counter) seals two frames', async () => {
  const timers = manualTimers();
  const used = new Set();
  const onCounter = (id, kid, ctr) => {
    const k = `${id}/${kid}/${ctr}`;
    assert.ok(!used.has(k), `reused ${k}`);
    used.add(k);
  };
  // The same one-to-one key delivered twice (a repeated poll).
  const c = createCipher({ timers, onCounter });
  await c.onKeys({ send: key(1), recv: key(2), kid: 0 });
  for (let i = 0; i < 20; i++) await c.sealFrame(audio());
  await c.onKeys({ send: key(1), recv: key(2), kid: 0 });
  await c.sealFrame(audio());
  // Forgotten and delivered again (a second page of the same call).
  await c.onKeys(null);
  await c.onKeys({ send: key(1), recv: key(2), kid: 0 });
  await c.sealFrame(audio());
  // A group switch to version 2, then back to version 1 of the same KID.
  const g = createCipher({ timers, onCounter });
  await g.onGroupKeys({ send: gkey(2, 1, 21), recv: [], switchMs: 0 });
  for (let i = 0; i < 5; i++) await g.sealFrame(audio());
  await g.onGroupKeys({ send: gkey(2, 2, 22), recv: [], switchMs: 1000 });
  timers.advance(1000);
  await g.sealFrame(audio());
  await g.onGroupKeys({ send: gkey(2, 1, 21), recv: [], switchMs: 1000 });
  timers.advance(1000);
  await g.sealFrame(audio());
  assert.equal(used.size, 20 + 1 + 1 + 5 + 1 + 1);

  // 100,000 audio and video frames sealed at once share no counter.
  const many = createCipher({ onCounter });
  await many.onKeys({ send: key(7), recv: key(8), kid: 1 });
  const a = audio(20);
  const v = video(40);
  const jobs = [];
  for (let i = 0; i < 50000; i++) jobs.push(many.sealFrame(a), many.sealFrame(v, i % 100 ? 'delta' : 'key'));
  await Promise.all(jobs);
  assert.equal(many.stats().enc, 100000);
  assert.equal(used.size, 29 + 100000);
});

test('the stream transform seals and opens encoded frames in order', async () => {
  const { caller, callee } = await pair();
  const frames = [{ data: audio().buffer }, { data: video().buffer, type: 'key' }, { data: video(2).buffer, type: 'delta' }];
  const want = frames.map((f) => new Uint8Array(f.data.slice(0)));
  const got = [];
  const src = new ReadableStream({ start(c) { frames.forEach((f) => c.enqueue(f)); c.close(); } });
  const mid = new TransformStream();
  const sink = new WritableStream({ write(f) { got.push(new Uint8Array(f.data)); } });
  const sent = caller.transform(src, mid.writable, 'send', 0);
  const received = callee.transform(mid.readable, sink, 'recv', undefined);
  await Promise.all([sent, received]);
  assert.deepEqual(got, want);
  assert.equal(caller.stats().hs, 1);
  assert.equal(callee.stats().hr, 1);
  assert.equal(callee.stats().dec, 3);
});
