// The account move's pages in chromium, both phones, through the shell and
// the real bridge with a fake session: the entries, the screens as the
// transfer events arrive, the code question, failures, the held question,
// the "moved" screen, and a move picked up after a reload.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, screenOf, session, shellRoute } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const ERR = JSON.parse(fs.readFileSync(new URL('../../../web/i18n/catalogue/err.json', import.meta.url), 'utf8'));
const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);
const calls = (fake, m) => fake.calls.filter((c) => c.m === m).map((c) => c.a);
const status = () => h.page.locator('[data-key="xfer-status"]').innerText();
const statusIs = async (key, p) => {
  const want = await tr(key, p);
  await h.page.waitForFunction((s) => document.querySelector('[data-key="xfer-status"]')?.innerText === s, want);
};
// A 1×1 PNG as the host draws the code.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

// A phone session on the home screen; `entry(kind)` starts the old phone's
// ("out") or the new phone's ("in") entry with a handle of the phone.
async function phone(methods = {}) {
  const fake = session(h, { transferOffer: { qrPng: PNG }, transferReceive: {}, transferConfirm: {}, transferCancel: {}, ...methods });
  await boot(h, 'home');
  return fake;
}
const entry = (kind) =>
  h.page.evaluate(async (kind) => {
    const { shell } = await import('/web/app.js');
    const { makeNative } = await import('/web/native.js');
    const m = await import('/web/screens/transfer.js');
    const ui = {
      doc: document,
      rpc: { call: shell.call },
      overlay: shell.overlay,
      go: shell.go,
      toast: () => {},
      alive: () => true,
      fatal: () => {},
      relock: () => {},
      native: makeNative({ ZelvoNative: { scan: async (what) => (what === 'transfer' ? 'zelvo-move:code' : null) } }),
    };
    window.entryDone = kind === 'out' ? m.startOut(ui, false) : m.startIn(ui);
  }, kind);

async function oldPhoneOnQr(methods) {
  const fake = await phone(methods);
  await entry('out');
  await h.page.waitForSelector('[data-act="go"]');
  assert.equal(await h.page.evaluate(() => document.activeElement.dataset.act), 'cancel', 'Enter does not confirm');
  await h.page.click('[data-act="go"]');
  await h.page.waitForSelector(screenOf('transferOut'));
  return fake;
}

test('old phone: warning, QR code, code question, data phase and the moved screen', async () => {
  const fake = await oldPhoneOnQr();
  assert.deepEqual(calls(fake, 'transferOffer'), [{}]);
  assert.equal(await h.page.locator('[data-key="xfer-qr"]').getAttribute('src'), PNG);
  await statusIs('ui.xferWaitNew');
  h.event('transferAsk', { code: '123456' });
  await h.page.waitForSelector('[data-act="move"]');
  assert.equal(await h.page.locator('[data-key="xfer-code"]').innerText(), '123 456');
  await statusIs('ui.xferNewHere', { code: '123 456' });
  assert.equal(await h.page.evaluate(() => document.activeElement.dataset.act), 'cancel');
  await h.page.click('[data-act="move"]');
  await h.until(() => calls(fake, 'transferConfirm').length === 1, 'the answer');
  assert.deepEqual(calls(fake, 'transferConfirm'), [{ ok: true, code: '123456' }]);
  await statusIs('ui.xferSending');
  assert.equal(await h.page.evaluate(async () => (await import('/web/screens/transfer.js')).holdsLock()), true);
  h.event('transferProgress', { bytes: 0 });
  h.event('transferProgress', { bytes: 524288 });
  await statusIs('ui.xferSent', { mb: '0.5' });
  h.event('transferDone', { wipeErr: 'disk busy' });
  await h.page.waitForSelector(screenOf('moved'));
  await h.toast(await tr('ui.xferWipeLeft', { err: 'disk busy' }));
  assert.deepEqual(calls(fake, 'transferConfirm').length, 1, 'closing after Move sends nothing more');
  assert.equal(await h.page.evaluate(async () => (await import('/web/screens/transfer.js')).active()), false);
  fake.set('transferRestart', {});
  fake.set('start', { id: 'me1', name: 'Ann', linked: true });
  await h.page.click('[data-act="restart"]');
  await h.page.waitForSelector(screenOf('home'));
  assert.equal(calls(fake, 'transferRestart').length, 1);
});

test('old phone: the code question closed by Escape refuses once, and the question ending returns to the code', async () => {
  const fake = await oldPhoneOnQr();
  h.event('transferAsk', { code: '777888' });
  await h.page.waitForSelector('[data-act="move"]');
  await h.page.keyboard.press('Escape');
  await h.until(() => calls(fake, 'transferConfirm').length === 1, 'the refusal');
  assert.deepEqual(calls(fake, 'transferConfirm'), [{ ok: false, code: '777888' }]);
  h.event('transferAskEnd', {});
  await statusIs('ui.xferWaitNew');
  // Move pressed, then the question ends before the halt: back to the code.
  h.event('transferAsk', { code: '111222' });
  await h.page.click('[data-act="move"]');
  await statusIs('ui.xferSending');
  h.event('transferAskEnd', {});
  await statusIs('ui.xferWaitNew');
  // Move answers without waiting: the answer may still be on its way.
  await h.until(() => calls(fake, 'transferConfirm').length === 2, 'the second answer');
  assert.deepEqual(calls(fake, 'transferConfirm'), [{ ok: false, code: '777888' }, { ok: true, code: '111222' }]);
});

test('old phone: leaving the screen during the code phase cancels the move', async () => {
  const fake = await oldPhoneOnQr();
  await h.page.evaluate(async () => (await import('/web/app.js')).shell.go('home'));
  await h.until(() => calls(fake, 'transferCancel').length === 1, 'the cancel', 3000);
  h.event('transferFail', { why: 'user', halted: false });
  await h.until(async () => !(await h.page.evaluate(async () => (await import('/web/screens/transfer.js')).active())), 'the end');
  assert.equal(calls(fake, 'transferCancel').length, 1);
});

test('a failed move goes back and says why', async () => {
  const cases = [
    { d: { why: 'inCall', halted: false }, text: ['ui.xferInCall'] },
    { d: { why: 'notConfirmed', halted: true }, text: ['ui.xferStayed'] },
    { d: { why: 'err', halted: false, err: ERR['err.xfer.noLan'].ru, code: { k: 'err.xfer.noLan' } }, text: ['ui.xferErrNoLan'] },
    { d: { why: 'err', halted: false, err: 'socket closed' }, text: ['ui.xferErrOther', { err: 'socket closed' }] },
  ];
  for (const c of cases) {
    await oldPhoneOnQr();
    h.event('transferFail', c.d);
    await h.toast(await tr(...c.text));
    assert.deepEqual(await shellRoute(h).then((r) => [r.name, r.arg]), ['settings', 'backup'], c.d.why);
  }
});

test('a failing offer shows the message and opens nothing', async () => {
  const fake = await phone({ transferOffer: () => Promise.reject(Object.assign(new Error(ERR['err.xfer.inCall'].ru), { code: { k: 'err.xfer.inCall' } })) });
  await h.page.evaluate(async () => {
    const { shell } = await import('/web/app.js');
    const m = await import('/web/screens/transfer.js');
    window.toasts = [];
    const ui = { doc: document, rpc: { call: shell.call }, overlay: shell.overlay, go: shell.go, toast: (s) => window.toasts.push(s), alive: () => true };
    const p = m.startOut(ui, false);
    await new Promise((resolve) => {
      const press = () => {
        const go = document.querySelector('[data-act="go"]');
        if (!go) return requestAnimationFrame(press);
        go.click();
        resolve();
      };
      press();
    });
    await p;
  });
  assert.deepEqual(await h.page.evaluate(() => window.toasts), [await tr('ui.xferCallFirst')]);
  assert.equal(calls(fake, 'transferOffer').length, 1);
  assert.equal((await shellRoute(h)).name, 'home');
});

test('new phone: scan, connection, check code, received amount, then the reload into the moved account', async () => {
  const fake = await phone();
  await entry('in');
  await h.page.waitForSelector(screenOf('transferIn'));
  assert.deepEqual(calls(fake, 'transferReceive'), [{ text: 'zelvo-move:code' }]);
  await statusIs('ui.xferConnecting');
  h.event('transferShown', { code: '654321' });
  await statusIs('ui.xferCodeIs', { code: '654 321' });
  h.event('transferProgress', { bytes: 0 });
  await h.page.waitForSelector('text=' + (await tr('ui.xferCheckOld')));
  assert.equal(await status(), await tr('ui.xferCodeIs', { code: '654 321' }));
  h.event('transferProgress', { bytes: 524288 });
  await statusIs('ui.xferGot', { mb: '0.5' });
  h.event('transferDone', {});
  await h.page.waitForEvent('load');
  await h.page.waitForSelector(screenOf('home'));
  await h.toast(await tr('ui.xferDoneIn'));
});

test('a move in its data phase is shown again after a reload, and its failure reloads with the message', async () => {
  const fake = await phone();
  fake.set('start', { id: '', name: '', xfer: { side: 'old', phase: 'data', bytes: 1048576 } });
  await h.page.reload();
  await h.page.waitForSelector(screenOf('transferOut'));
  await statusIs('ui.xferSent', { mb: '1.0' });
  fake.set('start', { id: 'me1', name: 'Ann', linked: true });
  h.event('transferFail', { why: 'notConfirmed', halted: true });
  await h.page.waitForEvent('load');
  await h.page.waitForSelector(screenOf('home'));
  await h.toast(await tr('ui.xferStayed'));
});

test('the held question from start answers once and reloads with the outcome', async () => {
  const cases = [
    { side: 'new', go: true, key: 'ui.xferYes', toast: 'ui.xferDoneIn' },
    { side: 'new', go: false, key: 'ui.sameNo', toast: 'ui.xferRestart' },
    { side: 'old', go: false, key: 'ui.sameNo', toast: 'ui.xferStayedBoth' },
  ];
  for (const c of cases) {
    const fake = await phone({ transferHeld: {} });
    fake.set('start', { id: '', name: '', xferHeld: c.side });
    await h.page.reload();
    await h.page.waitForSelector(screenOf('xferHeld'));
    const title = await h.page.locator(`${screenOf('xferHeld')} h1`).innerText();
    assert.equal(title, await tr(c.side === 'old' ? 'ui.xferHeldTitle' : 'ui.xferHeldNewTitle'));
    fake.set('start', { id: 'me1', name: 'Ann', linked: true });
    await h.page.click(`[data-act="${c.go ? 'yes' : 'no'}"]`);
    await h.page.waitForSelector(screenOf('home'));
    await h.toast(await tr(c.toast));
    assert.deepEqual(calls(fake, 'transferHeld'), [{ go: c.go }], `${c.side} ${c.go}`);
  }
});

test('the settings offer the move only where the session reports it, and the entry starts it', async () => {
  const cases = [
    { caps: { transfer: true }, offered: true },
    { caps: {}, offered: false },
  ];
  for (const c of cases) {
    const fake = session(h, { start: { id: 'me1', name: 'Ann', linked: false, caps: c.caps }, transferOffer: { qrPng: PNG } });
    await boot(h, 'home');
    await h.page.evaluate(async () => (await import('/web/app.js')).shell.go('settings', 'backup'));
    await h.page.waitForSelector('[data-key="sec-backup"]');
    assert.equal(await h.page.locator('[data-key="sec-xferOut"]').count(), c.offered ? 1 : 0, JSON.stringify(c.caps));
    if (!c.offered) continue;
    await h.page.click('[data-key="sec-xferOut"]');
    await h.page.click('[data-act="go"]');
    await h.page.waitForSelector(screenOf('transferOut'));
    assert.equal(calls(fake, 'transferOffer').length, 1);
    await h.page.click('[data-key="xfer-cancel"]');
    await h.until(() => calls(fake, 'transferCancel').length === 1, 'the cancel');
    h.event('transferFail', { why: 'user', halted: false });
    await h.page.waitForSelector('[data-key="sec-backup"]');
  }
});
