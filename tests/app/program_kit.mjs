// What the tests of the real program share: waiting, reading files, the
// relay on a free port, an unlocked keyring, a phone driver, the program's
// page through the test hooks' DevTools port, and host calls made from it.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { readFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const require = createRequire(new URL('../web/package.json', import.meta.url));
export const { chromium } = require('playwright-core');

export const need = (name) => {
  const v = process.env[name];
  assert.ok(v, `${name} is not set`);
  return v;
};

export async function until(probe, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export const readText = (path) => (existsSync(path) ? readFileSync(path, 'utf8').trim() : '');

export function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode ?? child.signalCode);
    else child.once('exit', (code, signal) => resolve(code ?? signal));
  });
}

// The relay on a free port, presenting the test root's leaf; `extra` adds
// to its options.
// Ends what a program test started, passed or failed: a program still
// running is killed, the DevTools connection closed, the phone driver's
// input ended, every other process stopped by its ID and waited for, and
// the test's folder removed.
export async function endRun({ program, browser, phone, others = [], dir }) {
  if (program) {
    program.kill('SIGKILL');
    await exited(program);
  }
  if (browser) await browser.close().catch(() => {});
  if (phone) phone.stdin.end();
  const rest = [phone, ...others].filter(Boolean);
  for (const p of rest) p.kill('SIGTERM');
  await Promise.all(rest.map(exited));
  rmSync(dir, { recursive: true, force: true });
}

export async function startRelay(dir, extra = []) {
  execFileSync(need('ZELVO_PKI_BIN'), [join(dir, 'pki')]);
  const relay = spawn(
    need('ZELVO_RELAY_BIN'),
    ['--listen', '127.0.0.1:0', '--cert', join(dir, 'pki/leaf.pem'), '--key', join(dir, 'pki/leaf.key'), '--data', join(dir, 'relay'),
      ...extra],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const lines = createInterface({ input: relay.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    relay.once('exit', () => reject(new Error('the relay did not start')));
  });
  return { relay, port: Number(port) };
}

// The Secret Service's name has an owner on the session bus.
export const keyringOwned = () =>
  execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets']).toString().includes('true');

// How many items of the program the Secret Service holds, locked or not.
export function keyringItems() {
  const found = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path',
    '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.SearchItems', '{"app": "app.zelvo.desktop"}']).toString();
  return (found.match(/'\/org\/freedesktop\/secrets\/[^']*'/g) || []).length;
}

// The desktop's keyring as a session has it: gnome-keyring with its login
// keyring made and unlocked, in a home of the test's own. Without `login`,
// as the bus starts it in a plain X session: no login keyring, so no
// default collection.
export async function startKeyring(dir, { login = true } = {}) {
  const home = join(dir, 'home');
  mkdirSync(join(home, 'data'), { recursive: true });
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', ...(login ? ['--unlock'] : []), '--components=secrets'], {
    stdio: ['pipe', 'ignore', 'inherit'],
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data') },
  });
  keyring.stdin.end(login ? 'zelvo-test-login' : '');
  await until(keyringOwned, 'the keyring on the session bus', 30000);
  return keyring;
}

// A phone driver speaking JSON lines, its folder `folder` in `dir`; `ask`
// sends one command and waits for its reply.
export function startPhone(dir, port, folder = 'phone') {
  const phone = spawn(
    need('ZELVO_PHONE_BIN'),
    ['--dir', join(dir, folder), '--base', `https://127.0.0.1:${port}`, '--default-host', `127.0.0.1:${port}`,
      '--test-relay', '--root', join(dir, 'pki/root.pem')],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const waiting = new Map();
  createInterface({ input: phone.stdout }).on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (msg.id !== undefined && waiting.has(msg.id)) {
      waiting.get(msg.id)(msg);
      waiting.delete(msg.id);
    }
  });
  let next = 1;
  const ask = (cmd) =>
    new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      phone.stdin.write(JSON.stringify({ id, ...cmd }) + '\n');
    });
  return { phone, ask };
}

// The program of a test build with its data in `root`; `env` adds to the
// test hooks' variables. Its log goes on to our standard error, and
// `logged()` gives what it wrote there so far.
export function startProgram(root, port, dir, env = {}, args = []) {
  const program = spawn(need('ZELVO_PROGRAM'), args, {
    stdio: ['ignore', 'inherit', 'pipe'],
    env: {
      ...process.env,
      LANGUAGE: 'en',
      ZELVO_ROOT: root,
      ZELVO_TEST_DEVTOOLS: '1',
      ZELVO_TEST_LOG: '1',
      ZELVO_RELAY: `https://127.0.0.1:${port}`,
      ZELVO_RELAY_ROOT: join(dir, 'pki/root.pem'),
      ...env,
    },
  });
  let log = '';
  program.stderr.setEncoding('utf8');
  program.stderr.on('data', (text) => {
    log += text;
    process.stderr.write(text);
  });
  program.logged = () => log;
  return program;
}

// The program's page, through the DevTools port its hooks open.
export async function programPage(root) {
  const devtools = await until(() => readText(join(root, 'devtools-port.txt')), 'the DevTools port file');
  assert.match(devtools, /^\d+$/);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${devtools}`);
  const page = await until(
    () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('https://zelvo.invalid/web/')),
    'the program page',
  );
  return { browser, page };
}

// One host call ("desk.*") from the page, as the pages make it: its result,
// or {err} with the error's text.
export function deskCall(page, m, a = {}) {
  return page.evaluate(
    ([m, a]) =>
      new Promise((resolve) => {
        const view = globalThis.chrome.webview;
        const id = 2e9 + Math.floor(Math.random() * 1e6);
        const listener = (e) => {
          let msg = e && typeof e === 'object' && 'data' in e ? e.data : e;
          if (typeof msg === 'string') msg = JSON.parse(msg);
          if (!msg || 'm' in msg || msg.gen !== -1 || msg.id !== id) return;
          view.removeEventListener('message', listener);
          resolve('err' in msg ? { err: msg.err } : msg.r);
        };
        view.addEventListener('message', listener);
        view.postMessage(JSON.stringify({ gen: -1, id, m, a }));
      }),
    [m, a],
  );
}

// Links the program on its start page to a new account of the phone driver
// and waits for the linked account's first screen.
export async function linkToPhone(page, root, ask) {
  await page.click('[data-key=screen-start] [data-act=link]');
  const address = await until(() => readText(join(root, 'dev-link.txt')), 'dev-link.txt');
  for (const cmd of [{ cmd: 'create', name: 'Alice' }, { cmd: 'scan', text: address }, { cmd: 'allow', ok: true }]) {
    const r = await ask(cmd);
    assert.equal(r.ok, true, JSON.stringify(r));
  }
  await until(async () => page.$('[data-key=screen-protect], [data-key=screen-home]').catch(() => null),
    'a screen of the linked account', 90000);
}

// A session bus call with gdbus; its printed answer.
export function busCall(dest, path, method, ...args) {
  // A failure is thrown with gdbus's own words, not also printed.
  return execFileSync('gdbus', ['call', '--session', '--dest', dest, '--object-path', path, '--method', method, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  }).toString();
}

// python3-dbusmock's StatusNotifierWatcher with a host registered, so tray
// items register with it.
export async function startTrayWatcher() {
  const w = 'org.kde.StatusNotifierWatcher';
  const watcher = spawn('/usr/bin/python3', ['-m', 'dbusmock', w, '/StatusNotifierWatcher', w], { stdio: 'ignore' });
  await until(() => {
    try {
      busCall(w, '/StatusNotifierWatcher', 'org.freedesktop.DBus.Mock.AddMethod', w, 'RegisterStatusNotifierItem', 's', '', '');
      return true;
    } catch {
      return false;
    }
  }, 'the tray watcher', 20000);
  busCall(w, '/StatusNotifierWatcher', 'org.freedesktop.DBus.Mock.AddProperties', w,
    "{'IsStatusNotifierHostRegistered': <true>, 'ProtocolVersion': <0>, 'RegisteredStatusNotifierItems': <@as []>}");
  return watcher;
}
