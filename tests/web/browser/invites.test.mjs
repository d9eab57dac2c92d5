// Invites, shared items and the same-name question through the shell in
// chromium, on the primary phone (an account view that is not linked):
// the question before an invite is accepted, the engine's refusal, an
// incomplete link, an unnamed account accepting right after its name, a
// question closed by the lock asked again after unlocking, an invite from
// the phone host; a shared text sent to the chat picked; two same-name
// questions one after the other. The linked computer never accepts.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { roleHarness, screenOf, session } from './shellkit.mjs';

let h;
roleHarness((x) => (h = x));

const INVITE = `ZL3:${'Ab9-_'.repeat(20)}`;
const PRIMARY = { id: 'ZL-AAAA-BBBB', name: 'Ann', linked: false, caps: { invite: true } };
// The words of a key: ask once a screen is drawn (the table loaded).
const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);
const calls = (fake, m) => fake.calls.filter((c) => c.m === m).map((c) => c.a);
const stored = () => h.page.evaluate(() => sessionStorage.getItem('zelvo-invite'));
const toastIs = async (key) => h.toast(await tr(key));
const ask = '[data-key="invite-ask"]';

async function open(start, hash = '', methods = {}) {
  const fake = session(h, { start, acceptInvite: { id: 'c9', name: 'Bo' }, ...methods });
  await h.goto('index.html');
  await h.page.evaluate(() => sessionStorage.clear());
  await h.page.goto(`https://zelvo.invalid/web/index.html?role=phone${hash ? `#${hash}` : ''}`);
  return fake;
}

test('an invite in the address is asked about first: Add accepts it, Cancel drops it', async () => {
  for (const [button, accepted] of [['add', true], ['cancel', false]]) {
    const fake = await open(PRIMARY, INVITE);
    await h.page.waitForSelector(ask);
    assert.equal(await h.page.evaluate(() => location.hash), '', 'the address lost the invite');
    assert.equal(calls(fake, 'acceptInvite').length, 0, 'nothing before the answer');
    await h.page.click(`${ask} [data-act="${button}"]`);
    await h.page.waitForSelector(ask, { state: 'detached' });
    if (accepted) await h.until(() => calls(fake, 'acceptInvite').length === 1, 'accepted');
    assert.deepEqual(calls(fake, 'acceptInvite'), accepted ? [{ link: INVITE }] : [], button);
    await h.until(async () => (await stored()) === null, `${button}: the stored copy cleared`);
    await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  }
});

test('a refused invite shows the engine\'s reason, or "Invalid link" without one, and is not asked again', async () => {
  const rows = [
    [() => { throw new Error('already a contact'); }, 'already a contact'],
    [() => { throw new Error(''); }, null],
  ];
  for (const [fail, text] of rows) {
    const fake = await open(PRIMARY, INVITE, { acceptInvite: fail });
    await h.page.click(`${ask} [data-act="add"]`);
    if (text) await h.toast(text);
    else await toastIs('ui.badLink');
    assert.equal(await stored(), null);
    await h.page.reload();
    await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
    h.event('toast', { msg: 'after reload' });
    await h.toast('after reload');
    assert.equal(await h.page.locator(ask).count(), 0, 'not asked again');
    assert.equal(calls(fake, 'acceptInvite').length, 1);
  }
});

test('an incomplete invite shows "Invalid link", drops the kept one, and warns on the start screen', async () => {
  const fake = await open({ ...PRIMARY, name: '' }, INVITE);
  await h.page.waitForSelector(screenOf('start'), { state: 'attached' });
  assert.equal(await stored(), INVITE, 'kept for the name screen');
  await h.page.goto(`https://zelvo.invalid/web/index.html?role=phone#ZL2:${'A'.repeat(199)}`);
  await h.page.waitForSelector('[data-key="start-bad"]');
  await toastIs('ui.badLink');
  assert.equal(await stored(), null);
  assert.equal(calls(fake, 'acceptInvite').length, 0);
});

test('an unnamed account accepts its waiting invite right after the name, without the question', async () => {
  const fake = await open({ ...PRIMARY, name: '' }, INVITE, { setName: null });
  await h.page.locator('[data-key="start-name"]').fill('Ann');
  await h.page.click('[data-act="go"]');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  await h.until(() => calls(fake, 'acceptInvite').length === 1, 'accepted');
  assert.equal(await h.page.locator(ask).count(), 0);
  assert.deepEqual(calls(fake, 'acceptInvite'), [{ link: INVITE }]);
});

test('a question closed by the lock comes back after unlocking', async () => {
  const fake = await open(PRIMARY, INVITE, { prefs: { Lock: { On: true, After: 0 } }, lock: { stopped: false } });
  // The lock is on, so the page starts locked; unlocking asks.
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  await h.page.evaluate(async (me) => (await import('/web/app.js')).shell.unlock(me), PRIMARY);
  await h.page.waitForSelector(ask);
  h.event('lockNow', null);
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  await h.page.waitForSelector(ask, { state: 'detached' });
  assert.equal(calls(fake, 'acceptInvite').length, 0);
  await h.page.evaluate(async (me) => (await import('/web/app.js')).shell.unlock(me), PRIMARY);
  await h.page.click(`${ask} [data-act="add"]`);
  await h.until(() => calls(fake, 'acceptInvite').length === 1, 'accepted after the unlock');
});

test('an invite from the phone host is asked about in the open page; the linked computer only says no', async () => {
  const fake = await open(PRIMARY);
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  h.event('hostLink', { link: INVITE });
  await h.page.click(`${ask} [data-act="add"]`);
  await h.until(() => calls(fake, 'acceptInvite').length === 1, 'accepted');

  const desk = await open({ ...PRIMARY, linked: true }, INVITE);
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  await toastIs('ui.invitePhoneOnly');
  h.event('toast', { msg: 'between' });
  await h.toast('between');
  h.event('hostLink', { link: INVITE });
  await toastIs('ui.invitePhoneOnly');
  assert.equal(await h.page.locator(ask).count(), 0);
  assert.equal(calls(desk, 'acceptInvite').length, 0);
  assert.equal(await stored(), null);
});

test('a shared text goes to the chat picked, which opens; the host is told the share is over', async () => {
  const items = [{ chat: 'c1', kind: 'contact', name: 'Bo' }, { chat: 'self', kind: 'self', name: '' }];
  const fake = await open(PRIMARY, '', { list: { items, tabs: [{ key: 'all', unread: 0 }], requests: [] }, archive: [], send: {} });
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  h.event('hostShare', { text: '  see this  ' });
  await h.page.click('[data-key="pick-c1"]');
  await h.page.click('.picker [data-act="done"]');
  await h.until(() => calls(fake, 'send').length === 1, 'sent');
  assert.deepEqual(calls(fake, 'send'), [{ cid: 'c1', text: 'see this' }]);
  await h.until(async () => (await h.page.evaluate(async () => (await import('/web/app.js')).shell.route())).arg === 'c1', 'the chat open');
  await h.until(() => calls(fake, 'droid.shareDone').length === 1, 'the host told');

  // Nothing but a picture: said so, nothing sent, the host told.
  h.event('hostShare', { files: [{ id: 'f1', mime: 'image/jpeg' }] });
  await toastIs('ui.shareOnlyText');
  await h.until(() => calls(fake, 'droid.shareDone').length === 2, 'the host told');
  assert.equal(calls(fake, 'send').length, 1);
});

test('two new contacts ask two same-name questions, one after the other; yes merges', async () => {
  const fake = await open(PRIMARY, '', {
    sameName: (a) => ({ old: { id: `old-${a.cid}`, name: `<b>${a.cid}</b>` } }),
    mergeKeys: null,
  });
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  h.event('contact', { id: 'n1', isNew: true });
  h.event('contact', { id: 'n2', isNew: true });
  const dlg = '[data-key="same-name"]';
  await h.page.waitForSelector(dlg);
  assert.equal(await h.page.locator(dlg).count(), 1, 'one question at a time');
  assert.ok((await h.page.locator(dlg).innerText()).includes('<b>n1</b>'), 'the name as plain text');
  await h.page.click(`${dlg} [data-act="other"]`);
  await h.until(async () => (await h.page.locator(dlg).innerText().catch(() => '')).includes('<b>n2</b>'), 'the second question');
  await h.page.click(`${dlg} [data-act="same"]`);
  await h.until(() => calls(fake, 'mergeKeys').length === 1, 'merged');
  assert.deepEqual(calls(fake, 'mergeKeys'), [{ old: 'old-n2', fresh: 'n2' }]);
});
