// The whole link of a fresh desktop, end to end: the shell against the real
// account session (devhost's web-host mode) and our relay program on
// loopback, and a phone driver process with an account on that relay. The
// QR picture the page shows is decoded by zbarimg, the phone scans what it
// reads and allows the link, and the page reloads into the linked account
// and names the phone exactly once. The relay and the phone driver are
// started here and stopped by their process IDs. A picture of the linked
// page is kept with the artefacts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { fakeHost } from '../fakehost.mjs';
import { startHarness, startRelay } from '../harness.mjs';
import { linkPage, startPhone } from '../linked.mjs';
import { screenOf } from './shellkit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(here, '..', 'artefacts');

let h;
let relay;
let phone;
let dir;
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-linkphone-'));
  relay = await startRelay();
  phone = startPhone(path.join(dir, 'phone'), relay.base);
  h = await startHarness({ session: { root: path.join(dir, 'root'), relay: relay.base } });
});
after(async () => {
  await h?.close();
  await phone?.stop();
  await relay?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

// Counts every text the pop-up line shows, across reloads of the tab: an
// observer on the toast box records each new text in the tab's storage.
const TOASTS_KEY = 'test-toasts';
function recordToasts(context) {
  return context.addInitScript((key) => {
    const watch = () => {
      const box = document.querySelector('.toast');
      if (!box) return false;
      new MutationObserver(() => {
        const text = box.textContent;
        if (!text) return;
        const seen = JSON.parse(sessionStorage.getItem(key) || '[]');
        seen.push(text);
        sessionStorage.setItem(key, JSON.stringify(seen));
      }).observe(box, { childList: true, characterData: true, subtree: true });
      return true;
    };
    const find = new MutationObserver(() => {
      if (watch()) find.disconnect();
    });
    find.observe(document, { childList: true, subtree: true });
  }, TOASTS_KEY);
}

test('a phone on the same relay scans the page\'s QR code, allows it, and the page opens the linked account', async () => {
  fakeHost(h, {
    'desk.info': { lang: 'en', sysLang: 'en', theme: '', art: true },
    'desk.set': null,
    'desk.call': null,
  });
  const made = await phone.ask({ cmd: 'create', name: 'Alice' });
  assert.equal(made.ok, true, JSON.stringify(made));
  await recordToasts(h.context);

  await h.goto('index.html');
  const { allowed } = await linkPage(h, phone, dir);

  // The page reloads into the account the phone sent and names it once,
  // with the days of history the phone handed over.
  const linked = `${screenOf('home')}, ${screenOf('protect')}`;
  await h.page.waitForSelector(linked, { state: 'attached', timeout: 30000 });
  const toasts = () => h.page.evaluate((key) => JSON.parse(sessionStorage.getItem(key) || '[]'), TOASTS_KEY);
  const notice = await h.until(
    async () => (await toasts()).find((text) => text.includes('Alice')),
    'the notice that names the phone',
    10000,
  );
  // Each value of the notice sits in an isolate of its own (U+2068…U+2069).
  const id = notice.match(/\(\u2068(ZL-[0-9A-Z]{4}-[0-9A-Z]{4})\u2069\)/)?.[1];
  assert.ok(id, `the notice names the account's ID: ${notice}`);
  const want = await h.page.evaluate(
    async (me) => (await import('/web/screens/link.js')).linkedText(me),
    { name: 'Alice', id, days: allowed.days },
  );
  assert.equal(notice, want);
  assert.equal(await h.page.evaluate(() => sessionStorage.getItem('zelvo-linked')), null, 'the notice flag is spent');
  fs.mkdirSync(artefacts, { recursive: true });
  await h.page.screenshot({ path: path.join(artefacts, 'linked-session.png') });

  const devices = await phone.ask({ cmd: 'devices' });
  assert.equal(devices.ok, true, JSON.stringify(devices));
  assert.equal(devices.devices.length, 2, 'the phone lists the desktop beside itself');

  // A reload of the linked tab opens the account again without the notice.
  await h.page.reload();
  await h.page.waitForSelector(linked, { state: 'attached', timeout: 30000 });
  assert.deepEqual((await toasts()).filter((text) => text === want), [want]);
});
