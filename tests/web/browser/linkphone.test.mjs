// The phone's linking and unlinking dialogs in chromium, over the shell's
// overlays and the real bridge, with the phone's capabilities (its QR
// scanner) and a fake session: what each answer shows and what is called.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);
// An engine error as the bridge passes its key on: the message is the key's
// Russian words.
const ERR = JSON.parse(fs.readFileSync(new URL('../../../web/i18n/catalogue/err.json', import.meta.url), 'utf8'));
const coded = (k) => Object.assign(new Error(ERR[k].ru), { code: { k } });
const calls = (fake, m) => fake.calls.filter((c) => c.m === m).map((c) => c.a);
const deferred = () => {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
};

// A session on the home screen and, in the page, a page object of the phone:
// toasts and refreshes are counted, the scanner answers `window.scanned`.
async function phone(methods = {}) {
  const fake = session(h, { prefs: { Lock: { PIN: false, On: false, After: 0 } } });
  await boot(h, 'home');
  // Set after the boot, so that the shell's own start never sees them.
  for (const [m, f] of Object.entries(methods)) fake.set(m, f);
  await h.page.evaluate(async () => {
    const { shell } = await import('/web/app.js');
    const { makeNative } = await import('/web/native.js');
    window.lp = { toasts: [], refreshes: 0, scans: [], flow: null };
    window.scanned = 'zelvo-link:code';
    window.lpCtx = {
      rpc: { call: shell.call },
      doc: document,
      overlay: shell.overlay,
      toast: (s) => window.lp.toasts.push(s),
      refresh: () => window.lp.refreshes++,
      alive: () => true,
      native: makeNative({
        ZelvoNative: {
          scan: async (purpose) => {
            window.lp.scans.push(purpose);
            return window.scanned;
          },
        },
      }),
    };
  });
  return fake;
}

// Starts a linking flow in the page (not awaited); `done()` waits for its end.
const start = (pinSet, text) =>
  h.page.evaluate(
    async ([pinSet, text]) => {
      const m = await import('/web/screens/linkphone.js');
      window.lp.flow = m.startLink(window.lpCtx, pinSet ?? undefined, text ?? undefined).then(() => 'ended');
    },
    [pinSet, text],
  );
const done = () => h.page.evaluate(() => window.lp.flow);
const ended = () => h.page.evaluate(() => Promise.race([window.lp.flow, Promise.resolve('running')]));
const lp = () => h.page.evaluate(() => window.lp);
const dialogText = (key) => h.page.locator(`[data-key="${key}"]`).innerText();


test('a scanned computer is shown as plain text, Cancel has the focus, and Allow links it', async () => {
  const cases = [
    { who: { name: '<b>Office</b> PC', kind: 2 }, kindKey: 'ui.devKindDesk', reply: { days: 3.7 }, toast: ['ui.devLinkDoneDays', { n: 3 }] },
    { who: { name: 'Firefox', kind: 1 }, kindKey: 'ui.devKindWeb', reply: {}, toast: ['ui.devLinkDone'] },
  ];
  for (const c of cases) {
    const fake = await phone({ linkScan: c.who, linkAllow: c.reply });
    await start(false);
    await h.page.waitForSelector('[data-act="allow"]');
    assert.equal(await dialogText('devlink-name'), c.who.name);
    assert.equal(await h.page.locator('[data-key="devlink-name"] b').count(), 0);
    assert.equal(await dialogText('devlink-kind'), await tr(c.kindKey));
    assert.equal(await h.page.evaluate(() => document.activeElement.dataset.act), 'cancel');
    await h.page.click('[data-act="allow"]');
    assert.equal(await done(), 'ended');
    const s = await lp();
    assert.deepEqual(s.scans, ['link']);
    assert.deepEqual(calls(fake, 'linkScan'), [{ text: 'zelvo-link:code' }]);
    assert.deepEqual(calls(fake, 'linkAllow'), [{ ok: true }]);
    assert.deepEqual(s.toasts, [await tr(...c.toast)]);
    assert.equal(s.refreshes, 1);
    assert.equal(await h.page.locator('[data-key="devlink"]').count(), 0, 'the dialog is closed');
  }
});

test('closing before the decision declines once, and the flow ends only after the refusal is answered', async () => {
  const ways = [
    { name: 'Cancel on the question', at: 'ask', close: () => h.page.click('[data-act="cancel"]') },
    { name: 'Escape on the question', at: 'ask', close: () => h.page.keyboard.press('Escape') },
    { name: 'Cancel while the code is read', at: 'wait', close: () => h.page.click('[data-act="cancel"]') },
  ];
  for (const w of ways) {
    const scan = deferred();
    const refusal = deferred();
    const fake = await phone({
      linkScan: () => (w.at === 'wait' ? scan.promise : { name: 'PC', kind: 2 }),
      linkAllow: () => refusal.promise,
    });
    await start(false);
    await h.page.waitForSelector(w.at === 'ask' ? '[data-act="allow"]' : '[data-key="devlink-state"]');
    await w.close();
    await h.until(() => calls(fake, 'linkAllow').length === 1, `${w.name}: the refusal`);
    assert.deepEqual(calls(fake, 'linkAllow'), [{ ok: false }], w.name);
    assert.equal(await ended(), 'running', `${w.name}: waits for the refusal's answer`);
    refusal.resolve({});
    // The code's answer after the user closed is neither shown nor answered.
    if (w.at === 'wait') scan.reject(coded('err.link.refused'));
    assert.equal(await done(), 'ended');
    assert.deepEqual(calls(fake, 'linkAllow'), [{ ok: false }], `${w.name}: declined once`);
    assert.deepEqual((await lp()).toasts, [], w.name);
  }
});

test('failures of reading the code and of allowing show the link message', async () => {
  const cases = [
    { name: 'expired code', linkScan: () => Promise.reject(coded('err.core.linkExpired')), toast: 'ui.linkErrExpired', allows: [] },
    { name: 'unknown error', linkScan: () => Promise.reject(new Error('boom')), toast: 'ui.linkErrOther', allows: [] },
    { name: 'the engine refused', linkScan: () => Promise.reject(coded('err.link.refused')), toast: null, allows: [] },
    { name: 'too many devices', allow: true, linkAllow: () => Promise.reject(coded('err.core.devFull')), toast: 'ui.devFull', allows: [{ ok: true }] },
  ];
  for (const c of cases) {
    const fake = await phone({ linkScan: c.linkScan || { name: 'PC', kind: 2 }, linkAllow: c.linkAllow || {} });
    await start(false);
    if (c.allow) await h.page.click('[data-act="allow"]');
    assert.equal(await done(), 'ended', c.name);
    assert.deepEqual((await lp()).toasts, c.toast ? [await tr(c.toast)] : [], c.name);
    assert.deepEqual(calls(fake, 'linkAllow'), c.allows, c.name);
    assert.equal(await h.page.locator('[data-key="devlink"]').count(), 0, `${c.name}: the dialog is closed`);
    assert.equal((await lp()).refreshes, 0, c.name);
  }
});

test('the PIN is asked when set: a malformed one never leaves the page, a wrong one says so', async () => {
  const fake = await phone({
    prefs: { Lock: { PIN: true, On: true, After: 0 } },
    checkPIN: ({ pin }) => (pin === '123456' ? { ok: true } : { ok: false, bad: true }),
    linkScan: { name: 'PC', kind: 2 },
    linkAllow: {},
  });
  await start(null, 'zelvo-link:given');
  await h.page.waitForSelector('[data-key="devlink-pin"]');
  const attempt = async (pin) => {
    await h.page.fill('[data-key="devlink-pin"]', pin);
    await h.page.press('[data-key="devlink-pin"]', 'Enter');
  };
  await attempt('12345');
  await h.page.waitForFunction((s) => document.querySelector('[data-key="devlink-hint"]').innerText === s, await tr('ui.pinForm'));
  assert.equal(calls(fake, 'checkPIN').length, 0);
  await attempt('654321');
  await h.page.waitForFunction((s) => document.querySelector('[data-key="devlink-hint"]').innerText === s, await tr('ui.pinBad'));
  await attempt('123456');
  await h.page.waitForSelector('[data-act="allow"]');
  assert.deepEqual(calls(fake, 'checkPIN'), [{ pin: '654321' }, { pin: '123456' }]);
  // A given link text is used as it is; the scanner stays closed.
  assert.deepEqual(calls(fake, 'linkScan'), [{ text: 'zelvo-link:given' }]);
  assert.deepEqual((await lp()).scans, []);
  await h.page.click('[data-act="cancel"]');
  assert.equal(await done(), 'ended');
});

test('a closed scanner, a cancelled PIN or unreadable preferences end the flow quietly or with the error', async () => {
  const cases = [
    { name: 'scanner closed', scanned: null, prefs: { Lock: { PIN: false } }, toasts: [] },
    { name: 'PIN cancelled', prefs: { Lock: { PIN: true } }, cancelPin: true, toasts: [] },
    { name: 'preferences fail', prefs: () => Promise.reject(new Error('store closed')), toasts: ['store closed'] },
  ];
  for (const c of cases) {
    const fake = await phone({ prefs: c.prefs, linkScan: { name: 'PC', kind: 2 } });
    await h.page.evaluate((v) => (window.scanned = v), c.scanned === undefined ? 'x' : c.scanned);
    await start(null);
    if (c.cancelPin) {
      await h.page.waitForSelector('[data-key="devlink-pin"]');
      await h.page.click('[data-act="cancel"]');
    }
    assert.equal(await done(), 'ended', c.name);
    assert.deepEqual(calls(fake, 'linkScan'), [], c.name);
    assert.deepEqual((await lp()).toasts, c.toasts, c.name);
  }
});

test('a second start while one runs is refused with a notice only when it came with a link', async () => {
  const scan = deferred();
  const fake = await phone({ linkScan: () => scan.promise, linkAllow: {} });
  await start(false);
  await h.page.waitForSelector('[data-key="devlink-state"]');
  await h.page.evaluate(async () => {
    const m = await import('/web/screens/linkphone.js');
    await m.startLink(window.lpCtx, false);
    await m.startLink(window.lpCtx, false, 'zelvo-link:other');
  });
  assert.deepEqual((await lp()).toasts, [await tr('ui.devLinkBusy')]);
  // The scan's answer is given once the first start has asked for it.
  await h.until(() => calls(fake, 'linkScan').length > 0, 'the scan asked');
  scan.reject(coded('err.link.gone'));
  assert.equal(await done(), 'ended');
  assert.equal(calls(fake, 'linkScan').length, 1);
});

test('unlinking asks first and names a failure', async () => {
  const cases = [
    { name: 'unlinked', answer: {}, yes: true, toasts: [] },
    { name: 'busy', answer: () => Promise.reject(coded('err.link.busy')), yes: true, toasts: ['ui.unlinkBusy'] },
    { name: 'gone', answer: () => Promise.reject(coded('err.core.devList')), yes: true, toasts: ['ui.unlinkGone'] },
    { name: 'not confirmed', answer: {}, yes: false, toasts: [] },
  ];
  for (const c of cases) {
    const fake = await phone({ unlink: c.answer });
    await h.page.evaluate(async () => {
      const m = await import('/web/screens/linkphone.js');
      window.lp.flow = m.unlink(window.lpCtx, { id: 'd7', name: 'Office <PC>' }).then(() => 'ended');
    });
    await h.page.waitForSelector('[data-act="yes"]');
    assert.match(await h.page.locator('.overlay.dialog p').first().innerText(), /Office <PC>/);
    await h.page.click(c.yes ? '[data-act="yes"]' : '[data-act="no"]');
    assert.equal(await done(), 'ended', c.name);
    assert.deepEqual(calls(fake, 'unlink'), c.yes ? [{ id: 'd7' }] : [], c.name);
    const s = await lp();
    assert.deepEqual(s.toasts, await Promise.all(c.toasts.map((k) => tr(k))), c.name);
    assert.equal(s.refreshes, c.yes ? 1 : 0, c.name);
  }
});
