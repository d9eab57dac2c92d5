#!/usr/bin/env node
// The pages' timings (never asserted): a 1 KB call's round trip page →
// devhost's bridge → dispatcher → page in headless chromium; t() of a
// template with two parameters and useLang of a cached table under node;
// the kit sample's first paint from navigation, fonts included; the shell's
// boot to its first drawn screen, and its redraws and responsiveness under
// 1,000 change events spread over a second.
//
// Usage: node bench/web/run.mjs [path of zelvo-devhost]  (scripts/bench web)
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

import { fakeHost } from '../../tests/web/fakehost.mjs';
import { callBenchmarks } from './calls.mjs';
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

// When the first screen of the shell is in the document, from navigation.
const FIRST_SCREEN = () => {
  new MutationObserver((_, obs) => {
    if (document.querySelector('[data-key^="screen-"]')) {
      window.firstScreen = performance.now();
      obs.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
};

async function shell() {
  const h = await startHarness({ devhost });
  try {
    await h.context.addInitScript(FIRST_SCREEN);
    fakeHost(h, {
      'desk.info': { lang: 'en', sysLang: 'en', theme: '' },
      setLang: null,
      setTheme: null,
      start: { id: 'me', name: 'Ann' },
      prefs: { Lock: { On: false } },
      list: { tabs: [{ key: 'all', unread: 0 }], requests: [] },
    });
    const boots = [];
    for (let i = 0; i < 11; i++) {
      await h.goto('index.html');
      await h.page.waitForFunction(() => window.firstScreen !== undefined);
      if (i > 0) boots.push(await h.page.evaluate(() => window.firstScreen));  // the first load fills the caches
    }
    boots.sort((a, b) => a - b);
    console.log(`web/shell_boot          median ${quantile(boots, 0.5).toFixed(1)} ms  p95 ${quantile(boots, 0.95).toFixed(1)} ms  (n=${boots.length})`);

    const draws = () => h.page.evaluate(async () => (await import('/web/app.js')).shell.state().draws);
    const before = await draws();
    const done = h.page.evaluate(async () => {
      const { pageGen } = await import('/web/host.js');
      const gen = pageGen();
      // Ten events every 10 ms: 1,000 over one second.
      const t0 = performance.now();
      for (let tick = 0; tick < 100; tick++) {
        for (let i = 0; i < 10; i++) window.__zelvoDeliver(JSON.stringify({ gen, ev: 'change', d: { cid: `c${i}` } }));
        const next = t0 + (tick + 1) * 10;
        await new Promise((r) => setTimeout(r, Math.max(0, next - performance.now())));
      }
      return performance.now() - t0;
    });
    const pings = [];
    const end = Date.now() + 1200;
    while (Date.now() < end) {
      const s = performance.now();
      await h.page.evaluate(() => 1);
      pings.push(performance.now() - s);
    }
    const spread = await done;
    await new Promise((r) => setTimeout(r, 100));
    pings.sort((a, b) => a - b);
    console.log(`web/shell_1000_changes  ${(await draws()) - before} redraws over ${spread.toFixed(0)} ms  ping median ${quantile(pings, 0.5).toFixed(1)} ms  max ${pings.at(-1).toFixed(1)} ms`);
  } finally {
    await h.close();
    for (const e of h.errors) console.error(`devhost: ${e}`);
  }
}

await textEngine();
await roundTrip();
await shell();
await callBenchmarks(devhost);
