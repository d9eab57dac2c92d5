// A group's member pages and the new-group screen in chromium against the
// fake host: member marks, admin actions, adding members, the old-version
// lock on edits, the member page's relation, and creating a group; and, in
// the phone's role, what only the account's main device offers there:
// hiding the chat and asking a group-only member to become a contact.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, screenOf, session, shellRoute, shots } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness({ roles: true, viewport: { width: 700, height: 900 } });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);
const calls = (fake, m) => fake.calls.filter((c) => c.m === m);
const GID = '0123456789abcdef0123456789abcdef';
const MEMBERS = [
  { Key: 'k1', Name: 'Ann', Me: true, Admin: true, Contact: '' },
  { Key: 'k2', Name: 'Bob', Admin: true, Contact: 'c2', Trust: 1 },
  { Key: 'k3', Name: 'Cy', Contact: '' },
  { Key: 'k4', Name: 'Di', Contact: 'c4', Trust: 2, GroupOnly: true },
  { Key: 'k5', Name: 'Ed <b>', Contact: 'c5', GroupOnly: true, Web: true, Unreach: 2 },
  { Key: 'k6', Name: 'Flo', Contact: 'c6', GroupOnly: true, Asked: true },
];
const GROUP = { ID: GID, Name: 'Team', Chat: `g${GID}`, Timer: 0, Left: false, Admin: true, OldPeers: 0, Members: MEMBERS };
const HOME = {
  requests: [],
  items: [
    { chat: 'c2', kind: 'contact', id: 'c2', name: 'Bob' },
    { chat: 'c7', kind: 'contact', id: 'c7', name: 'Gus' },
    { chat: 'c8', kind: 'contact', id: 'c8', name: 'Hal' },
    { chat: `g${GID}`, kind: 'group', id: GID, name: 'Team' },
  ],
  self: {},
};

function groupSession(group = GROUP, more = {}) {
  return session(h, {
    group,
    home: HOME,
    chatSet: {},
    contact: (a) => ({ ID: a.cid, Name: a.cid, Trust: 0, Code: '12345 67890', Hidden: false }),
    messages: [],
    draft: { text: '', re: '' },
    setAdmin: null,
    removeMember: null,
    addMembers: null,
    renameGroup: null,
    leaveGroup: null,
    ...more,
  });
}

// The group's page `sub`, on the desktop or in the role the address asks.
async function openPage(sub, address = 'index.html') {
  await h.goto(address);
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  await shell('go', 'group', GID, sub);
  await h.page.waitForSelector(`${screenOf('group')} .bar h1`);
}

const text = (sel) => h.page.locator(sel).innerText();

test('the members list: each row shows its marks; own and warned rows as the rules say', async () => {
  groupSession();
  await openPage('info');
  assert.match(await text(screenOf('group')), /Members: 6 of 50/);
  const cases = [
    ['k1', 'You · admin', 'DIV'],
    ['k2', 'Bob · admin', 'BUTTON'],
    ['k3', 'Cy · connecting', 'BUTTON'],
    ['k4', 'Di · Keys changed', 'BUTTON'],
    ['k5', 'Ed <b> · group member only · In a browser · unreachable', 'BUTTON'],
    ['k6', 'Flo · group member only', 'BUTTON'],
  ];
  for (const [key, want, tag] of cases) {
    const row = h.page.locator(`[data-key="member-${key}"]`);
    assert.equal(await row.locator('.r-main').innerText(), want, key);
    assert.equal(await row.evaluate((n) => n.tagName), tag, key);
  }
  assert.equal(await h.page.locator('[data-key="member-k4"].warn').count(), 1, 'a changed key is a warning');
  assert.equal(await h.page.locator(`${screenOf('group')} b`).count(), 0, 'names stay text');
});

test('admin actions: rename trimmed, make admin, remove after asking, leave after asking', async () => {
  const fake = groupSession();
  await openPage('info');
  await h.page.fill('[data-key="group-name"]', '   ');
  await h.page.click('[data-act="rename"]');
  await h.page.fill('[data-key="group-name"]', '  Crew  ');
  await h.page.click('[data-act="rename"]');
  await h.until(async () => calls(fake, 'renameGroup').length === 1, 'renamed');
  assert.deepEqual(calls(fake, 'renameGroup')[0].a, { g: GID, name: 'Crew' }, 'an empty name did nothing');

  await h.page.click('[data-key="member-k3"]');
  await h.page.waitForSelector('[data-act="admin"]');
  await h.page.click('[data-act="admin"]');
  await h.until(async () => calls(fake, 'setAdmin').length === 1, 'admin');
  assert.deepEqual(calls(fake, 'setAdmin')[0].a, { g: GID, key: 'k3', on: true });
  await h.page.click('[data-act="remove"]');
  await h.page.click('.overlay [data-act="no"]');
  assert.equal(calls(fake, 'removeMember').length, 0, 'no without asking');
  await h.page.click('[data-act="remove"]');
  assert.match(await text('.overlay'), /Remove Cy from the group\?/);
  await h.page.click('.overlay [data-act="yes"]');
  await h.until(async () => calls(fake, 'removeMember').length === 1, 'removed');
  assert.deepEqual(calls(fake, 'removeMember')[0].a, { g: GID, key: 'k3' });
  await h.until(async () => (await shellRoute(h)).sub === 'info', 'back to the list');

  await h.page.waitForSelector('[data-act="leave"]');
  await h.page.click('[data-act="leave"]');
  await h.page.click('.overlay [data-act="yes"]');
  await h.until(async () => calls(fake, 'leaveGroup').length === 1, 'left');
});

test('a member of an older version locks the edits and says why', async () => {
  groupSession({ ...GROUP, OldPeers: 2 });
  await openPage('info');
  assert.match(await text('[data-key="old-peers"]'), /phone/i);
  for (const act of ['add', 'rename']) assert.equal(await h.page.isDisabled(`[data-act="${act}"]`), true, act);
  await h.page.click('[data-key="member-k2"]');
  await h.page.waitForSelector('[data-act="admin"]');
  for (const act of ['admin', 'remove']) assert.equal(await h.page.isDisabled(`[data-act="${act}"]`), true, act);
});

test('the adding page offers contacts not yet in the group and adds the ticked ones', async () => {
  const fake = groupSession();
  await openPage('add');
  const offered = await h.page.$$eval('[data-key^="pick-"]', (ns) => ns.map((n) => n.getAttribute('data-key')));
  assert.deepEqual(offered, ['pick-c7', 'pick-c8']);
  await h.page.click('[data-act="addToGroup"]');
  assert.equal(calls(fake, 'addMembers').length, 0, 'nothing ticked, nothing sent');
  await h.page.check('[data-key="pick-c8"]');
  await h.page.click('[data-act="addToGroup"]');
  await h.until(async () => calls(fake, 'addMembers').length === 1, 'added');
  assert.deepEqual(calls(fake, 'addMembers')[0].a, { g: GID, cids: ['c8'] });
  await h.until(async () => (await shellRoute(h)).sub === 'info', 'back to the list');
});

test("the member page: the phone asks group-only members, a contact gets a direct chat, not an admin's buttons", async () => {
  groupSession({ ...GROUP, Admin: false });
  const cases = [
    ['k5', /ask to become contacts on your phone/, 'unreachable'],
    ['k3', /still joining/, null],
    ['k6', /request sent/, null],
  ];
  for (const [key, want, note] of cases) {
    await openPage(`m:${key}`);
    assert.match(await text('[data-key="relation"]'), want, key);
    if (note) assert.match(await text(screenOf('group')), /do not reach this member/);
    assert.equal(await h.page.locator('[data-act="admin"]').count(), 0, 'not an admin');
  }
  await openPage('m:k2');
  assert.equal(await text('[data-key="safety-code"]'), '12345 67890');
  await h.page.click('[data-act="write"]');
  await h.until(async () => {
    const r = await shellRoute(h);
    return r.name === 'chat' && r.arg === 'c2';
  }, 'the direct chat');
});

// ---- The phone's role: the account's main device ----

const PHONE = 'index.html?role=phone';
const MAIN = { id: 'me1', name: 'Ann', linked: false };
const WITH_PIN = { Lock: { PIN: true, On: false, After: 0 } };
const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);

test("hiding the group's chat: offered by the main device once a PIN guards it; hidden already, without a PIN or on a linked device not", async () => {
  const rows = [
    // [case, address, start, prefs, group, offered]
    ['main device, a member', PHONE, MAIN, WITH_PIN, { ...GROUP, Admin: false }, true],
    ['main device, a left group', PHONE, MAIN, WITH_PIN, { ...GROUP, Left: true }, true],
    ['the browser build', 'index.html?role=browser', MAIN, WITH_PIN, GROUP, true],
    ['main device, hidden already', PHONE, MAIN, WITH_PIN, { ...GROUP, Hidden: true }, false],
    ['main device without a PIN', PHONE, MAIN, { Lock: { PIN: false } }, GROUP, false],
    ['the linked desktop', 'index.html', { id: 'me1', name: 'Ann', linked: true }, WITH_PIN, GROUP, false],
  ];
  for (const [name, address, start, prefs, group, offered] of rows) {
    groupSession(group, { start, prefs });
    await openPage('info', address);
    assert.equal(await h.page.locator('[data-act="hideChat"]').count(), offered ? 1 : 0, name);
  }

  let hidden = false;
  const fake = groupSession(() => ({ ...GROUP, Hidden: hidden }), {
    start: MAIN,
    prefs: WITH_PIN,
    setHidden: () => {
      hidden = true;
    },
  });
  await openPage('info', PHONE);
  assert.equal(await text('[data-act="hideChat"]'), await tr('ui.hideChat'));
  await shots(h, 'group-hide-phone', [360, 800], 1900);
  await h.page.click('[data-act="hideChat"]');
  // The page is drawn again for the hidden chat, which it no longer offers to hide.
  await h.page.locator('[data-act="hideChat"]').waitFor({ state: 'detached' });
  await h.page.waitForSelector('[data-act="leave"]');
  assert.deepEqual(calls(fake, 'setHidden').map((c) => c.a), [{ chat: `g${GID}`, on: true }]);
});

test('the main device asks a group-only member to become a contact, with a note or none; the other relations as on the desktop', async () => {
  groupSession({ ...GROUP, Admin: false }, { start: MAIN });
  for (const [key, want] of [['k3', 'ui.linkingNote'], ['k6', 'ui.asked'], ['k2', 'ui.writeDirect']]) {
    await openPage(`m:${key}`, PHONE);
    assert.equal(await text('[data-key="relation"]'), await tr(want), key);
  }
  assert.equal(await h.page.locator('[data-act="write"]').count(), 1, 'a full contact opens the chat');

  for (const note of ['', '  Hi from the team\nBob  ']) {
    let asked = false;
    const fake = groupSession(() => ({ ...GROUP, Members: MEMBERS.map((mb) => (mb.Key === 'k5' ? { ...mb, Asked: asked } : mb)) }), {
      start: MAIN,
      askContact: () => {
        asked = true;
      },
    });
    await openPage('m:k5', PHONE);
    const form = h.page.locator('[data-key="relation"]');
    assert.equal(await form.locator('p').innerText(), await tr('ui.groupOnlyNote'));
    assert.equal(await h.page.getAttribute('[data-key="req-text"]', 'placeholder'), await tr('ui.reqTextHint'));
    assert.equal(await text('[data-act="ask"]'), await tr('ui.writeDirect'));
    if (!note) await shots(h, 'group-ask-phone');
    await h.page.fill('[data-key="req-text"]', note);
    await h.page.click('[data-act="ask"]');
    // Reloaded: the member now shows as asked.
    await h.page.waitForFunction((s) => document.querySelector('[data-key="relation"]')?.innerText === s, await tr('ui.asked'));
    assert.deepEqual(calls(fake, 'askContact').map((c) => c.a), [{ g: GID, key: 'k5', text: note }]);
  }
});

test('a new group: name and a tick needed, at most 49 ticks, filter, trimmed name; the group opens', async () => {
  const items = Array.from({ length: 52 }, (_, i) => ({ chat: `c${i}`, kind: 'contact', id: `c${i}`, name: `Friend ${String(i).padStart(2, '0')}` }));
  const fake = groupSession(GROUP, { home: { requests: [], items, self: {} }, createGroup: { g: GID } });
  await boot(h, 'home');
  await shell('go', 'newGroup');
  await h.page.waitForSelector('[data-key="newgroup-name"]');
  await h.page.click('[data-act="create"]');
  await h.toast(/group name/);
  await h.page.fill('[data-key="newgroup-name"]', '  Club  ');
  await h.page.click('[data-act="create"]');
  await h.toast(/at least one/);
  for (let i = 0; i < 50; i += 1) await h.page.check(`[data-key="pick-c${i}"]`).catch(() => {});
  assert.equal(await h.page.isChecked('[data-key="pick-c49"]'), false, 'the fiftieth is refused');
  assert.equal(await h.page.locator('[data-key^="pick-"]:checked').count(), 49);
  await h.page.fill('[data-key="newgroup-q"]', 'friend 5');
  assert.equal(await h.page.locator('.pick:visible').count(), 2, 'Friend 50 and 51');
  await h.page.click('[data-act="create"]');
  await h.until(async () => calls(fake, 'createGroup').length === 1, 'created');
  const a = calls(fake, 'createGroup')[0].a;
  assert.equal(a.name, 'Club');
  assert.equal(a.cids.length, 49);
  await h.until(async () => {
    const r = await shellRoute(h);
    return r.name === 'group' && r.arg === GID;
  }, 'the new group');
});
