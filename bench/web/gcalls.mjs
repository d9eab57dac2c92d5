// A group video call room through tools/sfu (a process of its own, as the
// local setup runs it) on loopback (never asserted):
// N group pages in one headless chromium (fake camera and microphone, each
// on the fake hub of the tests) join one room in relay mode through
// coturn; the first eight send video, the rest audio only (the server's
// video limit). Once every page decrypts, a 10 s window is measured: each
// page's decrypted frames per second (counters read in its frame worker,
// framecounts.mjs), the frames it refused, and how busy
// its frame worker's thread was, estimated from how late a 5 ms timer in
// that worker fires: an upper bound, as it also counts the time the thread
// waited for a core and the timer's own slack, and from the worker thread's
// own processor time; and where the processor time of the window went, by
// kind of process and the renderers' threads (cpushare.mjs).
//
//   node bench/web/gcalls.mjs DEVHOST 8      # run by run.mjs under taskset -c 0,1
//   node bench/web/gcalls.mjs DEVHOST 16     # on every core
import { startHarness } from '../../tests/web/harness.mjs';
import { fakeHub } from '../../tests/web/fakehub.mjs';
import { startCoturn } from '../../tests/web/coturn.mjs';
import { startSfu } from '../../tests/web/sfuserver.mjs';
import { frameCounts, frameWorker } from '../../tests/web/framecounts.mjs';
import { cpuReport, cpuSnapshot, threadShares } from './cpushare.mjs';

const ARGS = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--ignore-certificate-errors',
  '--disable-features=LocalNetworkAccessChecks'];
const WINDOW_MS = 10000;
const key = (kid) => Array.from({ length: 32 }, (_, i) => (i * 13 + kid * 7 + 31) & 0xff);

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
  const sfu = await startSfu({ turnSecret: turn.secret, ownProcess: true });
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
    const workers = pages.map(frameWorker);
    if (workers.some((w) => !w)) throw new Error('a page runs no frame worker');
    await until('every page decrypts', async () => {
      for (const w of workers) if ((await frameCounts(w)).dec < 100) return false;
      return true;
    });
    await Promise.all(workers.map(probe));
    const before = await Promise.all(workers.map(frameCounts));
    const late0 = await Promise.all(workers.map(lateMs));
    const cpu0 = cpuSnapshot();
    const t0 = Date.now();
    await new Promise((r) => setTimeout(r, WINDOW_MS));
    const cpu1 = cpuSnapshot();
    const cpuSecs = (Date.now() - t0) / 1000;
    const after = await Promise.all(workers.map(frameCounts));
    const late1 = await Promise.all(workers.map(lateMs));
    // Each page's rate over the span between its own two readings.
    const rates = after.map((c, i) => (c.dec - before[i].dec) / ((c.at - before[i].at) / 1000));
    const bad = after.reduce((s, c, i) => s + c.bad - before[i].bad, 0);
    const busy = late1.map((l, i) => (100 * (l - late0[i])) / (cpuSecs * 1000));
    const fmt = (xs, d = 0) => `${Math.min(...xs).toFixed(d)}..${Math.max(...xs).toFixed(d)}`;
    console.log(`web/gcall_room_${String(n).padEnd(2)}     decrypt ${fmt(rates)} frames/s a page  bad ${bad}  ` +
      `worker busy ${fmt(busy, 1)} % (timer lateness)`);
    // The frame workers' own processor time (each page's renderer has one
    // dedicated worker), which the lateness above bounds from above.
    const ran = threadShares(cpu0, cpu1, 'DedicatedWorker', cpuSecs).map((x) => 100 * x);
    console.log(`    frame worker thread ran ${ran.length ? fmt(ran, 1) : '?'} % of the window (${ran.length} threads)`);
    console.log(cpuReport(cpu0, cpu1, cpuSecs));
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
