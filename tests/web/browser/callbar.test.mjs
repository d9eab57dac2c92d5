// The phone's call bar in chromium: the shell with the phone's capabilities
// (a stand-in for its host object) shows the bar while the host's call
// window runs, brings the window back on a press, and holds a seal back
// until the call is over. The desktop shell never shows it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, screenOf, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness();
  await h.context.addInitScript(() => {
    if (!location.search.includes('phone')) return;
    window.resumed = 0;
    window.ZelvoNative = {
      callResume: () => {
        window.resumed += 1;
        return 'true';
      },
    };
  });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const count = (fake, m) => fake.calls.filter((c) => c.m === m).length;
const bar = () => h.page.evaluate(() => {
  const b = document.querySelector('[data-key="callbar"]');
  return b && { first: document.body.firstElementChild === b, on: b.classList.contains('on'), hidden: b.getAttribute('aria-hidden'), shown: b.offsetParent !== null };
});

async function phoneShell(extra = {}) {
  const fake = session(h, { lock: { stopped: true }, prefs: { Lock: { On: true, After: 0 } }, start: { id: 'me1', name: 'Ann', linked: false }, ...extra });
  await h.goto('index.html?phone');
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  await h.page.evaluate(async () => (await import('/web/app.js')).shell.unlock({ id: 'me1', name: 'Ann' }));
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  return fake;
}

test('the bar follows the host call window and a press brings the window back', async () => {
  await phoneShell();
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
  assert.equal(await h.page.evaluate(() => window.resumed), 0, 'a hidden bar does nothing');
  h.event('callActive', { on: true });
  await h.page.waitForSelector('[data-key="callbar"].on');
  await h.page.click('[data-key="callbar"]');
  await h.until(() => h.page.evaluate(() => window.resumed === 1), 'the call window back');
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
  await h.page.waitForFunction(() => document.querySelector('.toast')?.innerText === 'after');
  assert.equal(await bar(), null);
});
