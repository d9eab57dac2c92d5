// The desktop's entry pages in chromium: the start card, the link screen fed
// by linkQR events, cancel and success, the lock screen's PIN checks and the
// PIN dialogs. Pictures of the three screens and of the linked notice are
// kept with the artefacts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { pauseClock } from '../pageclock.mjs';
import { boot, methods, screenOf, session, shellRoute } from './shellkit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(here, '..', 'artefacts');
// A stand-in for the program's QR picture: a 29×29 one-bit PNG as the data
// address the program sends.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAB0AAAAdAQAAAAB+6FqiAAAAFklEQVQI12P4/4+BgYE6BAPj/x8UEwBO3DlkwLqiKQAAAABJRU5ErkJggg==';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const appText = () => h.page.locator('#app').innerText();
const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);
const count = (fake, m) => fake.calls.filter((c) => c.m === m).length;

async function shot(name) {
  fs.mkdirSync(artefacts, { recursive: true });
  await h.page.evaluate(() => document.fonts.ready);
  await h.page.screenshot({ path: path.join(artefacts, `${name}.png`) });
}

// A fresh desktop on the link screen, its `link` call held until `answer`.
async function linkScreen(extra = {}) {
  let answer;
  const fake = session(h, {
    start: { fresh: true },
    link: () => new Promise((resolve, reject) => (answer = { resolve, reject })),
    linkCancel: null,
    ...extra,
  });
  await h.page.emulateMedia({ colorScheme: 'light' });
  await h.page.clock.install();
  await boot(h, 'start');
  await h.page.locator('[data-act="link"]').click();
  await h.page.waitForSelector(screenOf('link'), { state: 'attached' });
  await h.until(() => count(fake, 'link') === 1, 'the link call');
  return { fake, answer: () => answer };
}

test('the start card on the desktop offers only linking, whatever the account view says', async () => {
  session(h, { start: { id: 'me1', name: '' } });
  await h.page.emulateMedia({ colorScheme: 'light' });
  await boot(h, 'start');
  assert.equal(await h.page.locator('#app button').count(), 1);
  const text = await appText();
  for (const key of ['ui.welcome', 'ui.deskLinkOnly', 'ui.linkStart']) assert.ok(text.includes(await tr(key)), key);
  await shot('start-light');
});

test('an invite in the address: this computer only says the phone adds people; an incomplete one is a bad link', async () => {
  const cases = [
    [`ZL3:${'A'.repeat(88)}`, 'ui.invitePhoneOnly'],
    [`ZL2:${'A'.repeat(199)}`, 'ui.badLink'],
  ];
  for (const [hash, key] of cases) {
    const fake = session(h, { acceptInvite: null });
    // A fresh load: a new fragment on the same address would not reload.
    await h.page.goto('about:blank');
    await h.goto(`index.html#${hash}`);
    await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
    const want = await tr(key);
    await h.toast(want);
    assert.equal(count(fake, 'acceptInvite'), 0);
    assert.equal(await h.page.evaluate(() => location.hash), '', 'the address lost the invite');
    assert.equal(await h.page.evaluate(() => sessionStorage.getItem('zelvo-invite')), null);
  }
});

test('the link screen: a code with life 0 counts 120 s, then the phone asks, then packs', async () => {
  const { fake } = await linkScreen();
  const { a } = fake.calls.find((c) => c.m === 'link');
  assert.deepEqual(a, { name: 'Computer · Zelvo · Linux', attempt: a.attempt });
  assert.match(a.attempt, /^[0-9a-f]{24}$/);
  assert.ok((await appText()).includes(await tr('ui.linkWait')));
  h.event('linkQR', { png: PNG, life: 0 });
  await h.page.waitForSelector('img.qr');
  const left120 = await tr('ui.linkLeftSec', { n: 120 });
  const left119 = await tr('ui.linkLeftSec', { n: 119 });
  // The first count and the count 30 s on, with no real time between them
  // (a slow machine may pass a second of it while the picture is taken).
  await pauseClock(h.page, 0);
  const text = await appText();
  assert.ok(text.includes(left120) || text.includes(left119), text);
  const shown = text.includes(left120) ? 120 : 119;
  await shot('link-light');
  // The countdown moves on by itself, second by second, and stops at 0.
  await h.page.clock.runFor(30000);
  const later = await appText();
  assert.ok(later.includes(await tr('ui.linkLeftSec', { n: shown - 30 })), later);
  await h.page.clock.resume();
  await h.page.clock.runFor(95000);
  assert.equal(await h.page.locator('[data-key="link-left"]').count(), 0, 'no count once the code is spent');
  h.event('linkQR', { png: '' });
  await h.page.waitForFunction((s) => document.getElementById('app').innerText.includes(s), await tr('ui.linkAsk'));
  assert.equal(await h.page.locator('img.qr').count(), 0);
  h.event('linkQR', { png: '', allowed: true });
  await h.page.waitForFunction((s) => document.getElementById('app').innerText.includes(s), await tr('ui.linkPack'));
});

test('cancel sends linkCancel, shows the start card, and the cancelled link error never shows', async () => {
  const { fake, answer } = await linkScreen();
  h.event('linkQR', { png: PNG, life: 60000 });
  await h.page.waitForSelector('img.qr');
  await h.page.locator('[data-key="link-cancel"]').click();
  await h.page.waitForSelector(screenOf('start'), { state: 'attached' });
  await h.until(() => count(fake, 'linkCancel') === 1, 'linkCancel');
  // The cancel names the link it was sent for: the session may get it first.
  const link = fake.calls.find((c) => c.m === 'link');
  const cancel = fake.calls.find((c) => c.m === 'linkCancel');
  assert.equal(typeof link.a.attempt, 'string');
  assert.ok(link.a.attempt.length >= 16, JSON.stringify(link.a));
  assert.deepEqual(cancel.a, { attempt: link.a.attempt });
  answer().reject(new Error('cancelled by the user'));
  // A later event proves the page has handled the failure in between.
  h.event('toast', { msg: 'after' });
  await h.toast('after');
  assert.ok(!(await h.page.locator('body').innerText()).includes('cancelled by the user'));
  assert.equal((await shellRoute(h)).name, 'start');
  // A stray code after the cancel draws nothing.
  h.event('linkQR', { png: PNG, life: 60000 });
  h.event('toast', { msg: 'later' });
  await h.toast('later');
  assert.equal(await h.page.locator('img.qr').count(), 0);
});

test('a failed link shows its error and retry asks for a new code', async () => {
  const { fake, answer } = await linkScreen();
  answer().reject(new Error('the phone said no'));
  await h.page.locator('[data-act="retry"]').waitFor();
  assert.ok((await appText()).includes('the phone said no'));
  await h.page.locator('[data-act="retry"]').click();
  await h.until(() => count(fake, 'link') === 2, 'a second link call');
  assert.ok((await appText()).includes(await tr('ui.linkWait')));
  // A new attempt: a cancel of the first can never end it.
  const [first, second] = fake.calls.filter((c) => c.m === 'link').map((c) => c.a.attempt);
  assert.ok(typeof second === 'string' && second.length >= 16, String(second));
  assert.notEqual(second, first);
});

test('a link that succeeds reloads into the account and names the phone once', async () => {
  const { fake, answer } = await linkScreen();
  fake.set('start', { id: 'A1', name: 'سلمى\u202Eexe', linked: true, days: 1 });
  answer().resolve(null);
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  // One day is the plural entry's "one" form.
  assert.equal(await tr('ui.linkedPhoneDays', { name: 'Ann', id: 'A1', n: 1 }), 'This computer is linked to Ann (A1); 1 day of history came over');
  // Each value in an isolate of its own, the name's open override closed in
  // it: the words after the name keep their order.
  const want = 'This computer is linked to \u2068سلمى\u202Eexe\u202C\u2069 (\u2068A1\u2069); \u20681\u2069 day of history came over';
  await h.toast(want);
  await shot('linked-light');
  assert.equal(await h.page.evaluate(() => sessionStorage.getItem('zelvo-linked')), null, 'the notice is shown once');
});

test('the lock screen: a name with mark-up shows as text, a short PIN calls nothing, a wrong one says so, the right one unlocks', async () => {
  let tries = 0;
  const fake = session(h, {
    start: { locked: true, id: 'me1', name: '<b>Ann</b>' },
    unlock: ({ pin }) => {
      tries += 1;
      return pin === '123456' ? { ok: true, me: { id: 'me1', name: 'Ann' } } : { ok: false, bad: true, wait: 30000 };
    },
  });
  await h.page.emulateMedia({ colorScheme: 'light' });
  await boot(h, 'lock');
  assert.equal(await h.page.locator('[data-key="lock-name"]').innerText(), '<b>Ann</b>');
  assert.equal(await h.page.locator('#app b').count(), 0);
  assert.equal(await h.page.locator('[data-act="bio"]').count(), 0, 'no Hello button without bio');
  assert.equal(await h.page.evaluate(() => document.activeElement?.dataset.key), 'lock-pin');
  await shot('lock-light');
  for (const pin of ['12345', '', '12345678901234', '12a456']) {
    await h.page.locator('[data-key="lock-pin"]').fill(pin);
    await h.page.locator('[data-key="lock-pin"]').press('Enter');
    assert.equal(await h.page.locator('[data-key="lock-msg"]').innerText(), await tr('ui.pinForm'), pin);
  }
  assert.equal(count(fake, 'unlock'), 0);
  await h.page.locator('[data-key="lock-pin"]').fill('654321');
  await h.page.locator('[data-act="unlock"]').click();
  const bad = await tr('ui.pinBadWait', { wait: await tr('ui.pinWaitSec', { n: 30 }) });
  await h.page.waitForFunction((s) => document.querySelector('[data-key="lock-msg"]')?.innerText === s, bad);
  await h.page.locator('[data-key="lock-pin"]').fill('123456');
  await h.page.locator('[data-key="lock-pin"]').press('Enter');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  assert.equal(tries, 2);
  assert.deepEqual(methods(fake).filter((m) => m === 'unlock').length, 2);
});

test('the PIN dialogs check before calling: a short PIN, a repeat that differs, then a real answer', async () => {
  session(h);
  await boot(h, 'home');
  await h.page.evaluate(async () => {
    const { pinForm } = await import('/web/screens/pinform.js');
    const { shell } = await import('/web/app.js');
    window.sent = [];
    window.shut = 0;
    let close = null;
    const node = pinForm(document, 'change', {
      ok: async (v) => {
        window.sent.push(v);
        return v.new === '222222' ? 'wrong current pin' : '';
      },
      close: () => {
        window.shut += 1;
        close();
      },
    });
    close = shell.overlay(node, null, 'pinform');
  });
  const fill = async (cur, nw, rep) => {
    await h.page.locator('[data-key="pin-cur"]').fill(cur);
    await h.page.locator('[data-key="pin-new"]').fill(nw);
    await h.page.locator('[data-key="pin-repeat"]').fill(rep);
    await h.page.locator('[data-key="pin-repeat"]').press('Enter');
  };
  const alert = () => h.page.locator('[data-key="pin-alert"]').innerText();
  await fill('11111', '222222', '222222');
  assert.equal(await alert(), await tr('ui.pinForm'));
  await fill('111111', '222222', '333333');
  assert.equal(await alert(), await tr('ui.pinMismatch'));
  assert.deepEqual(await h.page.evaluate(() => window.sent), []);
  await fill('111111', '222222', '222222');
  await h.page.waitForFunction(() => document.querySelector('[data-key="pin-alert"]').innerText === 'Wrong current pin');
  await fill('111111', '444444', '444444');
  await h.page.waitForSelector('[data-key="pin-change"]', { state: 'detached' });
  assert.deepEqual(await h.page.evaluate(() => [window.sent, window.shut]), [
    [{ cur: '111111', new: '222222' }, { cur: '111111', new: '444444' }],
    1,
  ]);
});

test('backup on this computer: saving shows the program refusal, restoring the computer refusal, and the engine goes on', async () => {
  const fake = session(h, {
    backupCode: { code: '123456789012345678901234567890' },
    backup: () => {
      throw Object.assign(new Error('not the primary'), { code: { k: 'err.core.notPrimary' } });
    },
  });
  await boot(h, 'home');
  await h.page.evaluate(async () => (await import('/web/app.js')).shell.go('backup'));
  await h.page.waitForSelector('[data-key="backup-code"]');
  assert.equal(await h.page.locator('[data-key="backup-code"]').innerText(), '12345 67890 12345 67890 12345 67890');
  await h.page.locator('[data-act="saveCode"]').click();
  await h.toast(await tr('ui.backupWroteFirst'));
  assert.equal(count(fake, 'backup'), 0);
  await h.page.locator('[data-key="backup-wrote"]').check();
  await h.page.locator('[data-act="saveCode"]').click();
  await h.until(() => count(fake, 'backup') === 1, 'the backup call');
  // The fake host's path hands the page the refusal's message.
  await h.toast('not the primary');
  assert.deepEqual(fake.calls.find((c) => c.m === 'backup').a, { secret: '123456789012345678901234567890', kind: 1, pin: '' });
  await h.page.locator('[data-key="backup-file"]').setInputFiles({ name: 'zelvo-2026-01-01.zlbk', mimeType: 'application/octet-stream', buffer: Buffer.from([1, 2, 3]) });
  await h.page.locator('[data-act="restore"]').click();
  await h.toast(await tr('err.web.deskRestore'));
  assert.equal(count(fake, 'restore'), 0);
  // The engine still answers.
  await h.page.evaluate(async () => (await import('/web/app.js')).shell.go('home'));
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  const lock = await h.page.evaluate(async () => (await import('/web/app.js')).shell.call('prefs', {}).then((r) => r.Lock));
  assert.deepEqual(lock, { On: false, After: 0 });
});
