// The shell in the phone role in chromium (the harness's stand-in for the phone's host
// object gives the phone's capabilities): the call bar shown while the
// host's call window runs, bringing the window back and holding a seal back
// until the call is over; a computer's linking code from the host, run after
// unlocking in the devices section; the devices block of the primary phone.
// The desktop shell shows none of them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { boot, roleHarness, screenOf, session } from './shellkit.mjs';

let h;
roleHarness((x) => (h = x));

const count = (fake, m) => fake.calls.filter((c) => c.m === m).length;
const bar = () => h.page.evaluate(() => {
  const b = document.querySelector('[data-key="callbar"]');
  return b && { first: document.body.firstElementChild === b, on: b.classList.contains('on'), hidden: b.getAttribute('aria-hidden'), shown: b.offsetParent !== null };
});

async function phoneShell(extra = {}, whileLocked = null) {
  const fake = session(h, {
    lock: { stopped: true }, prefs: { Lock: { On: true, After: 0 } }, start: { id: 'me1', name: 'Ann', linked: false },
    'droid.callResume': 'true', ...extra,
  });
  await h.goto('index.html?role=phone');
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  if (whileLocked) await whileLocked(fake);
  const me = extra.start || { id: 'me1', name: 'Ann' };
  await h.page.evaluate(async (me) => (await import('/web/app.js')).shell.unlock(me), me);
  if (!whileLocked) await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  return fake;
}

test('the bar follows the host call window and a press brings the window back', async () => {
  const fake = await phoneShell();
  assert.deepEqual(await bar(), { first: true, on: false, hidden: 'true', shown: false });
  const steps = [
    [{ on: true }, true],
    [{ on: 'yes' }, false],
    [{ on: true }, true],
    [null, false],
  ];
  for (const [d, on] of steps) {
    h.event('callActive', d);
    await h.page.waitForFunction((on) => document.querySelector('[data-key="callbar"]').classList.contains('on') === on, on);
    assert.equal((await bar()).hidden, on ? 'false' : 'true', JSON.stringify(d));
  }
  await h.page.evaluate(() => document.querySelector('[data-key="callbar"]').click());
  assert.equal(count(fake, 'droid.callResume'), 0, 'a hidden bar does nothing');
  h.event('callActive', { on: true });
  await h.page.waitForSelector('[data-key="callbar"].on');
  await h.page.click('[data-key="callbar"]');
  await h.until(() => count(fake, 'droid.callResume') === 1, 'the call window back');
});

test('a lock while the host call runs shows the lock screen and seals only when the call ends', async () => {
  const fake = await phoneShell();
  h.event('callActive', { on: true });
  await h.page.waitForSelector('[data-key="callbar"].on');
  h.event('lockNow', null);
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  assert.equal(count(fake, 'lock'), 0);
  h.event('callActive', { on: false });
  await h.until(() => count(fake, 'lock') === 1, 'the seal after the call');
});

test('the desktop shell has no call bar', async () => {
  session(h);
  await boot(h, 'home');
  h.event('callActive', { on: true });
  h.event('toast', { msg: 'after' });
  await h.toast('after');
  assert.equal(await bar(), null);
});

const ADMIN = { start: { id: 'me1', name: 'Ann', linked: false, caps: { devicesAdmin: true } } };
const device = (n, extra = {}) => ({ Kind: 2, Name: `PC ${n}`, ID: `d${n}`, At: 1, Seen: 2, This: false, ...extra });

test('a linking code from the host waits for the unlock, then starts linking in the devices section', async () => {
  const fake = await phoneShell(
    { ...ADMIN, devices: [device(0, { Kind: 0, Name: '', This: true })], linkScan: { name: 'Office', kind: 2 }, linkAllow: {} },
    async (fake) => {
      h.event('hostLink', { link: 'ZLL1:code' });
      h.event('hostLink', { link: 'https://elsewhere' });
      h.event('toast', { msg: 'seen' });
      await h.toast('seen');
      assert.equal(fake.calls.filter((c) => c.m === 'linkScan').length, 0, 'nothing while locked');
    },
  );
  await h.page.waitForSelector('[data-act="allow"]');
  assert.deepEqual(fake.calls.filter((c) => c.m === 'linkScan').map((c) => c.a), [{ text: 'ZLL1:code' }]);
  assert.equal((await h.page.evaluate(async () => (await import('/web/app.js')).shell.route())).arg, 'devices');
  await h.page.click('[data-act="cancel"]');
  await h.until(() => fake.calls.some((c) => c.m === 'linkAllow'), 'the refusal');
});

test('the primary phone links and unlinks from the devices block; nine devices disable linking', async () => {
  const cases = [
    { devices: [device(0, { Kind: 0, Name: '', This: true }), device(1)], unlinks: 1, full: false },
    { devices: [device(0, { Kind: 0, Name: '', This: true }), ...[1, 2, 3, 4, 5, 6, 7, 8].map((n) => device(n))], unlinks: 8, full: true },
  ];
  for (const c of cases) {
    const fake = await phoneShell({ ...ADMIN, devices: c.devices, unlink: {} });
    await h.page.evaluate(async () => (await import('/web/app.js')).shell.go('settings', 'devices'));
    await h.page.waitForSelector('[data-act="devLink"]');
    assert.equal(await h.page.locator('[data-act="devLink"]').isDisabled(), c.full);
    assert.equal(await h.page.locator('[data-key="dev-full"]').count(), c.full ? 1 : 0);
    assert.equal(await h.page.locator('[data-act="unlink"]').count(), c.unlinks);
    await h.page.locator('[data-act="unlink"]').first().click();
    await h.page.click('[data-act="yes"]');
    await h.until(() => fake.calls.some((c) => c.m === 'unlink'), 'the unlink');
    assert.deepEqual(fake.calls.filter((x) => x.m === 'unlink').map((x) => x.a), [{ id: 'd1' }]);
  }
});
