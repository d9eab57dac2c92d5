// The entry and lock pages' pure parts over the real English tables: wait
// texts, PIN reply lines, the linked-phone line and the PIN dialogs' rules.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { serveTables } from './tables.mjs';

const table = (code) => JSON.parse(fs.readFileSync(new URL(`../../../web/i18n/${code}.json`, import.meta.url)));
serveTables({ ru: table('ru'), en: table('en') });
const { useLang, t } = await import('../../../web/i18n.js');
const { waitText, pinMsg } = await import('../../../web/screens/lock.js');
const { linkedText } = await import('../../../web/screens/link.js');
const { FORMS, checkForm, fieldLabel } = await import('../../../web/screens/pinform.js');
await useLang('en');

test('waitText rounds up to seconds, and to minutes from 120 s', () => {
  const cases = [
    [119000, 'ui.pinWaitSec', 119],
    [119500, 'ui.pinWaitMin', 2],
    [1, 'ui.pinWaitSec', 1],
    [0, 'ui.pinWaitSec', 0],
    [-5000, 'ui.pinWaitSec', 0],
    [120000, 'ui.pinWaitMin', 2],
    [120001, 'ui.pinWaitMin', 3],
    [600000, 'ui.pinWaitMin', 10],
  ];
  for (const [ms, key, n] of cases) assert.equal(waitText(ms), t(key, { n }), `${ms} ms`);
  assert.equal(waitText(119000), 'Wait 119 s');
});

test('pinMsg for each kind of PIN reply', () => {
  const cases = [
    [{ ok: true }, ''],
    [{ ok: false, bad: true, wait: 30000 }, t('ui.pinBadWait', { wait: t('ui.pinWaitSec', { n: 30 }) })],
    [{ ok: false, wait: 180000 }, t('ui.pinWaitMin', { n: 3 })],
    [{ ok: false, bad: true }, t('ui.pinBad')],
    [{ ok: false, errorCode: 'ui.pinForm', error: 'raw' }, t('ui.pinForm')],
    [{ ok: false, error: 'disk full' }, 'disk full'],
    [{ ok: false }, t('ui.pinBad')],
  ];
  for (const [r, want] of cases) assert.equal(pinMsg(r), want, JSON.stringify(r));
  assert.notEqual(t('ui.pinBad'), 'ui.pinBad', 'the table has the words');
});

test('linkedText names the account, with the days of history only when there are some, each value in its own isolate', () => {
  const I = (s) => `\u2068${s}\u2069`;
  const linked = (name) => `This computer is linked to ${I(name)} (${I('A1')})`;
  const rows = [
    ['no history', { name: 'Ann', id: 'A1', days: 0 }, linked('Ann')],
    ['no days said', { name: 'Ann', id: 'A1' }, linked('Ann')],
    ['one day', { name: 'Ann', id: 'A1', days: 1 }, `${linked('Ann')}; ${I('1')} day of history came over`],
    ['two days', { name: 'Ann', id: 'A1', days: 2 }, `${linked('Ann')}; ${I('2')} days of history came over`],
    ['an Arabic name', { name: 'سلمى', id: 'A1', days: 0 }, linked('سلمى')],
    ['an override left open after a lone end of isolate', { name: 'Max\u2069\u202Ey', id: 'A1', days: 3 }, `${linked('Max\u202Ey\u202C')}; ${I('3')} days of history came over`],
  ];
  for (const [what, me, want] of rows) assert.equal(linkedText(me), want, what);
});

test('the PIN dialogs: fields, labels and checks', () => {
  assert.deepEqual(
    Object.fromEntries(Object.entries(FORMS).map(([k, f]) => [k, f.fields])),
    { set: ['new', 'repeat'], change: ['cur', 'new', 'repeat'], clear: ['cur'], lock: ['cur'], duress: ['cur', 'duress'], duressClear: ['cur'] },
  );
  assert.deepEqual(Object.keys(FORMS).filter((k) => FORMS[k].danger), ['clear', 'duressClear']);
  assert.equal(fieldLabel('duress', 'cur'), 'ui.pinNormal');
  assert.equal(fieldLabel('change', 'cur'), 'ui.pinCur');
  assert.equal(fieldLabel('set', 'new', true), 'ui.pinNewLong');
  const cases = [
    ['set', { new: '123456', repeat: '123456' }, false, { values: { new: '123456' } }],
    ['set', { new: '123456', repeat: '123457' }, false, { error: 'ui.pinMismatch' }],
    ['set', { new: '12345', repeat: '12345' }, false, { error: 'ui.pinForm' }],
    ['set', { new: '1234567890123', repeat: '1234567890123' }, false, { error: 'ui.pinForm' }],
    ['set', { new: '12345a', repeat: '12345a' }, false, { error: 'ui.pinForm' }],
    ['set', { new: '123456789', repeat: '123456789' }, true, { error: 'ui.pinFormLong' }],
    ['set', { new: '1234567890', repeat: '1234567890' }, true, { values: { new: '1234567890' } }],
    ['set', { new: '12345', repeat: '12345' }, true, { error: 'ui.pinFormLong' }],
    ['set', { new: '1234567890123', repeat: '1234567890123' }, true, { error: 'ui.pinFormLong' }],
    ['change', { cur: '11111', new: '2222222222', repeat: '2222222222' }, true, { error: 'ui.pinForm' }],
    ['change', { cur: '111111', new: '222222', repeat: '222222' }, false, { values: { cur: '111111', new: '222222' } }],
    ['change', { cur: '11111', new: '222222', repeat: '222222' }, false, { error: 'ui.pinForm' }],
    ['duress', { cur: '111111', duress: '999999' }, false, { values: { cur: '111111', duress: '999999' } }],
    ['clear', { cur: '' }, false, { error: 'ui.pinForm' }],
  ];
  for (const [kind, values, long, want] of cases) assert.deepEqual(checkForm(kind, values, long), want, `${kind} ${JSON.stringify(values)}`);
});
