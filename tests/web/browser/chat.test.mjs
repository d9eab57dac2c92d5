// The chat screen in chromium against the fake host: lines of every sort
// (their emoji in colour), sending with each Enter setting, drafts, the
// message menu, read marks, media from blob addresses and a 10,000-line chat.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { readPng, vividPixels } from '../png.mjs';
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
const NOW = Date.now();
const id = (n) => n.toString(16).padStart(32, '0');
const line = (n, over = {}) => ({ id: id(n), mine: n % 2 === 0, at: NOW - (100000 - n) * 1000, text: `line ${n}`, state: 2, seen_at: 1, ...over });
const BOB = { ID: 'c1', Name: 'Bob', Trust: 0, Timer: 0 };
// A one-pixel JPEG is not needed: the page makes an address of any bytes.
const BYTES = { r64: Buffer.from('not really a jpeg').toString('base64') };

function chatSession(msgs, more = {}) {
  let list = msgs;
  const fake = session(h, {
    messages: () => list,
    draft: { text: '', re: '' },
    contact: BOB,
    chatSet: {},
    markOpened: null,
    setDraft: null,
    send: null,
    ...more,
  });
  fake.setLines = (l) => {
    list = l;
  };
  return fake;
}

async function openChat(key = 'c1', sub) {
  await boot(h, 'home');
  await shell('go', 'chat', key, sub);
  await h.page.waitForSelector(`${screenOf('chat')} .msgs`, { state: 'attached' });
}

const count = (fake, m) => fake.calls.filter((c) => c.m === m).length;
const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);
const deliver = (ev, d) =>
  h.page.evaluate(
    async ([ev, d]) => {
      const { pageGen } = await import('/web/host.js');
      window.__zelvoDeliver(JSON.stringify({ gen: pageGen(), ev, d }));
    },
    [ev, d],
  );
const settle = async (msg) => {
  h.event('toast', { msg });
  await h.toast(msg);
  await new Promise((r) => setTimeout(r, 120));
};

test('text, system, call, tombstone and unavailable photo lines are drawn', async () => {
  chatSession([
    { id: id(1), sysk: 'sys.timer.off', sys: 'timer off', at: NOW - 5000 },
    { id: id(2), mine: false, at: NOW - 4000, call: { kind: 'audio', missed: true, out: false, dur: 0 } },
    { id: id(3), mine: true, at: NOW - 3000, deleted: true },
    { id: id(4), mine: false, at: NOW - 2000, photo: { w: 40, h: 20, size: -1 }, seen_at: 1 },
    { id: id(5), mine: true, at: NOW - 1000, text: '<b>hi</b>\u202E', state: 1, reacts: { '': '👍', k: '👍' } },
    { id: id(6), mine: false, at: NOW - 900, text: 'soon gone', ttl: 86400, expire: NOW + 2 * 86400000 - 3600000 },
    { id: id(7), mine: true, at: NOW - 800, text: 'sooner', state: 2, ttl: 3600, expire: NOW + 90 * 60000 },
  ]);
  await openChat();
  await h.page.waitForSelector(`[data-key="${id(7)}"]`);
  // The time left in the tables' words, plural by language.
  assert.equal(await h.page.locator(`[data-key="${id(6)}"] .left`).innerText(), '2 days');
  assert.equal(await h.page.locator(`[data-key="${id(7)}"] .left`).innerText(), '2 hours');
  assert.equal(await h.page.locator(`[data-key="${id(2)}"].callline.alarm`).count(), 1, 'a missed call is an alarm');
  assert.match(await h.page.locator(`[data-key="${id(2)}"]`).innerText(), /Missed/);
  assert.match(await h.page.locator(`[data-key="${id(3)}"]`).innerText(), /deleted/i);
  assert.match(await h.page.locator(`[data-key="${id(4)}"]`).innerText(), /on your phone/);
  assert.equal(await h.page.locator(`[data-key="${id(5)}"] .txt`).innerText(), '<b>hi</b>\u202E');
  assert.equal(await h.page.locator('#app b').count(), 0);
  assert.equal(await h.page.locator(`[data-key="${id(5)}"] .reacts [aria-pressed="true"]`).innerText(), '👍 2');
  assert.ok((await h.page.locator(`[data-key="${id(1)}"]`).innerText()).length > 0);
  // The reaction is drawn as the emoji, in its colours, not as an empty box:
  // the thumb's yellow is nowhere else in the chip.
  const chip = readPng(await h.page.locator(`[data-key="${id(5)}"] .reacts [aria-pressed="true"]`).screenshot());
  let yellow = 0;
  for (let y = 0; y < chip.height; y++) {
    for (let x = 0; x < chip.width; x++) {
      const [r, g, b] = chip.hex(x, y).match(/\w\w/g).map((v) => parseInt(v, 16));
      if (r > 200 && g > 140 && b < 90) yellow++;
    }
  }
  assert.ok(yellow >= 20, `the emoji's colour in the reaction (${yellow} yellow pixels)`);
});

// The fonts chromium drew an element's text with, by family, with their glyph counts.
async function fontsOf(selector) {
  const cdp = await h.page.context().newCDPSession(h.page);
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    await cdp.send('CSS.enable');
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return Object.fromEntries(fonts.map((f) => [f.familyName, f.glyphCount]));
  } finally {
    await cdp.detach();
  }
}

const REACTIONS = ['👍', '❤️', '😂', '😮', '😢', '🙏'];
// The colour emoji font the system has (scripts/setup installs it).
const EMOJI_FONT = 'Noto Color Emoji';

test('every reaction and an emoji in a line are drawn in colour; digits and text symbols keep the text fonts', async () => {
  chatSession([
    ...REACTIONS.map((emo, i) => line(i + 1, { mine: false, reacts: { '': emo } })),
    line(7, { text: 'so 😂 funny' }),
    line(8, { text: '0 1 9 # * © ® ™ ↔ ↕ ℹ ‼ ☺ ♥ ✔' }),
    line(9, { text: 'we 👨\u200d👩\u200d👧 🏳️\u200d🌈' }),
  ]);
  await openChat();
  await h.page.waitForSelector(`[data-key="${id(9)}"]`);
  await h.page.evaluate(() => document.fonts.ready);
  // Each case: where the emoji is, and the element drawing it.
  const shoot = async (cases) => {
    const out = [];
    for (const [where, sel] of cases) out.push([where, vividPixels(await h.page.locator(sel).screenshot())]);
    return out;
  };
  await h.page.click(`[data-key="${id(7)}"] .bubble`, { button: 'right' });
  const shots = await shoot(REACTIONS.map((emo) => [`${emo} in the message menu`, `.overlay.sheet [data-act="react-${emo}"]`]));
  await h.page.keyboard.press('Escape');
  await h.page.waitForSelector('.overlay.sheet', { state: 'detached' });
  shots.push(
    ...(await shoot([
      ...REACTIONS.map((emo, i) => [`${emo} as a reaction chip`, `[data-key="${id(i + 1)}"] .reacts .chip`]),
      ['😂 in a line\'s text', `[data-key="${id(7)}"] .txt`],
    ])),
  );
  const grey = shots.filter(([, n]) => n < 20).map(([where, n]) => `${where} (${n} coloured pixels)`);
  assert.deepEqual(grey, [], 'each emoji is drawn in colour');

  // The emoji font has digits, '#', '*' and symbols such as © and ↔ too:
  // in text they stay with the text fonts; in a line the emoji font draws
  // the emoji alone, and joined emoji as one picture each.
  assert.equal((await fontsOf(`[data-key="${id(7)}"] .txt`))[EMOJI_FONT], 1, 'the emoji font draws the one emoji');
  assert.equal((await fontsOf(`[data-key="${id(9)}"] .txt`))[EMOJI_FONT], 2, 'a family and a rainbow flag, one picture each');
  const symbols = await fontsOf(`[data-key="${id(8)}"] .txt`);
  assert.equal(symbols[EMOJI_FONT], undefined, `digits and text symbols in the text fonts: ${JSON.stringify(symbols)}`);
});

for (const c of [
  { pref: 0, enterSends: true },
  { pref: 2, enterSends: false },
]) {
  test(`Enter with the setting ${c.pref} ${c.enterSends ? 'sends' : 'makes a new line'}; Ctrl+Enter always sends`, async () => {
    const fake = chatSession([line(1)], { prefs: { Lock: { On: false, After: 0 }, EnterSend: c.pref } });
    await openChat();
    await h.page.fill('[data-key="compose"]', 'hello');
    await h.page.press('[data-key="compose"]', 'Enter');
    if (c.enterSends) {
      await h.until(async () => count(fake, 'send') === 1, 'sent');
      assert.deepEqual(fake.calls.find((x) => x.m === 'send').a, { cid: 'c1', text: 'hello', re: '', quiet: false });
      await h.page.waitForFunction(() => document.querySelector('[data-key="compose"]').value === '');
    } else {
      assert.equal(await h.page.inputValue('[data-key="compose"]'), 'hello\n');
      assert.equal(count(fake, 'send'), 0);
      await h.page.press('[data-key="compose"]', 'Control+Enter');
      await h.until(async () => count(fake, 'send') === 1, 'sent by Ctrl+Enter');
    }
  });
}

test('a text over 16,000 bytes is refused without a call; 16,000 bytes go', async () => {
  const fake = chatSession([line(1)]);
  await openChat();
  await h.page.fill('[data-key="compose"]', 'я'.repeat(8000) + 'x');
  await h.page.click('[data-act="send"]');
  await h.toast(await tr('err.msg.tooLong'));
  assert.equal(count(fake, 'send'), 0);
  assert.equal((await h.page.inputValue('[data-key="compose"]')).length, 8001, 'the text is kept');
  await h.page.fill('[data-key="compose"]', 'я'.repeat(8000));
  await h.page.click('[data-act="send"]');
  await h.until(async () => count(fake, 'send') === 1, 'sent');
});

test('a sent text never comes back as a draft; leaving writes a changed draft once', async () => {
  const fake = chatSession([line(1)], { draft: { text: 'kept', re: '' } });
  await openChat();
  assert.equal(await h.page.inputValue('[data-key="compose"]'), 'kept');
  await h.page.fill('[data-key="compose"]', 'typed then sent');
  await h.page.click('[data-act="send"]');
  await h.until(async () => count(fake, 'send') === 1, 'sent');
  await h.page.waitForFunction(() => document.querySelector('[data-key="compose"]').value === '');
  await h.page.evaluate(async () => (await import('/web/screens/chat.js')).flushNow());
  const drafts = fake.calls.filter((c) => c.m === 'setDraft').map((c) => c.a.text);
  assert.ok(!drafts.includes('typed then sent'), `drafts: ${JSON.stringify(drafts)}`);
  await h.page.fill('[data-key="compose"]', 'a new draft');
  await shell('go', 'home');
  await h.until(async () => fake.calls.some((c) => c.m === 'setDraft' && c.a.text === 'a new draft'), 'draft written');
  assert.equal(fake.calls.filter((c) => c.m === 'setDraft' && c.a.text === 'a new draft').length, 1);
});

test('flushNow settles only after setDraft answered', async () => {
  let answer;
  const fake = chatSession([line(1)], { setDraft: () => new Promise((r) => (answer = r)) });
  await openChat();
  await h.page.fill('[data-key="compose"]', 'pending');
  const flushed = h.page.evaluate(async () => {
    await (await import('/web/screens/chat.js')).flushNow();
    return 'settled';
  });
  await h.until(async () => fake.calls.some((c) => c.m === 'setDraft'), 'asked');
  let done = false;
  flushed.then(() => (done = true));
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(done, false, 'not before the engine answered');
  answer(null);
  assert.equal(await flushed, 'settled');
});

test('the message menu: rows fit the line, and each action calls the engine', async () => {
  const msgs = [
    line(1, { mine: false }),
    line(2, { mine: true }),
    { id: id(3), mine: true, at: NOW, deleted: true },
  ];
  const fake = chatSession(msgs, { react: null, edit: null, del: null });
  await openChat();
  const acts = async (n) => {
    await h.page.click(`[data-key="${id(n)}"] .bubble`, { button: 'right' });
    const a = await h.page.$$eval('.overlay.sheet [data-act]', (ns) => ns.map((x) => x.getAttribute('data-act')));
    return a.filter((x) => !x.startsWith('react-'));
  };
  const their = await acts(1);
  assert.deepEqual(their.filter((a) => a !== 'copy'), ['reply', 'forward', 'delMine']);
  await h.page.click('.overlay.sheet [data-act="react-👍"]');
  await h.until(async () => fake.calls.some((c) => c.m === 'react' && c.a.emo === '👍' && c.a.msg === id(1)), 'react on');
  fake.setLines([line(1, { mine: false, reacts: { '': '👍' } }), ...msgs.slice(1)]);
  await deliver('change', { cid: 'c1' });
  await h.page.waitForSelector(`[data-key="${id(1)}"] .reacts [aria-pressed="true"]`);
  await h.page.click(`[data-key="${id(1)}"] .reacts [aria-pressed="true"]`);
  await h.until(async () => fake.calls.some((c) => c.m === 'react' && c.a.emo === '' && c.a.msg === id(1)), 'react off');

  assert.deepEqual((await acts(2)).filter((a) => a !== 'copy'), ['reply', 'edit', 'forward', 'delMine', 'delAll']);
  await h.page.click('.overlay.sheet [data-act="edit"]');
  assert.equal(await h.page.inputValue('[data-key="compose"]'), 'line 2');
  await h.page.fill('[data-key="compose"]', 'line 2 fixed');
  await h.page.press('[data-key="compose"]', 'Enter');
  await h.until(async () => fake.calls.some((c) => c.m === 'edit' && c.a.text === 'line 2 fixed' && c.a.msg === id(2)), 'edit');

  await acts(2);
  await h.page.click('.overlay.sheet [data-act="reply"]');
  await h.page.fill('[data-key="compose"]', 'answer');
  await h.page.press('[data-key="compose"]', 'Enter');
  await h.until(async () => fake.calls.some((c) => c.m === 'send' && c.a.re === id(2)), 'reply');

  for (const [act, all] of [['delMine', false], ['delAll', true]]) {
    await acts(2);
    await h.page.click(`.overlay.sheet [data-act="${act}"]`);
    await h.page.click('.overlay [data-act="yes"]');
    await h.until(async () => fake.calls.some((c) => c.m === 'del' && c.a.all === all && c.a.ids[0] === id(2)), act);
  }
  assert.deepEqual(await acts(3), ['delMine'], 'a tombstone can only be deleted here');
});

test('read marks: once per newest unseen line, only with the newest line in view', async () => {
  const fake = chatSession([line(1, { mine: false, seen_at: 0 })]);
  await openChat();
  await h.until(async () => count(fake, 'markOpened') === 1, 'marked');
  await deliver('change', { cid: 'c1' });
  await settle('after');
  assert.equal(count(fake, 'markOpened'), 1, 'the same unseen line is not marked again');
  fake.setLines([line(1, { mine: false, seen_at: 0 }), line(3, { mine: false, seen_at: 0 })]);
  await deliver('change', { cid: 'c1' });
  await h.until(async () => count(fake, 'markOpened') === 2, 'a new line marked');
});

test('photos show from blob addresses; a view-once photo is closed exactly once; voice plays', async () => {
  const fake = chatSession(
    [
      line(1, { text: '', photo: { w: 40, h: 20, size: 100 } }),
      line(2, { mine: false, text: '', photo: { w: 40, h: 20, size: 100, once: true } }),
      line(3, { mine: false, text: '', media: { mime: 'audio/ogg', dur: 3000, size: 10 } }),
    ],
    { photo: BYTES, media: BYTES, photoClosed: null },
  );
  await openChat();
  await h.page.waitForSelector(`[data-key="${id(1)}"] img`);
  assert.match(await h.page.getAttribute(`[data-key="${id(1)}"] img`, 'src'), /^blob:/);
  await h.page.click(`[data-key="${id(2)}"] [data-act="once"]`);
  await h.page.waitForSelector('.overlay.photo-view img');
  await h.page.click('.overlay.photo-view [data-act="close"]');
  await h.until(async () => count(fake, 'photoClosed') === 1, 'closed');
  await settle('after close');
  assert.equal(count(fake, 'photoClosed'), 1);
  await h.page.click(`[data-key="${id(3)}"] [data-act="play"]`);
  await h.page.waitForSelector(`[data-key="${id(3)}"] audio`);
  assert.match(await h.page.getAttribute(`[data-key="${id(3)}"] audio`, 'src'), /^blob:/);
  const urls = await h.page.$$eval('#app img, #app audio', (ns) => ns.map((n) => n.src));
  await shell('go', 'home');
  for (const u of urls) {
    const alive = await h.page.evaluate((u) => fetch(u).then(() => true, () => false), u);
    assert.equal(alive, false, 'leaving the chat revokes its addresses');
  }
});

test('a 10,000-line chat keeps at most 300 rows and reads again only for its own changes', async () => {
  const msgs = Array.from({ length: 10000 }, (_, i) => line(i + 1));
  const fake = chatSession(msgs);
  await openChat();
  await h.page.waitForSelector(`[data-key="${id(10000)}"]`);
  // At the top of the list, where the button stands. (A click that scrolls
  // the button into view itself reaches the top, where the list grows by
  // itself and moves the button away again before a slow page takes it.)
  for (let i = 0; i < 8; i += 1) {
    await h.page.evaluate(() => {
      document.querySelector('[data-key="msgs"]').scrollTop = 0;
    });
    await h.page.locator('[data-act="older"]').dispatchEvent('click');
  }
  const rows = await h.page.locator('.msgs .msg, .msgs .callline, .msgs .sysline').count();
  assert.ok(rows <= 300, `${rows} rows`);
  assert.equal(await h.page.locator(`[data-key="${id(10000)}"]`).count(), 0, 'the far end was dropped');

  await h.page.focus('[data-key="compose"]');
  await h.page.keyboard.type('caret here');
  await h.page.evaluate(() => document.querySelector('[data-key="compose"]').setSelectionRange(2, 5));
  const reads = count(fake, 'messages');
  await deliver('change', { cid: 'someone-else' });
  await settle('other chat');
  assert.equal(count(fake, 'messages'), reads, 'no read for another chat');
  for (let i = 0; i < 10; i += 1) await deliver('change', { cid: 'c1' });
  // The read comes after a pause of the page's own, which a slow page may
  // stretch past the settling below.
  await h.until(async () => count(fake, 'messages') > reads, 'a read for the chat\'s own changes');
  await settle('own chat');
  const more = count(fake, 'messages') - reads;
  assert.ok(more >= 1 && more <= 3, `${more} reads`);
  const caret = await h.page.evaluate(() => {
    const f = document.querySelector('[data-key="compose"]');
    return [document.activeElement === f, f.selectionStart, f.selectionEnd, f.value];
  });
  assert.deepEqual(caret, [true, 2, 5, 'caret here']);
});

test('a chat read again takes only the changes since the lines it holds', async () => {
  const replies = [];
  const fake = chatSession([], { messages: () => replies.shift() });
  const since = () => fake.calls.filter((c) => c.m === 'messages').map((c) => c.a.since);
  const shown = (n) => h.page.locator(`[data-key="${id(n)}"]`);
  replies.push({ token: 1, all: Array.from({ length: 50 }, (_, i) => line(i + 1)) });
  await openChat();
  await h.page.waitForSelector(`[data-key="${id(50)}"]`);

  replies.push({ token: 2, add: [line(51)], upd: [line(50, { text: 'edited' })], gone: [id(49)] });
  await deliver('change', { cid: 'c1' });
  await h.page.waitForSelector(`[data-key="${id(51)}"]`);
  assert.match(await shown(50).innerText(), /edited/);
  assert.equal(await shown(49).count(), 0, 'the line gone');
  assert.equal(await shown(48).count(), 1, 'the lines kept');

  // All lines again (the host kept nothing for that token), then a plain
  // list from a host that keeps nothing: the next read starts from 0.
  replies.push({ token: 3, all: [line(1), line(2)] });
  await deliver('change', { cid: 'c1' });
  await h.until(async () => (await shown(51).count()) === 0, 'all lines taken');
  assert.deepEqual([await shown(1).count(), await shown(2).count(), await shown(50).count()], [1, 1, 0]);
  replies.push([line(1), line(2), line(3)]);
  await deliver('change', { cid: 'c1' });
  await h.page.waitForSelector(`[data-key="${id(3)}"]`);
  replies.push({ token: 9, all: [line(1)] });
  await deliver('change', { cid: 'c1' });
  await h.until(async () => (await shown(3).count()) === 0, 'the last read');
  assert.deepEqual(since(), [0, 1, 2, 3, 0]);
});

test('a jump opens the window around the line', async () => {
  const msgs = Array.from({ length: 10000 }, (_, i) => line(i + 1));
  chatSession(msgs);
  await openChat('c1', id(5000));
  await h.highlighted(id(5000));
  const rows = await h.page.locator('.msgs .msg').count();
  assert.ok(rows <= 300, `${rows} rows`);
});

const GID = '0123456789abcdef0123456789abcdef';
const GROUP = {
  ID: GID, Name: 'Team', Chat: `g${GID}`, Left: false, Admin: true, OldPeers: 0, Call: { Room: 'r', Kind: 'video' },
  Members: [{ Key: 'k1', Name: 'Ann', Me: true, Contact: '' }, { Key: 'k2', Name: 'Dan <b>', Me: false, Contact: 'c9' }],
};

test('a group chat: authors by member name, the join strip, group calls; a left group has no composer', async () => {
  let group = GROUP;
  const fake = chatSession([line(1, { mine: false, from: 'c9' }), line(2, { mine: false, from: 'c404' })], { group: () => group });
  await boot(h, 'home');
  await shell('go', 'group', GID);
  await h.page.waitForSelector(`${screenOf('group')} [data-key="${id(2)}"]`);
  assert.equal(await h.page.locator(`[data-key="${id(1)}"] .author`).innerText(), 'Dan <b>');
  assert.equal(await h.page.locator(`[data-key="${id(2)}"] .author`).innerText(), '?', 'an unknown author');
  assert.match(await h.page.locator('.screen.chat > .bar').innerText(), /2 members/);
  await h.page.click('[data-act="join"]');
  await h.until(async () => fake.calls.some((c) => c.m === 'gcall' && c.a.g === GID && c.a.kind === 'video'), 'joined');
  await h.page.fill('[data-key="compose"]', 'to the group');
  await h.page.press('[data-key="compose"]', 'Enter');
  await h.until(async () => fake.calls.some((c) => c.m === 'send' && c.a.cid === `g${GID}`), 'sent to the group');
  group = { ...GROUP, Left: true, Call: null };
  await shell('go', 'home');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  await shell('go', 'group', GID);
  await h.page.waitForSelector(`${screenOf('group')} [data-key="${id(2)}"]`);
  assert.equal(await h.page.locator('[data-key="compose"]').count(), 0);
  assert.equal(await h.page.locator('[data-act="join"]').count(), 0);
  assert.match(await h.page.locator(screenOf('group')).innerText(), /no longer a member/);
});

test('changes arriving while the chat loads do not start the load again', async () => {
  let answer;
  const fake = chatSession([], {});
  fake.set('messages', () => new Promise((r) => (answer = r)));
  await boot(h, 'home');
  await shell('go', 'chat', 'c1');
  await h.until(async () => count(fake, 'messages') === 1, 'asked');
  for (let i = 0; i < 5; i += 1) await deliver('change', { cid: 'c1' });
  await settle('during load');
  assert.equal(count(fake, 'messages'), 1, 'one load in flight');
  answer([line(1)]);
  await h.page.waitForSelector(`${screenOf('chat')} [data-key="${id(1)}"]`);
});
