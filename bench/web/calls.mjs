// The call pages' timings (never asserted): the frame transform's
// throughput in headless chromium (100-byte audio and 30 KB video frames,
// sealed and opened one after another as one stream does), and a call's
// set-up through coturn on loopback, from the callee's page opening (its
// user accepting) to both pages connected.
import { startHarness } from '../../tests/web/harness.mjs';
import { pairCall, talking } from '../../tests/web/callpair.mjs';
import { startCoturn } from '../../tests/web/coturn.mjs';

const ARGS = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];

async function throughput(h) {
  await h.goto('fixtures/plain.html');
  const rows = await h.page.evaluate(async () => {
    const { createCipher } = await import('/web/call/worker.js');
    const a = createCipher();
    const b = createCipher();
    const k = (n) => new Uint8Array(32).fill(n);
    await a.onKeys({ send: k(1), recv: k(2), kid: 0 });
    await b.onKeys({ send: k(2), recv: k(1), kid: 1 });
    const out = [];
    for (const [name, size, type, n] of [['audio_100B', 100, undefined, 20000], ['video_30KB', 30000, 'delta', 2000]]) {
      const frame = new Uint8Array(size).map((_, i) => i & 0xff);
      const sealed = [];
      let t0 = performance.now();
      for (let i = 0; i < n; i++) sealed.push(await a.sealFrame(frame, type));
      const enc = n / ((performance.now() - t0) / 1000);
      t0 = performance.now();
      for (const s of sealed) await b.openFrame(s, type);
      const dec = n / ((performance.now() - t0) / 1000);
      out.push([name, enc, dec, b.stats().bad]);
    }
    return out;
  });
  for (const [name, enc, dec, bad] of rows) {
    console.log(`web/sframe_${name.padEnd(11)} encrypt ${enc.toFixed(0)} frames/s  decrypt ${dec.toFixed(0)} frames/s${bad ? `  (${bad} bad!)` : ''}`);
  }
}

async function setUp(h) {
  const turn = await startCoturn();
  const times = [];
  try {
    for (let i = 0; i < 7; i++) {
      const c = await pairCall(h, { kind: 'video', direct: false, turn: turn.turn });
      for (;;) {
        if (c.pages.length === 2 && (await talking(c.pages[0])) && (await talking(c.pages[1]))) break;
        await new Promise((r) => setTimeout(r, 20));
      }
      times.push(Date.now() - c.opened);
      for (const p of c.pages) await p.close();
    }
  } finally {
    turn.stop();
  }
  times.sort((x, y) => x - y);
  console.log(`web/call_setup_coturn   median ${times[times.length >> 1]} ms  max ${times.at(-1)} ms (${times.length} calls)`);
}

export async function callBenchmarks(devhost) {
  const h = await startHarness({ fixtures: true, devhost, args: ARGS });
  try {
    await throughput(h);
    await setUp(h);
  } finally {
    await h.close();
    for (const e of h.errors) console.error(`devhost: ${e}`);
  }
}
