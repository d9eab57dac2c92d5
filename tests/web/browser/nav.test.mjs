// Navigation in chromium: the layout crossing 900 px, the bar and its
// counts, the bar under the lock, and a burst of changes folded into few
// redraws.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, screenOf, session, shellState } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness({ viewport: { width: 600, height: 700 } });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);
const draws = async () => (await shellState(h)).draws;
const settle = async (msg) => {
  h.event('toast', { msg });
  await h.toast(msg);
};

test('crossing 900 px redraws home, but on a chat only the column and bar change', async () => {
  session(h);
  await h.page.setViewportSize({ width: 600, height: 700 });
  await boot(h, 'home');
  assert.equal(await h.page.locator('#nav .nav .nb').count(), 4, 'the bar on a narrow root');
  let n = await draws();
  await h.page.setViewportSize({ width: 1000, height: 700 });
  await h.page.waitForFunction(() => !document.getElementById('side').hidden);
  await h.until(async () => (await draws()) === n + 1, 'a redraw of home');
  assert.equal(await h.page.locator('#nav').isHidden(), true, 'no bottom bar when wide');
  assert.equal(await h.page.locator('#side .nav.rail .nb.on').getAttribute('data-sec'), 'chats');
  await shell('go', 'chat', 'c1');
  n = await draws();
  await h.page.setViewportSize({ width: 600, height: 700 });
  await h.page.waitForFunction(() => document.getElementById('side').hidden);
  await settle('after narrow');
  assert.equal(await draws(), n, 'the chat is not redrawn');
  await h.page.setViewportSize({ width: 1000, height: 700 });
  await h.page.waitForFunction(() => !document.getElementById('side').hidden);
  assert.equal(await draws(), n);
  await h.page.setViewportSize({ width: 600, height: 700 });
});

test('a list reply with the same counts leaves the bar alone; new counts redraw it', async () => {
  let unread = 2;
  session(h, { list: () => ({ tabs: [{ key: 'all', unread }], requests: [{ id: 'r1' }] }) });
  await boot(h, 'home');
  // Home asks for its own counts; the call log's bar asks once.
  await shell('go', 'calls');
  await h.page.waitForSelector('#nav .nb[data-sec="chats"] .badge');
  assert.equal(await h.page.locator('#nav .nb[data-sec="chats"] .badge').innerText(), '2');
  assert.equal(
    await h.page.locator('#nav .nb[data-sec="contacts"]').getAttribute('aria-label'),
    'Contacts: 1 requests',
  );
  await h.page.evaluate(() => (document.querySelector('#nav .nav').dataset.mark = 'x'));
  await shell('call', 'list', { folder: 'all' });
  assert.equal(await h.page.evaluate(() => document.querySelector('#nav .nav').dataset.mark), 'x');
  unread = 5;
  await shell('call', 'list', { folder: 'all' });
  await h.page.waitForFunction(() => document.querySelector('#nav .nb[data-sec="chats"] .badge').innerText === '5');
  assert.equal(await h.page.evaluate(() => document.querySelector('#nav .nav').dataset.mark), undefined);
});

test('with the lock screen up no bar shows, even after a late list reply', async () => {
  let answer;
  let asked = 0;
  const fake = session(h, {
    start: { locked: true, id: 'me1' },
    prefs: { Lock: { On: true, After: 0 } },
    lock: { stopped: false },
    list: () => {
      asked += 1;
      return asked === 1 ? new Promise((r) => (answer = r)) : { tabs: [], requests: [] };
    },
  });
  await boot(h, 'lock');
  await shell('unlock', { id: 'me1', name: 'Ann' });
  await shell('go', 'calls');
  // Other columns may ask too; the first answer is the one held back.
  await h.until(() => asked >= 1, 'the bar asks for counts');
  h.event('lockNow', null);
  await h.page.waitForSelector(screenOf('lock'), { state: 'attached' });
  answer({ tabs: [{ key: 'all', unread: 3 }], requests: [] });
  await settle('after late list');
  assert.equal(await h.page.locator('#nav').isHidden(), true);
  assert.equal(await h.page.locator('#nav .nb').count(), 0);
  // The seal's lock call follows the lock screen, on its own time.
  await h.until(() => fake.calls.some((c) => c.m === 'lock'), 'the seal');
});

test('200 change events in 20 ms make at most 3 redraws', async () => {
  session(h);
  await boot(h, 'home');
  const before = await draws();
  await h.page.evaluate(async () => {
    const { pageGen } = await import('/web/host.js');
    const gen = pageGen();
    for (let i = 0; i < 200; i++) window.__zelvoDeliver(JSON.stringify({ gen, ev: 'change', d: { cid: `c${i % 7}` } }));
  });
  await settle('after burst');
  await h.until(async () => (await draws()) > before, 'one redraw');
  const made = (await draws()) - before;
  assert.ok(made >= 1 && made <= 3, `${made} redraws`);
});

test('a chat opened from the call log, then its details, then Back twice: the call log', async () => {
  session(h);
  await boot(h, 'home');
  await shell('go', 'calls');
  await shell('go', 'chat', 'c1');
  await shell('go', 'contact', 'c1');
  await shell('go', 'chat', 'c1');  // the details' own Back
  await shell('back');
  assert.deepEqual(await h.page.evaluate(async () => (await import('/web/app.js')).shell.route()), { name: 'calls', arg: '', sub: '' });
});
