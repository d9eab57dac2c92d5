#!/usr/bin/env node
// The pages' timings (never asserted): a 1 KB call's round trip page →
// devhost's bridge → dispatcher → page in headless chromium; t() of a
// template with two parameters and useLang of a cached table under node;
// the kit sample's first paint from navigation, fonts included.
//
// Usage: node bench/web/run.mjs [path of zelvo-devhost]  (scripts/bench web)
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

import { fakeHost } from '../../tests/web/fakehost.mjs';
import { startHarness } from '../../tests/web/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const devhost = process.argv[2] || path.join(here, '..', '..', 'build', 'release', 'tools', 'devhost', 'zelvo-devhost');

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function textEngine() {
  const table = { 'ui.bench': 'Привет, {name}: у вас {count} новых', 'ui.loading': 'Загрузка…' };
  globalThis.fetch = async () => new Response(JSON.stringify(table), { status: 200 });
  const { t, useLang } = await import('../../web/i18n.js');
  await useLang('ru');
  const params = { name: 'Анна', count: 3 };
  const n = 2_000_000;
  let sink = 0;
  for (let i = 0; i < 100_000; i++) sink += t('ui.bench', params).length;
  const t0 = performance.now();
  for (let i = 0; i < n; i++) sink += t('ui.bench', params).length;
  const secs = (performance.now() - t0) / 1000;
  console.log(`web/t_two_params        ${(n / secs / 1e6).toFixed(2)} M/s (${sink > 0 ? 'ok' : ''})`);
  const times = [];
  for (let i = 0; i < 200; i++) {
    const s = performance.now();
    await useLang('ru');
    times.push(performance.now() - s);
  }
  times.sort((a, b) => a - b);
  console.log(`web/useLang_cached      median ${quantile(times, 0.5).toFixed(3)} ms  p95 ${quantile(times, 0.95).toFixed(3)} ms`);
}

async function roundTrip() {
  const h = await startHarness({ fixtures: true, devhost });
  try {
    fakeHost(h, { echo: (a) => a });
    await h.goto('fixtures/bridge.html');
    await h.page.waitForFunction(() => window.T && window.T.loaded);
    const times = await h.page.evaluate(async () => {
      const rpc = window.T.makeRpc(window.T.makeHostWorker());
      await rpc.ready();
      const a = { text: 'x'.repeat(1024) };
      for (let i = 0; i < 50; i++) await rpc.call('echo', a);
      const out = [];
      for (let i = 0; i < 500; i++) {
        const s = performance.now();
        await rpc.call('echo', a);
        out.push(performance.now() - s);
      }
      return out;
    });
    times.sort((a, b) => a - b);
    console.log(`web/roundtrip_1k        median ${quantile(times, 0.5).toFixed(2)} ms  p95 ${quantile(times, 0.95).toFixed(2)} ms  (n=${times.length})`);

    const paints = [];
    fakeHost(h, { 'desk.info': { theme: '' }, 'desk.set': {} });
    for (let i = 0; i < 10; i++) {
      await h.goto('fixtures/kit.html');
      await h.page.waitForFunction(() => window.K && window.K.ready);
      paints.push(await h.page.evaluate(async () => {
        await document.fonts.ready;
        const fcp = performance.getEntriesByName('first-contentful-paint')[0];
        return fcp ? fcp.startTime : NaN;
      }));
    }
    paints.sort((a, b) => a - b);
    console.log(`web/kit_first_paint     median ${quantile(paints, 0.5).toFixed(1)} ms  p95 ${quantile(paints, 0.95).toFixed(1)} ms  (n=${paints.length})`);
  } finally {
    await h.close();
    for (const e of h.errors) console.error(`devhost: ${e}`);
  }
}

await textEngine();
await roundTrip();
