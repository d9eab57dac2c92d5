// A group video call room through tools/sfu on loopback (never asserted):
// N group pages in one headless chromium (fake camera and microphone, each
// on the fake hub of the tests) join one room in relay mode through
// coturn; the first eight send video, the rest audio only (the server's
// video limit). Once every page decrypts, a 10 s window is measured: each
// page's decrypted frames per second, the frames it refused, and how busy
// its frame worker's thread was, estimated from how late a 5 ms timer in
// that worker fires: an upper bound, as it also counts the time the thread
// waited for a core and the timer's own slack.
//
//   node bench/web/gcalls.mjs DEVHOST 8      # run by run.mjs under taskset -c 0,1
//   node bench/web/gcalls.mjs DEVHOST 16     # on every core
import { startHarness } from '../../tests/web/harness.mjs';
import { fakeHub } from '../../tests/web/fakehub.mjs';
import { startCoturn } from '../../tests/web/coturn.mjs';
import { startSfu } from '../../tests/web/sfuserver.mjs';

const ARGS = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--ignore-certificate-errors',
  '--disable-features=LocalNetworkAccessChecks'];
const WINDOW_MS = 10000;
const key = (kid) => Array.from({ length: 32 }, (_, i) => (i * 13 + kid * 7 + 31) & 0xff);
const gframe = (p) => p.frames().find((f) => f.url().includes('/web/gcall/gcall.html'));

async function until(what, fn, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await fn().catch(() => false)) return;
    if (Date.now() > end) throw new Error(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

// Starts the lateness probe in a worker: every 5 ms timer records how late
// it fired; `lateMs` is their sum.
const probe = (w) =>
  w.evaluate(() => {
    globalThis.__late = 0;
    let due = performance.now() + 5;
    const tick = () => {
      const now = performance.now();
      globalThis.__late += Math.max(0, now - due);
      due = now + 5;
      setTimeout(tick, 5);
    };
    setTimeout(tick, 5);
  });
const lateMs = (w) => w.evaluate(() => globalThis.__late);

export async function groupRoom(devhost, n) {
  const turn = await startCoturn();
  const sfu = await startSfu({ turnSecret: turn.secret });
  const h = await startHarness({ fixtures: true, devhost, args: ARGS, devhostArgs: ['--media-host', sfu.authority] });
  const hub = fakeHub();
  const pages = [];
  const recs = [];
  try {
    for (let i = 0; i < n; i++) {
      const no = String(300 + i);
      const pg = hub.page(no, { group: 'g1', name: 'Bench', room: 'room-b', kind: i < 8 ? 'video' : 'audio', sfu: sfu.url,
        turn: turn.turn, texts: {}, lang: 'en', theme: 'light', tag: `tag-${i}`, relay: true, me: `b${i}` });
      pg.answers['/api/gcall/seat'] = { tag: `seat-${i}` };
      pg.answers['/api/gcall/joined'] = { ok: true };
      const p = await h.context.newPage();
      await p.exposeFunction('fakeHub', hub.handle);
      await p.goto(`https://zelvo.invalid/web/fixtures/callhost.html?g=1&p=${no}`);
      pages.push(p);
      recs.push(pg);
      await until(`page ${i + 1} joined`, async () => pg.posted('/api/gcall/joined').length === 1);
    }
    const kids = recs.map((pg) => pg.posted('/api/gcall/joined')[0].data.kid);
    recs.forEach((pg, i) => {
      pg.push({ op: 'keys', keys: { send: { kid: kids[i], ver: 1, key: key(kids[i]) },
        recv: kids.filter((k) => k !== kids[i]).map((k) => ({ kid: k, ver: 1, key: key(k) })), switchMs: 0 } });
    });
    const counts = (p) => gframe(p).evaluate(() => window.zelvoGcall.crypt());
    await until('every page decrypts', async () => {
      for (const p of pages) if (((await counts(p)).dec ?? 0) < 100) return false;
      return true;
    });
    const workers = pages.map((p) => p.workers().find((w) => w.url().includes('/call/worker.js')));
    await Promise.all(workers.map((w) => w && probe(w)));
    const before = await Promise.all(pages.map(counts));
    const late0 = await Promise.all(workers.map((w) => (w ? lateMs(w) : 0)));
    const t0 = Date.now();
    await new Promise((r) => setTimeout(r, WINDOW_MS));
    const after = await Promise.all(pages.map(counts));
    const late1 = await Promise.all(workers.map((w) => (w ? lateMs(w) : 0)));
    const secs = (Date.now() - t0) / 1000;
    const rates = after.map((c, i) => (c.dec - before[i].dec) / secs);
    const bad = after.reduce((s, c, i) => s + c.bad - before[i].bad, 0);
    const busy = late1.map((l, i) => (100 * (l - late0[i])) / (secs * 1000));
    const fmt = (xs, d = 0) => `${Math.min(...xs).toFixed(d)}..${Math.max(...xs).toFixed(d)}`;
    const found = workers.filter(Boolean).length;
    console.log(`web/gcall_room_${String(n).padEnd(2)}     decrypt ${fmt(rates)} frames/s a page  bad ${bad}  ` +
      `worker busy ${found ? fmt(busy, 1) : '?'} % (${found}/${n} workers probed)`);
  } finally {
    for (const p of pages) await p.close().catch(() => {});
    await h.close();
    await sfu.stop();
    turn.stop();
    for (const e of h.errors) console.error(`devhost: ${e}`);
  }
}

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  await groupRoom(process.argv[2], Number(process.argv[3] || 8));
}
