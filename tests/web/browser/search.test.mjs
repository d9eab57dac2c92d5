// The search screen in chromium against the fake host: typing waits for a
// pause, hits open their chat at the line, Back returns to the search with
// its query and then to where the search was opened.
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
const M1 = 'a'.repeat(32);
const HITS = [
  { chat: 'c2', name: 'Helga <b>', msg: '', text: '', at: 0 },
  { chat: 'c2', name: 'Helga <b>', msg: M1, text: 'say hel\u202Elo <i>HEL</i>', at: Date.now() },
];

test('typing waits for a pause; hits show as text; a hit opens its line; Back returns to the query, then home', async () => {
  const fake = session(h, {
    search: (a) => (a.q ? HITS : []),
    messages: [{ id: M1, mine: false, at: Date.now(), text: 'say hello', state: 2, seen_at: 1 }],
    draft: { text: '', re: '' },
    contact: { ID: 'c2', Name: 'Helga', Trust: 0 },
    chatSet: {},
    markOpened: null,
    setDraft: null,
  });
  await boot(h, 'home');
  await h.page.click(`${screenOf('home')} [aria-label="Search"]`);
  await h.page.waitForSelector('[data-key="search-q"]');
  assert.equal(await h.page.evaluate(() => document.activeElement.getAttribute('data-key')), 'search-q');
  await h.page.keyboard.type('hel', { delay: 20 });
  await h.page.waitForSelector(`[data-key="hit-${M1}"]`);
  assert.deepEqual(calls(fake, 'search').map((c) => c.a), [{ q: 'hel' }], 'one search after the pause');
  const snippet = h.page.locator(`[data-key="hit-${M1}"] .r-prev`);
  assert.equal(await snippet.innerText(), 'say hel\u202Elo <i>HEL</i>');
  assert.deepEqual(await snippet.locator('b').allInnerTexts(), ['hel', 'HEL']);
  assert.equal(await h.page.locator('#app i').count(), 0);
  assert.equal(await h.page.locator('[data-key="hit-c2"] .r-name').innerText(), 'Helga <b>');

  await h.page.click(`[data-key="hit-${M1}"]`);
  await h.highlighted(M1);
  assert.deepEqual(await shellRoute(h), { name: 'chat', arg: 'c2', sub: M1 });
  await h.page.click(`${screenOf('chat')} [data-back]`);
  await h.page.waitForSelector(`[data-key="hit-${M1}"]`);
  assert.equal(await h.page.inputValue('[data-key="search-q"]'), 'hel', 'the query is kept');
  await h.page.click(`${screenOf('search')} [data-back]`);
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });

  await shell('go', 'search');
  await h.page.waitForSelector('[data-key="search-q"]');
  assert.equal(await h.page.inputValue('[data-key="search-q"]'), '', 'a new search starts empty');
  await h.page.fill('[data-key="search-q"]', 'zzz');
  fake.set('search', []);
  await h.page.waitForFunction(() => /Nothing found/.test(document.querySelector('[data-key="search-hits"]').innerText));
});
