// Group calls through tools/sfu while the server lags: the server runs in
// this test's process, so blocking the process blocks the server's event
// loop as a loaded machine does. Two pages in relay mode go on hearing each
// other through a lag longer than a connection's consent to send lasts
// without an answer in time. (A file of its own: the lag alone takes more
// than half a minute.)
import { after, afterEach, before, test } from 'node:test';

import { fakeHub } from '../fakehub.mjs';
import { closeCallPages } from '../callpair.mjs';
import { frameCounts, frameWorker } from '../framecounts.mjs';
import { gframe, groupRoom, handKeys, kidsOf, waitFor } from '../gcallroom.mjs';

const room = groupRoom();

before(() => room.start());
after(() => room.stop());
afterEach(() => closeCallPages(room.h));

// Blocks this process's event loop `blockMs` at a time, asleep, letting one
// turn of it run between blocks, for `forMs` in all.
async function stallEventLoop(forMs, blockMs) {
  const cell = new Int32Array(new SharedArrayBuffer(4));
  const end = Date.now() + forMs;
  while (Date.now() < end) {
    Atomics.wait(cell, 0, 0, blockMs);
    await new Promise((r) => setImmediate(r));
  }
}

test('two pages go on hearing each other through a media server whose event loop lags for longer than its consent window', async () => {
  const hub = fakeHub();
  const pages = [];
  const recs = [];
  for (const i of [1, 2]) {
    const { p, pg } = await room.joinPage(hub, i, { base: 250, mark: 's', me: 's', group: 'g4', name: 'Pair',
      room: 'room-s', kind: 'audio' });
    pages.push(p);
    recs.push(pg);
  }
  handKeys(recs, kidsOf(recs));
  const workers = [];
  for (const p of pages) {
    await waitFor('frames', async () => ((await gframe(p).evaluate(() => window.zelvoGcall.crypt())).dec ?? 0) > 50);
    workers.push(frameWorker(p));
  }
  // 2 s at a time for longer than the 30 s a connection's consent to send
  // lasts without an answer in time.
  await stallEventLoop(36000, 2000);
  const lagged = await Promise.all(workers.map(frameCounts));
  for (const [i, w] of workers.entries()) {
    let seen = lagged[i];
    const said = () => `page ${i + 1} decrypts after the lag (then ${JSON.stringify(lagged[i])}, `
      + `last ${JSON.stringify(seen)}; the media server said: ${room.sfu.lines.join('; ')})`;
    await waitFor(said, async () => (seen = await frameCounts(w)).dec > lagged[i].dec + 50);
  }
  for (const p of pages) await p.close();
});
