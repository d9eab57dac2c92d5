// The contact's page and the call log in chromium against the fake host.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, screenOf, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness({ viewport: { width: 600, height: 700 } });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);
const CODE = '12345 67890 12345 67890 12345';
const SET = { pinned: false, arch: false, muted: false, forever: false, until: 0 };

async function openContact(fake) {
  await boot(h, 'home');
  await shell('go', 'contact', 'c1');
  await h.page.waitForSelector(`${screenOf('contact')} [data-key="trust"]`);
  return fake;
}

test('the contact page: code, no QR, no delete; Verify redraws as verified', async () => {
  let trust = 0;
  const fake = session(h, {
    contact: () => ({ ID: 'c1', Name: 'Bob', Trust: trust, Code: CODE, PQ: 'pq', QR: '' }),
    chatSet: SET,
    verify: () => {
      trust = 1;
      return {};
    },
  });
  await openContact(fake);
  assert.equal(await h.page.locator('[data-key="safety-code"]').innerText(), CODE);
  assert.equal(await h.page.locator('#app img').count(), 0, 'no safety QR picture');
  assert.equal(await h.page.locator('#app [data-act*="del"]').count(), 0, 'no delete');
  assert.equal(await h.page.locator('[data-key="trust"]').innerText(), 'Not verified');
  await h.page.click('[data-act="verify"]');
  await h.page.waitForFunction(() => document.querySelector('[data-key="trust"]').innerText === 'Verified');
  assert.equal(await h.page.locator('[data-act="verify"]').count(), 0);
  assert.deepEqual(fake.calls.find((c) => c.m === 'verify').a, { cid: 'c1' });
});

test('direct calls can be turned on only for a verified contact, off always', async () => {
  const cases = [
    { view: { Trust: 0, Direct: false }, disabled: true },
    { view: { Trust: 1, Direct: false }, disabled: false },
    { view: { Trust: 2, Direct: true }, disabled: false },
  ];
  for (const c of cases) {
    const fake = session(h, { contact: { ID: 'c1', Name: 'Bob', Code: CODE, ...c.view }, chatSet: SET, setDirect: null });
    await openContact(fake);
    assert.equal(await h.page.locator('[data-act="direct"]').isDisabled(), c.disabled, JSON.stringify(c.view));
    if (!c.disabled) {
      await h.page.click('[data-act="direct"]');
      await h.until(async () => fake.calls.some((x) => x.m === 'setDirect' && x.a.on === !c.view.Direct), 'setDirect');
    }
  }
});

test('rename sends the typed name; a refusal shows as a toast', async () => {
  const fake = session(h, {
    contact: { ID: 'c1', Name: 'Bob', Trust: 0, Code: CODE },
    chatSet: SET,
    rename: (a) => {
      if (a.name.trim() === '') throw Object.assign(new Error('bad name'), { code: { k: 'err.contact.nameBad' } });
      return {};
    },
  });
  await openContact(fake);
  await h.page.evaluate(() => (document.querySelector('[data-key="rename-field"]').dataset.old = '1'));
  await h.page.fill('[data-key="rename-field"]', '<i>Robert</i>');
  await h.page.click('[data-act="rename"]');
  await h.until(async () => fake.calls.some((c) => c.m === 'rename' && c.a.name === '<i>Robert</i>'), 'renamed');
  // The page is drawn again after the change.
  await h.page.waitForFunction(() => !document.querySelector('[data-key="rename-field"]').dataset.old);
  await h.page.fill('[data-key="rename-field"]', '   ');
  await h.page.click('[data-act="rename"]');
  await h.toast('bad name');
  assert.equal(await h.page.locator('#app i').count(), 0);
});

test('chat settings: pin, mute and timer call the engine', async () => {
  const fake = session(h, { contact: { ID: 'c1', Name: 'Bob', Trust: 0, Code: CODE }, chatSet: SET, setPinned: null, setMute: null, setTimer: null });
  await openContact(fake);
  await h.page.click('[data-act="pin"]');
  await h.until(async () => fake.calls.some((c) => c.m === 'setPinned' && c.a.on === true && c.a.chat === 'c1'), 'pinned');
  await h.page.selectOption('[data-act="mute"]', '604800');
  await h.until(async () => fake.calls.some((c) => c.m === 'setMute' && c.a.sec === 604800), 'muted');
  await h.page.selectOption('[data-act="timer"]', '3600');
  await h.until(async () => fake.calls.some((c) => c.m === 'setTimer' && c.a.sec === 3600 && c.a.cid === 'c1'), 'timer');
});

test('chat settings at 360 px: each label beside its control breaks between words only', async () => {
  session(h, { contact: { ID: 'c1', Name: 'Bob', Trust: 0, Code: CODE }, chatSet: SET });
  await h.page.setViewportSize({ width: 360, height: 700 });
  try {
    await openContact();
    // A word drawn on two lines has two boxes.
    const split = await h.page.evaluate(() => {
      const out = [];
      for (const span of document.querySelectorAll('label.row > span')) {
        const text = span.firstChild;
        if (!text || text.nodeType !== Node.TEXT_NODE) continue;
        for (const m of text.data.matchAll(/\S+/g)) {
          const r = document.createRange();
          r.setStart(text, m.index);
          r.setEnd(text, m.index + m[0].length);
          if (r.getClientRects().length > 1) out.push(m[0]);
        }
      }
      return out;
    });
    assert.ok(await h.page.locator('label.row > span').count() >= 5, 'the chat settings are drawn');
    assert.deepEqual(split, []);
  } finally {
    await h.page.setViewportSize({ width: 600, height: 700 });
  }
});

const NOW = Date.now();
const GID = '0123456789abcdef0123456789abcdef';
const LOG = [
  { id: 'l1', chat: 'c1', kind: 'video', out: false, res: 'missed', at: NOW - 1000, dur: 0, group: false, peer: 'c1', name: 'Bob', trust: 0 },
  { id: 'l2', chat: 'c2', kind: 'audio', out: true, res: 'answered', at: NOW - 2000, dur: 125, group: false, peer: 'c2', name: '', trust: 0 },
  { id: 'l3', chat: 'g1', kind: 'audio', out: false, res: 'rejected', at: NOW - 3000, dur: 0, group: true, peer: GID, name: 'Team', trust: 1 },
  { id: 'l4', chat: 'c1', kind: 'audio', out: true, res: 'whatever', at: NOW - 4000, dur: 0, group: false, peer: 'c1', name: 'Bob', trust: 0 },
];

test('call log rows: texts, alarm marks and call-again with a rest after a press', async () => {
  const fake = session(h, { callLog: LOG });
  await boot(h, 'home');
  await shell('go', 'calls');
  await h.page.waitForSelector('[data-key="l1"]');
  const texts = await h.page.$$eval('[data-key="call-log"] > [data-key]', (ns) => ns.map((n) => n.querySelector('.r-prev').innerText));
  assert.match(texts[0], /Missed · Video call/);
  assert.match(texts[1], /2:05 · Audio call/);
  assert.match(texts[2], /Declined · Audio call/);
  assert.match(texts[3], /No answer · Audio call/);
  assert.match(await h.page.locator('[data-key="l2"] .r-name').innerText(), /New contact/);
  const alarms = await h.page.$$eval('[data-key="call-log"] > .alarm', (ns) => ns.map((n) => n.getAttribute('data-key')));
  assert.deepEqual(alarms, ['l1', 'l3']);
  await h.page.click('[data-key="l1"] [data-act="again"]');
  await h.page.click('[data-key="l1"] [data-act="again"]', { force: true });
  await h.page.click('[data-key="l3"] [data-act="again"]');
  await h.until(async () => fake.calls.filter((c) => c.m === 'desk.call' || c.m === 'call' || c.m === 'gcall').length >= 2, 'calls');
  const calls = fake.calls.filter((c) => c.m === 'call' || c.m === 'gcall').map((c) => [c.m, c.a]);
  assert.deepEqual(calls, [
    ['call', { cid: 'c1', kind: 'video', log: true }],
    ['gcall', { g: GID, kind: 'audio', log: true }],
  ]);
  assert.equal(await h.page.locator('[data-key="l1"] [data-act="again"]').isDisabled(), true, 'resting');
  // The rest is a setting; a short one shows the button coming back.
  await h.page.evaluate(async () => (await import('/web/screens/calls.js')).setAgainDelay(30));
  await h.page.click('[data-key="l4"] [data-act="again"]');
  await h.page.waitForFunction(() => !document.querySelector('[data-key="l4"] [data-act="again"]').disabled);
  assert.equal(await h.page.locator('[data-key="l1"] [data-act="again"]').isDisabled(), true, 'the first press still rests');
  await h.page.evaluate(async () => (await import('/web/screens/calls.js')).setAgainDelay(2000));
});

test('clearing the log asks first; no clears nothing, yes clears', async () => {
  let rows = LOG;
  const fake = session(h, {
    callLog: () => rows,
    clearCallLog: () => {
      rows = [];
      return {};
    },
  });
  await boot(h, 'home');
  await shell('go', 'calls');
  await h.page.click('[data-act="clear"]');
  await h.page.click('.overlay [data-act="no"]');
  assert.equal(fake.calls.filter((c) => c.m === 'clearCallLog').length, 0);
  await h.page.click('[data-act="clear"]');
  await h.page.click('.overlay [data-act="yes"]');
  await h.page.waitForFunction(() => !document.querySelector('[data-key="l1"]'));
  assert.match(await h.page.locator(screenOf('calls')).innerText(), /No calls yet/);
  assert.equal(await h.page.locator('[data-act="clear"]').count(), 0);
});

test('a call log row opens its chat or group', async () => {
  session(h, { callLog: LOG, messages: [], draft: { text: '', re: '' }, group: { ID: GID, Name: 'Team', Members: [] }, chatSet: {} });
  await boot(h, 'home');
  await shell('go', 'calls');
  await h.page.click('[data-key="l3"] [data-act="open"]');
  await h.page.waitForSelector(screenOf('group'), { state: 'attached' });
  assert.deepEqual(await h.page.evaluate(async () => (await import('/web/app.js')).shell.route()).then((r) => [r.name, r.arg]), ['group', GID]);
});

test('names holding mark-up, a direction override and zero-width marks show as text on the contact page and in the log', async () => {
  const evil = '<img src=x onerror=alert(1)>\u202Eevil\u200B<b>';
  session(h, {
    contact: { ID: 'c1', Name: evil, Trust: 0, Code: CODE, AccountID: '<i>id</i>' },
    chatSet: SET,
    callLog: [{ ...LOG[0], name: evil }],
  });
  await boot(h, 'home');
  await shell('go', 'contact', 'c1');
  await h.page.waitForSelector('[data-key="contact-name"]');
  assert.equal(await h.page.locator('[data-key="contact-name"]').innerText(), evil);
  assert.equal(await h.page.inputValue('[data-key="rename-field"]'), evil);
  assert.equal(await h.page.locator('#app img, #app b, #app i').count(), 0);
  await shell('go', 'calls');
  await h.page.waitForSelector('[data-key="l1"]');
  assert.equal(await h.page.locator('[data-key="l1"] .r-name').innerText(), evil);
  assert.equal(await h.page.locator('#app img, #app b, #app i').count(), 0);
});

test("the chat's look and sound: each choice is sent, a phone-only sound shows as the default, the chat wears the look", async () => {
  const set = { ...SET, color: 3, wall: 2, sound: 'content://media/x' };
  const fake = session(h, {
    contact: { ID: 'c1', Name: 'Bob', Code: CODE, Trust: 1 },
    chatSet: () => set,
    setLook: null,
    setSound: null,
    messages: [{ id: 'a'.repeat(32), mine: true, at: Date.now(), text: 'mine', state: 1 }],
    draft: { text: '', re: '' },
  });
  await openContact(fake);
  assert.equal(await h.page.inputValue('[data-act="sound"]'), '');
  assert.equal(await h.page.inputValue('[data-act="color"]'), '3');
  assert.equal(await h.page.locator('[data-act="color"] option').count(), 13, 'none and twelve colours');
  assert.equal(await h.page.locator('[data-act="wall"] option').count(), 7, 'none and six wallpapers');
  assert.match(await h.page.locator('[data-act="color"] option[value="3"]').innerText(), /Blue/);
  await h.page.selectOption('[data-act="sound"]', '2');
  await h.until(async () => fake.calls.some((c) => c.m === 'setSound'), 'sound');
  assert.deepEqual(fake.calls.find((c) => c.m === 'setSound').a, { chat: 'c1', sound: '2' });
  await h.page.waitForSelector('[data-act="color"]');
  await h.page.selectOption('[data-act="color"]', '5');
  await h.until(async () => fake.calls.some((c) => c.m === 'setLook'), 'look');
  assert.deepEqual(fake.calls.find((c) => c.m === 'setLook').a, { chat: 'c1', color: 5, wall: 2 });

  await shell('go', 'chat', 'c1');
  await h.page.waitForSelector('[data-key="screen-chat"].color-3.wall-2');
  const colour = (sel) => h.page.evaluate((s) => getComputedStyle(document.querySelector(s)).backgroundColor, sel);
  const coloured = await colour('.msg.mine .bubble');
  set.color = 0;
  await h.page.evaluate(async () => {
    const { pageGen } = await import('/web/host.js');
    window.__zelvoDeliver(JSON.stringify({ gen: pageGen(), ev: 'change', d: { cid: 'c1' } }));
  });
  await h.page.waitForSelector('[data-key="screen-chat"]:not(.color-3)');
  assert.notEqual(await colour('.msg.mine .bubble'), coloured, 'the colour follows the setting in place');
});
