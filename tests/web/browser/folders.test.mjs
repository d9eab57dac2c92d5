// The folder screens in chromium against the fake host: the list and its
// limit, creating, editing (chats not offered stay in the folder) and
// deleting after a question.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, screenOf, session, shellRoute } from './shellkit.mjs';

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
const ITEMS = [
  { chat: 'c1', kind: 'contact', id: 'c1', name: 'Ann <b>' },
  { chat: 'c2', kind: 'contact', id: 'c2', name: 'Bob' },
  { chat: 'self', kind: 'self', id: 'self', name: '' },
];

function foldersSession(folders) {
  return session(h, {
    folders,
    list: { tabs: [{ key: 'all', unread: 0 }], requests: [], items: ITEMS },
    archive: [],
    setFolder: null,
    delFolder: null,
  });
}

const toRoute = (name, arg = '', sub = '') =>
  h.until(async () => {
    const r = await shellRoute(h);
    return r.name === name && r.arg === arg && r.sub === sub;
  }, `${name} ${arg} ${sub}`);

test('the list: counts, the editor of each, and no new folder past ten', async () => {
  foldersSession([{ name: 'Work <i>', chats: ['c1', 'c2'] }]);
  await boot(h, 'home');
  await shell('go', 'folders');
  await h.page.waitForSelector('[data-key="folder-Work <i>"]');
  assert.match(await h.page.locator('[data-key="folder-Work <i>"]').innerText(), /Work <i>\s*Chats: 2/);
  assert.equal(await h.page.isDisabled('[data-act="new"]'), false);
  foldersSession(Array.from({ length: 10 }, (_, i) => ({ name: `F${i}`, chats: [] })));
  await shell('go', 'home');
  await shell('go', 'folders');
  await h.page.waitForSelector('[data-key="folder-F9"]');
  assert.equal(await h.page.isDisabled('[data-act="new"]'), true);
  assert.match(await h.page.locator(screenOf('folders')).innerText(), /At most 10 folders/);
});

test('a new folder is saved with its trimmed name and ticked chats', async () => {
  const fake = foldersSession([]);
  await boot(h, 'home');
  await shell('go', 'folders');
  await h.page.click('[data-act="new"]');
  await h.page.waitForSelector('[data-key="folder-name"]');
  assert.equal(await h.page.locator('[data-act="delete"]').count(), 0);
  await h.page.fill('[data-key="folder-name"]', '  Family ');
  await h.page.check('[data-key="pick-self"]');
  await h.page.check('[data-key="pick-c2"]');
  await h.page.click('[data-act="save"]');
  await h.until(async () => calls(fake, 'setFolder').length === 1, 'saved');
  assert.deepEqual(calls(fake, 'setFolder')[0].a, { old: '', name: 'Family', chats: ['self', 'c2'] });
  await toRoute('folders');
});

test('editing keeps chats that are not offered; deleting asks first', async () => {
  const fake = foldersSession([{ name: 'Work', chats: ['c1', 'gGone'] }]);
  await boot(h, 'home');
  await shell('go', 'folders', 'Work');
  await h.page.waitForSelector('[data-key="pick-c1"]');
  assert.equal(await h.page.isChecked('[data-key="pick-c1"]'), true);
  await h.page.uncheck('[data-key="pick-c1"]');
  await h.page.check('[data-key="pick-c2"]');
  await h.page.fill('[data-key="folder-name"]', 'Job');
  await h.page.click('[data-act="save"]');
  await h.until(async () => calls(fake, 'setFolder').length === 1, 'saved');
  assert.deepEqual(calls(fake, 'setFolder')[0].a, { old: 'Work', name: 'Job', chats: ['gGone', 'c2'] });
  await toRoute('folders');
  await shell('go', 'folders', 'Work');
  await h.page.waitForSelector('[data-act="delete"]');
  await h.page.click('[data-act="delete"]');
  await h.page.click('.overlay [data-act="no"]');
  assert.equal(calls(fake, 'delFolder').length, 0);
  await h.page.click('[data-act="delete"]');
  assert.match(await h.page.locator('.overlay').innerText(), /Delete the folder “Work”/);
  await h.page.click('.overlay [data-act="yes"]');
  await h.until(async () => calls(fake, 'delFolder').length === 1, 'deleted');
  assert.deepEqual(calls(fake, 'delFolder')[0].a, { name: 'Work' });
});
