#!/usr/bin/env node
// Timings through the desktop program's real window (never asserted): the
// cast of tests/e2e-window (relay over HTTPS, coturn, phone drivers, the
// program X linked to phone A and Y linked to phone B), then
//   - a text from phone B to its line in X's window (the DOM), 200 texts;
//   - a text typed in X, Enter pressed, to its arrival on phone B, 50 texts;
//   - pressing the video call button in X to both call pages connected,
//     5 calls answered on Y's ring card.
// The page stamps each arrival itself (a MutationObserver), so polling over
// DevTools adds nothing to the figures.
//
// Run under `xvfb-run -a dbus-run-session --` with the variables of
// tests/e2e-window/release-env.sh (scripts/bench window does both).
import crypto from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startCast } from '../../tests/e2e-window/cast.mjs';
import { chatRow, linkByQr, openChat, protect, see, settle } from '../../tests/e2e-window/person.mjs';
import { Program } from '../../tests/e2e-window/program.mjs';
import { en } from '../../tests/e2e-window/texts.mjs';
import { World, until } from '../../tests/e2e-window/world.mjs';

// How many of each (ZELVO_BENCH_COUNTS="texts in,texts out,calls" for a
// shorter run).
const [TEXTS_IN, TEXTS_OUT, CALLS] = (process.env.ZELVO_BENCH_COUNTS || '200,50,5').split(',').map(Number);

function summary(name, ms) {
  const s = [...ms].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { name, n: s.length, median_ms: q(0.5), p95_ms: q(0.95), min_ms: s[0], max_ms: s.at(-1) };
}

function print(r) {
  console.log(`${r.name.padEnd(34)} n=${String(r.n).padEnd(4)} median ${String(r.median_ms).padStart(5)} ms  ` +
    `p95 ${String(r.p95_ms).padStart(5)} ms  (min ${r.min_ms}, max ${r.max_ms})`);
  console.log(JSON.stringify(r));
}

// Stamps, in the page, the first time each text starting with `prefix`
// shows in a message row.
function stampArrivals(page, prefix) {
  return page.evaluate((p) => {
    const seen = new Map();
    globalThis.benchArrivals = seen;
    const look = (node) => {
      if (node.nodeType !== 1) return;
      const rows = node.matches('.msg .txt') ? [node] : node.querySelectorAll('.msg .txt');
      for (const r of rows) {
        const text = r.textContent;
        if (text.startsWith(p) && !seen.has(text)) seen.set(text, Date.now());
      }
    };
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) look(n);
    }).observe(document.body, { childList: true, subtree: true });
  }, prefix);
}

const arrival = (page, text) => page.evaluate((t) => globalThis.benchArrivals.get(t) ?? 0, text);

async function main() {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-bench-window-'));
  const logs = join(process.env.ZELVO_E2E_ARTEFACTS || dir, 'bench-logs');
  mkdirSync(join(dir, 'inputs'));
  const world = new World(dir, logs);
  const [A, B, C] = [{}, {}, {}];
  const x = new Program(world, 'x');
  const y = new Program(world, 'y');
  const pin = String(crypto.randomInt(1e9, 1e10 - 1));
  try {
    await startCast(world, { A, B, C });
    for (const [p, phone, name] of [[x, A.phone, 'Alice'], [y, B.phone, 'Bob']]) {
      await linkByQr(p, phone, name, join(dir, 'inputs'));
      await protect(p.page, pin);
      await see(p.page, p.page.locator('[data-key=chat-list]'), 'the chat list', 60000);
    }
    const page = x.page;
    // A first line makes the chat; then it is opened in X.
    await B.phone.ask({ cmd: 'send', chat: B.toA, text: 'hello' });
    await see(page, chatRow(page, 'Bob'), 'Bob in the list');
    await openChat(page, 'Bob');
    await see(page, page.locator('.msg .txt', { hasText: 'hello' }), 'the first line');

    await stampArrivals(page, 'in ');
    const inMs = [];
    for (let i = 0; i < TEXTS_IN; i++) {
      const text = `in ${i}`;
      const t0 = Date.now();
      await B.phone.ask({ cmd: 'send', chat: B.toA, text });
      const at = await until(() => arrival(page, text), `text ${i} in the window`, 30000);
      inMs.push(at - t0);
    }
    print(summary('text phone B -> X window (DOM)', inMs));

    const field = page.getByRole('textbox', { name: en('ui.msgPlaceholder') });
    const outMs = [];
    for (let i = 0; i < TEXTS_OUT; i++) {
      const text = `out ${i}`;
      await field.fill(text);
      const from = B.phone.events.length;
      const t0 = Date.now();
      await field.press('Enter');
      // The first "message" event on B after which the text is there.
      let at = 0;
      for (let k = from; !at; k++) {
        const ev = await until(() => B.phone.events[k], `an event on phone B for text ${i}`, 30000);
        if (ev.event !== 'message') continue;
        const lines = (await B.phone.ask({ cmd: 'read', chat: B.toA })).lines;
        if (lines.some((m) => m.text === text)) at = ev.receivedAt;
      }
      outMs.push(at - t0);
    }
    print(summary('text typed in X -> phone B', outMs));

    const callFrame = (p) => p.page.frames().find((f) => f.url().includes('/web/call/call.html'));
    const connected = async (p) => {
      const f = callFrame(p);
      return Boolean(f) && /^\d+:\d\d$/.test((await f.textContent('#status')).trim());
    };
    const callMs = [];

    for (let i = 0; i < CALLS; i++) {
      await settle(page);
      const t0 = Date.now();
      await page.getByRole('button', { name: en('ui.callVideo'), exact: true }).first().click();
      await (await see(y.page, y.page.getByRole('button', { name: en('ui.answer'), exact: true }), 'the ring card')).click();
      await until(async () => (await connected(x)) && (await connected(y)), `call ${i} connected`, 60000);
      callMs.push(Date.now() - t0);
      await callFrame(x).getByRole('button', { name: en('call.endCall'), exact: true }).click();
      await until(() => !callFrame(x) && !callFrame(y), 'both call pages to close', 30000);
      // The call is over on both sides once X's chat shows its line.
      await until(async () => (await page.locator('.callline').count()) === i + 1, `call line ${i + 1}`, 30000);
    }
    print(summary('call button in X -> both connected', callMs));
  } catch (e) {
    for (const p of [x, y]) if (p.page) await p.page.screenshot({ path: join(logs, `failed-${p.name}.png`) }).catch(() => {});
    throw e;
  } finally {
    for (const p of [x, y]) await p.stop();
    for (const p of [A, B, C]) if (p.phone) p.phone.child.stdin.end();
    await world.stopAll();
    rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
