// The settings in the roles this program is not, in chromium: the phone
// (its host's objects stood in for, every "droid." operation answered by
// the fake host) and the browser build (its engine worker stood in for).
// What each role asks of its platform, the rows only they show, and what
// their buttons do.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { ORIGIN, startHarness } from '../harness.mjs';
import { screenOf, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness({ roles: true, viewport: { width: 600, height: 800 } });
  // The browser's notification permission, as a test sets it: the real one
  // of a headless browser cannot be asked.
  await h.context.addInitScript(() => {
    const q = new URLSearchParams(location.search);
    if (q.get('role') !== 'browser') return;
    let permission = q.get('notify') || 'default';
    window.notifyAsked = 0;
    window.Notification = class {
      static get permission() {
        return permission;
      }
      static async requestPermission() {
        window.notifyAsked += 1;
        permission = 'granted';
        return permission;
      }
    };
  });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);
const go = (name, arg) => h.page.evaluate(async ([n, a]) => (await import('/web/app.js')).shell.go(n, a), [name, arg]);
const route = () => h.page.evaluate(async () => (await import('/web/app.js')).shell.route());
const calls = (fake, m) => fake.calls.filter((c) => c.m === m);
const appText = () => h.page.locator('#app').innerText();

const PERMS = [
  { id: 'notifications', state: 'ok' },
  { id: 'mic', state: 'ask' },
  { id: 'camera', state: 'denied' },
  { id: 'fullscreen', state: 'na' },
  { id: 'bluetooth', state: 'ask' },
];
const OWNER = { id: 'P1', name: 'Pat', linked: false, caps: { devicesAdmin: true, invite: true, transfer: true } };

// The primary phone on the settings screen, `sec` open (the root when absent).
async function phone(sec, { start = OWNER, ...methods } = {}) {
  const fake = session(h, {
    start,
    prefs: { Lock: { PIN: true, On: false, After: 0, Bio: true }, DefaultTimer: 3600, ReadReceipts: true },
    devices: [{ Kind: 0, Name: '', This: true, At: 1, Seen: 2 }],
    'droid.version': '2.0.1',
    'droid.perms': PERMS,
    'droid.bioCan': true,
    'droid.connNote': true,
    'droid.secureOn': true,
    // The user left just now (hiding the page is not a reason to lock).
    'droid.leftAt': () => Date.now(),
    ...methods,
  });
  await h.goto('index.html?role=phone');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  await go('settings', sec);
  await h.page.waitForSelector(sec ? `[data-key="screen-settings"][data-sec="${sec}"]` : '[data-key="settings-q"]', { state: 'attached' });
  return fake;
}

// The browser build on the settings screen.
async function browser(sec, { notify = 'default', ...methods } = {}) {
  const fake = session(h, {
    start: { id: 'B1', name: 'Bea', linked: false, caps: { invite: true } },
    prefs: { Lock: { PIN: false }, ReadReceipts: false },
    ...methods,
  });
  await h.goto(`index.html?role=browser&notify=${notify}`);
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  await go('settings', sec);
  await h.page.waitForSelector(sec ? `[data-key="screen-settings"][data-sec="${sec}"]` : '[data-key="settings-q"]', { state: 'attached' });
  return fake;
}

// The page hidden behind one of the phone's own screens and shown again.
const setVisible = (on) =>
  h.page.evaluate((on) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (on ? 'visible' : 'hidden') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => !on });
    document.dispatchEvent(new Event('visibilitychange'));
  }, on);

const rootSecs = () => h.page.locator('#app [data-key="settings-list"] [data-sec]').evaluateAll((ns) => ns.map((n) => n.dataset.sec));
const attn = () => h.page.locator('#app .row.alarm').allInnerTexts();

test('the phone\'s root: its sections, denied permissions as attention, the version from the phone', async () => {
  const fake = await phone();
  assert.deepEqual(await rootSecs(), ['security', 'privacy', 'calls', 'look', 'notify', 'devices', 'backup', 'about']);
  assert.deepEqual(await attn(), [await tr('ui.attnCamera')]);
  assert.ok((await appText()).includes(await tr('ui.versionIs', { v: '2.0.1' })));
  for (const m of ['droid.version', 'droid.perms', 'droid.bioCan', 'droid.connNote', 'droid.secureOn']) assert.ok(calls(fake, m).length >= 1, m);
  // The search finds the phone's own rows.
  await h.page.locator('#app [data-key="settings-q"]').fill(await tr('ui.connNoteHide'));
  assert.deepEqual(await rootSecs(), ['notify']);
});

test('a phone that does not answer in time does not hold the screen', async () => {
  const never = () => new Promise(() => {});
  await phone('about', { 'droid.version': never, 'droid.perms': never, 'droid.bioCan': never, 'droid.connNote': never, 'droid.secureOn': never });
  // The pages' own version stands in for the phone's.
  const { VERSION } = await h.page.evaluate(async () => ({ ...(await import('/web/version.js')) }));
  assert.ok((await appText()).includes(await tr('ui.versionIs', { v: VERSION })));
  await go('settings');
  await h.page.waitForSelector('[data-key="settings-q"]', { state: 'attached' });
  assert.deepEqual(await attn(), []);
});

test('the phone\'s permissions: each known one with its state and button; the system screens redraw once the page is back', async () => {
  const fake = await phone('notify');
  const rows = () => h.page.locator('#app [data-key^="perm-"]').evaluateAll((ns) => ns.map((n) => [n.dataset.key, n.innerText.replace(/\s+/g, ' ').trim()]));
  const want = async (perms) => {
    const out = [];
    for (const [id, name, state, button] of perms) {
      out.push([`perm-${id}`, `${await tr(name)} — ${await tr(state)}${button ? ` ${await tr(button)}` : ''}`]);
    }
    return out;
  };
  assert.deepEqual(await rows(), await want([
    ['notifications', 'ui.permNotifications', 'ui.permOk'],
    ['mic', 'ui.permMicrophone', 'ui.permAsk', 'ui.permAllow'],
    ['camera', 'ui.permCamera', 'ui.permDenied', 'ui.permSettings'],
  ]));
  assert.equal(await h.page.locator('#app h2').first().innerText(), await tr('ui.permSection'));

  const granted = (...ids) => PERMS.map((p) => (ids.includes(p.id) ? { ...p, state: 'ok' } : p));
  const steps = [
    { press: '[data-key="perm-mic"] [data-act="permAsk"]', call: ['droid.askPerm', { id: 'mic' }], after: { 'droid.perms': granted('mic') } },
    { press: '[data-key="perm-camera"] [data-act="permOpen"]', call: ['droid.openSettings', { id: 'camera' }], after: { 'droid.perms': granted('mic', 'camera') } },
    { press: '[data-act="connNoteHide"]', call: ['droid.connNoteHide', {}], after: { 'droid.connNote': false } },
  ];
  for (const s of steps) {
    fake.set(s.call[0], null);
    for (const [m, v] of Object.entries(s.after)) fake.set(m, v);
    const asked = calls(fake, 'droid.perms').length;
    await h.page.locator(s.press).click();
    await h.until(() => calls(fake, s.call[0]).length === 1, s.call[0]);
    assert.deepEqual(calls(fake, s.call[0])[0].a, s.call[1]);
    await setVisible(false);
    h.event('toast', { msg: `hidden ${s.call[0]}` });
    await h.toast(`hidden ${s.call[0]}`);
    assert.equal(calls(fake, 'droid.perms').length, asked, 'no redraw while the phone\'s screen is up');
    await setVisible(true);
    await h.until(() => calls(fake, 'droid.perms').length === asked + 1, 'one redraw on return');
    await h.page.locator(s.press).waitFor({ state: 'detached' });
    // Shown again later: no further redraw of its own.
    await setVisible(false);
    await setVisible(true);
    h.event('toast', { msg: `back ${s.call[0]}` });
    await h.toast(`back ${s.call[0]}`);
    assert.equal(calls(fake, 'droid.perms').length, asked + 1, s.call[0]);
  }
  assert.equal(await h.page.locator('#app [data-act="connNoteHide"]').count(), 0);
});

test('the phone\'s profile: the name saved trimmed, my QR code, and erasing everything', async () => {
  const fake = await phone('profile', { setName: null, wipe: null });
  assert.ok((await appText()).includes(await tr('ui.wipeNotePhone')));
  assert.equal(await h.page.locator('#app [data-key="set-name"]').inputValue(), 'Pat');
  await h.page.locator('[data-key="set-name"]').fill('   ');
  await h.page.locator('[data-act="saveName"]').click();
  await h.page.locator('[data-key="set-name"]').fill('  Pat Two ');
  await h.page.locator('[data-key="set-name"]').press('Enter');
  await h.toast(await tr('ui.saved'));
  assert.deepEqual(calls(fake, 'setName').map((c) => c.a), [{ name: 'Pat Two' }], 'a blank name calls nothing');
  await go('settings');
  await h.page.waitForSelector('[data-key="settings-q"]', { state: 'attached' });
  assert.equal(await h.page.locator('#app .profile .r-name').innerText(), 'Pat Two');

  await go('settings', 'profile');
  await h.page.locator('[data-act="myQR"]').click();
  await h.until(async () => (await route()).name === 'add', 'the add screen');
  assert.equal((await route()).arg, 'profile');

  await go('settings', 'profile');
  await h.page.locator('[data-act="wipe"]').click();
  await h.page.locator('[role="alertdialog"] [data-act="no"]').click();
  assert.equal(calls(fake, 'wipe').length, 0);
  await h.page.locator('[data-act="wipe"]').click();
  assert.equal(await h.page.locator('[role="alertdialog"] p').innerText(), await tr('ui.wipeAsk'));
  await Promise.all([h.page.waitForURL(`${ORIGIN}/web/`), h.page.locator('[role="alertdialog"] [data-act="yes"]').click()]);
  assert.equal(calls(fake, 'wipe').length, 1);
});

test('a failed erase stops the page with its reason and a reload button', async () => {
  await phone('profile', { wipe: () => { throw new Error('disk gone'); } });
  await h.page.locator('[data-act="wipe"]').click();
  await h.page.locator('[role="alertdialog"] [data-act="yes"]').click();
  await h.page.locator('#app [data-act="reload"]').waitFor();
  assert.ok((await appText()).includes(await tr('ui.wipeFailed', { err: 'disk gone' })));
});

test('the phone\'s privacy: the timer chosen, read receipts, and the screenshot line when the phone tells', async () => {
  const cases = [
    { what: 'blocked', secure: true, line: 'ui.shotsOff' },
    { what: 'allowed', secure: false, line: 'ui.shotsOn' },
    // A state the phone never reported is neither: no line.
    { what: 'no answer', secure: () => new Promise(() => {}), line: null },
    { what: 'a failed answer', secure: () => { throw new Error('host gone'); }, line: null },
  ];
  for (const c of cases) {
    const fake = await phone('privacy', { 'droid.secureOn': c.secure, setDefaultTimer: null, setReadReceipts: null });
    // The section is drawn once every answer of the phone is in, or late.
    assert.ok(calls(fake, 'droid.secureOn').length >= 1, c.what);
    const line = h.page.locator('#app [data-key="shots"]');
    if (c.line) assert.equal(await line.innerText(), await tr(c.line), c.what);
    else assert.equal(await line.count(), 0, `${c.what}: ${await line.allInnerTexts()}`);
    if (c !== cases[0]) continue;
    const timer = h.page.locator('#app select[data-key="def-timer"]');
    assert.equal(await timer.inputValue(), '3600');
    assert.equal(await timer.locator('option').count(), 6);
    await timer.selectOption('300');
    await h.until(() => calls(fake, 'setDefaultTimer').length === 1, 'the timer saved');
    assert.deepEqual(calls(fake, 'setDefaultTimer')[0].a, { sec: 300 });
    const receipts = h.page.locator('#app [data-key="set-receipts"]');
    assert.equal(await receipts.isChecked(), true);
    await receipts.uncheck();
    await h.until(() => calls(fake, 'setReadReceipts').length === 1, 'read receipts saved');
    assert.deepEqual(calls(fake, 'setReadReceipts')[0].a, { on: false });
  }
});

test('the phone\'s security: the fingerprint where the phone has one, the hidden chats row opens them', async () => {
  for (const bio of [true, false]) {
    await phone('security', { 'droid.bioCan': bio });
    assert.equal(await h.page.locator('#app [data-key="sec-lock-bio"]').count(), bio ? 1 : 0, String(bio));
    assert.equal(await h.page.locator('#app [data-key="sec-lock-on"]').count(), 1);
  }
  await h.page.locator('#app [data-key="sec-hidden"]').click();
  await h.until(async () => (await route()).name === 'hidden', 'the hidden chats');
});

test('the phone\'s update check in the phone\'s own words; a fresh answer is repeated without a call', async () => {
  const fake = await phone('about', { 'droid.updateNow': { state: 'started' } });
  await h.page.locator('[data-act="update"]').click();
  await h.toast(await tr('ui.updateStarted'));
  await go('settings', 'about');
  fake.set('droid.updateNow', { state: 'later' });
  await h.page.locator('[data-act="update"]').click();
  await h.toast(await tr('ui.updateStarted'));
  assert.equal(calls(fake, 'droid.updateNow').length, 1, 'a fresh answer is repeated without a call');
});

test('a computer\'s linking code on a phone that is not the primary one is refused once', async () => {
  await phone(undefined, { start: { ...OWNER, caps: {} } });
  h.event('hostLink', { link: 'ZLL1:code' });
  await h.toast(await tr('ui.linkErrPrimary'));
  h.event('toast', { msg: 'after' });
  await h.toast('after');
  await go('settings', 'privacy');
  await h.page.waitForSelector('[data-key="screen-settings"][data-sec="privacy"]', { state: 'attached' });
  await go('settings');
  await h.page.waitForSelector('[data-key="settings-q"]', { state: 'attached' });
  assert.deepEqual(await h.toastsSince(), [], 'the code is gone');
});

test('a linking code that waited for a name is taken by the next settings screen, which opens the devices section for it', async () => {
  const fake = session(h, {
    start: { ...OWNER, name: '' },
    prefs: { Lock: { PIN: false } },
    devices: [{ Kind: 0, Name: '', This: true, At: 1, Seen: 2 }],
    setName: null,
    linkScan: { name: 'Office', kind: 2 },
    linkAllow: null,
    'droid.leftAt': () => Date.now(),
  });
  await h.goto('index.html?role=phone');
  await h.page.waitForSelector(screenOf('start'), { state: 'attached' });
  h.event('hostLink', { link: 'ZLL1:code' });
  h.event('toast', { msg: 'code given' });
  await h.toast('code given');
  await h.page.locator('[data-key="start-name"]').fill('Pat');
  await h.page.locator('[data-act="go"]').click();
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  assert.equal(calls(fake, 'linkScan').length, 0, 'nothing before a settings screen');
  await go('settings', 'privacy');
  await h.page.waitForSelector('[data-act="allow"]');
  assert.deepEqual(await route(), { name: 'settings', arg: 'devices', sub: '' });
  assert.deepEqual(calls(fake, 'linkScan').map((c) => c.a), [{ text: 'ZLL1:code' }]);
  await h.page.click('[data-act="cancel"]');
  await h.until(() => calls(fake, 'linkAllow').length === 1, 'the refusal');
});

test('the browser build: the notification permission asked and shown, its own notes, no version or update of its own', async () => {
  const cases = [
    { notify: 'default', shown: null, attention: [] },
    { notify: 'denied', shown: 'ui.notifyDenied', attention: ['ui.attnNotify'] },
    { notify: 'none', shown: 'ui.notifyNone', attention: [] },
  ];
  for (const c of cases) {
    const fake = await browser(undefined, { notify: c.notify });
    const attention = [];
    for (const k of c.attention) attention.push(await tr(k));
    assert.deepEqual(await attn(), attention, c.notify);
    assert.deepEqual(await rootSecs(), ['security', 'privacy', 'calls', 'look', 'notify', 'backup', 'about']);
    await go('settings', 'notify');
    await h.page.waitForSelector('[data-key="screen-settings"][data-sec="notify"]', { state: 'attached' });
    if (c.shown) {
      assert.equal(await h.page.locator('#app [data-key="notify-state"]').innerText(), await tr(c.shown));
      assert.equal(await h.page.locator('#app [data-act="notify"]').count(), 0);
      continue;
    }
    await h.page.locator('#app [data-act="notify"]').click();
    await h.page.locator('#app [data-key="notify-state"]').waitFor();
    assert.equal(await h.page.locator('#app [data-key="notify-state"]').innerText(), await tr('ui.notifyOn'));
    assert.equal(await h.page.evaluate(() => window.notifyAsked), 1);
    assert.ok(!fake.calls.some((x) => x.m.startsWith('droid.') || x.m.startsWith('desk.')), 'no host of its own');
  }
  await go('settings', 'profile');
  await h.page.waitForSelector('[data-key="screen-settings"][data-sec="profile"]', { state: 'attached' });
  const text = await appText();
  for (const k of ['ui.guestNote', 'ui.wipeNote', 'ui.addShowQR']) assert.ok(text.includes(await tr(k)), k);
  await go('settings', 'about');
  await h.page.waitForSelector('[data-key="screen-settings"][data-sec="about"]', { state: 'attached' });
  assert.equal(await h.page.locator('#app [data-act="update"]').count(), 0);
  await go('settings', 'privacy');
  await h.page.waitForSelector('[data-key="screen-settings"][data-sec="privacy"]', { state: 'attached' });
  assert.equal(await h.page.locator('#app [data-key="set-receipts"]').isChecked(), false);
  assert.equal(await h.page.locator('#app [data-key="shots"]').count(), 0);
});
