// The settings' pure parts over the real English tables: search folding,
// which sections and entries each kind of device shows, the desktop's
// auto-lock choices, what the settings ask of the platform and the update
// check's deadlines (on node's mock clock).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { mock, test } from 'node:test';

import { serveTables } from './tables.mjs';

const table = (code) => JSON.parse(fs.readFileSync(new URL(`../../../web/i18n/${code}.json`, import.meta.url)));
serveTables({ ru: table('ru'), en: table('en') });
const { useLang, t } = await import('../../../web/i18n.js');
const { fold, findSettings, visibleSecs, attention, INDEX } = await import('../../../web/screens/setsec.js');
const { autolockShown, updateCheck } = await import('../../../web/screens/settings.js');
const { ASK_MS, platformData } = await import('../../../web/screens/setplatform.js');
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
  const src = ['settings.js', 'setsec.js', 'setplatform.js'].map((f) => fs.readFileSync(new URL(`../../../web/screens/${f}`, import.meta.url), 'utf8')).join('\n');
  const keys = new Set([...src.matchAll(/'(ui\.[A-Za-z0-9.]+[A-Za-z0-9])'/g)].map((m) => m[1]));
  for (const s of [0, 30, 300, 3600, 86400, 604800]) keys.add(`ui.timerNames.${s}`);
  for (const s of [60, 300, 3600]) keys.add(`ui.deskAutoMin.${s}`);
  for (const k of aboutKeys()) keys.add(k);
  const en = table('en');
  const ru = table('ru');
  const missing = [...keys].filter((k) => !(k in en) || !(k in ru));
  assert.deepEqual(missing, []);
});

const PHONE = { id: 'P1', name: 'Pat', devAdmin: true, prefs: { Lock: { PIN: false } }, phone: { bio: false, connNote: false, secure: null }, perms: [] };
const BROWSER = { id: 'B1', name: 'Bea', prefs: { Lock: { PIN: false } }, phone: null, perms: [], notify: 'default' };

test('search and attention on the phone and in the browser: permissions, the service line, the notification permission', () => {
  const sections = (d, key) => findSettings(d, t(key)).map((h) => h.section);
  const denied = [{ id: 'camera', state: 'denied' }, { id: 'mic', state: 'ok' }, { id: 'notifications', state: 'denied' }, { id: 'fullscreen', state: 'ask' }];
  const cases = [
    ['phone without permissions or service line', PHONE, { 'ui.permSection': [], 'ui.connNoteHide': [], 'ui.notify': [] }, []],
    ['phone reporting both', { ...PHONE, perms: denied, phone: { ...PHONE.phone, connNote: true } }, { 'ui.permSection': ['notify'], 'ui.connNoteHide': ['notify'] },
      [{ section: 'notify', key: 'ui.attnCamera' }, { section: 'notify', key: 'ui.attnNotify' }]],
    ['browser not asked yet', BROWSER, { 'ui.notify': ['notify'], 'ui.permSection': [] }, []],
    ['browser refused', { ...BROWSER, notify: 'denied' }, { 'ui.notify': [] }, [{ section: 'notify', key: 'ui.attnNotify' }]],
    ['browser without notifications', { ...BROWSER, notify: 'none' }, { 'ui.notify': [] }, []],
  ];
  for (const [name, d, found, attn] of cases) {
    for (const [key, want] of Object.entries(found)) assert.deepEqual(sections(d, key).filter((s) => s === 'notify'), want, `${name}: ${key}`);
    assert.deepEqual(attention(d), attn, name);
  }
  // Rows only a device that is not linked shows.
  assert.deepEqual(findSettings(BROWSER, t('ui.readReceipts')).map((h) => h.section), ['privacy']);
  assert.deepEqual(findSettings(BROWSER, t('ui.wipe')).map((h) => h.section), ['profile']);
});

// Runs `f` on node's mock clock; `flush` lets pending promise steps run.
async function onMockClock(f) {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    await f();
  } finally {
    mock.timers.reset();
  }
}
const flush = () => new Promise((r) => setImmediate(r));
const never = () => new Promise(() => {});

// The phone host's capability object as the pages see it: each operation
// answers from `ops`.
const phoneNative = (ops) => ({ kind: 'android', updateNow: async () => ({ state: 'none' }), ...ops });

test('the platform\'s answers: each within its deadline, safe values when late, failing or missing, nothing asked in the browser', async () => {
  const failing = () => Promise.reject(new Error('host gone'));
  const browserAsked = [];
  const unasked = (name) => async () => {
    browserAsked.push(name);
    return name === 'version' ? '9.9' : [{ id: 'camera', state: 'denied' }];
  };
  const cases = [
    ['a phone that answers', phoneNative({ version: async () => '2.1', perms: async () => [{ id: 'camera', state: 'ask' }], bio: async () => true, connNote: async () => true, secureOn: async () => false }),
      { version: '2.1', perms: [{ id: 'camera', state: 'ask' }], phone: { bio: true, connNote: true, secure: false }, touch: true, canUpdate: true }],
    ['a phone that says screenshots are blocked', phoneNative({ version: async () => '2.1', perms: async () => [], bio: async () => false, connNote: async () => false, secureOn: async () => true }),
      { version: '2.1', perms: [], phone: { bio: false, connNote: false, secure: true }, touch: true, canUpdate: true }],
    ['a phone that never answers', phoneNative({ version: never, perms: never, bio: never, connNote: never, secureOn: never }),
      { version: '', perms: [], phone: { bio: false, connNote: false, secure: null }, touch: true, canUpdate: true }],
    ['a phone that fails', phoneNative({ version: failing, perms: failing, bio: failing, connNote: failing, secureOn: failing }),
      { version: '', perms: [], phone: { bio: false, connNote: false, secure: null }, touch: true, canUpdate: true }],
    ['a phone that answers something else', phoneNative({ version: async () => '2.1', perms: async () => [], bio: async () => 'yes', connNote: async () => 1, secureOn: async () => 'yes' }),
      { version: '2.1', perms: [], phone: { bio: false, connNote: false, secure: null }, touch: true, canUpdate: true }],
    ['a phone that cannot tell', phoneNative({ version: async () => 7, perms: async () => 'x' }),
      { version: '', perms: [], phone: { bio: false, connNote: false, secure: null }, touch: true, canUpdate: true }],
    ['the desktop', { kind: 'desktop', version: async () => '1.2.3', perms: async () => [], updateNow: async () => ({}) },
      { version: '1.2.3', perms: [], phone: null, touch: false, canUpdate: true }],
    ['the browser', { kind: 'browser', version: unasked('version'), perms: unasked('perms'), updateNow: async () => ({ state: 'none' }) },
      { version: '', perms: [], phone: null, touch: false, canUpdate: false }],
  ];
  await onMockClock(async () => {
    for (const [name, native, want] of cases) {
      let got = null;
      platformData({ native }).then((d) => (got = d));
      await flush();
      mock.timers.tick(ASK_MS - 1);
      await flush();
      const late = Object.values(native).some((f) => f === never);
      assert.equal(got === null, late, `${name}: held until the deadline`);
      mock.timers.tick(1);
      await flush();
      assert.ok(got, `${name}: answered by the deadline`);
      const { notify, ...rest } = got;
      assert.deepEqual(rest, want, name);
      assert.equal(notify, 'none', name);
    }
  });
  assert.deepEqual(browserAsked, []);
});

test('the browser\'s notification permission, or none where notifications do not exist', async () => {
  const cases = [[undefined, 'none'], ['default', 'default'], ['granted', 'granted'], ['denied', 'denied'], ['odd', 'none']];
  try {
    for (const [permission, want] of cases) {
      globalThis.Notification = permission === undefined ? undefined : class { static permission = permission; };
      assert.equal((await platformData({ native: { kind: 'browser' } })).notify, want, String(permission));
    }
  } finally {
    delete globalThis.Notification;
  }
});

test('the update check: 90 s for the phone, 600 s for the desktop, then no answer; the phone\'s own texts', async () => {
  let at = 1e12;
  const toasts = [];
  const ui = (desktop, updateNow, desk = never) => ({ desktop, native: { kind: desktop ? 'desktop' : 'android', updateNow }, desk, toast: (s) => toasts.push(s) });
  await onMockClock(async () => {
    for (const [desktop, ms] of [[false, 90000], [true, 600000]]) {
      toasts.length = 0;
      at += 1e6;
      const done = updateCheck(ui(desktop, never), () => at);
      await flush();
      mock.timers.tick(ms - 1);
      await flush();
      assert.deepEqual(toasts, [t('ui.deskUpdating')], `still waiting after ${ms - 1} ms`);
      mock.timers.tick(1);
      await done;
      assert.deepEqual(toasts, [t('ui.deskUpdating'), t('ui.updateNoAnswer')], String(ms));
    }
  });
  const cases = [
    [{ state: 'started' }, 'ui.updateStarted'],
    [{ state: 'none' }, 'ui.deskUpToDate'],
    [{ state: 'later' }, 'ui.updateLater'],
    [{ state: 'error' }, 'ui.updateFailed'],
  ];
  for (const [reply, key] of cases) {
    toasts.length = 0;
    at += 1e6;
    await updateCheck(ui(false, async () => reply), () => at);
    assert.deepEqual(toasts, [t('ui.deskUpdating'), t(key)], JSON.stringify(reply));
  }
  toasts.length = 0;
  at += 1e6;
  await updateCheck(ui(true, never, async () => ({ restart: true })), () => at);
  assert.deepEqual(toasts, [t('ui.deskUpdating'), t('ui.deskUpdateRestart')], 'the desktop restarts itself');
});
