#!/usr/bin/env node
// The pages' timings (never asserted): a 1 KB call's round trip page →
// devhost's bridge → dispatcher → page in headless chromium; t() of a
// template with two parameters and useLang of a cached table under node;
// the largest translation table fetched and switched to (tables.mjs);
// the kit sample's first paint from navigation, fonts included; the shell's
// boot to its first drawn screen, and its redraws and responsiveness under
// 1,000 change events spread over a second; the chat list with 500 chats,
// a 10,000-line chat opened and a line arriving in it; the settings root
// and security section drawn and a keystroke in the settings search; a
// group call room of 8 participants pinned to two cores and of 16 on every
// core (gcalls.mjs, each in a process of its own).
//
// Usage: node bench/web/run.mjs [path of zelvo-devhost] [groups]  (scripts/bench web)
// where groups, comma-separated, picks some of text, bridge, shell, calls,
// conv, settings, tables and rooms.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

import { fakeHost } from '../../tests/web/fakehost.mjs';
import { callBenchmarks } from './calls.mjs';
import { tableBenchmarks } from './tables.mjs';
import { startHarness } from '../../tests/web/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const devhost = process.argv[2] || path.join(here, '..', '..', 'build', 'release', 'tools', 'devhost', 'zelvo-devhost');
// The harness's page server takes its certificate from the same build's
// zelvo-test-pki.
process.env.ZELVO_TEST_PKI ||= path.join(path.dirname(devhost), '..', 'relay', 'zelvo-test-pki');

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

// Milliseconds from a step on the page — ['go', ...route] or ['ev', name,
// data] delivered as the host would — until `selector` is in the document.
function timeDrawn(h, step, selector) {
  return h.page.evaluate(
    async ([step, selector]) => {
      const app = (await import('/web/app.js')).shell;
      const { pageGen } = await import('/web/host.js');
      const seen = () => document.querySelector(selector);
      const t0 = performance.now();
      if (step[0] === 'go') app.go(...step.slice(1));
      else window.__zelvoDeliver(JSON.stringify({ gen: pageGen(), ev: step[1], d: step[2] }));
      await new Promise((resolve) => {
        if (seen()) return resolve();
        const obs = new MutationObserver(() => {
          if (seen()) {
            obs.disconnect();
            resolve();
          }
        });
        obs.observe(document, { childList: true, subtree: true });
      });
      return performance.now() - t0;
    },
    [step, selector],
  );
}

// The conversation screens: the chat list with 500 chats (drawn again with
// the same rows, and with every row changed), a 10,000-line chat opened,
// and one incoming line in it. Each time runs from the page's
// own step (route change or event) to the row in the document, so it holds
// the fake host's reply as well: an upper bound of the drawing alone.
async function conversations() {
  const h = await startHarness({ devhost, viewport: { width: 1200, height: 800 } });
  try {
    const now = Date.now();
    const id = (n) => n.toString(16).padStart(32, '0');
    const items = Array.from({ length: 500 }, (_, i) => ({
      chat: `c${i}`, kind: 'contact', id: `c${i}`, name: `Contact ${i}`, last: now - i * 60000, unread: i % 3, prev: { text: `message ${i}` },
    }));
    // The list answered; replaced by one whose every row changed to time a
    // list none of whose rows can be kept from the draw before.
    let listed = items;
    let lines = Array.from({ length: 10000 }, (_, i) => ({ id: id(i + 1), mine: i % 2 === 0, at: now - (10000 - i) * 1000, text: `line ${i}`, state: 2, seen_at: 1 }));
    // Answers a read naming the token of the lines last sent as the web host
    // does: only the lines added since (this chat only ever grows here).
    let token = 0;
    let sent = null;
    const messages = (a) => {
      if (a.since === undefined) return lines;
      const reply = a.since !== 0 && a.since === token && sent
        ? { token: token + 1, add: lines.slice(sent.length), upd: [], gone: [] }
        : { token: token + 1, all: lines };
      token += 1;
      sent = lines;
      return reply;
    };
    fakeHost(h, {
      'desk.info': { lang: 'en', sysLang: 'en', theme: '' },
      'desk.set': null,
      setLang: null,
      setTheme: null,
      start: { id: 'me', name: 'Ann', linked: true },
      prefs: { Lock: { On: false } },
      list: (a) => ({ folder: a.folder, items: listed, tabs: [{ key: 'all', unread: 0 }], arch: 0, archUnread: 0, requests: [] }),
      messages,
      draft: { text: '', re: '' },
      contact: { ID: 'c1', Name: 'Contact 1', Trust: 0 },
      chatSet: {},
      markOpened: null,
      callLog: [{ id: 'l1', kind: 'audio', out: true, res: 'answered', at: now, dur: 5, group: false, peer: 'c1', name: 'Contact 1' }],
    });
    await h.goto('index.html');
    await h.page.waitForSelector('[data-key="screen-home"]', { state: 'attached' });
    const timed = (step, selector) => timeDrawn(h, step, selector);
    const runs = { home: [], home_new_rows: [], open: [], incoming: [] };
    for (let i = 0; i < 11; i++) {
      listed = items.map((it) => ({ ...it, prev: { text: `${it.prev.text} (${i})` } }));
      await timed(['go', 'calls'], '#side [data-key="l1"]');
      runs.home_new_rows.push(await timed(['go', 'home'], '#side [data-key="c499"]'));
      await timed(['go', 'calls'], '#side [data-key="l1"]');
      runs.home.push(await timed(['go', 'home'], '#side [data-key="c499"]'));
      runs.open.push(await timed(['go', 'chat', 'c1'], `[data-key="${id(10000 + i)}"]`));
      lines = [...lines, { id: id(10001 + i), mine: false, at: Date.now(), text: 'new', state: 2, seen_at: 1 }];
      runs.incoming.push(await timed(['ev', 'change', { cid: 'c1' }], `[data-key="${id(10001 + i)}"]`));
    }
    // The bare read of the 10,000 lines through the bridge, for comparison.
    runs.read = [];
    for (let i = 0; i < 11; i++) {
      runs.read.push(
        await h.page.evaluate(async () => {
          const app = (await import('/web/app.js')).shell;
          const t0 = performance.now();
          await app.call('messages', { cid: 'c1' });
          return performance.now() - t0;
        }),
      );
    }
    for (const [name, xs] of Object.entries(runs)) {
      const sorted = xs.slice(1).sort((a, b) => a - b);
      console.log(`web/conv_${name.padEnd(17)} median ${quantile(sorted, 0.5).toFixed(1)} ms  p95 ${quantile(sorted, 0.95).toFixed(1)} ms  (n=${sorted.length})`);
    }
  } finally {
    await h.close();
    for (const e of h.errors) console.error(`devhost: ${e}`);
  }
}

// The settings pages: the root and the security section drawn after a
// route change (the replies of prefs, devices and desk.info included), and
// one keystroke in the root's search over the whole index: the input
// handler alone, and with the style and layout it causes.
async function settingsPages() {
  const h = await startHarness({ devhost, viewport: { width: 600, height: 800 } });
  try {
    fakeHost(h, {
      'desk.info': { version: '1.2.3', chip: false, hello: false, autolock: 300, autostart: false, lang: 'en', sysLang: 'en', theme: '', art: true },
      'desk.set': null,
      setLang: null,
      setTheme: null,
      start: { id: 'A1', name: 'Ann', linked: true },
      prefs: { Lock: { PIN: true, On: false, After: 300, Duress: true } },
      devices: [{ Kind: 0, Name: '', This: false, At: 1, Seen: 2 }, { Kind: 2, Name: 'Computer · Zelvo · Linux', This: true, At: 3, Seen: 0 }],
      list: { tabs: [{ key: 'all', unread: 0 }], requests: [] },
      callLog: [],
    });
    await h.goto('index.html');
    await h.page.waitForSelector('[data-key="screen-home"]', { state: 'attached' });
    const timed = (route, selector) => timeDrawn(h, ['go', ...route], selector);
    const runs = { root: [], security: [], key_handler: [], key_layout: [] };
    for (let i = 0; i < 11; i++) {
      await timed(['home'], '[data-key="screen-home"]');
      runs.root.push(await timed(['settings'], '[data-key="settings-list"] [data-sec="about"]'));
      await timed(['home'], '[data-key="screen-home"]');
      runs.security.push(await timed(['settings', 'security'], '[data-key="screen-settings"][data-sec="security"] [data-key]'));
    }
    await timed(['settings'], '[data-key="settings-list"] [data-sec="about"]');
    // Typing "security pin" and deleting it again, a character at a time.
    const keys = await h.page.evaluate(() => {
      const field = document.querySelector('[data-key="settings-q"]');
      const word = 'security pin';
      const texts = [];
      for (let i = 1; i <= word.length; i++) texts.push(word.slice(0, i));
      for (let i = word.length - 1; i >= 0; i--) texts.push(word.slice(0, i));
      const handler = [];
      const layout = [];
      for (let round = 0; round < 5; round++) {
        for (const text of texts) {
          const t0 = performance.now();
          field.value = text;
          field.dispatchEvent(new Event('input', { bubbles: true }));
          const t1 = performance.now();
          void document.body.offsetHeight;
          const t2 = performance.now();
          handler.push(t1 - t0);
          layout.push(t2 - t0);
        }
      }
      return { handler, layout };
    });
    runs.key_handler = [0, ...keys.handler];
    runs.key_layout = [0, ...keys.layout];
    for (const [name, xs] of Object.entries(runs)) {
      const sorted = xs.slice(1).sort((a, b) => a - b);
      console.log(`web/settings_${name.padEnd(13)} median ${quantile(sorted, 0.5).toFixed(2)} ms  p95 ${quantile(sorted, 0.95).toFixed(2)} ms  max ${sorted.at(-1).toFixed(2)} ms  (n=${sorted.length})`);
    }
  } finally {
    await h.close();
    for (const e of h.errors) console.error(`devhost: ${e}`);
  }
}

// A comma-separated list of groups after the program's path runs only those.
const only = new Set((process.argv[3] || '').split(',').filter(Boolean));
const run = (name) => only.size === 0 || only.has(name);
if (run('text')) await textEngine();
if (run('bridge')) await roundTrip();
if (run('shell')) await shell();
if (run('calls')) await callBenchmarks(devhost);
if (run('conv')) await conversations();
if (run('settings')) await settingsPages();
if (run('tables')) await tableBenchmarks(devhost);
if (run('rooms')) {
  // The browser, its pages and the media server share the cores they are
  // given, so each room runs in a process of its own.
  const room = path.join(here, 'gcalls.mjs');
  spawnSync('taskset', ['-c', '0,1', process.execPath, room, devhost, '8'], { stdio: 'inherit' });
  spawnSync(process.execPath, [room, devhost, '16'], { stdio: 'inherit' });
}
