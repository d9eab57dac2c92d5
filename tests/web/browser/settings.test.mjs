// The settings of this computer in chromium: the sections it shows, the
// search, the update check, the desktop block, log-out before uninstalling,
// the wide layout's column, and the security section with its PIN dialogs.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { ORIGIN, startHarness } from '../harness.mjs';
import { boot, reply, screenOf, session, watchBoxes } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness({ viewport: { width: 600, height: 800 } });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);
const count = (fake, m) => fake.calls.filter((c) => c.m === m).length;
const go = (name, arg) => h.page.evaluate(async ([n, a]) => (await import('/web/app.js')).shell.go(n, a), [name, arg]);
const INFO = { version: '1.2.3', chip: true, hello: false, autolock: 0, autostart: false, lang: 'en', sysLang: 'en', theme: '', art: true };

// A linked desktop on the settings screen, `sec` open (the root when absent).
async function settings(sec, { lock = {}, info = {}, ...methods } = {}) {
  const fake = session(h, {
    start: { id: 'A1', name: 'Ann', linked: true },
    prefs: { Lock: { PIN: false, On: false, After: 0, ...lock } },
    devices: [{ Kind: 0, Name: '', This: false, At: 1, Seen: 2 }, { Kind: 2, Name: 'Computer · Zelvo · Linux', This: true, At: 3, Seen: 0 }],
    'desk.info': { ...INFO, ...info },
    ...methods,
  });
  await boot(h, 'home');
  await go('settings', sec);
  await h.page.waitForSelector(sec ? `[data-key="screen-settings"][data-sec="${sec}"]` : '[data-key="settings-q"]', { state: 'attached' });
  return fake;
}

const rootSecs = () => h.page.locator('#app [data-key="settings-list"] [data-sec]').evaluateAll((ns) => ns.map((n) => n.dataset.sec));

test('the root of a linked computer: its sections, and a search that folds and hides the duress PIN', async () => {
  await settings();
  assert.deepEqual(await rootSecs(), ['security', 'privacy', 'calls', 'look', 'devices', 'desktop', 'about']);
  const relayWord = (await tr('ui.relay')).split(' ').at(-2);
  await h.page.locator('#app [data-key="settings-q"]').fill(relayWord.toUpperCase());
  assert.ok((await rootSecs()).includes('calls'), relayWord);
  for (const q of ['duress', await tr('ui.duressTitle'), await tr('ui.hiddenChats')]) {
    await h.page.locator('#app [data-key="settings-q"]').fill(q);
    assert.deepEqual(await rootSecs(), [], q);
    assert.equal(await h.page.locator('#app [data-key="settings-list"]').innerText(), await tr('ui.setSearchNone'));
  }
  await h.page.locator('#app [data-key="settings-q"]').fill('  ');
  assert.equal((await rootSecs()).length, 7, 'blank text shows the sections again');
});

test('privacy and profile on a linked computer: the timer as text, no read receipts, the name as text and log-out', async () => {
  await settings('privacy');
  const text = await h.page.locator('#app').innerText();
  assert.ok(text.includes(await tr('ui.defTimerIs', { value: await tr('ui.timerNames.0') })));
  assert.ok(!text.includes(await tr('ui.readReceipts')));
  assert.equal(await h.page.locator('#app select').count(), 0);
  await go('settings', 'profile');
  await h.page.waitForSelector('[data-act="logout"]');
  assert.equal(await h.page.locator('[data-key="profile-name"]').innerText(), 'Ann');
  assert.equal(await h.page.locator('#app input').count(), 0);
});

test('the update check: one call at a time, a fresh answer repeated without a call, a failure retried at once', async () => {
  let answer;
  const fake = await settings('about', { 'desk.updateNow': () => new Promise((r) => (answer = r)) });
  await h.page.locator('[data-act="update"]').click();
  await h.page.locator('[data-act="update"]').click();
  await h.until(() => answer !== undefined, 'the check');
  answer({ restart: false });
  const upToDate = await tr('ui.deskUpToDate');
  await h.toast(upToDate);
  h.event('toast', { msg: 'between' });
  await h.toast('between');
  await h.page.locator('[data-act="update"]').click();
  await h.toast(upToDate);
  assert.equal(count(fake, 'desk.updateNow'), 1);
  // A new page forgets the last answer; a failing check is not remembered.
  fake.set('desk.updateNow', () => {
    throw new Error('server down');
  });
  await h.goto('index.html');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  await go('settings', 'about');
  await h.page.locator('[data-act="update"]').click();
  await h.toast('server down');
  await h.page.locator('[data-act="update"]').click();
  await h.until(() => count(fake, 'desk.updateNow') === 3, 'a second call after the failure');
});

test('the desktop block: an unknown auto-lock shows the first choice, and a choice is stored', async () => {
  const fake = await settings('desktop', { info: { autolock: 120 }, 'desk.set': null });
  const sel = h.page.locator('[data-key="desk-autolock"]');
  assert.equal(await sel.inputValue(), '0');
  assert.equal(await sel.locator('option').count(), 5);
  await sel.selectOption('300');
  await h.until(() => fake.calls.some((c) => c.m === 'desk.set' && c.a.k === 'autolock' && c.a.v === 300), 'desk.set');
});

test('keys in a file: one attention item, the line in the desktop block, and the move into the keyring once one can take them', async () => {
  const inFile = { chip: false, chipNow: false, protector: 'file' };
  const fake = await settings('', { info: inFile });
  const alarms = h.page.locator('#app .alarm');
  assert.deepEqual(await alarms.allInnerTexts(), [await tr('ui.attnKeyFile')]);
  await h.page.screenshot({ path: `${process.env.ZELVO_WEB_ARTEFACTS || '/tmp'}/settings-keyfile-root.png` });
  await alarms.click();
  await h.page.waitForSelector('#app [data-sec="desktop"] [data-key="keyfile-warn"]');
  assert.equal(await h.page.locator('[data-key="keyfile-warn"]').innerText(), await tr('ui.deskKeyFile'));
  assert.equal(await h.page.locator('[data-act="toKeyring"]').count(), 0, 'no move without a keyring');

  fake.set('desk.info', { ...INFO, ...inFile, keyringNow: true });
  fake.set('desk.toKeyring', () => {
    fake.set('desk.info', { ...INFO, chip: false, chipNow: false, protector: 'keyring' });
    return {};
  });
  await go('settings', 'desktop');
  const move = h.page.locator('[data-act="toKeyring"]');
  await move.waitFor();
  assert.equal(await move.innerText(), await tr('ui.deskToKeyring'));
  assert.ok((await h.page.locator('#app').innerText()).includes(await tr('ui.deskKeyringNow')));
  await h.page.screenshot({ path: `${process.env.ZELVO_WEB_ARTEFACTS || '/tmp'}/settings-keyfile.png` });
  await move.click();
  await h.toast(await tr('ui.deskToKeyringDone'));
  await h.page.locator('[data-key="keyfile-warn"]').waitFor({ state: 'detached' });
  assert.equal(await move.count(), 0);
  assert.equal(count(fake, 'desk.toKeyring'), 1);
  // A keyring that refuses: its words, and the key file stays.
  fake.set('desk.info', { ...INFO, ...inFile, keyringNow: true });
  fake.set('desk.toKeyring', () => {
    throw new Error('the keyring is locked');
  });
  await go('settings', 'desktop');
  await move.click();
  await h.toast('the keyring is locked');
  assert.equal(await h.page.locator('[data-key="keyfile-warn"]').count(), 1);
});

test('uninstalling asks in the page\'s own dialogs: no uninstalls nothing, no network asks again, yes forces the log-out', async () => {
  const cases = [
    { answers: ['no'], logouts: [], uninstalled: 0 },
    { answers: ['yes', 'no'], logouts: [{}], uninstalled: 0 },
    { answers: ['yes', 'yes'], logouts: [{}, { force: true }], uninstalled: 1 },
  ];
  for (const c of cases) {
    const fake = await settings('desktop', {
      logout: (a) => (a.force ? { told: true } : { nonet: true }),
      'desk.uninstall': null,
    });
    const watch = watchBoxes(h);
    try {
      await h.page.locator('[data-act="uninstall"]').click();
      const asked = [];
      for (const a of c.answers) asked.push(await reply(h, a));
      assert.deepEqual(asked, [await tr('ui.deskUninstallAsk'), await tr('ui.logoutNoNet')].slice(0, c.answers.length));
      await h.until(() => count(fake, 'desk.uninstall') === c.uninstalled && count(fake, 'logout') === c.logouts.length, 'the calls');
      await h.page.locator('[role="alertdialog"]').waitFor({ state: 'detached' });
      assert.equal(count(fake, 'desk.uninstall'), c.uninstalled, JSON.stringify(c));
      assert.deepEqual(fake.calls.filter((x) => x.m === 'logout').map((x) => x.a), c.logouts);
      assert.deepEqual(watch.boxes, [], 'no box of the browser');
    } finally {
      watch.stop();
    }
  }
});

test('logging out asks in the page\'s own dialog, and a late notice is read before the page starts over', async () => {
  const fake = await settings('profile', { logout: (a) => (a.force ? { told: false } : { nonet: true }) });
  const watch = watchBoxes(h);
  try {
    await h.page.locator('[data-act="logout"]').click();
    assert.equal(await reply(h, 'no'), await tr('ui.logoutAsk'));
    await h.page.locator('[role="alertdialog"]').waitFor({ state: 'detached' });
    assert.equal(count(fake, 'logout'), 0, 'no log-out without a yes');
    await h.page.locator('[data-act="logout"]').click();
    assert.equal(await reply(h, 'yes'), await tr('ui.logoutAsk'));
    assert.equal(await reply(h, 'yes'), await tr('ui.logoutNoNet'));
    const notice = h.page.locator('[role="alertdialog"]');
    await notice.locator('p').filter({ hasText: await tr('ui.logoutLate') }).waitFor();
    assert.equal(new URL(h.page.url()).pathname, '/web/index.html', 'still here while the notice is open');
    await Promise.all([h.page.waitForURL(`${ORIGIN}/web/`), notice.locator('[data-act="ok"]').click()]);
    assert.deepEqual(fake.calls.filter((x) => x.m === 'logout').map((x) => x.a), [{}, { force: true }]);
    assert.deepEqual(watch.boxes, [], 'no box of the browser');
  } finally {
    watch.stop();
  }
});

test('on a wide window the screen asks for a section and the column keeps its search text', async () => {
  await h.page.setViewportSize({ width: 1200, height: 800 });
  try {
    await settings();
    // The column may be drawn before the screen's own data arrived.
    await h.page.waitForFunction((s) => document.getElementById('app').innerText === s, await tr('ui.pickSection'));
    const q = h.page.locator('.column [data-key="settings-q"]');
    await q.fill('rel');
    await go('settings', 'calls');
    await h.page.waitForSelector('#app [data-sec="calls"]', { state: 'attached' });
    // The hits stay listed under the kept text.
    assert.ok((await h.page.locator('.column [data-key="settings-list"] [data-sec]').count()) > 0);
    assert.equal(await h.page.locator('.column [data-key="settings-q"]').inputValue(), 'rel');
    await go('settings', 'look');
    await h.page.waitForSelector('#app [data-sec="look"]', { state: 'attached' });
    assert.equal(await h.page.locator('.column [data-key="settings-q"]').inputValue(), 'rel');
    await go('home');
    await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
    await go('settings');
    await h.page.waitForFunction(() => document.querySelector('.column [data-key="settings-q"]')?.value === '');
  } finally {
    await h.page.setViewportSize({ width: 600, height: 800 });
  }
});

test('the look section lists the languages by their own names and the look choices', async () => {
  await settings('look');
  assert.equal(await h.page.locator('[data-key="set-lang"] option').count(), 37);
  assert.equal(await h.page.locator('[data-key="set-lang"] option[value="de"]').innerText(), 'Deutsch');
  assert.equal(await h.page.locator('[data-key="set-theme"]').inputValue(), '');
});

const keys = () => h.page.locator('#app [data-key^="sec-"]').evaluateAll((ns) => ns.map((n) => n.dataset.key));

test('the security section by PIN and chip: no PIN, no chip, with a chip', async () => {
  const cases = [
    [{ PIN: false }, { chip: true }, ['sec-set']],
    [{ PIN: true, On: false }, { chip: false }, ['sec-lock-after', 'sec-change', 'sec-duress', 'sec-duressClear']],
    [{ PIN: true, On: false }, { chip: true }, ['sec-lock-on', 'sec-lock-after', 'sec-change', 'sec-duress', 'sec-duressClear', 'sec-clear']],
  ];
  for (const [lock, info, want] of cases) {
    await settings('security', { lock, info });
    assert.deepEqual(await keys(), want, JSON.stringify([lock, info]));
    const text = await h.page.locator('#app').innerText();
    assert.equal(text.includes(await tr('ui.duressRow')), lock.PIN, 'duress rows only with a PIN');
    // A computer says what its duress PIN does there: no empty account opens.
    assert.equal(text.includes(await tr('ui.deskDuressNote')), lock.PIN, 'the computer\'s duress note');
    assert.ok(!text.includes(await tr('ui.duressNote')), 'no word of an empty account');
    assert.equal(text.includes(await tr('ui.deskNoChip')), info.chip === false, 'the chip warning');
  }
});

test('cancelling the lock switch dialog puts the switch back; a saved change calls setLock with the whole state', async () => {
  const fake = await settings('security', { lock: { PIN: true, On: false }, setLock: null });
  const sw = h.page.locator('[data-key="sec-lock-on"]');
  await sw.check();
  await h.page.waitForSelector('[data-key="pin-lock"]');
  await h.page.locator('[data-key="pin-lock"] [data-act="cancel"]').click();
  await h.page.waitForFunction(() => document.querySelector('[data-key="sec-lock-on"]')?.checked === false);
  assert.equal(count(fake, 'setLock'), 0);
  await h.page.locator('[data-key="sec-lock-on"]').check();
  await h.page.locator('[data-key="pin-cur"]').fill('123456');
  await h.page.locator('[data-key="pin-cur"]').press('Enter');
  await h.until(() => count(fake, 'setLock') === 1, 'setLock');
  assert.deepEqual(fake.calls.find((c) => c.m === 'setLock').a, { pin: '123456', on: true, after: 0, bio: false });
});

test('after clearing the PIN the focus is on the row that sets one; an engine refusal stays in the dialog', async () => {
  let pinSet = true;
  const fake = await settings('security', {
    lock: { PIN: true, On: false },
    clearPIN: ({ pin }) => {
      if (pin !== '123456') throw new Error('wrong PIN');
      pinSet = false;
      return null;
    },
  });
  fake.set('prefs', () => ({ Lock: { PIN: pinSet, On: false, After: 0 } }));
  await h.page.locator('[data-key="sec-clear"]').click();
  await h.page.locator('[data-key="pin-cur"]').fill('654321');
  await h.page.locator('[data-key="pin-clear"] [data-act="ok"]').click();
  await h.page.waitForFunction(() => document.querySelector('[data-key="pin-alert"]')?.innerText === 'Wrong PIN');
  await h.page.locator('[data-key="pin-cur"]').fill('123456');
  await h.page.locator('[data-key="pin-clear"] [data-act="ok"]').click();
  await h.page.waitForFunction(() => document.activeElement?.dataset.key === 'sec-set');
  assert.equal(await h.page.locator('[data-key="pin-clear"]').count(), 0);
  assert.equal(count(fake, 'clearPIN'), 2);
});

// The protection screen the shell opens right after linking.
async function protect(lock, info, methods = {}) {
  const fake = session(h, {
    start: { id: 'A1', name: 'Ann', linked: true, protect: true },
    prefs: { Lock: { PIN: false, On: false, After: 0, ...lock } },
    'desk.info': { ...INFO, ...info },
    setPIN: null,
    setLock: null,
    ...methods,
  });
  await boot(h, 'protect');
  await h.page.waitForSelector('[data-key="protect-pin"]');
  return fake;
}

const typePin = async (pin) => {
  await h.page.locator('[data-key="protect-pin"]').fill(pin);
  await h.page.locator('[data-act="setPin"]').click();
};

test('protection without a chip: six digits refused with the long rule, no way to skip', async () => {
  const fake = await protect({}, { chip: false });
  assert.equal(await h.page.locator('[data-act="noPin"]').count(), 0);
  await typePin('123456');
  await h.toast(await tr('ui.pinFormLong'));
  assert.equal(count(fake, 'setPIN') + count(fake, 'setLock'), 0);
  await typePin('1234567890');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  assert.deepEqual(fake.calls.filter((c) => ['setPIN', 'setLock'].includes(c.m)).map((c) => [c.m, c.a]), [
    ['setPIN', { old: '', pin: '1234567890' }],
    ['setLock', { pin: '1234567890', on: true, after: 0, bio: false }],
  ]);
});

test('the PIN hints follow the rule in force: 10 to 12 digits without a chip, else 6 to 12', async () => {
  for (const chip of [false, true]) {
    const [hint, rule] = chip ? ['ui.pinNew', 'ui.pinForm'] : ['ui.pinNewLong', 'ui.pinFormLong'];
    await protect({}, { chip });
    const field = h.page.locator('[data-key="protect-pin"]');
    assert.equal(await field.getAttribute('placeholder'), await tr(hint), `protection, chip ${chip}`);
    assert.equal(await field.getAttribute('aria-label'), await tr(hint));
    const fake = await settings('security', { info: { chip } });
    await h.page.locator('[data-key="sec-set"]').click();
    const form = h.page.locator('[data-key="pin-set"]');
    assert.equal(await form.locator('label').first().locator('span').innerText(), await tr(hint), `set dialog, chip ${chip}`);
    await form.locator('[data-key="pin-new"]').fill('12345');
    await form.locator('[data-key="pin-repeat"]').fill('12345');
    await form.locator('[data-act="ok"]').click();
    await h.page.waitForFunction((s) => document.querySelector('[data-key="pin-alert"]')?.innerText === s, await tr(rule));
    assert.equal(count(fake, 'setPIN'), 0);
    await form.locator('[data-act="cancel"]').click();
  }
});

test('protection reopened with a PIN already set calls only setLock; a retry after a failure changes the PIN it set', async () => {
  const fake = await protect({ PIN: true }, { chip: true });
  assert.equal(await h.page.locator('[data-act="noPin"]').count(), 1);
  await typePin('123456');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  assert.deepEqual(fake.calls.filter((c) => ['setPIN', 'setLock'].includes(c.m)).map((c) => c.m), ['setLock']);

  let fail = true;
  const again = await protect({}, { chip: true }, {
    setLock: () => {
      if (fail) throw new Error('store busy');
      return null;
    },
  });
  await typePin('111111');
  await h.toast('store busy');
  fail = false;
  await typePin('222222');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  assert.deepEqual(again.calls.filter((c) => c.m === 'setPIN').map((c) => c.a), [{ old: '', pin: '111111' }, { old: '111111', pin: '222222' }]);
});

test('"Do not set a PIN" asks in the page\'s own dialog: Cancel stays, yes skips', async () => {
  const native = [];
  const onDialog = (d) => {
    native.push(d.message());
    d.dismiss();
  };
  h.page.on('dialog', onDialog);
  try {
    const fake = await protect({}, { chip: true }, { protectSkip: null });
    await h.page.locator('[data-act="noPin"]').click();
    const dialog = h.page.locator('[role="alertdialog"]');
    await dialog.waitFor();
    assert.equal(await dialog.locator('p').textContent(), await tr('ui.deskNoPinAsk'));
    await dialog.locator('[data-act="no"]').click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(count(fake, 'protectSkip'), 0);
    assert.equal(await h.page.locator(screenOf('protect')).count(), 1, 'still asked to protect');
    await h.page.locator('[data-act="noPin"]').click();
    await dialog.locator('[data-act="yes"]').click();
    await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
    assert.equal(count(fake, 'protectSkip'), 1);
    assert.deepEqual(native, [], 'no box of the browser');
  } finally {
    h.page.off('dialog', onDialog);
  }
});
