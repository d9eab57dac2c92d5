// Desktops linked to phone drivers on our relay, for the tests that run the
// real account session (devhost's web-host mode):
//
//   const relay = await startRelay({ tls: true });
//   const phone = startPhone(dir, relay);           // zelvo-phone, main role
//   await phone.ask({ cmd: 'create', name: 'Anna' });
//   const h = await startHarness({ session: sessionOf(root, relay), args });
//   await linkByQr(h, phone, dir);                  // the shell's own link screen
//   await linkPage(h, phone, dir);                  // the same on a page already shown
//   const { aOfB, bOfA } = await befriend(a, b, 'Boris'); // two phones made contacts
//   await linkDesks(desks, dir, relay, phones, args); // a linked desktop a phone
//   const w = await startPhonePair('zelvo-x-', { viewport }); // relay, Alice, Boris, a desktop
//   await linkToList(w.h, w.alice, w.dir, pin);     // linked, past the protect screen
//
// The phone driver is stopped by its process ID (`stop()`).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { fakeHost } from './fakehost.mjs';
import { startHarness, startRelay } from './harness.mjs';
import { readQR } from './qrframe.mjs';
import { screenOf } from './browser/shellkit.mjs';
import { until } from './until.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, '..', '..');
const phonePath = () => process.env.ZELVO_PHONE || path.join(root, 'build', 'asan', 'tools', 'phone', 'zelvo-phone');

export const PNG_ADDRESS = 'data:image/png;base64,';

// The devhost session options of a data root on `relay` (from startRelay).
export function sessionOf(dataRoot, relay) {
  return { root: dataRoot, relay: relay.base, ...(relay.rootPem ? { rootPem: relay.rootPem } : {}) };
}

// A phone driver in the main role on `relay` (whose host is the default
// relay host, as on the desktop), speaking JSON lines: ask(cmd) sends one
// command and resolves with its reply; `events` keeps the event lines.
// stop() ends the process by its ID and waits for it.
export function startPhone(dir, relay) {
  const base = typeof relay === 'string' ? relay : relay.base;
  const args = ['--dir', dir, '--base', base, '--default-host', new URL(base).host, '--test-relay'];
  if (relay.rootPem) args.push('--root', relay.rootPem);
  const child = spawn(phonePath(), args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  const waiting = new Map();
  const events = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (msg.event !== undefined) events.push(msg);
    if (msg.id !== undefined && waiting.has(msg.id)) {
      waiting.get(msg.id)(msg);
      waiting.delete(msg.id);
    }
  });
  let next = 1;
  const ask = (cmd) =>
    Promise.race([
      new Promise((resolve) => {
        const id = next++;
        waiting.set(id, resolve);
        child.stdin.write(`${JSON.stringify({ id, ...cmd })}\n`);
      }),
      ended.then((code) => {
        throw new Error(`zelvo-phone ended (${code}) before answering ${cmd.cmd}`);
      }),
    ]);
  return {
    ask,
    events,
    // ask() that fails the test on a refused command.
    async must(cmd) {
      const reply = await ask(cmd);
      assert.equal(reply.ok, true, `${cmd.cmd}: ${JSON.stringify(reply)}`);
      return reply;
    },
    stop: async () => {
      child.stdin.end();
      child.kill('SIGTERM');
      await ended;
    },
  };
}

// The host-local answers a shell needs when only "desk." calls reach the test.
export function deskHost(h) {
  return fakeHost(h, {
    'desk.info': { lang: 'en', sysLang: 'en', theme: '', art: true },
    'desk.set': null,
    'desk.call': null,
  });
}

// The link address a QR code carries: the relay host and a bare link code.
export const LINK_ADDRESS = /^https:\/\/[A-Za-z0-9.-]+(:\d{1,5})?\/l#ZLL2:[A-Za-z0-9_-]+$/;

// From the start card of a fresh desktop page already shown: Link, the QR
// picture read as a camera would (zbarimg, into `dir`), the phone scans and
// allows. Resolves with the address read and the phone's `allow` reply.
export async function linkPage(h, phone, dir) {
  await h.page.waitForSelector(screenOf('start'), { state: 'attached', timeout: 30000 });
  await h.page.locator('[data-act="link"]').click();
  const qr = h.page.locator('img.qr');
  await qr.waitFor({ timeout: 30000 });
  const src = await qr.getAttribute('src');
  assert.ok(src.startsWith(PNG_ADDRESS), 'the picture is a PNG data address');
  fs.mkdirSync(dir, { recursive: true });
  const png = path.join(dir, 'qr.png');
  fs.writeFileSync(png, Buffer.from(src.slice(PNG_ADDRESS.length), 'base64'));
  const address = readQR(png);
  assert.match(address, LINK_ADDRESS);
  await phone.must({ cmd: 'scan', text: address });
  const allowed = await phone.must({ cmd: 'allow', ok: true });
  return { address, allowed };
}

// Links the fresh desktop of `h` to `phone` through the shell's link screen
// and resolves once the page shows the linked account.
export async function linkByQr(h, phone, dir) {
  await h.goto('index.html');
  const linked = await linkPage(h, phone, dir);
  await h.page.waitForSelector(`${screenOf('home')}, ${screenOf('protect')}`, { state: 'attached', timeout: 30000 });
  return linked;
}

// Makes the accounts of phones `a` and `b` contacts: `a` invites, `b`
// accepts. Resolves with b's contact ID of a (from the accept) and a's of b
// once a lists a chat named `bName`, waiting at most `ms`.
export async function befriend(a, b, bName, ms = 30000) {
  const { link } = await a.must({ cmd: 'invite' });
  const accepted = await b.must({ cmd: 'accept', text: link });
  const bOfA = await until(`the inviting phone knows ${bName}`, async () => {
    const { chats } = await a.must({ cmd: 'chats' });
    return chats.find((c) => c.name === bName)?.chat;
  }, ms);
  return { aOfB: accepted.contact, bOfA };
}

// Starts a desktop for each phone of `phones` (by the same keys) side by
// side over the real session in `dir` on `relay`, with chromium's `args`,
// and links it to its phone through the link screen. Each goes into `desks`
// as it starts, so that one failing leaves the others there to close.
export async function linkDesks(desks, dir, relay, phones, args) {
  await Promise.all(Object.keys(phones).map(async (who) => {
    desks[who] = await startHarness({ session: sessionOf(path.join(dir, `desk-${who}`), relay), args });
    deskHost(desks[who]);
    await linkByQr(desks[who], phones[who], path.join(dir, `qr-${who}`));
  }));
}

// Our relay, two phone drivers (Alice, whose account the desktop links to,
// and Boris) and a fresh desktop over the real session, in a scratch folder
// named from `prefix`; `harness` adds harness options, `relay` startRelay's.
// close() stops them all by their IDs, removes the folder and checks that
// devhost took every line.
export async function startPhonePair(prefix, harness = {}, relay = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const w = { dir };
  w.relay = await startRelay(relay);
  w.alice = startPhone(path.join(dir, 'alice'), w.relay);
  w.boris = startPhone(path.join(dir, 'boris'), w.relay);
  w.h = await startHarness({ session: sessionOf(path.join(dir, 'root'), w.relay), ...harness });
  w.close = async () => {
    await w.h?.close();
    await w.alice?.stop();
    await w.boris?.stop();
    await w.relay?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
    assert.deepEqual(w.h.errors, [], 'devhost took every line');
  };
  return w;
}

// Links the fresh desktop page of `h` to `phone` and waits for the chat
// list, protecting the desktop with `pin` when it asks.
export async function linkToList(h, phone, dir, pin, ms = 30000) {
  await h.goto('index.html');
  await linkPage(h, phone, dir);
  await h.page.waitForSelector(`${screenOf('home')}, ${screenOf('protect')}`, { state: 'attached', timeout: ms });
  if (await h.page.locator(screenOf('protect')).count()) {
    await h.page.locator('[data-key="protect-pin"]').fill(pin);
    await h.page.locator('[data-act="setPin"]').click();
    await h.page.waitForSelector(screenOf('home'), { state: 'attached', timeout: ms });
  }
}
