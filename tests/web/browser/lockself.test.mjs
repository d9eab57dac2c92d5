// The page lock where the page decides it (the phone, and the browser build
// whose lock record has no keeper): hiding the page locks at once with no
// delay, or once the chosen delay has passed; a lock record not sealed yet
// (no PIN proved since the lock was switched on) answers `lock` with stopped
// false, and the lock stays a screen lock on the same link; once sealed the
// link is restarted. The PIN on the lock screen opens the route left.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { roleHarness, screenOf, session, shellRoute } from './shellkit.mjs';

let h;
roleHarness((x) => (h = x));

const count = (fake, m) => fake.calls.filter((c) => c.m === m).length;
const ME = { id: 'ZL-AAAA-BBBB', name: 'Ann', linked: false };
const shown = (hidden) => h.page.evaluate((hidden) => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

async function home(after, lockReplies) {
  let n = 0;
  const fake = session(h, {
    start: ME,
    prefs: { Lock: { On: true, PIN: true, After: after } },
    lock: () => lockReplies[Math.min(n++, lockReplies.length - 1)],
    unlock: (a) => (a.pin === '135790' ? { ok: true, me: ME } : { ok: false, bad: true }),
  });
  await h.goto('index.html?role=phone');
  // The lock is on, so the page starts at the lock screen.
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  await h.page.locator('[data-key="lock-pin"]').fill('135790');
  await h.page.click('[data-act="unlock"]');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  return fake;
}

test('hidden with no delay: locked at once; an unsealed record keeps the link, a sealed one restarts it', async () => {
  const fake = await home(0, [{ stopped: false }, { stopped: true }]);
  await h.page.evaluate(async () => (await import('/web/app.js')).shell.go('settings'));
  const starts = count(fake, 'start');
  await shown(true);
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  await h.until(() => count(fake, 'lock') === 1, 'the seal asked for');
  await shown(false);
  h.event('toast', { msg: 'still here' });
  await h.toast('still here');
  assert.equal(count(fake, 'start'), starts, 'a screen lock: the same link, no new start');

  await h.page.locator('[data-key="lock-pin"]').fill('135790');
  await h.page.click('[data-act="unlock"]');
  await h.page.waitForSelector(screenOf('settings'), { state: 'attached' });
  assert.deepEqual(fake.calls.filter((c) => c.m === 'unlock').map((c) => c.a), [{ pin: '135790' }, { pin: '135790' }]);

  await shown(true);
  await h.until(() => count(fake, 'lock') === 2, 'the second seal');
  await h.until(() => count(fake, 'start') === starts + 1, 'a sealed store: a new link and start');
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  await shown(false);
});

test('with a delay the page locks only once the delay has passed', async () => {
  await h.page.clock.install();
  try {
    for (const [away, locks] of [[59000, false], [60000, true]]) {
      const fake = await home(60, [{ stopped: false }]);
      await shown(true);
      await h.page.clock.runFor(away);
      await shown(false);
      if (locks) {
        await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
        // The seal follows the lock screen, on its own time.
        await h.until(() => count(fake, 'lock') === 1, `the seal after ${away} ms`);
      } else {
        h.event('toast', { msg: `back after ${away}` });
        await h.toast(`back after ${away}`);
        assert.equal((await shellRoute(h)).name, 'home', `${away} ms`);
      }
      assert.equal(count(fake, 'lock'), locks ? 1 : 0, `${away} ms`);
    }
  } finally {
    await h.page.clock.resume().catch(() => {});
  }
});
