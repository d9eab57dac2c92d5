// Group calls through tools/sfu and coturn: three group pages in headless
// chromium (fake devices) join one room in relay mode; every page decrypts
// both peers' frames with nothing refused, a fourth joining makes them
// switch send keys without a gap, and a peer leaving takes its tile away on
// the others.
import assert from 'node:assert/strict';
import { after, afterEach, before, test } from 'node:test';

import { fakeHub } from '../fakehub.mjs';
import { closeCallPages, connectionSays, keepConnections } from '../callpair.mjs';
import { frameCounts, frameWorker } from '../framecounts.mjs';
import { gframe, groupRoom, handKeys, key, kidsOf, waitFor } from '../gcallroom.mjs';
import { pauseClock } from '../pageclock.mjs';

const room = groupRoom();
let h;
let sfu;

before(async () => {
  await room.start();
  ({ h, sfu } = room);
});
after(() => room.stop());
afterEach(() => closeCallPages(h));

const joinPage = (hub, i, options) => room.joinPage(hub, i, options);

test('three pages in relay mode hear each other through the media server; a fourth rotates the keys', async () => {
  const hub = fakeHub();
  const pages = [];
  const recs = [];
  const openPage = async (i) => {
    const { p, pg } = await joinPage(hub, i, { base: 100, mark: '', me: 'p', group: 'g1', name: 'Friends', room: 'room-m',
      kind: 'audio' });
    pages.push(p);
    recs.push(pg);
  };
  for (let i = 1; i <= 3; i++) await openPage(i);
  const kids = kidsOf(recs);
  assert.equal(new Set(kids).size, 3, `distinct KIDs ${kids}`);
  handKeys(recs, kids);
  const counts = (p) => gframe(p).evaluate(() => window.zelvoGcall.crypt());
  const stats = (p) => gframe(p).evaluate(() => window.zelvoGcall.stats());
  // Frames from before a page had its keys may have been refused; from a
  // settled point on, decryption only rises and nothing else is refused.
  await waitFor('every page decrypts', async () => {
    for (const p of pages) if (((await counts(p)).dec ?? 0) < 50) return false;
    return true;
  });
  const base = await Promise.all(pages.map(counts));
  for (const [i, p] of pages.entries()) {
    const now = await waitFor(`page ${i + 1} decrypts on from ${base[i].dec}`, async () => {
      const c = await counts(p);
      return c.dec - base[i].dec > 50 && c;
    });
    assert.equal(now.bad - base[i].bad, 0, `page ${i + 1} refuses nothing`);
    assert.equal(now.alien, 0, `page ${i + 1} sees no frame under a foreign KID`);
    const rec = await stats(p);
    assert.equal(rec.tiles, 2);
    assert.ok(rec.in_audio > 0 && rec.out_audio > 0);
    // Each peer's stream reached its own tile.
    assert.equal(await gframe(p).$$eval('.tile:not(.own)', (els) => els.filter((e) => e.querySelector('.who')).length), 2);
  }
  // In relay mode the server hears of every coturn address a page
  // gathered and of no local one. (The pages still answer the server's
  // checks from wherever they can: relay mode withholds addresses, it does
  // not force the relay.)
  const byKid = new Map([...sfu.sfu.rooms.get('room-m').values()].map((p) => [p.kid, p]));
  let relayed = 0;
  for (const [i, p] of pages.entries()) {
    const { cands } = await stats(p);
    const server = byKid.get(kids[i]);
    if (cands.includes('relay')) {
      relayed++;
      await waitFor(`KID ${kids[i]} sent its coturn address`, async () => server.iceTypes.has('relay'));
    }
    assert.equal(server.iceTypes.has('host'), false, `KID ${kids[i]} sent no local address`);
  }
  assert.ok(relayed > 0, 'coturn gave the pages relay addresses');
  // A fourth joins: the others draw new send keys, which they start using
  // 1 s after handing them out, so that the newcomer (and everybody) holds
  // the matching receive keys first. No frame is lost to the change: none
  // is refused by a receiver, none left unsealed by a sender, and each page
  // goes on decrypting after the new keys are in use. (Counted, not timed:
  // on a loaded machine the pages' frames stall for seconds whatever the
  // keys do.)
  await openPage(4);
  kids.push(recs[3].posted('/api/gcall/joined')[0].data.kid);
  const ver = (i) => (i < 3 ? 2 : 1);
  // Read in their frame workers (the page's way of asking can hand back old
  // counters on a loaded machine).
  const workers = pages.slice(0, 3).map(frameWorker);
  const before = await Promise.all(workers.map(frameCounts));
  recs.forEach((pg, i) => {
    pg.push({ op: 'keys', keys: { send: { kid: kids[i], ver: ver(i), key: key(kids[i], ver(i)) },
      recv: kids.flatMap((k, j) => (j === i ? [] : [{ kid: k, ver: ver(j), key: key(k, ver(j)) }])),
      switchMs: i < 3 ? 1000 : 0 } });
  });
  for (const [i, w] of workers.entries()) {
    await waitFor(`page ${i + 1} sends under its new key`, async () => (await frameCounts(w)).sendVer === 2);
  }
  const switched = await Promise.all(workers.map(frameCounts));
  for (const [i, w] of workers.entries()) {
    let seen = switched[i];
    const said = () => `page ${i + 1} decrypts under the new keys (at the switch ${JSON.stringify(switched[i])}, `
      + `last ${JSON.stringify(seen)}; the media server said: ${sfu.lines.join('; ')})`;
    await waitFor(said, async () => (seen = await frameCounts(w)).dec > switched[i].dec + 50);
    const now = await frameCounts(w);
    assert.equal(now.bad - before[i].bad, 0, `page ${i + 1} refused nothing across the change`);
    assert.equal(now.nokey - before[i].nokey, 0, `page ${i + 1} sealed every frame across the change`);
  }
  await waitFor('the newcomer decrypts', async () => ((await counts(pages[3])).dec ?? 0) > 50);
  await gframe(pages[3]).click('#end');

  // The third leaves: the others lose its tile.
  await gframe(pages[2]).click('#end');
  for (const p of pages.slice(0, 2)) {
    await waitFor('tile gone', async () => (await gframe(p).$$eval('.tile:not(.own)', (els) => els.length)) === 1);
  }
  for (const p of pages) await p.close();
});

test('two video pages see each other: audio and video kept apart, a missed key frame asked for again', async () => {
  const hub = fakeHub();
  const pages = [];
  const recs = [];
  for (const i of [1, 2]) {
    const { p, pg } = await joinPage(hub, i, { base: 150, mark: 'v', me: 'v', group: 'g3', name: 'Pair', room: 'room-v',
      kind: 'video' });
    pages.push(p);
    recs.push(pg);
  }
  // Both send before they hold keys: their first key frames are dropped,
  // so the pictures start only once a request for a key frame got through.
  await waitFor('frames sent without keys', async () => {
    for (const p of pages) if (((await gframe(p).evaluate(() => window.zelvoGcall.crypt())).nokey ?? 0) < 10) return false;
    return true;
  });
  const kids = kidsOf(recs);
  handKeys(recs, kids);
  for (const p of pages) {
    await waitFor("the peer's video", () => gframe(p).$$eval('.tile:not(.own) video', (vs) =>
      vs.length === 1 && vs[0].getVideoPlaybackQuality().totalVideoFrames > 10));
    const c = await waitFor('frames decrypted', async () => {
      const now = await gframe(p).evaluate(() => window.zelvoGcall.crypt());
      return now.dec > 100 && now;
    });
    assert.equal(c.alien, 0, 'no frame came on a stream of another kind or participant');
  }
  for (const p of pages) await p.close();
});

test('on its own clock a group page ticks its talk time, posts statistics every 10 s and ends 15 s after losing the connection', async () => {
  const hub = fakeHub();
  const pages = [];
  const recs = [];
  for (const i of [1, 2]) {
    const { p, pg } = await joinPage(hub, i, { base: 200, mark: 't', me: 'q', group: 'g2', name: 'Pair', room: 'room-t',
      kind: 'audio', prepare: async (tab) => {
        await tab.addInitScript(keepConnections);
        if (i === 1) await tab.clock.install();
      } });
    pages.push(p);
    recs.push(pg);
  }
  const kids = kidsOf(recs);
  handKeys(recs, kids);
  const [p, other] = pages;
  const [pg] = recs;
  const status = async () => (await gframe(p).textContent('#status')).trim();
  const seconds = (text) => {
    const m = text.match(/^(\d+):(\d\d)$/);
    return m ? Number(m[1]) * 60 + Number(m[2]) : null;
  };
  await waitFor('talking', async () => seconds(await status()) !== null);
  await waitFor('frames', async () => ((await gframe(p).evaluate(() => window.zelvoGcall.crypt())).dec ?? 0) > 20);
  // A frame that came before this page had its peer's key is refused; none
  // may be from here on.
  const refusedBefore = (await frameCounts(frameWorker(p))).bad;
  // From here on the test speaks for the connection's state.
  await connectionSays(gframe(p), 'connected');
  // The page's time stands still from here but for the test's steps: on a
  // loaded machine the real seconds between them would count too.
  await pauseClock(p);

  // The talk time follows the page's clock, a minute at once.
  const before = seconds(await status());
  // A loaded machine may have taken a minute of the page's time to get here.
  const earlier = pg.posted('/api/gcall/log').length;
  await p.clock.runFor(61000);
  const after = seconds(await status());
  assert.ok(after - before >= 61 && after - before < 70, `${before} s → ${after} s`);
  // One statistics record per 10 s of that minute, each with the counters.
  await waitFor('six statistics records', async () => pg.posted('/api/gcall/log').length - earlier >= 6);
  const logs = pg.posted('/api/gcall/log');
  assert.ok(logs.length - earlier <= 7, `${logs.length - earlier} records in 61 s`);
  const last = logs.at(-1).data;
  assert.equal(last.kid, kids[0]);
  assert.ok(last.sf.enc > 0 && last.sf.dec > 0 && last.sf.bad <= refusedBefore, JSON.stringify(last.sf));
  assert.ok(last.in_audio > 0 && last.out_audio > 0, JSON.stringify(last));

  // Lost for 14 s, then back: the call goes on.
  await connectionSays(gframe(p), 'disconnected');
  assert.equal(seconds(await status()), null, 'the status says it is reconnecting');
  await p.clock.runFor(14000);
  assert.equal(await p.evaluate(() => window.closedAt), null, `ended: ${JSON.stringify(pg.posted('/api/gcall/end'))}`);
  await connectionSays(gframe(p), 'connected');
  await waitFor('talking again', async () => seconds(await status()) !== null);
  await p.clock.runFor(5000);
  assert.equal(pg.posted('/api/gcall/end').length, 0);
  // Lost for 15 s: the page ends with "net" and closes.
  await connectionSays(gframe(p), 'disconnected');
  await p.clock.runFor(14900);
  assert.equal(pg.posted('/api/gcall/end').length, 0);
  await p.clock.runFor(200);
  await waitFor('ended', async () => pg.posted('/api/gcall/end').length === 1);
  assert.deepEqual(pg.posted('/api/gcall/end')[0].data, { reason: 'net' });
  await p.clock.runFor(5000);
  await waitFor('closed', async () => (await p.evaluate(() => window.closedAt)) !== null);
  await other.close();
  await p.close();
});
