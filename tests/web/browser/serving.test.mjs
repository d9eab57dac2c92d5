// Every page file against the program's own page server: each file under
// web/ that the program may serve is served (200) unless it is one of the
// browser build's refused names (404), every module, script, style sheet,
// font and worker that a served file refers to is served itself, and every
// page module of the application exists (the browser build's engine worker
// and its loader excepted: they run another program). Every page names the
// program's icon, so that the browser asks for no "/favicon.ico", which is
// not there.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, session } from './shellkit.mjs';

const WEB = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'web');
const SERVED_EXT = /\.(html|js|css|svg|png|woff2|mp3|ogg|json)$/;
const REFUSED = ['worker.js', 'idb.js', 'vault.js', 'wasm_exec.js'];

// The application's page modules, by path under web/.
const MODULES = [
  'index.html', 'app.js', 'app.css', 'theme.css', 'version.js', 'bootfail.js', 'banners.js', 'dom.js', 'icons.js',
  'overlays.js', 'toast.js', 'fitview.js', 'zoom.js', 'files.js', 'enterkey.js', 'devname.js', 'nav.js', 'navscroll.js',
  'wide.js', 'lockrules.js', 'rings.js', 'sounds.js', 'themepref.js', 'callbar.js', 'invite.js', 'idb.js', 'vault.js',
  'screens/index.js', 'screens/start.js', 'screens/link.js', 'screens/lock.js', 'screens/pinform.js',
  'screens/settings.js', 'screens/setsec.js', 'screens/about.js', 'screens/ring.js', 'screens/linkphone.js',
  'screens/transfer.js', 'screens/backup.js',
  'call/call.html', 'call/call.js', 'call/transport.js', 'call/hold.js', 'call/ring.js', 'call/endwait.js',
  'call/txfb.js', 'call/waiting.js', 'call/sframe.js', 'call/worker.js', 'call/mediapath.js',
  'gcall/gcall.html', 'gcall/gcall.js', 'gcall/sdp.js', 'gcall/retry.js', 'gcall/who.js',
  'scan/scan.html', 'scan/scan.js', 'scan/qrtext.js', 'scan/jsqr.js', 'onetab.js', 'pending.js',
];

function walk(dir, rel = '') {
  const out = [];
  for (const e of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const r = rel ? `${rel}/${e.name}` : e.name;
    if (e.isDirectory()) out.push(...walk(dir, r));
    else out.push(r);
  }
  return out.sort();
}

const servable = walk(WEB).filter((r) => SERVED_EXT.test(r) && !r.startsWith('i18n/catalogue/'));

// The web paths a file refers to: static and literal dynamic imports,
// re-exports, module workers, script and style sources, CSS url()s.
export function references(rel, text) {
  const found = [];
  const patterns = /\.html$/.test(rel)
    ? [/\b(?:src|href)="([^"#?]+)"/g]
    : /\.css$/.test(rel)
      ? [/url\(\s*["']?([^"')?#]+)["']?\s*\)/g]
      : [
          /\bfrom\s*['"]([^'"]+)['"]/g,
          /\bimport\s*['"]([^'"]+)['"]/g,
          /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g,
          /new URL\(\s*['"]([^'"]+)['"]\s*,\s*import\.meta\.url/g,
        ];
  for (const re of patterns) {
    for (const m of text.matchAll(re)) {
      const ref = m[1];
      if (/^(data|blob|https?):/.test(ref)) continue;
      const url = new URL(ref, `https://x/web/${rel}`);
      if (url.host === 'x') found.push(url.pathname);
    }
  }
  return found;
}

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, []);
});

test('the page files are served by the serving rules, the browser build refused', async () => {
  assert.ok(servable.length > 100, `${servable.length} files under web/`);
  const wrong = [];
  for (const rel of servable) {
    const want = REFUSED.includes(rel) ? 404 : 200;
    const a = await h.asset(`/web/${rel}`);
    if (a.status !== want) wrong.push(`${rel}: ${a.status}, want ${want}`);
  }
  assert.deepEqual(wrong, []);
  for (const [p, want] of [['/web/call/worker.js', 200], ['/web/worker.js', 404], ['/web/wasm_exec.js', 404], ['/web/', 200]]) {
    assert.equal((await h.asset(p)).status, want, p);
  }
});

test('every file a served page refers to is served', async () => {
  const bad = [];
  let seen = 0;
  for (const rel of servable.filter((r) => /\.(html|js|css)$/.test(r) && !REFUSED.includes(r))) {
    const text = fs.readFileSync(path.join(WEB, rel), 'utf8');
    const refs = references(rel, text);
    // The browser build's own modules are loaded only on its own path, by
    // a dynamic import that the desktop never runs; a static import would
    // break every desktop page and is still refused here.
    const lazy = references(rel, text.replace(/\bimport\s*['"][^'"]*['"]|\bfrom\s*['"][^'"]*['"]/g, ''));
    const onlyLazy = (ref) => REFUSED.includes(ref.slice('/web/'.length)) && refs.filter((r) => r === ref).length === lazy.filter((r) => r === ref).length;
    for (const ref of refs) {
      if (onlyLazy(ref)) continue;
      seen += 1;
      const a = await h.asset(ref);
      if (a.status !== 200) bad.push(`${rel} → ${ref}: ${a.status}`);
    }
  }
  assert.ok(seen > 100, `${seen} references read`);
  assert.deepEqual(bad, []);
});

test('the reference reader finds each kind of reference', () => {
  const cases = [
    ['call/call.js', "import { a } from './transport.js';\nnew Worker(new URL('./worker.js', import.meta.url));", ['/web/call/transport.js', '/web/call/worker.js']],
    ['screens/x.js', "export * from '../dom.js'; import('./y.js'); import './z.js';", ['/web/dom.js', '/web/screens/y.js', '/web/screens/z.js']],
    ['scan/scan.html', '<script src="jsqr.js"></script><link rel="stylesheet" href="scan.css"><a href="https://x.org/">', ['/web/scan/jsqr.js', '/web/scan/scan.css']],
    ['theme.css', "@font-face { src: url('fonts/a.woff2') format('woff2'); } x { background: url(data:image/png;base64,AA) }", ['/web/fonts/a.woff2']],
  ];
  for (const [rel, text, want] of cases) assert.deepEqual(references(rel, text).sort(), want.sort(), rel);
});

test('every page module of the application is in web/', () => {
  const missing = MODULES.filter((m) => !fs.existsSync(path.join(WEB, m)));
  assert.deepEqual(missing, []);
});

test("every page names the program's icon, and the shell shows it without a request that fails", async () => {
  const ICON = '/web/img/icon.svg';
  for (const rel of ['index.html', 'call/call.html', 'gcall/gcall.html', 'scan/scan.html']) {
    const text = fs.readFileSync(path.join(WEB, rel), 'utf8');
    const link = text.match(/<link rel="icon" href="([^"]+)" type="image\/svg\+xml">/);
    assert.ok(link, `${rel} names an icon`);
    assert.equal(new URL(link[1], `https://x/web/${rel}`).pathname, ICON, rel);
  }
  const icon = await h.asset(ICON);
  assert.equal(icon.status, 200);
  assert.equal(icon.type, 'image/svg+xml');

  // The browser asks for the icon the page names once the page has loaded;
  // the program's window, shown a page that names none, asked for
  // "/favicon.ico" instead and logged its 404.
  const failed = [];
  const onConsole = (m) => {
    if (m.type() === 'error' && /Failed to load resource/.test(m.text())) failed.push(`${m.text()} ${m.location().url}`);
  };
  h.page.on('console', onConsole);
  try {
    session(h);
    const [shown] = await Promise.all([
      h.page.waitForResponse((r) => new URL(r.url()).pathname === ICON, { timeout: 60000 }),
      boot(h, 'home'),
    ]);
    assert.equal(shown.status(), 200);
    await h.page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    assert.deepEqual(failed, []);
  } finally {
    h.page.off('console', onConsole);
  }
});
