// The backup page in the phone and browser roles (the harness's role
// stand-ins): the code in groups of five, saving through the phone's own
// save or as a download, the restore part with its question, its file and
// its way out (the new page, a retry, or the fatal screen), one backup or
// restore at a time; the start screen's restore screen; the phone's add
// screen with its own invite and an invite link pasted. Pictures at 360
// and 800 px wide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { roleHarness, screenOf, session, shellRoute, shots } from './shellkit.mjs';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAB0AAAAdAQAAAAB+6FqiAAAAFklEQVQI12P4/4+BgYE6BAPj/x8UEwBO3DlkwLqiKQAAAABJRU5ErkJggg==';
const CODE = '123456789012345678901234567890';
const ME = { id: 'ZL-AAAA-BBBB', name: 'Ann', linked: false, caps: { invite: true, devicesAdmin: true } };
const FILE = { name: 'zelvo-2026-01-01.zlbk', mimeType: 'application/octet-stream', buffer: Buffer.from([7, 8, 9]) };
const ROLES = [['phone', 'index.html?role=phone'], ['browser', 'index.html?role=browser']];

let h;
roleHarness((x) => (h = x));

const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);
const calls = (fake, m) => fake.calls.filter((c) => c.m === m);
const go = (...a) => h.page.evaluate(async (a) => (await import('/web/app.js')).shell.go(...a), a);

// The shell in a role on the chat list, then on the backup page.
async function backupPage(address, methods = {}) {
  const fake = session(h, { start: ME, backupCode: { code: CODE }, prefs: { Lock: { On: false, After: 0, PIN: true } }, ...methods });
  await h.goto(address);
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  await go('backup');
  await h.page.waitForSelector('[data-key="backup-code"]');
  return fake;
}

async function restoreWith(secret, pin) {
  await h.page.locator('[data-key="backup-file"]').setInputFiles(FILE);
  await h.page.locator('[data-key="backup-secret"]').fill(secret);
  await h.page.locator('[data-key="backup-pin"]').fill(pin);
  await h.page.click('[data-act="restore"]');
}

test('the code shows in groups of five only when it is 30 digits', async () => {
  session(h, { start: ME });
  await h.goto('index.html?role=browser');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  const rows = [
    [CODE, '12345 67890 12345 67890 12345 67890'],
    ['12345 67890 12345 67890 12345 67890', '12345 67890 12345 67890 12345 67890'],
    ['123456789012', '123456789012'],
    [CODE.slice(1), CODE.slice(1)],
    [`${CODE.slice(1)}x`, `${CODE.slice(1)}x`],
    ['', ''],
  ];
  const got = await h.page.evaluate(async (codes) => {
    const { group } = await import('/web/screens/backup.js');
    return codes.map((c) => group(c));
  }, rows.map(([c]) => c));
  assert.deepEqual(got, rows.map(([, want]) => want));
});

test('a backup is saved by the phone, or downloaded in the browser', async () => {
  for (const [saved, word] of [['true', 'ui.backupDone'], ['false', 'ui.notSaved']]) {
    const fake = await backupPage('index.html?role=phone', { backup: { r64: 'AQID' }, 'droid.saveFile': saved });
    await h.page.locator('[data-key="backup-wrote"]').check();
    await h.page.locator('[data-key="backup-pin"]').fill('135790');
    await h.page.click('[data-act="saveCode"]');
    await h.toast(await tr(word));
    assert.deepEqual(calls(fake, 'backup').map((c) => c.a), [{ secret: CODE, kind: 1, pin: '135790' }]);
    const save = calls(fake, 'droid.saveFile').map((c) => c.a);
    assert.equal(save.length, 1);
    assert.match(save[0].name, /^zelvo-\d{4}-\d{2}-\d{2}\.zlbk$/);
    assert.deepEqual([save[0].mime, save[0].b64], ['application/octet-stream', 'AQID']);
  }
  const fake = await backupPage('index.html?role=browser', { backup: { r64: 'AQID' } });
  await h.page.locator('[data-key="backup-pass"]').fill('correct horse battery');
  await h.page.locator('[data-key="backup-pass2"]').fill('correct horse battery');
  const download = h.page.waitForEvent('download');
  await h.page.click('[data-act="savePass"]');
  const file = await download;
  assert.match(file.suggestedFilename(), /^zelvo-\d{4}-\d{2}-\d{2}\.zlbk$/);
  assert.deepEqual([...fs.readFileSync(await file.path())], [1, 2, 3]);
  await h.toast(await tr('ui.backupDone'));
  assert.deepEqual(calls(fake, 'backup').map((c) => c.a), [{ secret: 'correct horse battery', kind: 2, pin: '' }]);
});

test('a confirmed restore sends the file with the secret and PIN, then the page starts over', async () => {
  for (const [role, address] of ROLES) {
    const fake = await backupPage(address, { restore: {} });
    await restoreWith('my secret', '135790');
    const dlg = h.page.locator('[role="alertdialog"]');
    assert.equal(await dlg.locator('p').innerText(), await tr(role === 'phone' ? 'ui.restoreAskPhone' : 'ui.restoreAsk'), role);
    await dlg.locator('[data-act="no"]').click();
    await h.page.click('[data-act="restore"]');
    await h.page.locator('[role="alertdialog"] [data-act="yes"]').click();
    await h.page.waitForURL('https://zelvo.invalid/web/');
    assert.deepEqual(calls(fake, 'restore').map((c) => [c.a, c.b64]), [[{ secret: 'my secret', pin: '135790' }, 'BwgJ']], role);
  }
});

test('a refused restore may be tried again; one that stopped the engine ends on the fatal screen', async () => {
  const refusal = () => {
    throw new Error('wrong code');
  };
  for (const [role, address] of ROLES) {
    let answer = null;
    const fake = await backupPage(address, {
      restore: () => new Promise((resolve, reject) => (answer = { resolve, reject })),
    });
    await restoreWith('bad', '135790');
    await h.page.locator('[role="alertdialog"] [data-act="yes"]').click();
    await h.until(() => answer, 'the restore under way');
    // One at a time: a second press asks nothing and sends nothing.
    await h.page.click('[data-act="restore"]');
    assert.equal(await h.page.locator('[role="alertdialog"]').count(), 0, role);
    answer.reject(new Error('wrong code'));
    await h.toast('wrong code');
    fake.set('restore', refusal);
    const asked = calls(fake, 'prefs').length;
    await h.page.click('[data-act="restore"]');
    await h.page.locator('[role="alertdialog"] [data-act="yes"]').click();
    await h.until(() => calls(fake, 'prefs').length === asked + 1, `${role}: tried again, the engine asked`);
    assert.equal(calls(fake, 'restore').length, 2, role);
    assert.equal(await h.page.locator('[data-key="screen-backup"]').count(), 1, `${role}: the page stays`);

    // The engine stopped while the data were being replaced.
    fake.set('restore', () => {
      throw new Error('disk full');
    });
    fake.set('prefs', () => {
      throw new Error('engine stopped');
    });
    await h.page.click('[data-act="restore"]');
    await h.page.locator('[role="alertdialog"] [data-act="yes"]').click();
    const fatal = await tr('ui.restoreFailed', { err: 'disk full' });
    await h.page.waitForFunction((s) => document.querySelector('.msg p')?.innerText === s, fatal);
    assert.equal((await h.page.evaluate(async () => (await import('/web/app.js')).shell.state())).dead, true, role);
  }
});

test('the start screen leads to the restore part alone, and Back leads back', async () => {
  for (const [role, address] of ROLES) {
    const fake = session(h, { start: { ...ME, name: '' }, prefs: { Lock: { On: false, After: 0 } } });
    await h.goto(address);
    await h.page.waitForSelector(screenOf('start'), { state: 'attached' });
    await h.page.click('[data-act="restore"]');
    await h.page.waitForSelector('[data-key="backup-file"]');
    assert.equal((await shellRoute(h)).name, 'restore', role);
    assert.equal(await h.page.locator('[data-key="backup-code"]').count(), 0, `${role}: restore only`);
    assert.equal(await h.page.locator('[data-key="backup-pin"]').count(), 0, `${role}: no PIN set`);
    assert.equal(calls(fake, 'backupCode').length, 0, role);
    const note = await tr(role === 'phone' ? 'ui.restoreNotePhone' : 'ui.restoreNote');
    assert.ok((await h.page.locator('#app').innerText()).includes(note), role);
    await shots(h, `restore-${role}`);
    await h.page.click('[data-back]');
    await h.page.waitForSelector(screenOf('start'), { state: 'attached' });
  }
});

test("the phone's add screen shows its own invite and adds a contact from a pasted link", async () => {
  const INVITE = `ZL3:${'Ab9-_'.repeat(20)}`;
  const LINK = `https://zelvo.example/web/#${INVITE}`;
  const fake = session(h, {
    start: ME,
    newInvite: (a) => (a.qr ? { qrPng: PNG } : { link: LINK }),
    acceptInvite: { contact: { ID: 'c9', Name: 'Bo' } },
    archive: [],
  });
  await h.goto('index.html?role=phone');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  for (const [arg, back] of [['profile', ['settings', 'profile']], ['', ['contacts', '']]]) {
    await go('add', arg);
    await h.page.waitForSelector('[data-key="add-qr"]');
    assert.equal(await h.page.locator('[data-key="add-qr"]').getAttribute('src'), PNG);
    assert.equal(await h.page.locator('[data-key="add-link"]').innerText(), LINK);
    await h.page.click(`${screenOf('add')} [data-back]`);
    await h.until(async () => (await shellRoute(h)).name === back[0], `back to ${back[0]}`);
    assert.deepEqual(await shellRoute(h).then((r) => [r.name, r.arg]), back);
  }
  assert.deepEqual(calls(fake, 'newInvite').map((c) => c.a), [{ qr: true }, { qr: false }, { qr: true }, { qr: false }]);

  await go('add', 'profile');
  await h.page.waitForSelector('[data-key="add-field"]');
  await shots(h, 'add-phone');
  await h.page.locator('[data-key="add-field"]').fill('ZL3:short');
  await h.page.click('[data-act="add"]');
  await h.toast(await tr('ui.badLink'));
  await h.page.locator('[data-key="add-field"]').fill(` ${LINK} `);
  await h.page.locator('[data-key="add-field"]').press('Enter');
  await h.page.click('[data-key="invite-ask"] [data-act="add"]');
  await h.until(() => calls(fake, 'acceptInvite').length === 1, 'accepted');
  assert.deepEqual(calls(fake, 'acceptInvite').map((c) => c.a), [{ link: INVITE }]);
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
});

test('the backup page in each role, at 360 and 800 px', async () => {
  for (const [role, address] of ROLES) {
    await backupPage(address);
    await shots(h, `backup-${role}`, [360, 800], 900);
  }
});
