// The page lock in chromium: the lock screen at once, the seal held back by
// a call, the ring dialog kept, and the link restarted after sealing.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, LIST, screenOf, session, shellRoute } from './shellkit.mjs';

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
  await h.toast('after');
  assert.equal(count(fake, 'lock'), 0);
});

test('a lock during a ring keeps the ring dialog and closes the other overlays', async () => {
  await unlockedHome({ lock: { stopped: false } });
  h.event('incoming', { name: 'Bob', kind: 'audio' });
  await h.page.waitForSelector('.overlay.ring-wrap');
  await h.page.evaluate(async () => {
    const { shell } = await import('/web/app.js');
    shell.overlay(document.createElement('p'), null, 'other');
  });
  assert.equal(await h.page.locator('.overlay.other').count(), 1);
  h.event('lockNow', null);
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  assert.equal(await h.page.locator('.overlay.ring-wrap').count(), 1);
  assert.equal(await h.page.locator('.overlay.other').count(), 0);
});

// Waits until the page has taken every event pushed before this one.
async function settled(mark) {
  h.event('toast', { msg: mark });
  await h.toast(mark);
}
const ringCards = () => h.page.locator('.overlay.ring-wrap').allInnerTexts();

test('a ring that comes while the page is locked shows once it is unlocked, and only while it rings', async () => {
  for (const [name, end] of [['ended meanwhile', true], ['still ringing', false]]) {
    // The boot of a window opened while the lock is on: the lock screen.
    session(h, { prefs: { Lock: { On: true, After: 0 } } });
    await boot(h, 'lock');
    h.event('incoming', { name: 'Bob', kind: 'video' });
    h.event('gincoming', { group: 'Hikers', from: 'Carol', kind: 'audio' });
    if (end) h.event('stopRing', { group: true });
    await settled(`locked ${name}`);
    assert.deepEqual(await ringCards(), [], name);
    // Its toast's Answer does not get past the lock either.
    h.event('deskRing', { act: 'answer', group: false });
    await settled(`pressed ${name}`);
    assert.deepEqual(await ringCards(), [], name);
    await shell('unlock', { id: 'me1', name: 'Ann' });
    await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
    await h.until(async () => (await ringCards()).length === (end ? 1 : 2), `the cards (${name})`);
    const cards = (await ringCards()).join('\n');
    assert.match(cards, /Bob/, name);
    assert.equal(/Hikers/.test(cards), !end, name);
  }
});

test('a ring handed to a page before its start answers shows once the page is open', async () => {
  // The lock off, on, and a start that an account move claims (its own
  // screen, no lock).
  const moved = { id: 'me1', name: 'Ann', linked: true, moved: true };
  for (const [lockOn, reply, screen] of [[false, null, 'home'], [true, null, 'lock'], [false, moved, 'moved']]) {
    let answer;
    const fake = session(h, {
      prefs: { Lock: { On: lockOn, After: 0 } },
      start: () => new Promise((r) => (answer = () => r(reply || { id: 'me1', name: 'Ann', linked: true }))),
    });
    await h.goto('index.html');
    await h.until(() => count(fake, 'start') === 1, 'the start call');
    h.event('incoming', { name: 'Bob', kind: 'audio' });
    await settled(`starting ${screen}`);
    assert.deepEqual(await ringCards(), [], screen);
    answer();
    await h.page.waitForSelector(screenOf(screen), { state: 'attached' });
    if (lockOn) {
      await settled('on the lock screen');
      assert.deepEqual(await ringCards(), []);
      await shell('unlock', { id: 'me1', name: 'Ann' });
    }
    await h.until(async () => (await ringCards()).length === 1, `the card (${screen})`);
    assert.match((await ringCards())[0], /Bob/);
  }
});

test('after a lock and an unlock the chat list is built anew, keeping no row of before', async () => {
  const item = { chat: 'c1', kind: 'contact', id: 'c1', name: 'Bob', last: Date.now(), unread: 0, prev: { text: 'hi' } };
  const list = { ...LIST, items: [item] };
  // Wide: the chats column, which keeps its rows between draws.
  await h.page.setViewportSize({ width: 1200, height: 800 });
  for (const stopped of [false, true]) {
    await unlockedHome({ lock: { stopped }, list });
    const row = '[data-key="chat-list"] [data-key="c1"]';
    await h.page.waitForSelector(row);
    await h.page.evaluate((s) => (document.querySelector(s).keptMark = 1), row);
    // A change draws the list again and keeps the row as it was.
    h.event('change', { cid: 'c1' });
    await settled(`changed ${stopped}`);
    await h.until(async () => (await h.page.evaluate((s) => document.querySelector(s)?.keptMark, row)) === 1, 'the kept row');
    h.event('lockNow', null);
    await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
    await shell('unlock', { id: 'me1', name: 'Ann' });
    await h.page.waitForSelector(row);
    assert.equal(await h.page.evaluate((s) => document.querySelector(s).keptMark, row), undefined, `sealed: ${stopped}`);
  }
  await h.page.setViewportSize({ width: 800, height: 600 });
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
  await h.toast('after-hide');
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
  await h.toast('typed');
  assert.equal(count(fake, 'unlock'), 0, 'the PIN went to the session being locked');
  fake.set('start', { locked: true, id: 'me1' });
  answerLock({ stopped: true });
  await h.until(() => count(fake, 'unlock') === 1, 'the PIN on the new link');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  const sent = h.posts.filter((p) => p && typeof p.m === 'string' && ['start', 'unlock'].includes(p.m));
  assert.deepEqual(sent.slice(-2).map((p) => [p.m, p.gen]), [['start', gen + 1], ['unlock', gen + 1]]);
  assert.equal((await shell('state')).locked, false);
});
