// The role stand-ins of the harness (roles: true) that the phone and browser
// tests build on: the shell boots in each role on the same fake session,
// knows which host it runs in, reaches the session through the phone's
// transport or the browser's engine worker, hears the session's events,
// and asks the phone's own methods under their "droid." names.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { roleHarness, screenOf, session, shellRoute, shots } from './shellkit.mjs';

let h;
roleHarness((x) => (h = x));

const hostOf = () => h.page.evaluate(async () => {
  const { host } = await import('/web/host.js');
  const { makeNative } = await import('/web/native.js');
  return { ...host, native: makeNative(globalThis, {}).kind };
});

test('each role boots the shell on the same session and hears its events', async () => {
  const rows = [
    ['desktop', 'index.html', { desktop: true, android: false, inproc: true, native: 'desktop' }],
    ['phone', 'index.html?role=phone', { desktop: false, android: true, inproc: true, native: 'android' }],
    ['browser', 'index.html?role=browser', { desktop: false, android: false, inproc: false, native: 'browser' }],
  ];
  for (const [role, address, want] of rows) {
    const fake = session(h, { start: { id: 'me1', name: 'Ann', linked: false } });
    await h.goto(address);
    await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
    const got = await hostOf();
    assert.deepEqual({ desktop: got.desktop, android: got.android, inproc: got.inproc, native: got.native }, want, role);
    assert.ok(fake.calls.some((c) => c.m === 'start' && c.a.base === 'https://zelvo.invalid'), `${role}: start`);
    h.event('toast', { msg: `heard in ${role}` });
    await h.toast(`heard in ${role}`);
  }
});

test("the phone's own methods reach the test under their names, answers and failures alike", async () => {
  const fake = session(h, { 'droid.version': '7.1', 'droid.bioCan': 'true' });
  await h.goto('index.html?role=phone');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  fake.calls.length = 0;
  const got = await h.page.evaluate(async () => {
    const { makeNative } = await import('/web/native.js');
    const { hostCall } = await import('/web/host.js');
    const n = makeNative(globalThis, {});
    const wiped = await hostCall('droid.wipe', {}).then(() => 'ok', (e) => e.message);
    return { version: await n.version(), bio: await n.bio(), scan: await n.scan('invite'), wiped };
  });
  assert.deepEqual(got, { version: '7.1', bio: true, scan: null, wiped: 'no such method: droid.wipe' });
  assert.deepEqual(
    fake.calls.filter((c) => c.m.startsWith('droid.')).map((c) => [c.m, c.a]),
    [['droid.wipe', {}], ['droid.version', {}], ['droid.bioCan', {}], ['droid.scan', { purpose: 'invite' }]],
  );
});

test("the browser's engine worker sends a call's bytes apart and hands bytes back", async () => {
  const fake = session(h, { restore: (a, b64) => ({ r64: b64 }) });
  await h.goto('index.html?role=browser');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  const back = await h.page.evaluate(async () => {
    const r = await (await import('/web/app.js')).shell.call('restore', { secret: 's', pin: '', file: new Uint8Array([0, 1, 2]) });
    return Array.from(r);
  });
  assert.deepEqual(back, [0, 1, 2]);
  const c = fake.calls.find((x) => x.m === 'restore');
  assert.deepEqual([c.a, c.b64], [{ secret: 's', pin: '' }, 'AAEC']);
});

// ---- The shell in its roles ----

const INVITE = `ZL3:${'Ab9-_'.repeat(20)}`;
const PRIMARY = { id: 'ZL-AAAA-BBBB', name: 'Ann', linked: false, caps: { invite: true } };
const LOCKED_ON = { Lock: { On: true, PIN: true, After: 0 } };
const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);
const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);
const count = (fake, m) => fake.calls.filter((c) => c.m === m).length;
const visible = (hidden) => h.page.evaluate((hidden) => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

test("the phone's Back key, once the page runs: overlays, the screen's Back, home, then leaving", async () => {
  const fake = session(h, { start: PRIMARY, 'droid.toBack': {}, archive: [] });
  await h.goto('index.html?role=phone');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  const back = async () => {
    h.event('hostBack', null);
  };
  await shell('go', 'settings', 'security');
  await h.page.evaluate(async () => {
    const { el } = await import('/web/dom.js');
    (await import('/web/app.js')).shell.overlay(el('div', { 'data-key': 'probe' }, el('button', {}, 'x')));
  });
  await back();
  await h.page.waitForSelector('[data-key="probe"]', { state: 'detached' });
  assert.deepEqual(await shellRoute(h).then((r) => [r.name, r.arg]), ['settings', 'security'], 'the overlay only');
  await back();
  await h.until(async () => (await shellRoute(h)).arg === '', "the section's Back");
  // The settings root has no Back of its own.
  await h.page.waitForSelector('#app [data-back]', { state: 'detached' });
  await back();
  await h.until(async () => (await shellRoute(h)).name === 'home', 'a root of another section goes home');
  assert.equal(count(fake, 'droid.toBack'), 0);
  await back();
  await h.until(() => count(fake, 'droid.toBack') === 1, 'home: the phone leaves');
  assert.equal((await shellRoute(h)).name, 'home');
});

test('a browser without Web Locks runs the engine itself', async () => {
  await h.context.addInitScript(() => {
    if (location.search.includes('nolocks')) Object.defineProperty(Navigator.prototype, 'locks', { get: () => undefined });
  });
  session(h, { start: PRIMARY, archive: [] });
  await h.goto('index.html?role=browser&nolocks');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  assert.equal(await h.page.evaluate(() => navigator.locks), undefined);
});

test('the browser asks to keep its storage and says so when refused', async () => {
  await h.context.addInitScript(() => {
    const m = location.search.match(/persist=(\w+)/);
    if (!m) return;
    window.persistAsked = 0;
    const answers = { yes: () => true, no: () => false, fail: () => { throw new Error('no'); } };
    navigator.storage.persist = async () => {
      window.persistAsked += 1;
      return answers[m[1]]();
    };
  });
  const banner = await (async () => {
    session(h, { start: PRIMARY, archive: [] });
    await h.goto('index.html?role=browser');
    await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
    return tr('ui.noPersist');
  })();
  for (const [answer, shown] of [['yes', false], ['no', true], ['fail', true]]) {
    session(h, { start: PRIMARY, archive: [] });
    await h.goto(`index.html?role=browser&persist=${answer}`);
    await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
    h.event('toast', { msg: answer });
    await h.toast(answer);
    assert.equal(await h.page.evaluate(() => window.persistAsked), 1, answer);
    const texts = await h.page.locator('.banners .banner').allInnerTexts();
    assert.deepEqual(texts, shown ? [banner] : [], answer);
  }
  // Neither in-process host asks.
  for (const address of ['index.html?persist=no', 'index.html?role=phone&persist=no']) {
    session(h, { start: PRIMARY, archive: [] });
    await h.goto(address);
    await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
    assert.equal(await h.page.evaluate(() => window.persistAsked), 0, address);
  }
});

test("the browser's erase after a failed start deletes the record database and its key", async () => {
  const records = () => h.page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name));
  session(h, { start: () => { throw new Error('store damaged'); } });
  await h.goto('index.html?role=browser');
  await h.page.evaluate(async () => {
    const vault = await import('/web/vault.js');
    const idb = await import('/web/idb.js');
    await vault.wrap(new Uint8Array([1, 2, 3]));
    await idb.put('a', new Uint8Array([4]));
  });
  assert.deepEqual(await records(), ['zelvo']);
  await h.page.waitForSelector('.bootfail');
  assert.ok((await h.page.locator('.bootfail').innerText()).includes(await tr('ui.bootWipeNote')));
  await shots(h, 'bootfail-browser');
  await h.page.click('.bootfail [data-act="wipe"]');
  await h.page.locator('[role="alertdialog"] [data-act="yes"]').click();
  await h.page.waitForURL('https://zelvo.invalid/web/');
  assert.deepEqual(await records(), []);
});

test('the desktop never asks for the browser build\'s modules', async () => {
  session(h, { start: () => { throw new Error('store damaged'); }, 'desk.wipe': {} });
  await h.goto('index.html');
  await h.page.waitForSelector('.bootfail');
  await h.page.click('.bootfail [data-act="wipe"]');
  await h.page.locator('[role="alertdialog"] [data-act="yes"]').click();
  await h.page.waitForURL('https://zelvo.invalid/web/');
  await h.page.waitForSelector('.bootfail');
  const asked = await h.page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
  assert.ok(asked.includes('/web/app.js'));
  assert.deepEqual(asked.filter((p) => /\/(idb|vault|worker)\.js$/.test(p) && !p.includes('/call/')), []);
});

test('the unlinked screen and a duress restart drop a waiting invite and its stored copy', async () => {
  const stored = () => h.page.evaluate(() => sessionStorage.getItem('zelvo-invite'));
  for (const end of ['unlinked', 'duress']) {
    session(h, { start: PRIMARY, prefs: LOCKED_ON, archive: [], unlock: { ok: true, me: PRIMARY } });
    await h.goto('index.html?role=phone');
    await h.page.evaluate(() => sessionStorage.clear());
    await h.page.goto(`https://zelvo.invalid/web/index.html?role=phone#${INVITE}`);
    await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
    assert.equal(await stored(), INVITE, 'kept behind the lock');
    if (end === 'unlinked') {
      h.event('unlinked', null);
      await h.page.waitForFunction(async (s) => document.querySelector('.msg p')?.innerText === s, await tr('ui.unlinked'));
    } else {
      // The duress PIN's answer, once: the page then starts over at /web/.
      let replaced = false;
      session(h, { start: PRIMARY, prefs: () => (replaced ? LOCKED_ON : ((replaced = true), { reload: true })), archive: [] });
      shell('call', 'prefs', {}).catch(() => {});
    }
    await h.until(async () => (await stored().catch(() => 'reloading')) === null, `${end}: the stored copy dropped`);
    // The duress restart replaces the page after dropping the copy: the
    // next case must not have its own page replaced by this one's.
    if (end === 'duress') {
      await h.page.waitForURL('https://zelvo.invalid/web/', { waitUntil: 'load' });
      await h.page.waitForSelector('#app > *', { state: 'attached' });
    }
  }
});

test("the phone's lock screen asks for the fingerprint once by itself, and on return when the lock came hidden", async () => {
  const fake = session(h, {
    start: PRIMARY, prefs: LOCKED_ON, archive: [], lock: { stopped: false },
    'droid.bioCan': 'true', 'droid.leftAt': '0',
    unlockBio: { cancel: true },
  });
  await h.goto('index.html?role=phone');
  await h.page.waitForSelector('[data-act="bio"]');
  assert.equal(await h.page.locator('[data-act="bio"]').innerText(), await tr('ui.bioBtn'));
  await shots(h, 'lock-phone-bio');
  await h.until(() => count(fake, 'unlockBio') === 1, 'asked by itself');
  // The drain at load is not waited for, and reaches the phone's host by
  // another way than the session's calls: it may come after them.
  await h.until(() => count(fake, 'droid.leftAt') >= 1, "the phone's leaving mark drained at load");
  await visible(true);
  await visible(false);
  h.event('toast', { msg: 'once' });
  await h.toast('once');
  assert.equal(count(fake, 'unlockBio'), 1, 'once per lock');
  fake.set('unlockBio', { ok: true, me: PRIMARY });
  await h.page.click('[data-act="bio"]');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });

  // A lock while the page is hidden asks when the page shows again.
  await visible(true);
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  h.event('toast', { msg: 'hidden' });
  await h.toast('hidden');
  assert.equal(count(fake, 'unlockBio'), 2, 'nothing while hidden');
  await visible(false);
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  assert.equal(count(fake, 'unlockBio'), 3);

  // Without a fingerprint the phone offers none.
  fake.set('droid.bioCan', 'false');
  await h.goto('index.html?role=phone');
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  h.event('toast', { msg: 'no finger' });
  await h.toast('no finger');
  assert.equal(await h.page.locator('[data-act="bio"]').count(), 0);
  assert.equal(count(fake, 'unlockBio'), 3);
});

test("the phone's face finder gives only whole rectangles of positive size", async () => {
  session(h, {
    start: PRIMARY, archive: [],
    'droid.faces': JSON.stringify([[1, 2, 3, 4], [0, 0, 0, 5], [0, 0, 5, 0], [1.5, 2, 3, 4], [1, 2, -3, 4], [1, 2, 3], 'x', null, [0, 0, '3', 4], [9, 8, 7, 6]]),
  });
  await h.goto('index.html?role=phone');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  const got = await h.page.evaluate(async () => {
    const { makeNative } = await import('/web/native.js');
    return makeNative(globalThis, {}).faces(new Uint8Array([255, 216]));
  });
  assert.deepEqual(got, [[1, 2, 3, 4], [9, 8, 7, 6]]);
});
