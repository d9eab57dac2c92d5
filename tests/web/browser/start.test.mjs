// The start screen in each role, in chromium: the desktop's single link card
// whatever the account view says; the phone's and the browser build's name
// card (account number, the bad-link warning, the guest note outside the
// phone, the move-in button only with the "transfer" capability), saving the
// name once with `setName` and going on, a failed save shown and kept.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, screenOf, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness({ fixtures: true, roles: true });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);
const card = () => h.page.evaluate(() => ({
  acts: [...document.querySelectorAll('[data-key="screen-start"] button')].map((b) => b.dataset.act),
  name: Boolean(document.querySelector('[data-key="start-name"]')),
  guest: Boolean(document.querySelector('[data-key="start-guest"]')),
  bad: Boolean(document.querySelector('[data-key="start-bad"]')),
  id: document.querySelector('[data-key="start-id"]')?.textContent ?? null,
}));

const UNNAMED = { id: 'ZL-AB12-CD34', name: '', linked: false, caps: { transfer: true, invite: true, devicesAdmin: true } };

test('the shell\'s start screen: the desktop links only, the phone asks for a name', async () => {
  const rows = [
    ['desktop, fresh', '', { start: { id: '', name: '', fresh: true } }, { acts: ['link'], name: false }],
    ['desktop, an unnamed account with every capability', '', { start: UNNAMED }, { acts: ['link'], name: false }],
    ['phone with the move', '?role=phone', { start: UNNAMED }, { acts: ['go', 'link', 'transfer', 'restore'], name: true, guest: false }],
    ['phone without it', '?role=phone', { start: { ...UNNAMED, caps: {} } }, { acts: ['go', 'link', 'restore'], name: true, guest: false }],
  ];
  for (const [what, query, methods, want] of rows) {
    session(h, methods);
    await h.goto(`index.html${query}`);
    await h.page.waitForSelector(screenOf('start'), { state: 'attached' });
    const got = await card();
    assert.deepEqual(got.acts, want.acts, what);
    assert.equal(got.name, want.name, what);
    if (want.name) {
      assert.equal(got.guest, want.guest, what);
      assert.equal(got.id, await tr('ui.numberIs', { id: UNNAMED.id }), what);
    }
  }
});

test('the phone saves the trimmed name once and opens the chat list; a failed save stays', async () => {
  let fail = true;
  let release = null;
  const fake = session(h, {
    start: UNNAMED,
    setName: async () => {
      await new Promise((r) => (release = r));
      if (fail) throw new Error('name refused');
      return null;
    },
  });
  await h.goto('index.html?role=phone');
  const field = h.page.locator('[data-key="start-name"]');
  await field.waitFor();
  assert.equal(await h.page.evaluate(() => document.activeElement?.dataset.key), 'start-name', 'the field has the focus');
  await field.fill('   ');
  await field.press('Enter');
  await h.page.click('[data-act="go"]');
  await field.fill('  Ann  ');
  await field.press('Enter');
  await h.page.click('[data-act="go"]');
  await h.until(() => release, 'setName asked');
  release();
  await h.toast('name refused');
  assert.deepEqual(fake.calls.filter((c) => c.m === 'setName').map((c) => c.a), [{ name: 'Ann' }], 'one save at a time, blanks never');
  assert.equal(await h.page.locator(screenOf('start')).count(), 1);
  fail = false;
  release = null;
  await h.page.click('[data-act="go"]');
  await h.until(() => release, 'setName asked again');
  release();
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  assert.equal(fake.calls.filter((c) => c.m === 'setName').length, 2);
});

test('the browser build\'s start card: the guest note, the bad link, and where its buttons lead', async () => {
  await h.goto('fixtures/plain.html');
  const got = await h.page.evaluate(async () => {
    const start = await import('/web/screens/start.js');
    await (await import('/web/i18n.js')).useLang('en');
    const went = [];
    const ctx = {
      doc: document, me: { id: 'ZL-9999-0000', name: '' }, badLink: true, native: { kind: 'browser' },
      mount: (n) => {
        document.body.replaceChildren(n);
        return true;
      },
      go: (name) => went.push(name), toast: () => {}, rpc: { call: async () => null },
      afterName: () => went.push('done'),
    };
    start.show(ctx);
    const acts = [...document.querySelectorAll('button')].map((b) => b.dataset.act);
    for (const a of ['link', 'restore']) document.querySelector(`[data-act="${a}"]`).click();
    document.querySelector('[data-key="start-name"]').value = 'Bo';
    document.querySelector('[data-act="go"]').click();
    await new Promise((r) => setTimeout(r, 0));
    return {
      acts, went, guest: Boolean(document.querySelector('[data-key="start-guest"]')),
      bad: Boolean(document.querySelector('[data-key="start-bad"]')), name: ctx.me.name,
    };
  });
  assert.deepEqual(got, { acts: ['go', 'link', 'restore'], went: ['link', 'restore', 'done'], guest: true, bad: true, name: 'Bo' });
});
