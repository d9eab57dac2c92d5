// The language at start and when the user chooses one, with the program's
// tables served by devhost and the preference kept by the fake desktop.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { fakeHost } from '../fakehost.mjs';
import { ORIGIN, startHarness } from '../harness.mjs';

let h;
before(async () => {
  h = await startHarness({ fixtures: true });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const page = () =>
  h.page.evaluate(() => ({
    out: document.getElementById('out').textContent,
    lang: document.documentElement.lang,
    cur: window.L.currentLang(),
    draws: window.L.state.draws,
  }));

test('a slow Russian table: the fallback words by 3,000 ms, a redraw when it comes', async (t) => {
  const fake = fakeHost(h, { 'desk.info': { lang: '', sysLang: 'ru' }, setLang: {} });
  const ru = h.hold('i18n/ru.json');
  t.after(() => ru.release());
  // The page's clock stands still from its first moment: only runFor moves it.
  const start = Date.now();
  await h.page.clock.install({ time: start });
  await h.page.clock.pauseAt(start + 1000);
  await h.goto('fixtures/lang.html');
  await ru.asked;
  await h.page.clock.runFor(2999);
  assert.equal((await page()).out, '', 'still waiting for the table');
  await h.page.clock.runFor(1);
  await h.until(async () => (await page()).draws === 1, 'the start screen');
  assert.deepEqual(await page(), { out: 'Загрузка… | ui.back', lang: 'ru', cur: 'ru', draws: 1 });
  ru.release();
  await h.until(async () => (await page()).draws === 2, 'the redraw');
  assert.deepEqual(await page(), { out: 'Загрузка… | Назад', lang: 'ru', cur: 'ru', draws: 2 });
  await h.until(() => fake.calls.some((c) => c.m === 'setLang'), 'setLang');
  assert.deepEqual(fake.calls.find((c) => c.m === 'setLang').a, { lang: 'ru' });
});

test('a language whose table fails keeps the choice, shows Russian and tells the program "ru"', async (t) => {
  const fake = fakeHost(h, { 'desk.info': { lang: 'en', sysLang: 'en' }, 'desk.set': {}, setLang: {} });
  await h.goto('fixtures/lang.html');
  await h.until(() => h.page.evaluate(() => window.L.state.started), 'the start');
  assert.deepEqual(await page(), { out: 'Loading… | Back', lang: 'en', cur: 'en', draws: 1 });
  // German's table fails to arrive.
  await h.page.route(`${ORIGIN}/web/i18n/de.json`, (route) => route.fulfill({ status: 404, body: 'not here' }));
  t.after(() => h.page.unroute(`${ORIGIN}/web/i18n/de.json`));
  assert.equal(await h.page.evaluate(() => window.L.choose('de')), 'de');
  await h.page.evaluate(() => (window.L.state.draws = 0));
  assert.deepEqual(
    fake.calls.filter((c) => c.m !== 'desk.info').map((c) => [c.m, c.a]),
    [['desk.set', { k: 'lang', v: 'de' }], ['setLang', { lang: 'ru' }]],
  );
  assert.deepEqual(
    await h.page.evaluate(() => [window.L.currentLang(), window.L.loadedLang(), document.documentElement.lang]),
    ['de', 'ru', 'ru'],
  );
});

test("choosing the system's language stores \"\" and switches to the desktop's sysLang", async () => {
  const fake = fakeHost(h, { 'desk.info': { lang: 'ru', sysLang: 'en' }, 'desk.set': {}, setLang: {} });
  await h.goto('fixtures/lang.html');
  await h.until(() => h.page.evaluate(() => window.L.state.started), 'the start');
  assert.equal((await page()).cur, 'ru');
  assert.equal(await h.page.evaluate(() => window.L.choose('')), 'en');
  assert.deepEqual(
    fake.calls.filter((c) => c.m !== 'desk.info').map((c) => [c.m, c.a]),
    [['desk.set', { k: 'lang', v: '' }], ['setLang', { lang: 'en' }]],
  );
  assert.deepEqual(await h.page.evaluate(() => [window.L.currentLang(), document.documentElement.lang]), ['en', 'en']);
});

test('a preference that cannot be read or stored still gives a language', async () => {
  const fake = fakeHost(h, { 'desk.info': { err: 'down' }, 'desk.set': { err: 'disk full' }, setLang: {} });
  await h.goto('fixtures/lang.html');
  await h.until(() => h.page.evaluate(() => window.L.state.started), 'the start');
  const sys = await h.page.evaluate(() => navigator.languages);
  assert.equal((await page()).cur, sys[0].slice(0, 2) === 'ru' ? 'ru' : 'en', `the browser's ${sys}`);
  const err = await h.page.evaluate(() => window.L.choose('ru').then(() => null, (e) => e.message));
  assert.equal(err, 'disk full');
  assert.equal((await page()).cur, 'ru', 'switched all the same');
  assert.deepEqual(fake.calls.at(-1), { m: 'setLang', a: { lang: 'ru' }, b64: undefined });
});
