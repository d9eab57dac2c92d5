// The settings' pure parts over the real English tables: search folding,
// which sections and entries each kind of device shows, and the desktop's
// auto-lock choices.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { serveTables } from './tables.mjs';

const table = (code) => JSON.parse(fs.readFileSync(new URL(`../../../web/i18n/${code}.json`, import.meta.url)));
serveTables({ ru: table('ru'), en: table('en') });
const { useLang, t } = await import('../../../web/i18n.js');
const { fold, findSettings, visibleSecs, attention, INDEX } = await import('../../../web/screens/setsec.js');
const { autolockShown } = await import('../../../web/screens/settings.js');
const { aboutKeys } = await import('../../../web/screens/about.js');
await useLang('en');

const DESK = { id: 'A1', name: 'Ann', desktop: true, linked: true, desk: { chip: true }, prefs: { Lock: { PIN: true } } };

test('search folding: case, accents, ß and the final sigma', () => {
  const cases = [
    ['Straße', 'strasse'],
    ['STRASSE', 'strasse'],
    ['Café', 'cafe'],
    ['ΛΌΓΟΣ', 'λογοσ'],
    ['λόγος', 'λογοσ'],
    ['  Relay ', 'relay'],
  ];
  for (const [text, want] of cases) assert.equal(fold(text), want, text);
  assert.ok(fold('Die Straße').includes(fold('strasse')));
  assert.ok(fold('ο λόγος').includes(fold('ΛΟΓΟΣ')), 'a final sigma matches the capital');
});

test('the sections each kind of device shows', () => {
  const cases = [
    [DESK, ['security', 'privacy', 'calls', 'look', 'devices', 'desktop', 'about']],
    [{ phone: true, devAdmin: true }, ['security', 'privacy', 'calls', 'look', 'notify', 'devices', 'backup', 'about']],
    [{}, ['security', 'privacy', 'calls', 'look', 'notify', 'backup', 'about']],
  ];
  for (const [d, want] of cases) assert.deepEqual(visibleSecs(d), want);
});

test('search on the desktop: words of a setting find their section, the duress PIN and hidden chats are never found', () => {
  assert.deepEqual(findSettings(DESK, 'relay'), [{ section: 'calls', text: t('ui.relay') }]);
  assert.ok(findSettings(DESK, 'SECURITY').some((h) => h.section === 'security' && h.text === t('ui.secSecurity')));
  for (const q of ['duress', 'hidden', '', '   ', 'zzzz']) assert.deepEqual(findSettings(DESK, q), [], q);
  assert.ok(!INDEX.some((e) => /duress|hidden/i.test(e.key)));
  // Rows the desktop does not show are not found either.
  assert.deepEqual(findSettings(DESK, t('ui.readReceipts')), []);
  assert.deepEqual(findSettings(DESK, t('ui.backup')), []);
  // The PIN rows follow whether the PIN is set and whether it may be removed.
  const noChip = { ...DESK, desk: { chip: false } };
  assert.deepEqual(findSettings(noChip, t('ui.pinClear')), []);
  assert.equal(findSettings(DESK, t('ui.pinClear')).length, 1);
  assert.deepEqual(findSettings({ ...DESK, prefs: null }, t('ui.pinChange')), []);
});

test('attention on the desktop: one item for where the keys are kept', () => {
  const cases = [
    [{ chip: true, protector: 'tpm' }, []],
    [{ chip: false }, ['ui.attnChip']],
    [{ chip: false, protector: 'keyring' }, ['ui.attnChip']],
    [{ chip: false, protector: 'file' }, ['ui.attnKeyFile']],
    [{ chip: false, chipNow: true, protector: 'file', keyringNow: true }, ['ui.attnKeyFile']],
    [null, []],
  ];
  for (const [desk, keys] of cases) {
    const want = keys.map((key) => ({ section: 'desktop', key }));
    assert.deepEqual(attention({ ...DESK, desk }), want, JSON.stringify(desk));
  }
});

test('auto-lock: the five choices, anything else shown as the first', () => {
  const cases = [[0, 0], [-1, -1], [60, 60], [300, 300], [3600, 3600], [120, 0], [undefined, 0], ['x', 0], [-2, 0]];
  for (const [v, want] of cases) assert.equal(autolockShown(v), want, String(v));
});

test('every text the settings pages read has English words', () => {
  const src = ['settings.js', 'setsec.js'].map((f) => fs.readFileSync(new URL(`../../../web/screens/${f}`, import.meta.url), 'utf8')).join('\n');
  const keys = new Set([...src.matchAll(/'(ui\.[A-Za-z0-9.]+[A-Za-z0-9])'/g)].map((m) => m[1]));
  for (const s of [0, 30, 300, 3600, 86400, 604800]) keys.add(`ui.timerNames.${s}`);
  for (const s of [60, 300, 3600]) keys.add(`ui.deskAutoMin.${s}`);
  for (const k of aboutKeys()) keys.add(k);
  const en = table('en');
  const ru = table('ru');
  const missing = [...keys].filter((k) => !(k in en) || !(k in ru));
  assert.deepEqual(missing, []);
});
