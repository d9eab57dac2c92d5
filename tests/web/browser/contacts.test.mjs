// The contact list in chromium against the fake host: sorted contacts from
// the list and the archive, the filter surviving redraws and kept only
// among the contact screens, read-only requests, and the wide column.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, screenOf, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness({ viewport: { width: 600, height: 800 } });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);
const calls = (fake, m) => fake.calls.filter((c) => c.m === m);
const contact = (id, name, more = {}) => ({ chat: id, kind: 'contact', id, name, ...more });
const LIST = {
  tabs: [{ key: 'all', unread: 0 }],
  requests: [{ contact: 'c9', name: 'Zed <i>', group: 'g1', gname: 'Hikers', at: 1, text: 'hi, it is me\u202E' }],
  items: [contact('c2', 'bob'), contact('c1', 'Alice <b>', { trust: 2 }), contact('c3', 'Carl', { web: true })],
};

function contactsSession() {
  return session(h, {
    list: LIST,
    archive: [contact('c4', 'Bea'), { chat: 'gx', kind: 'group', id: 'x', name: 'Old group' }],
    contact: (a) => ({ ID: a.cid, Name: a.cid, Trust: 0 }),
    chatSet: {},
    callLog: [],
  });
}

const names = () => h.page.$$eval('[data-key^="contact-"] .r-name', (ns) => ns.map((n) => n.textContent));
const deliver = (ev, d) =>
  h.page.evaluate(
    async ([ev, d]) => {
      const { pageGen } = await import('/web/host.js');
      window.__zelvoDeliver(JSON.stringify({ gen: pageGen(), ev, d }));
    },
    [ev, d],
  );

test('contacts from the list and the archive, by name; marks; names and requests stay text; no way to add here', async () => {
  contactsSession();
  await boot(h, 'home');
  await shell('go', 'contacts');
  await h.page.waitForSelector('[data-key="contacts-q"]');
  assert.deepEqual(await names(), ['Alice <b>', 'Bea', 'bob', 'Carl']);
  assert.equal(await h.page.locator('[data-key="contact-c1"] .alarm').count(), 1, 'a changed key is marked');
  assert.match(await h.page.locator('[data-key="contact-c3"]').innerText(), /In a browser/);
  assert.match(await h.page.locator(screenOf('contacts')).innerText(), /added on your phone/);
  assert.equal(await h.page.locator('#app b, #app i').count(), 0);
  await h.page.click('[data-act="request"]');
  const card = await h.page.locator('.overlay').innerText();
  assert.match(card, /Zed <i>/);
  assert.match(card, /Hikers/);
  assert.match(card, /hi, it is me\u202E/);
  assert.match(card, /on your phone/);
  const acts = await h.page.$$eval('.overlay [data-act]', (ns) => ns.map((n) => n.getAttribute('data-act')));
  assert.deepEqual(acts, ['close'], 'nothing to accept or decline');
  await h.page.click('.overlay [data-act="close"]');
});

test('the filter keeps its text, caret and focus while events redraw the list', async () => {
  const fake = contactsSession();
  await boot(h, 'home');
  await shell('go', 'contacts');
  await h.page.waitForSelector('[data-key="contacts-q"]');
  await h.page.focus('[data-key="contacts-q"]');
  await h.page.keyboard.type('B');
  assert.deepEqual(await names(), ['Alice <b>', 'Bea', 'bob'], 'any case, anywhere in the name');
  const loads = calls(fake, 'list').length;
  for (let i = 0; i < 5; i += 1) await deliver('change', { cid: 'c2' });
  await h.until(async () => calls(fake, 'list').length > loads, 'redrawn');
  await h.page.keyboard.type('o');
  const state = await h.page.evaluate(() => {
    const f = document.querySelector('[data-key="contacts-q"]');
    return [document.activeElement === f, f.value, f.selectionStart];
  });
  assert.deepEqual(state, [true, 'Bo', 2]);
  assert.deepEqual(await names(), ['bob']);
});

test('the filter is kept for a contact and back, and dropped on leaving the contacts', async () => {
  contactsSession();
  await boot(h, 'home');
  await shell('go', 'contacts');
  await h.page.waitForSelector('[data-key="contacts-q"]');
  await h.page.fill('[data-key="contacts-q"]', 'car');
  await h.page.click('[data-key="contact-c3"]');
  await h.page.waitForSelector(screenOf('contact'), { state: 'attached' });
  await h.page.click(`${screenOf('contact')} [data-back]`);
  await h.page.waitForSelector('[data-key="contacts-q"]');
  assert.equal(await h.page.inputValue('[data-key="contacts-q"]'), 'car');
  assert.deepEqual(await names(), ['Carl']);
  await shell('go', 'calls');
  await h.page.waitForSelector(screenOf('calls'), { state: 'attached' });
  await shell('go', 'contacts');
  await h.page.waitForSelector('[data-key="contacts-q"]');
  assert.equal(await h.page.inputValue('[data-key="contacts-q"]'), '');
  assert.equal((await names()).length, 4);
});

test('the wide layout shows the list as the column and a hint in the main part', async () => {
  contactsSession();
  await h.page.setViewportSize({ width: 1200, height: 800 });
  try {
    await boot(h, 'home');
    await shell('go', 'contacts');
    await h.page.waitForSelector('#side [data-key="contacts-q"]');
    assert.match(await h.page.locator(screenOf('contacts')).innerText(), /Pick a contact/);
    await h.page.click('#side [data-key="contact-c2"]');
    await h.page.waitForSelector(screenOf('contact'), { state: 'attached' });
    await h.page.waitForSelector('#side [data-key="contact-c2"][aria-current="true"]');
  } finally {
    await h.page.setViewportSize({ width: 600, height: 800 });
  }
});
