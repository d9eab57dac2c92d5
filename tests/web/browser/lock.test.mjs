// The page lock in chromium: the lock screen at once, the seal held back by
// a call, the ring dialog kept, and the link restarted after sealing.
import assert from 'node:assert/strict';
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

const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);
const count = (fake, m) => fake.calls.filter((c) => c.m === m).length;

// Boots locked with the lock on, then unlocks to home.
async function unlockedHome(extra = {}) {
  const fake = session(h, { start: { locked: true, id: 'me1' }, prefs: { Lock: { On: true, After: 0 } }, ...extra });
  await boot(h, 'lock');
  await shell('unlock', { id: 'me1', name: 'Ann' });
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  return fake;
}

test('a lock during a call shows the lock screen at once and seals only after the frame closes', async () => {
  const fake = await unlockedHome({ lock: { stopped: true } });
  h.event('openCall', { path: '/web/call/call.html', page: 1 });
  await h.page.waitForSelector('iframe.call', { state: 'attached' });
  h.event('lockNow', null);
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  assert.equal(count(fake, 'lock'), 0);
  h.event('closeCall', null);
  await h.until(() => count(fake, 'lock') === 1, 'the seal after the call');
});

test('unlocking before the call ended cancels the waiting seal', async () => {
  const fake = await unlockedHome({ lock: { stopped: true } });
  h.event('openCall', { path: '/web/call/call.html', page: 1 });
  await h.page.waitForSelector('iframe.call', { state: 'attached' });
  h.event('lockNow', null);
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  await shell('unlock', { id: 'me1', name: 'Ann' });
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  h.event('closeCall', null);
  await h.page.waitForSelector('iframe.call', { state: 'detached' });
  h.event('toast', { msg: 'after' });
  await h.page.waitForFunction(() => document.querySelector('.toast').innerText === 'after');
  assert.equal(count(fake, 'lock'), 0);
});

test('a lock during a ring keeps the ring dialog and closes the other overlays', async () => {
  await unlockedHome({ lock: { stopped: false } });
  h.event('incoming', { name: 'Bob', kind: 'audio' });
  await h.page.waitForSelector('.ov.ring-wrap');
  await h.page.evaluate(async () => {
    const { shell } = await import('/web/app.js');
    shell.overlay(document.createElement('p'), null, 'other');
  });
  assert.equal(await h.page.locator('.ov.other').count(), 1);
  h.event('lockNow', null);
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  assert.equal(await h.page.locator('.ov.ring-wrap').count(), 1);
  assert.equal(await h.page.locator('.ov.other').count(), 0);
});

test('sealing restarts the link: waiting calls fail, desk.reset carries the old generation, the lock screen is redrawn on the new one', async () => {
  let hang;
  const fake = await unlockedHome({ lock: { stopped: true }, slow: () => new Promise((r) => (hang = r)) });
  const gen = await h.page.evaluate(async () => (await import('/web/host.js')).pageGen());
  // A screen's call that waits on the old link.
  await h.page.evaluate(async () => {
    const { shell } = await import('/web/app.js');
    window.waited = shell.call('slow', {}).then(
      () => 'answered',
      (e) => e.code,
    );
  });
  await h.until(() => count(fake, 'slow') === 1, 'the slow call');
  const from = h.posts.length;
  h.event('lockNow', null);
  await h.until(() => count(fake, 'start') === 2, 'the second start on the new link');
  const reset = h.posts.slice(from).find((p) => p && p.m === 'desk.reset');
  assert.deepEqual(reset, { gen, id: 0, m: 'desk.reset' });
  const later = h.posts.filter((p) => p && p.m === 'start').at(-1);
  assert.equal(later.gen, gen + 1);
  assert.equal(await h.page.evaluate(() => window.waited), 'ui.err.engineRestarted');
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  assert.equal((await shellRoute(h)).name, 'lock');
  hang(null);
});

test('hiding the desktop page never locks it', async () => {
  const fake = await unlockedHome({ lock: { stopped: true } });
  await h.page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  h.event('toast', { msg: 'after-hide' });
  await h.page.waitForFunction(() => document.querySelector('.toast').innerText === 'after-hide');
  assert.equal((await shellRoute(h)).name, 'home');
  assert.equal(count(fake, 'lock'), 0);
});

// The PIN typed while the seal's lock call is still out: it waits for the
// seal and the new link, and unlocks the session the seal left locked. Sent
// at once, it would open the session about to be locked, and the page would
// show the chats of a session locked under it.
test('a PIN typed while the seal is under way unlocks the session the seal made', async () => {
  let answerLock;
  const fake = await unlockedHome({
    lock: () => new Promise((r) => (answerLock = r)),
    unlock: { ok: true, me: { id: 'me1', name: 'Ann' } },
  });
  const gen = await h.page.evaluate(async () => (await import('/web/host.js')).pageGen());
  h.event('lockNow', null);
  await h.until(() => count(fake, 'lock') === 1, 'the lock call');
  await h.page.fill('[data-key="lock-pin"]', '4815162342');
  await h.page.click('[data-act="unlock"]');
  // Every call the page made so far has reached the host.
  h.event('toast', { msg: 'typed' });
  await h.page.waitForFunction(() => document.querySelector('.toast').innerText === 'typed');
  assert.equal(count(fake, 'unlock'), 0, 'the PIN went to the session being locked');
  fake.set('start', { locked: true, id: 'me1' });
  answerLock({ stopped: true });
  await h.until(() => count(fake, 'unlock') === 1, 'the PIN on the new link');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  const sent = h.posts.filter((p) => p && typeof p.m === 'string' && ['start', 'unlock'].includes(p.m));
  assert.deepEqual(sent.slice(-2).map((p) => [p.m, p.gen]), [['start', gen + 1], ['unlock', gen + 1]]);
  assert.equal((await shell('state')).locked, false);
});
