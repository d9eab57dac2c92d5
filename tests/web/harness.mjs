// Runs pages in Debian's chromium (headless, through playwright-core) against
// zelvo-devhost: the program's own page server and page bridge. The page
// gets the program's own `chrome.webview` shim (top frame only), is served
// at https://zelvo.invalid/web/ with the program's answers and headers (by a
// loopback listener that chromium resolves that host to: pageserver.mjs), and
// talks to a real pagebridge::Core.
//
//   const h = await startHarness({fixtures: true, colorScheme: 'dark'});
//   h.onCall(async ({id, m, a, b64}) => ({r: ...} | {r64: ...} | {err, code}));
//   await h.goto('fixtures/bridge.html');       // path under /web/
//   h.posts          every text the page posted, parsed, in order
//   h.event(ev, d)   an event of the session, through the bridge
//   h.deliver(text)  a raw text into the page, bypassing the bridge
//   /browser/idb.js, /browser/vault.js
//                    the browser build's modules, served by the harness from
//                    web/ (the program answers 404 for them under /web/)
//   await h.toast(t) waits until the page has shown the toast t (a text or
//                    a RegExp) and gives its text: every toast is recorded as
//                    it appears (fleeting.mjs), so a quick one is not missed
//   await h.toastsSince()  the toasts shown after the one the last h.toast took
//   await h.highlighted(key)  waits until the line `key` has been highlighted
//                    (recorded the same way)
//   h.hold(path)     hold the answer for /web/<path> until .release();
//                    its promise .asked settles when the page asks for it
//   h.page           the playwright Page (clock, emulateMedia, evaluate...)
//   await h.asset(p) the program's own answer for the path p ("/web/..."):
//                    {status, type, headers, b64}, straight from its page server
//   await h.close()  ends chromium and devhost and removes the profile
//
// With roles: true the pages also run in the two roles the program is not:
// an address with "role=phone" (index.html?role=phone) gets the phone
// host's objects instead of the web view's channel (roles/phonehost.js:
// the phone build's droid.js over a port whose far end is devhost's
// bridge, every "droid." method answered by onCall under its own name),
// one with "role=browser"
// neither, and runs its engine in the stand-in worker the harness then
// serves at /web/worker.js (roles/worker.js: session calls go to onCall,
// h.event reaches it too), beside the browser build's /web/idb.js and
// /web/vault.js. Any other address is the desktop's, as without the option.
//
// Every session call and host-local "desk." call waits for the onCall
// handler (fakehost.mjs makes one from fixtures). Options: fixtures (serve
// tests/web/fixtures under /web/fixtures/), colorScheme, args (more chromium
// switches; a --disable-features among them adds to the harness's own),
// scrollbars (draw the system's scrollbars), devhostArgs (more of the page
// server's own: "--media-host 127.0.0.1:PORT"), devhost (the program;
// $ZELVO_DEVHOST or the ASan build's by default), session. The listener's certificate comes from
// zelvo-test-pki ($ZELVO_TEST_PKI or the ASan build's).
//
// With session: {root, relay, rootPem} the pages run against the real
// account session instead (devhost's web-host mode): session calls are
// answered by it on the data root `root` (made when missing) through the
// relay at `relay` (a loopback relay; `rootPem`, optional, the PEM file of
// its certificate's root), its events reach the page by themselves, and
// onCall sees only the host-local "desk." calls:
//
//   const relay = await startRelay();        // our relay program on loopback
//   const h = await startHarness({session: {root: dir, relay: relay.base}});
//   ...; await h.close(); await relay.stop();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { startPageServer } from './pageserver.mjs';
import { highlighted, recordFleeting, toastShown, toastsSince } from './fleeting.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, '..', '..');
export const ORIGIN = 'https://zelvo.invalid';
export const FIXTURES = path.join(here, 'fixtures');
// The browser build's own modules, which the program refuses to serve: the
// harness serves them from web/ at /browser/<name>.
const BROWSER_BUILD = ['idb.js', 'vault.js'];
const ROLES = path.join(here, 'roles');

// The init script of every page: the web view's channel, or with roles the
// phone host's objects or nothing, by the page's address.
function initScript(shim, roles) {
  if (!roles) return shim;
  const droid = fs.readFileSync(path.join(root, 'web', 'droid.js'), 'utf8');
  const phone = fs.readFileSync(path.join(ROLES, 'phonehost.js'), 'utf8').replace('DROID_JS;', () => droid);
  return `(() => {
  const role = new URLSearchParams(location.search).get('role');
  if (role === 'phone') {
${phone}
  } else if (role !== 'browser') {
${shim}
  }
})();
`;
}

const readBody = async (req) => {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks).toString('utf8');
};
const jsonAnswer = (v) => ({
  status: 200,
  headers: { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' },
  body: Buffer.from(JSON.stringify(v)),
});

export function relayPath() {
  return process.env.ZELVO_RELAY || path.join(root, 'build', 'asan', 'tools', 'relay', 'zelvo-relay');
}

export function testPkiPath() {
  return process.env.ZELVO_TEST_PKI || path.join(root, 'build', 'asan', 'tools', 'relay', 'zelvo-test-pki');
}

// Starts zelvo-relay on a free loopback port: {base, port, rootPem, stop()}.
// Plain HTTP by default; with `tls` over HTTPS under a fresh test root
// (`rootPem`, the PEM file clients trust). `args` are more of the relay's
// own switches ("--turn-url", "--turn-secret", "--sfu"). stop() ends that
// process by its ID, waits for it and removes the certificates.
export async function startRelay({ tls = false, args = [] } = {}) {
  const pki = tls ? fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-pki-')) : null;
  const all = ['--listen', '127.0.0.1:0', ...args];
  if (pki) {
    await new Promise((resolve, reject) => {
      const p = spawn(testPkiPath(), [pki], { stdio: 'inherit' });
      p.on('error', reject);
      p.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`zelvo-test-pki: ${code}`))));
    });
    all.push('--cert', path.join(pki, 'leaf.pem'), '--key', path.join(pki, 'leaf.key'));
  }
  const child = spawn(relayPath(), all, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`zelvo-relay ended: ${code}`)));
    lines.once('line', (line) => resolve(Number(line)));
  });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  return {
    base: `${pki ? 'https' : 'http'}://127.0.0.1:${port}`,
    port,
    rootPem: pki ? path.join(pki, 'root.pem') : null,
    stop: async () => {
      child.kill('SIGTERM');
      await ended;
      if (pki) fs.rmSync(pki, { recursive: true, force: true });
    },
  };
}

export function devhostPath() {
  return process.env.ZELVO_DEVHOST || path.join(root, 'build', 'asan', 'tools', 'devhost', 'zelvo-devhost');
}

// Chromium's switches: headless, quiet, and without its sandbox only when
// running as root (where it cannot start with it).
function browserArgs() {
  return [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
  ];
}

// Chromium heeds only the last --disable-features it is given, and
// playwright passes its own first (PLAYWRIGHT_OFF, as playwright-core 1.66
// lists them), so a test's own switch used to drop playwright's silently.
// The harness passes one, last, that keeps playwright's, adds its own
// (HARNESS_OFF) and those of a test's `args`. Its own: the address bar's
// web popups, which chromium loads into a renderer of their own at every
// start (a second and a half of CPU each on two cores) though a headless
// window never shows them.
const PLAYWRIGHT_OFF = [
  'AvoidUnnecessaryBeforeUnloadCheckSync', 'DestroyProfileOnBrowserClose', 'HttpsUpgrades',
  'HttpsFirstBalancedModeAutoEnable', 'LensOverlay', 'MediaRouter', 'PaintHolding', 'SuppressFullscreenFromUnfocusedView',
  'ThirdPartyStoragePartitioning', 'AvoidCorsURLLoaderRestartOnRedirect', 'TcpPortRandomizationWin', 'OptimizationHints',
  'NetworkTimeServiceQuerying', 'AimEnabled', 'PreconnectToSearch', 'msForceBrowserSignIn',
  'msEdgeUpdateLaunchServicesPreferredVersion',
];
const HARNESS_OFF = ['WebUIOmniboxPopup', 'WebUIOmniboxFullPopup', 'WebUIOmniboxAimPopup'];
const DISABLE = '--disable-features=';

function withFeaturesOff(args) {
  const asked = args.filter((a) => a.startsWith(DISABLE)).flatMap((a) => a.slice(DISABLE.length).split(','));
  const off = [...new Set([...PLAYWRIGHT_OFF, ...HARNESS_OFF, ...asked])];
  return [...args.filter((a) => !a.startsWith(DISABLE)), `${DISABLE}${off.join(',')}`];
}

// Camera and microphone for the call pages: chromium's fake devices, asked
// without a prompt. The fake camera draws 10 frames a second (its own default
// is 20): the tests count frames and look for pictures, never at the rate,
// and every frame costs the capture, the encoder and the decoder in turn.
export const FAKE_MEDIA = ['--use-fake-device-for-media-stream=fps=10', '--use-fake-ui-for-media-stream'];

// The program's `chrome.webview` shim, asked of each devhost program once.
const shims = new Map();
function shimOf(program) {
  if (!shims.has(program)) {
    const asked = new Promise((resolve, reject) => {
      const p = spawn(program, ['--print-shim']);
      let out = '';
      p.stdout.on('data', (d) => (out += d));
      p.on('error', reject);
      p.on('close', (code) => (code === 0 ? resolve(out) : reject(new Error(`--print-shim: ${code}`))));
    });
    shims.set(program, asked);
    asked.catch(() => shims.delete(program));
  }
  return shims.get(program);
}

function startDevhost(options) {
  const args = [...(options.fixtures ? ['--fixtures', FIXTURES] : []), ...(options.devhostArgs || [])];
  if (options.session) {
    args.push('--root', options.session.root, '--relay', options.session.relay);
    if (options.session.rootPem) args.push('--root-pem', options.session.rootPem);
  }
  const child = spawn(options.devhost || devhostPath(), args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const send = (obj) => child.stdin.write(`${JSON.stringify(obj)}\n`);
  return { child, lines, send };
}

export async function startHarness(options = {}) {
  const dh = startDevhost(options);
  const assets = new Map();
  let q = 0;
  let onCall = async () => ({ err: 'no handler' });
  const errors = [];
  const posts = [];
  let page = null;
  let delivering = Promise.resolve();

  const deliver = (text) => {
    delivering = delivering.then(async () => {
      try {
        await page.evaluate((t) => window.__zelvoDeliver(t), text);
      } catch {
        // the page went away (navigation, close)
      }
    });
    return delivering;
  };

  dh.child.on('exit', (code, signal) => {
    if (code !== 0) errors.push(`devhost ended: ${code ?? signal}`);
  });
  dh.lines.on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      errors.push(`devhost wrote a line that is not JSON: ${JSON.stringify(line.slice(0, 200))} (${line.length})`);
      return;
    }
    if ('q' in msg) {
      assets.get(msg.q)(msg);
      assets.delete(msg.q);
    } else if ('post' in msg) {
      deliver(msg.post);
    } else if ('call' in msg) {
      Promise.resolve()
        .then(() => onCall({ id: msg.call, m: msg.m, a: msg.a, b64: msg.b64 }))
        .then(
          (answer) => dh.send({ reply: msg.call, ...(answer || { r: null }) }),
          (e) => dh.send({ reply: msg.call, err: String(e && e.message ? e.message : e) }),
        );
    } else if ('error' in msg) {
      errors.push(msg.error);
    }
  });
  const asset = (p) =>
    new Promise((resolve) => {
      const n = ++q;
      assets.set(n, resolve);
      dh.send({ q: n, path: p });
    });

  // Every request for the pages' origin reaches the program's page server
  // through a real listener (no route: a test may add its own); a held path
  // waits for its release first. The program's answer for a path never
  // changes (a pure function of the path), so each path is asked of it once.
  const held = new Map();
  const served = new Map();
  const script = (file) => ({
    status: 200,
    headers: { 'Content-Type': 'text/javascript; charset=utf-8' },
    body: fs.readFileSync(file),
  });
  // The stand-in engine workers' event streams (browser role).
  const streams = new Set();
  const answerCall = (c) =>
    Promise.resolve()
      .then(() => onCall(c))
      .then(
        (answer) => answer || { r: null },
        (e) => ({ err: String(e && e.message ? e.message : e) }),
      );
  const answer = async (pathname, req) => {
    const own = pathname.match(/^\/browser\/([a-z_]+\.js)$/);
    if (own && BROWSER_BUILD.includes(own[1])) return script(path.join(root, 'web', own[1]));
    if (options.roles) {
      const built = pathname.match(/^\/web\/([a-z_]+\.js)$/);
      if (built && BROWSER_BUILD.includes(built[1])) return script(path.join(root, 'web', built[1]));
      if (pathname === '/web/worker.js') return script(path.join(ROLES, 'worker.js'));
      if (pathname === '/harness/call' && req.method === 'POST') {
        const { m, a, b64 } = JSON.parse(await readBody(req));
        return jsonAnswer(await answerCall({ id: 0, m, a, b64 }));
      }
      if (pathname === '/harness/events') {
        return {
          status: 200,
          headers: { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' },
          open(res) {
            streams.add(res);
            res.on('close', () => streams.delete(res));
            res.write(': open\n\n');
          },
        };
      }
    }
    const rel = pathname.replace(/^\/web\//, '');
    if (held.has(rel)) {
      held.get(rel).hit();
      await held.get(rel).promise;
    }
    if (!served.has(pathname)) served.set(pathname, asset(pathname));
    const a = await served.get(pathname);
    return { status: a.status, headers: { ...a.headers, 'Content-Type': a.type }, body: Buffer.from(a.b64, 'base64') };
  };
  const server = await startPageServer({ host: new URL(ORIGIN).host, pki: testPkiPath(), answer });

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-web-'));
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: !asRoot,
    args: withFeaturesOff([...browserArgs(), ...server.browserArgs, ...(options.args || [])]),
    // scrollbars: the system's scrollbars drawn, as in the real window
    // (headless chromium hides them by default).
    ignoreDefaultArgs: options.scrollbars ? ['--hide-scrollbars'] : undefined,
    colorScheme: options.colorScheme || 'light',
    viewport: options.viewport || { width: 800, height: 600 },
  });
  const shim = await shimOf(options.devhost || devhostPath());

  await context.exposeBinding('__zelvoPost', (source, text) => {
    if (source.frame !== page.mainFrame()) return;
    try {
      posts.push(JSON.parse(text));
    } catch {
      posts.push(text);
    }
    dh.send({ page: text });
  });
  if (options.roles) {
    await context.exposeBinding('__zelvoPhone', async (source, text) => {
      if (source.frame !== page.mainFrame()) return { err: 'not the page' };
      const { m, a } = JSON.parse(text);
      return answerCall({ id: 0, m, a });
    });
  }
  await context.addInitScript(initScript(shim, options.roles));
  await context.addInitScript(recordFleeting);
  page = context.pages()[0] || (await context.newPage());

  return {
    page,
    context,
    posts,
    errors,
    onCall(f) {
      onCall = f;
    },
    // A page that replaces itself (a restart, a reload) may still be on its
    // way when the next case opens its own: that case's load is tried again.
    async goto(p, opts) {
      for (let tries = 1; ; tries++) {
        try {
          return await page.goto(`${ORIGIN}/web/${p}`, opts);
        } catch (e) {
          if (tries >= 5 || !/interrupted by another navigation/.test(String(e?.message))) throw e;
          await page.waitForLoadState('load').catch(() => {});
        }
      }
    },
    asset,
    event(ev, d) {
      const data = d === undefined ? null : d;
      dh.send({ event: ev, d: data });
      for (const res of streams) res.write(`data: ${JSON.stringify({ ev, d: data })}\n\n`);
    },
    deliver,
    hold(rel) {
      let release;
      let hit;
      const promise = new Promise((r) => (release = r));
      const asked = new Promise((r) => (hit = r));
      held.set(rel, { promise, hit });
      return {
        asked,
        release() {
          held.delete(rel);
          release();
        },
      };
    },
    // Waits until the page has shown a toast `want` matches (fleeting.mjs):
    // gives its text.
    toast(want, ms) {
      return toastShown(page, want, ms);
    },
    // The toasts shown after the one the last h.toast took.
    toastsSince() {
      return toastsSince(page);
    },
    // Waits until the line with data-key `key` has been highlighted.
    highlighted(key, ms) {
      return highlighted(page, key, ms);
    },
    // Waits (polling, without a fixed sleep) until `pred()` holds. The bound
    // is only how long a failing case takes to say so: a loaded machine may
    // take seconds over what a page does at once alone.
    async until(pred, what = 'condition', ms = 30000) {
      const end = Date.now() + ms;
      for (;;) {
        const v = await pred();
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 10));
      }
    },
    async close() {
      await context.close().catch(() => {});
      await server.close();
      dh.child.stdin.end();
      await new Promise((r) => (dh.child.exitCode !== null ? r() : dh.child.on('close', r)));
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
