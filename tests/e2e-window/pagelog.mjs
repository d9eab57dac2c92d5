// What a program's page went through while the run drove it, one line each
// with the time: its console and uncaught errors, each load of its
// document, and every text the bridge handed it, told by its generation,
// call number, event name and error or the lock members of its result
// (never the rest of it: chat texts stay out of the run's logs).
import { appendFileSync } from 'node:fs';

// Runs in the page, at each load: tells the console of each bridge text.
function listen() {
  const seen = Symbol.for('zelvo.e2e.pagelog');
  const view = globalThis.chrome && globalThis.chrome.webview;
  if (!view || globalThis[seen]) return;
  Object.defineProperty(globalThis, seen, { value: true });
  view.addEventListener('message', (e) => {
    let msg;
    try {
      msg = JSON.parse(e.data);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    const parts = [`gen=${msg.gen}`];
    if ('ev' in msg) parts.push(`ev=${msg.ev}`);
    if ('id' in msg) parts.push(`id=${msg.id}`);
    if ('err' in msg) parts.push(`err=${msg.err}${msg.code ? ` (${msg.code})` : ''}`);
    const r = msg.r && typeof msg.r === 'object' ? msg.r : null;
    if (r) for (const k of ['ok', 'bad', 'wait', 'locked', 'stopped', 'reload']) if (k in r) parts.push(`${k}=${r[k]}`);
    console.debug(`bridge to page: ${parts.join(' ')}`);
  });
}

// Writes what `page` goes through to `file` from now on.
export async function tracePage(page, file) {
  const line = (text) => appendFileSync(file, `${new Date().toISOString()} ${text}\n`);
  page.on('console', (m) => {
    const at = m.location()?.url;
    line(`console.${m.type()}: ${m.text()}${at ? ` (${at})` : ''}`);
  });
  page.on('pageerror', (e) => line(`uncaught: ${e.stack || e.message}`));
  page.on('framenavigated', (f) => {
    if (f === page.mainFrame()) line(`loads ${f.url()}`);
  });
  page.on('close', () => line('closed'));
  await page.addInitScript(listen);
  await page.evaluate(listen);
}
