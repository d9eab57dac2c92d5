// Enter on every PIN and name form of this computer, in chromium against
// the fake host: Enter in the form's last field does what its one main
// button does; and a PIN form shows that it is at work (its button
// disabled) until the program answers, however it was sent.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness({ viewport: { width: 600, height: 800 } });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);
const GID = '0123456789abcdef0123456789abcdef';
const INFO = { version: '1.2.3', chip: true, hello: false, autolock: 0, autostart: false, lang: 'en', sysLang: 'en', theme: '', art: true };
const LINKED = {
  start: { id: 'A1', name: 'Ann', linked: true },
  prefs: { Lock: { PIN: true, On: false, After: 0 } },
  devices: [{ Kind: 2, Name: 'Computer · Zelvo · Linux', This: true, At: 3, Seen: 0 }],
  'desk.info': INFO,
};
const LIST = {
  list: { tabs: [{ key: 'all', unread: 0 }], requests: [], items: [{ chat: 'c2', kind: 'contact', id: 'c2', name: 'Bob' }] },
  archive: [],
};

// A dialog of the security section, opened by its row.
const securityRow = (row) => async () => {
  await boot(h, 'home');
  await shell('go', 'settings', 'security');
  await h.page.locator(`#app [data-key="${row}"]`).click();
};
const opened = (name, arg, sub) => async () => {
  await boot(h, 'home');
  await shell('go', name, arg, sub);
};

// form: what a person fills; methods: the session's answers besides LINKED;
// fields: [data-key, value] in order, Enter in the last; ticks: boxes ticked
// first; call: the call Enter makes; busy: the button shown at work.
const FORMS = [
  {
    form: 'the dialog that sets the PIN',
    methods: { prefs: { Lock: { PIN: false, On: false, After: 0 } } },
    open: securityRow('sec-set'),
    fields: [['pin-new', '123456'], ['pin-repeat', '123456']],
    call: ['setPIN', { old: '', pin: '123456' }],
    busy: '[data-act="ok"]',
  },
  {
    form: 'the dialog that changes the PIN',
    open: securityRow('sec-change'),
    fields: [['pin-cur', '111111'], ['pin-new', '123456'], ['pin-repeat', '123456']],
    call: ['setPIN', { old: '111111', pin: '123456' }],
    busy: '[data-act="ok"]',
  },
  {
    form: 'the dialog that clears the PIN',
    open: securityRow('sec-clear'),
    fields: [['pin-cur', '123456']],
    call: ['clearPIN', { pin: '123456' }],
    busy: '[data-act="ok"]',
  },
  {
    form: 'the dialog that turns the lock on',
    open: securityRow('sec-lock-on'),
    fields: [['pin-cur', '123456']],
    call: ['setLock', { pin: '123456', on: true, after: 0, bio: false }],
    busy: '[data-act="ok"]',
  },
  {
    form: 'the dialog that sets the duress PIN',
    open: securityRow('sec-duress'),
    fields: [['pin-cur', '123456'], ['pin-duress', '9876543210']],
    call: ['setDuress', { pin: '123456', duress: '9876543210' }],
    busy: '[data-act="ok"]',
  },
  {
    form: 'the dialog that clears the duress PIN',
    open: securityRow('sec-duressClear'),
    fields: [['pin-cur', '123456']],
    call: ['clearDuress', { pin: '123456' }],
    busy: '[data-act="ok"]',
  },
  {
    form: 'the lock screen',
    methods: { start: { locked: true, id: 'A1', name: 'Ann' } },
    open: () => boot(h, 'lock'),
    fields: [['lock-pin', '123456']],
    call: ['unlock', { pin: '123456' }],
    busy: '[data-act="unlock"]',
  },
  {
    form: 'the PIN of the hidden chats',
    open: opened('hidden'),
    fields: [['lock-pin', '123456']],
    call: ['hidden', { pin: '123456' }],
    busy: '[data-act="unlock"]',
  },
  {
    form: 'the protection screen after linking',
    methods: { start: { id: 'A1', name: 'Ann', linked: true, protect: true }, prefs: { Lock: { PIN: false, On: false, After: 0 } }, setLock: null },
    open: () => boot(h, 'protect'),
    fields: [['protect-pin', '123456']],
    call: ['setPIN', { old: '', pin: '123456' }],
    busy: '[data-act="setPin"]',
  },
  {
    form: 'the PIN that moves the keys onto the key chip',
    methods: { 'desk.info': { ...INFO, chip: false, chipNow: true }, 'desk.toChip': {} },
    open: opened('settings', 'desktop'),
    fields: [['chip-pin', '123456']],
    call: ['checkPIN', { pin: '123456' }],
  },
  {
    form: "a contact's new name",
    methods: { contact: { ID: 'c2', Name: 'Bob', Trust: 0, Code: '12345' }, chatSet: {} },
    open: opened('contact', 'c2'),
    fields: [['rename-field', 'Robert']],
    call: ['rename', { cid: 'c2', name: 'Robert' }],
  },
  {
    form: "a group's new name",
    methods: {
      group: { ID: GID, Name: 'Team', Chat: `g${GID}`, Left: false, Admin: true, OldPeers: 0, Members: [{ Key: 'k1', Name: 'Ann', Me: true, Admin: true }] },
      chatSet: {},
    },
    open: opened('group', GID, 'info'),
    fields: [['group-name', 'Crew']],
    call: ['renameGroup', { g: GID, name: 'Crew' }],
  },
  {
    form: "a new group's name",
    methods: { ...LIST, home: { requests: [], items: LIST.list.items, self: {} } },
    open: opened('newGroup'),
    ticks: ['pick-c2'],
    fields: [['newgroup-name', 'Club']],
    call: ['createGroup', { name: 'Club', cids: ['c2'] }],
  },
  {
    form: "a new folder's name",
    methods: { ...LIST, folders: [] },
    open: async () => {
      await opened('folders')();
      await h.page.locator('[data-act="new"]').click();
    },
    fields: [['folder-name', 'Family']],
    call: ['setFolder', { old: '', name: 'Family', chats: [] }],
  },
];

for (const f of FORMS) {
  test(`Enter in ${f.form} does what its button does`, async () => {
    // The call's answer waits until the button's state has been seen.
    let answer = null;
    const held = new Promise((r) => (answer = r));
    const fake = session(h, { ...LINKED, ...f.methods, [f.call[0]]: () => held });
    await f.open();
    for (const key of f.ticks || []) await h.page.locator(`[data-key="${key}"]`).check();
    for (const [key, value] of f.fields) await h.page.locator(`input[data-key="${key}"]`).fill(value);
    await h.page.locator(`input[data-key="${f.fields.at(-1)[0]}"]`).press('Enter');
    await h.until(() => fake.calls.some((c) => c.m === f.call[0]), `${f.call[0]} from Enter in ${f.form}`);
    assert.deepEqual(fake.calls.filter((c) => c.m === f.call[0]).map((c) => c.a), [f.call[1]], f.form);
    if (f.busy) assert.equal(await h.page.locator(f.busy).isDisabled(), true, `${f.form} shows it is at work`);
    answer(f.call[0] === 'unlock' ? { ok: true, me: { id: 'A1', name: 'Ann' } } : null);
    if (f.busy) await h.page.waitForFunction((sel) => !document.querySelector(sel)?.disabled, f.busy);
  });
}

test('Enter while an input method composes, or with Shift, sends nothing', async () => {
  const fake = session(h, { ...LINKED, rename: null, contact: { ID: 'c2', Name: 'Bob', Trust: 0, Code: '12345' }, chatSet: {} });
  await opened('contact', 'c2')();
  const field = h.page.locator('[data-key="rename-field"]');
  await field.fill('with Shift');
  await field.press('Shift+Enter');
  await field.fill('while composing');
  await field.evaluate((n) => n.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true })));
  await field.fill('Robert');
  await field.press('Enter');
  // The page calls in the order of the keys: a rename by an earlier key
  // would come first.
  await h.until(() => fake.calls.some((c) => c.m === 'rename'), 'rename from the plain Enter');
  assert.deepEqual(fake.calls.find((c) => c.m === 'rename').a, { cid: 'c2', name: 'Robert' });
});
