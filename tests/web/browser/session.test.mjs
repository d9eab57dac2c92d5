// The shell against the real account session (devhost's web-host mode) on a
// scratch data root and our relay program on loopback: the fresh desktop's
// start card and the link screen's QR picture come from the session itself;
// only the host-local "desk." calls are faked.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { fakeHost } from '../fakehost.mjs';
import { startHarness, startRelay } from '../harness.mjs';
import { boot, screenOf } from './shellkit.mjs';

let h;
let relay;
let dir;
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-session-'));
  relay = await startRelay();
  h = await startHarness({ session: { root: path.join(dir, 'root'), relay: relay.base } });
});
after(async () => {
  await h.close();
  await relay.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

test('a fresh data root boots to the start card and links with the session\'s own QR picture', async () => {
  const desk = fakeHost(h, {
    'desk.info': { lang: 'en', sysLang: 'en', theme: '', art: true },
    'desk.set': null,
    'desk.call': null,
  });
  await h.page.emulateMedia({ colorScheme: 'light' });
  await boot(h, 'start');
  assert.ok(fs.existsSync(path.join(dir, 'root', 'lock.bin')), 'start made the lock record');

  await h.page.locator('[data-act="link"]').click();
  await h.page.waitForSelector(screenOf('link'), { state: 'attached' });
  const qr = h.page.locator('img.qr');
  await qr.waitFor({ timeout: 20000 });
  // A picture the browser could decode: 10-pixel modules of a QR code.
  await h.until(() => qr.evaluate((img) => img.complete && img.naturalWidth > 0), 'the QR picture loads');
  const width = await qr.evaluate((img) => img.naturalWidth);
  assert.equal(width % 10, 0, `${width} px is whole modules`);
  assert.ok(width >= 210, `${width} px holds at least a version 1 code with its margin`);
  assert.ok(desk.calls.every((c) => c.m.startsWith('desk.')), 'session calls never reach the fake');

  await h.page.locator('[data-key="link-cancel"]').click();
  await h.page.waitForSelector(screenOf('start'), { state: 'attached' });
});
