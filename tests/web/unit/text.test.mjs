// The page text engine and the screen-text accessor over small tables.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { EN, RU, serveTables } from './tables.mjs';

const asked = serveTables({ ru: RU, en: EN, de: null });
const i18n = await import('../../../web/i18n.js');
const { TX } = await import('../../../web/tx.js');
const { t, useLang, errText, sysText, msgText, noticeText, pinErrText, tOr, dayLabel, pickLang, dots } = i18n;

test('numbered sets and names read before the Russian table has arrived', () => {
  assert.equal(i18n.baseTable(), undefined);
  assert.deepEqual(TX.timerNames, {});
  assert.deepEqual(TX.lockAfter, {});
  assert.deepEqual(TX.deskAutoMin, {});
  assert.deepEqual(TX.colorNames, []);
  assert.deepEqual(TX.wallNames, []);
  assert.equal(TX.loading, 'Загрузка…', 'the fallback word');
  assert.equal(TX.hello, 'ui.hello', 'the key, as t gives it');
  assert.equal('loading' in TX, false, 'nothing is in the Russian table yet');
});

test('numbered sets and names after the Russian table', async () => {
  assert.equal(await useLang('ru'), 'ru');
  assert.deepEqual(TX.timerNames, { 30: '30 секунд', 300: '5 минут' });
  assert.deepEqual(TX.lockAfter, { 60: '1 минута' });
  assert.deepEqual(TX.deskAutoMin, { 5: '5 минут' });
  assert.deepEqual(TX.colorNames, ['зелёный', 'синий'], 'a list ordered by number');
  assert.deepEqual(TX.wallNames, ['точки']);
  assert.equal(TX.loading, 'Загрузка из таблицы', 'the table wins over the fallback word');
  assert.equal(TX.noSuchName, undefined);
  assert.equal(TX.reload, 'Перезагрузить', 'a fallback word the table lacks');
  assert.equal('hello' in TX, true);
  assert.equal('timerNames' in TX, true);
  assert.equal('noSuchName' in TX, false);
});

test('t over Russian and English tables', async () => {
  await useLang('ru');
  const ru = [
    [['ui.minutes', { n: 1 }], '1 минута'],
    [['ui.minutes', { n: 3 }], '3 минуты'],
    [['ui.minutes', { n: 25 }], '25 минут'],
    [['ui.minutes', { n: 21 }], '21 минута'],
    [['ui.minutes', { n: 1.5 }], '1.5 минуты'],
    [['ui.minutes', {}], '{n} минуты'],
    [['ui.hello', { name: '{name}' }], 'Привет, {name}'],
    [['ui.braces', { c: 'C', a: 'A', 'a{b': 'X' }], 'оставить {a{b} и C'],
    [['ui.braces', { b: '{c}', c: 'C' }], 'оставить {a{c} и C'],
    [[{ k: 'ui.outer', s: { inner: { k: 'ui.inner', p: { x: 7 } } } }], 'внешний: внутренний 7'],
    [['ui.outer', {}], 'внешний: {inner}'],
    [['ui.loading'], 'Загрузка из таблицы'],
    [['ui.reload'], 'Перезагрузить'],
    [['ui.nowhere'], 'ui.nowhere'],
    [[undefined], ''],
  ];
  for (const [args, want] of ru) assert.equal(t(...args), want, JSON.stringify(args));

  assert.equal(await useLang('en'), 'en');
  const en = [
    [['ui.minutes', { n: 1 }], '1 minute'],
    [['ui.minutes', { n: 1.5 }], '1.5 minutes'],
    [['ui.minutes', { n: 2 }], '2 minutes'],
    [[{ k: 'ui.outer', s: { inner: { k: 'ui.inner', p: { x: 1 } } } }], 'outer: inner 1'],
    [['ui.onlyRu'], 'только по-русски'],
    [['ui.reload'], 'Перезагрузить'],
    [['ui.nowhere'], 'ui.nowhere'],
  ];
  for (const [args, want] of en) assert.equal(t(...args), want, JSON.stringify(args));
});

test('coded texts show their words only when this page knows every key', async () => {
  await useLang('en');
  const cases = [
    [errText, { message: 'from the program', code: { k: 'ui.err.known' } }, 'known error'],
    [errText, { message: 'from the program', code: 'ui.err.known' }, 'known error'],
    [errText, { message: 'from the program', code: { k: 'ui.err.newer' } }, 'from the program'],
    [errText, { message: 'nested', code: { k: 'ui.err.nested', s: { why: { k: 'ui.err.newer' } } } }, 'nested'],
    [errText, { message: 'failed [ui.err.known] here' }, 'known error'],
    [errText, { message: 'failed [ui.err.newer] here' }, 'failed [ui.err.newer] here'],
    [errText, { message: 'engine', code: 'ui.err.engineLoad' }, 'не удалось загрузить движок'],
    [sysText, { sysk: { k: 'ui.hello', p: { name: 'Ann' } }, sys: 'Привет, Ann' }, 'Hello, Ann'],
    [sysText, { sysk: { k: 'sys.newer' }, sys: 'старые слова' }, 'старые слова'],
    [sysText, { sysk: { k: 'sys.newer' } }, 'sys.newer'],
    [msgText, { textk: { k: 'ui.err.known' }, text: 'words' }, 'known error'],
    [msgText, { textk: { k: 'x.newer' }, text: 'words' }, 'words'],
    [noticeText, { noticeCode: { k: 'ui.err.known' }, notice: 'n' }, 'known error'],
    [noticeText, { noticeCode: { k: 'x.newer' }, notice: 'n' }, 'n'],
    [pinErrText, { errorCode: { k: 'ui.err.known' }, error: 'e' }, 'known error'],
    [pinErrText, { errorCode: { k: 'x.newer' }, error: 'e' }, 'e'],
  ];
  for (const [f, arg, want] of cases) assert.equal(f(arg), want, `${f.name} ${JSON.stringify(arg)}`);
  assert.equal(tOr('ui.err.known', 'fb'), 'known error');
  assert.equal(tOr('ui.err.newer', 'fb'), 'fb');
});

test('a language without a table shows Russian and is fetched once', async () => {
  const before = asked.length;
  assert.equal(await useLang('de'), 'de');
  assert.equal(i18n.currentLang(), 'de');
  assert.equal(i18n.loadedLang(), 'ru');
  assert.equal(t('ui.hello', { name: 'A' }), 'Привет, A');
  await useLang('de');
  assert.deepEqual(asked.slice(before), ['de'], 'the failed table is not asked for again');
  assert.equal(await useLang('zz'), 'en', 'a code that is not ours');
});

test('dayLabel by whole calendar days', async () => {
  const now = new Date(2026, 11, 15, 9, 30);  // a Tuesday
  await useLang('en');
  const en = [
    [new Date(2026, 11, 15, 0, 1), 'Today'],
    [new Date(2026, 11, 14, 23, 59), 'Yesterday'],
    [new Date(2026, 11, 9, 12), 'Wednesday'],
    [new Date(2026, 11, 8, 12), 'Tuesday, December 8'],
    [new Date(2025, 11, 15, 12), 'Monday, December 15, 2025'],
  ];
  for (const [day, want] of en) assert.equal(dayLabel(day, now), want, String(day));
  await useLang('ru');
  const ru = [
    [new Date(2026, 11, 15, 0, 1), 'Сегодня'],
    [new Date(2026, 11, 14, 23, 59), 'Вчера'],
    [new Date(2026, 11, 9, 12), 'Среда'],
    [new Date(2026, 11, 8, 12), 'Вторник, 8 декабря'],
    [new Date(2025, 11, 15, 12), 'Понедельник, 15 декабря 2025 г.'],
  ];
  for (const [day, want] of ru) assert.equal(dayLabel(day, now), want, String(day));
});

test('pickLang and dots', () => {
  const cases = [
    [['nn'], 'nb'], [['no-NO'], 'nb'], [['pt-BR'], 'pt'], [['ja'], 'en'], [['zh-Hans', 'de_AT'], 'de'],
    [[], 'en'], [['EN-gb'], 'en'],
  ];
  for (const [list, want] of cases) assert.equal(pickLang(list), want, list.join(','));
  assert.equal(dots('a', '', null, 'b', ['c', undefined]), 'a · b · c');
});
