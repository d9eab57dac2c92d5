// The headless phone (tools/phone) for the page tests that run the real
// account session: a process in the main role on a relay, and the link of
// a fresh desktop page to it through the page's own QR picture.
//
//   const phone = startPhone(dir, relay.base);     // zelvo-phone, JSON lines
//   await phone.ask({cmd: 'create', name: 'Alice'})  → its reply
//   phone.events                                   every event line so far
//   const days = await linkPage(h, phone, dir);     start card → linked page
//   await phone.stop()                              ends it by its ID
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const phonePath = () => process.env.ZELVO_PHONE || path.join(root, 'build', 'asan', 'tools', 'phone', 'zelvo-phone');

const PNG_ADDRESS = 'data:image/png;base64,';
// The link address a QR code carries: the relay host and a bare link code.
export const LINK_ADDRESS = /^https:\/\/[A-Za-z0-9.-]+(:\d{1,5})?\/l#ZLL2:[A-Za-z0-9_-]+$/;

// A phone driver in the main role on `base` (whose host is the default relay
// host, as on the desktop): ask(cmd) sends one command and resolves with its
// reply. stop() ends the process by its ID and waits for it.
export function startPhone(dir, base) {
  const args = ['--dir', dir, '--base', base, '--default-host', new URL(base).host, '--test-relay'];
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
    else if (msg.id !== undefined && waiting.has(msg.id)) {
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
    stop: async () => {
      child.stdin.end();
      child.kill('SIGTERM');
      await ended;
    },
  };
}

// From the start card of a fresh desktop page: Link, the QR picture read as
// a camera would (zbarimg), the phone scans and allows. Resolves with the
// address read and the phone's `allow` reply once the phone answered.
export async function linkPage(h, phone, dir) {
  await h.page.waitForSelector('[data-key="screen-start"]', { state: 'attached', timeout: 20000 });
  await h.page.locator('[data-act="link"]').click();
  const qr = h.page.locator('img.qr');
  await qr.waitFor({ timeout: 20000 });
  const src = await qr.getAttribute('src');
  assert.ok(src.startsWith(PNG_ADDRESS), 'the picture is a PNG data address');
  const png = path.join(dir, 'qr.png');
  fs.writeFileSync(png, Buffer.from(src.slice(PNG_ADDRESS.length), 'base64'));
  const address = execFileSync('zbarimg', ['--quiet', '--raw', png]).toString().trim();
  assert.match(address, LINK_ADDRESS);
  const scanned = await phone.ask({ cmd: 'scan', text: address });
  assert.equal(scanned.ok, true, JSON.stringify(scanned));
  const allowed = await phone.ask({ cmd: 'allow', ok: true });
  assert.equal(allowed.ok, true, JSON.stringify(allowed));
  return { address, allowed };
}
