// The chat list and the archive in chromium against the fake host: rows,
// tabs, the right-click menu, the archive round trip, and a burst of changes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, methods, screenOf, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness({ viewport: { width: 600, height: 700 } });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const NOW = Date.now();
const ITEMS = [
  { chat: 'self', kind: 'self', id: 'self', k: 'lbl.home.saved', last: NOW, pin: 1, unread: 0, prev: { mine: true, text: 'note' } },
  { chat: 'c1', kind: 'contact', id: 'c1', name: 'Bob', trust: 2, last: NOW - 1000, unread: 3, muted: true, prev: { from: '', text: 'hi there' } },
  { chat: 'c2', kind: 'contact', id: 'c2', name: 'Cleo', last: NOW - 2000, unread: 0, draft: 'half a thought', prev: { text: 'old' } },
  { chat: 'g0123456789abcdef0123456789abcdef', kind: 'group', id: '0123456789abcdef0123456789abcdef', name: 'Team', call: true, last: NOW - 3000, unread: 0, prev: { from: 'Dan', text: 'see you' } },
];
const TABS = [
  { key: 'all', k: 'lbl.folder.all', unread: 3 },
  { key: 'unread', k: 'lbl.folder.unread', unread: 3 },
  { key: 'f:Work', name: 'Work', unread: 0 },
];

function listing(over = {}) {
  return (a) => ({ folder: a.folder, items: a.folder === 'f:Work' ? ITEMS.slice(3) : ITEMS, tabs: TABS, arch: 2, archUnread: 1, requests: [], ...over });
}

const rowText = (key) => h.page.locator(`#app [data-key="${key}"]`).innerText();

test('rows show names, marks, previews, drafts and counts in the engine order', async () => {
  session(h, { list: listing() });
  await boot(h, 'home');
  await h.page.waitForSelector('#app [data-key="c1"]');
  const keys = await h.page.$$eval('#app .list .chat2[data-key]', (ns) => ns.map((n) => n.getAttribute('data-key')));
  assert.deepEqual(keys, ITEMS.map((i) => i.chat));
  assert.match(await rowText('self'), /Saved messages|Saved/i);
  assert.match(await rowText('self'), /You: note/);
  const bob = await rowText('c1');
  assert.match(bob, /Bob/);
  assert.match(bob, /hi there/);
  assert.equal(await h.page.locator('#app [data-key="c1"] .badge.off').innerText(), '3', 'a muted unread count');
  assert.match(await rowText('c2'), /Draft: half a thought/);
  assert.equal(await h.page.locator('#app [data-key="c2"] .r-prev.alarm').count(), 1);
  assert.match(await rowText(ITEMS[3].chat), /Dan: see you/);
  assert.match(await h.page.locator('#app [data-act="archive"]').innerText(), /Archive[\s\S]*1 unread chat/);
});

test('a tab asks for its folder; a row opens its chat or group', async () => {
  const fake = session(h, {
    list: listing(),
    messages: [],
    draft: { text: '', re: '' },
    group: { ID: ITEMS[3].id, Name: 'Team', Members: [] },
  });
  await boot(h, 'home');
  await h.page.click('#app [data-key="tab-f:Work"]');
  await h.until(async () => fake.calls.some((c) => c.m === 'list' && c.a.folder === 'f:Work'), 'the folder asked for');
  await h.page.waitForFunction(() => !document.querySelector('#app [data-key="c1"]'));
  assert.equal(await h.page.locator('#app [data-key="tab-f:Work"]').getAttribute('aria-pressed'), 'true');
  await h.page.click('#app [data-key="tab-all"]');
  await h.page.click(`#app [data-key="${ITEMS[3].chat}"]`);
  await h.page.waitForSelector(screenOf('group'), { state: 'attached' });
});

test('the right-click menu offers what fits the row and calls the engine', async () => {
  const fake = session(h, { list: listing(), setPinned: null, setMute: null, markOpened: null, setArchived: null });
  await boot(h, 'home');
  const cases = [
    { key: 'c1', want: ['pin', 'archive', 'unmute', 'read', 'folders'], act: 'unmute', call: ['setMute', { chat: 'c1', sec: 0 }] },
    { key: 'self', want: ['unpin', 'archive', 'folders'], act: 'unpin', call: ['setPinned', { chat: 'self', on: false }] },
    { key: 'c2', want: ['pin', 'archive', 'mute', 'folders'], act: 'archive', call: ['setArchived', { chat: 'c2', on: true }] },
  ];
  for (const c of cases) {
    await h.page.click(`#app [data-key="${c.key}"]`, { button: 'right' });
    const acts = await h.page.$$eval('.overlay.sheet [data-act]', (ns) => ns.map((n) => n.getAttribute('data-act')));
    assert.deepEqual(acts, c.want, c.key);
    await h.page.click(`.overlay.sheet [data-act="${c.act}"]`);
    await h.until(async () => fake.calls.some((x) => x.m === c.call[0] && JSON.stringify(x.a) === JSON.stringify(c.call[1])), c.act);
  }
});

test('a refused pin shows the engine error as a toast', async () => {
  session(h, {
    list: listing(),
    setPinned: () => {
      throw Object.assign(new Error('too many'), { code: { k: 'err.chat.pinLimit' } });
    },
  });
  await boot(h, 'home');
  await h.page.click('#app [data-key="c2"]', { button: 'right' });
  await h.page.click('.overlay.sheet [data-act="pin"]');
  await h.toast('too many');
});

test('the archive round trip keeps the archive flag while in its chats', async () => {
  const archived = [{ ...ITEMS[1], arch: true }];
  session(h, { list: listing(), archive: archived, messages: [], draft: { text: '', re: '' }, chatSet: {}, contact: { ID: 'c1', Name: 'Bob', Trust: 0 } });
  await boot(h, 'home');
  await h.page.click('#app [data-act="archive"]');
  await h.page.waitForSelector(screenOf('archive'), { state: 'attached' });
  await h.page.click('#app [data-key="c1"]');
  await h.page.waitForSelector(screenOf('chat'), { state: 'attached' });
  await h.page.click('#app [data-back]');
  await h.page.waitForSelector(screenOf('archive'), { state: 'attached' });
  await h.page.click('#app [data-back]');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
});

test('200 changes within 20 ms lead to at most 3 list calls', async () => {
  const fake = session(h, { list: listing() });
  await boot(h, 'home');
  await h.page.waitForSelector('#app [data-key="c1"]');
  const before = methods(fake).filter((m) => m === 'list').length;
  await h.page.evaluate(async () => {
    const { pageGen } = await import('/web/host.js');
    const gen = pageGen();
    for (let i = 0; i < 200; i++) window.__zelvoDeliver(JSON.stringify({ gen, ev: 'change', d: { cid: `c${i % 7}` } }));
  });
  h.event('toast', { msg: 'settled' });
  await h.toast('settled');
  // The redraw's list call is on its way to the host when the toast shows:
  // wait for it, then give any further ones time to come too.
  const lists = () => methods(fake).filter((m) => m === 'list').length;
  await h.until(() => lists() > before, 'the list read again');
  await new Promise((r) => setTimeout(r, 300));
  const after = lists();
  assert.ok(after - before >= 1, 'the list was read again');
  assert.ok(after - before <= 3, `${after - before} list calls`);
});

test('names holding mark-up and direction marks are shown as text', async () => {
  const evil = '<img src=x onerror=alert(1)>\u202Egnp.exe\u200B';
  session(h, { list: listing({ items: [{ ...ITEMS[1], name: evil, prev: { text: '<b>bold</b>' } }] }) });
  await boot(h, 'home');
  await h.page.waitForSelector('#app [data-key="c1"]');
  assert.equal(await h.page.locator('#app [data-key="c1"] .r-name').innerText(), evil);
  assert.equal(await h.page.locator('#app img, #app b').count(), 0);
});
