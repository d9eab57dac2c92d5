// The largest translation table fetched from the program's page server,
// parsed and switched to by useLang in headless chromium, with the browser's
// cache off so every run fetches: once with the Russian table already there
// (the user's choice of a language) and once from nothing (the start, which
// fetches Russian beside it). Prints figures and asserts nothing.
//
// Usage: node bench/web/tables.mjs [path of zelvo-devhost]; run.mjs runs it
// with the other page timings.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startHarness } from '../../tests/web/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const tables = path.join(here, '..', '..', 'web', 'i18n');

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

// The code of the largest table file.
function largestTable() {
  const files = fs.readdirSync(tables).filter((f) => /^[a-z]{2}\.json$/.test(f));
  files.sort((a, b) => fs.statSync(path.join(tables, b)).size - fs.statSync(path.join(tables, a)).size);
  return { code: files[0].slice(0, 2), kb: fs.statSync(path.join(tables, files[0])).size / 1024 };
}

export async function tableBenchmarks(devhost) {
  const { code, kb } = largestTable();
  const h = await startHarness({ fixtures: true, devhost });
  try {
    const cdp = await h.page.context().newCDPSession(h.page);
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
    const runs = { choose: [], start: [] };
    for (let i = 0; i < 21; i++) {
      for (const kind of Object.keys(runs)) {
        await h.goto('fixtures/plain.html');
        const ms = await h.page.evaluate(
          async ([code, kind]) => {
            const { useLang, loadedLang } = await import('/web/i18n.js');
            if (kind === 'choose') await useLang('ru');
            const t0 = performance.now();
            await useLang(code);
            const ms = performance.now() - t0;
            if (loadedLang() !== code) throw new Error(`${code} did not load`);
            return ms;
          },
          [code, kind],
        );
        if (i > 0) runs[kind].push(ms);  // the first load warms the page server and the modules
      }
    }
    for (const [kind, xs] of Object.entries(runs)) {
      xs.sort((a, b) => a - b);
      const name = `web/useLang_${kind}_${code}`.padEnd(24);
      console.log(`${name} median ${quantile(xs, 0.5).toFixed(1)} ms  p95 ${quantile(xs, 0.95).toFixed(1)} ms  (${kb.toFixed(0)} KB table, n=${xs.length})`);
    }
  } finally {
    await h.close();
    for (const e of h.errors) console.error(`devhost: ${e}`);
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  await tableBenchmarks(process.argv[2] || path.join(here, '..', '..', 'build', 'release', 'tools', 'devhost', 'zelvo-devhost'));
}
