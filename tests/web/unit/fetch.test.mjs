// How tables are fetched: Russian gets a second try, other languages one,
// and a table that arrived is never asked for again.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { RU, serveTables } from './tables.mjs';

let ruAnswers = 0;
const asked = serveTables({
  ru: () => (++ruAnswers === 1 ? new Response('{broken', { status: 200 }) : new Response(JSON.stringify(RU), { status: 200 })),
  de: () => new Response('gone', { status: 500 }),
});
const i18n = await import('../../../web/i18n.js');

test('Russian is tried twice, another language once, a loaded table never again', async () => {
  assert.equal(await i18n.useLang('de'), 'de');
  assert.deepEqual([...asked].sort(), ['de', 'ru', 'ru']);
  assert.equal(i18n.loadedLang(), 'ru', 'the second try of Russian arrived');
  assert.equal(i18n.t('ui.hello', { name: 'A' }), 'Привет, A');
  await i18n.useLang('de');
  await i18n.useLang('ru');
  assert.equal(asked.length, 3);
  assert.equal(await i18n.loadLang('xx'), false, 'not one of ours');
  assert.equal(asked.length, 3);
});
