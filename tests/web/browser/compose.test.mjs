// What a chat sends besides text, in chromium against the fake host (with
// its fake microphone): photos turned upright and re-encoded, voice
// recordings, polls, planned lines, forwarding and the chat's own menu; and
// the overlays that list many items, each item reached and pressed in a
// window as low as the program's smallest.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { FAKE_MEDIA, startHarness } from '../harness.mjs';
import { boot, screenOf, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness({ viewport: { width: 700, height: 800 }, args: FAKE_MEDIA });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);
const NOW = Date.now();
const id = (n) => n.toString(16).padStart(32, '0');
const line = (n, over = {}) => ({ id: id(n), mine: n % 2 === 0, at: NOW - (1000 - n) * 1000, text: `line ${n}`, state: 2, seen_at: 1, ...over });
const GID = '0123456789abcdef0123456789abcdef';
const GROUP = {
  ID: GID, Name: 'Team', Chat: `g${GID}`, Left: false, Admin: true, OldPeers: 0,
  Members: [{ Key: 'k1', Name: 'Ann', Me: true, Contact: '' }, { Key: 'k2', Name: 'Dan', Me: false, Contact: 'c9' }],
};

function chatSession(msgs, more = {}) {
  let list = msgs;
  const fake = session(h, {
    messages: () => list,
    draft: { text: '', re: '' },
    contact: { ID: 'c1', Name: 'Bob', Trust: 1, Timer: 0 },
    group: GROUP,
    chatSet: { pinned: false, arch: false, muted: false },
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

async function openChat(key = 'c1') {
  await boot(h, 'home');
  if (key.startsWith('g')) await shell('go', 'group', key.slice(1));
  else await shell('go', 'chat', key);
  await h.page.waitForSelector('[data-key="compose"]');
}

const calls = (fake, m) => fake.calls.filter((c) => c.m === m);
const tr = (key, p) => h.page.evaluate(async ([key, p]) => (await import('/web/i18n.js')).t(key, p), [key, p]);
const change = (cid) =>
  h.page.evaluate(async (cid) => {
    const { pageGen } = await import('/web/host.js');
    window.__zelvoDeliver(JSON.stringify({ gen: pageGen(), ev: 'change', d: { cid } }));
  }, cid);

// A 40 × 20 JPEG, left half red and right half blue, with an EXIF segment
// saying it is to be shown turned a quarter clockwise (orientation 6).
async function sidewaysJpeg() {
  const b64 = await h.page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 40;
    c.height = 20;
    const g = c.getContext('2d');
    g.fillStyle = '#ff0000';
    g.fillRect(0, 0, 20, 20);
    g.fillStyle = '#0000ff';
    g.fillRect(20, 0, 20, 20);
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.95));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s);
  });
  const plain = Buffer.from(b64, 'base64');
  const tiff = Buffer.from([
    0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08, // big-endian header, first directory at 8
    0x00, 0x01, // one entry
    0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, // Orientation = 6
    0x00, 0x00, 0x00, 0x00, // no next directory
  ]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const app1 = Buffer.concat([Buffer.from([0xff, 0xe1, 0, body.length + 2]), body]);
  return Buffer.concat([plain.subarray(0, 2), app1, plain.subarray(2)]);
}

// The markers of a JPEG's segments up to the image data.
function segments(buf) {
  const out = [];
  let i = 2;
  while (i + 4 <= buf.length && buf[i] === 0xff) {
    const marker = buf[i + 1];
    out.push({ marker, body: buf.subarray(i + 4, i + 2 + buf.readUInt16BE(i + 2)) });
    if (marker === 0xda) break;
    i += 2 + buf.readUInt16BE(i + 2);
  }
  return out;
}

test('a sideways photo is sent upright, re-encoded and without its EXIF segment; view-once goes along', async () => {
  const fake = chatSession([line(1)], { sendPhoto: null });
  await openChat();
  const jpeg = await sidewaysJpeg();
  assert.ok(segments(jpeg).some((s) => s.marker === 0xe1), 'the fixture carries its EXIF segment');
  await h.page.setInputFiles('[data-key="photo-file"]', { name: 'side.jpg', mimeType: 'image/jpeg', buffer: jpeg });
  await h.page.waitForSelector('.photo-send img');
  await h.page.check('[data-key="photo-once"]');
  await h.page.click('[data-act="sendPhoto"]');
  await h.until(async () => calls(fake, 'sendPhoto').length === 1, 'sent');
  const { a, b64 } = calls(fake, 'sendPhoto')[0];
  assert.deepEqual({ w: a.w, h: a.h, once: a.once, re: a.re, quiet: a.quiet, cid: a.cid }, { w: 20, h: 40, once: true, re: '', quiet: false, cid: 'c1' });
  const sent = Buffer.from(b64, 'base64');
  const segs = segments(sent);
  assert.equal(sent[0], 0xff);
  assert.equal(sent[1], 0xd8);
  assert.ok(!segs.some((s) => s.marker === 0xe1 && s.body.subarray(0, 4).toString('latin1') === 'Exif'), 'no APP1 "Exif" segment');
  // Upright: the stored left half (red) is now on top, the right (blue) below.
  const [top, bottom] = await h.page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }), { imageOrientation: 'none' });
    const c = document.createElement('canvas');
    c.width = bmp.width;
    c.height = bmp.height;
    const g = c.getContext('2d');
    g.drawImage(bmp, 0, 0);
    return [[...g.getImageData(10, 5, 1, 1).data], [...g.getImageData(10, 35, 1, 1).data]];
  }, b64);
  assert.ok(top[0] > 200 && top[2] < 60, `top is red: ${top}`);
  assert.ok(bottom[2] > 200 && bottom[0] < 60, `bottom is blue: ${bottom}`);
});

test('a file that is no picture is refused with a message and nothing is sent', async () => {
  const fake = chatSession([line(1)], { sendPhoto: null });
  await openChat();
  await h.page.setInputFiles('[data-key="photo-file"]', { name: 'x.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('not a picture') });
  await h.toast(/picture/);
  assert.equal(calls(fake, 'sendPhoto').length, 0);
});

test('a voice recording is sent with its type, length and at most 64 levels; cancelling sends nothing', async () => {
  const fake = chatSession([line(1)], { sendMedia: null });
  await openChat();
  await h.page.click('[data-act="record"]');
  await h.page.waitForSelector('.recbar:not([hidden])');
  await h.page.click('[data-act="recCancel"]');
  await h.page.waitForSelector('.recbar', { state: 'hidden' });
  await h.page.click('[data-act="quiet"]');
  await h.page.click('[data-act="record"]');
  await h.page.waitForSelector('.recbar:not([hidden])');
  await h.page.waitForTimeout(1200);
  await h.page.click('[data-act="recSend"]');
  await h.until(async () => calls(fake, 'sendMedia').length === 1, 'sent', 15000);
  const { a, b64 } = calls(fake, 'sendMedia')[0];
  assert.equal(a.mime, 'audio/webm', 'no codec parameters');
  assert.ok(a.dur >= 1000 && a.dur < 60000, `dur ${a.dur}`);
  assert.ok(Array.isArray(a.wave) && a.wave.length > 0 && a.wave.length <= 64, `wave ${a.wave.length}`);
  assert.ok(a.wave.every((v) => Number.isInteger(v) && v >= 0 && v <= 255));
  assert.deepEqual([a.once, a.quiet, a.cid], [false, true, 'c1'], 'the quiet mark went with it');
  assert.ok(Buffer.from(b64, 'base64').length > 100, 'bytes');
  assert.equal(await h.page.getAttribute('[data-act="quiet"]', 'aria-pressed'), 'false', 'quiet holds for one send');
  assert.equal(calls(fake, 'sendMedia').length, 1);
});

test('a recording stops by itself at its limit and hands over what it has', async () => {
  chatSession([line(1)]);
  await openChat();
  const r = await h.page.evaluate(async () => {
    const { startVoice } = await import('/web/screens/media.js');
    return new Promise((resolve, reject) => {
      startVoice({ limitMs: 600, onLimit: (x) => resolve({ dur: x.dur, n: x.bytes.length, mime: x.mime, wave: x.wave.length }) }).catch(reject);
    });
  });
  assert.equal(r.dur, 600);
  assert.ok(r.n > 0 && r.wave <= 64);
});

test('polls: create, vote and take back, several answers, close only on own polls', async () => {
  const polls = [
    line(1, { mine: true, text: '', poll: { q: 'Lunch <b>?', opts: ['Soup', 'Salad', 'Pie'] }, votes: { k2: [0] } }),
    line(2, { mine: false, from: 'c9', text: '', poll: { q: 'Days', opts: ['Mon', 'Tue', 'Wed'], multi: true }, votes: { '': [0] } }),
  ];
  const fake = chatSession(polls, { vote: null, closePoll: null, createPoll: { id: id(9) } });
  await openChat(`g${GID}`);
  await h.page.waitForSelector(`[data-key="${id(1)}"] .poll`);
  assert.equal(await h.page.locator(`[data-key="${id(1)}"] .poll .q`).innerText(), 'Lunch <b>?');
  assert.equal(await h.page.locator('#app .poll b').count(), 0);
  await h.page.click(`[data-key="${id(1)}"] [data-act="vote"][data-key="opt-1"]`);
  await h.until(async () => calls(fake, 'vote').length === 1, 'voted');
  assert.deepEqual(calls(fake, 'vote')[0].a, { cid: `g${GID}`, msg: id(1), ch: [1] });
  fake.setLines([{ ...polls[0], votes: { k2: [0], '': [1] } }, polls[1]]);
  await change(`g${GID}`);
  await h.page.waitForSelector(`[data-key="${id(1)}"] [data-key="opt-1"][aria-pressed="true"]`);
  await h.page.click(`[data-key="${id(1)}"] [data-act="vote"][data-key="opt-1"]`);
  await h.until(async () => calls(fake, 'vote').length === 2, 'taken back');
  assert.deepEqual(calls(fake, 'vote')[1].a.ch, []);
  await h.page.click(`[data-key="${id(2)}"] [data-act="vote"][data-key="opt-2"]`);
  await h.until(async () => calls(fake, 'vote').length === 3, 'multi');
  assert.deepEqual(calls(fake, 'vote')[2].a.ch, [0, 2]);

  const menuOf = async (n) => {
    await h.page.click(`[data-key="${id(n)}"] .bubble`, { button: 'right' });
    const acts = await h.page.$$eval('.overlay.sheet [data-act]', (ns) => ns.map((x) => x.getAttribute('data-act')));
    return acts;
  };
  const theirs = await menuOf(2);
  assert.ok(!theirs.includes('pollClose') && !theirs.includes('forward'), theirs.join());
  await h.page.keyboard.press('Escape');
  const mine = await menuOf(1);
  assert.ok(mine.includes('pollClose') && !mine.includes('forward') && !mine.includes('edit'), mine.join());
  await h.page.click('.overlay.sheet [data-act="pollClose"]');
  await h.until(async () => calls(fake, 'closePoll').length === 1, 'closed');

  await h.page.click('[data-act="poll"]');
  await h.page.fill('[data-key="poll-q"]', '  Where?  ');
  await h.page.fill('[data-key="poll-opt-1"]', ' Here ');
  await h.page.click('[data-act="create"]');
  await h.toast(await tr('err.poll.form'));
  assert.equal(calls(fake, 'createPoll').length, 0, 'one option is not a poll');
  await h.page.click('[data-act="addOpt"]');
  await h.page.fill('[data-key="poll-opt-3"]', 'There');
  await h.page.check('[data-key="poll-multi"]');
  await h.page.click('[data-act="create"]');
  await h.until(async () => calls(fake, 'createPoll').length === 1, 'created');
  assert.deepEqual(calls(fake, 'createPoll')[0].a, { cid: `g${GID}`, q: 'Where?', opts: ['Here', 'There'], multi: true });
});

test('a chat with a contact offers no poll', async () => {
  chatSession([line(1)]);
  await openChat();
  assert.equal(await h.page.locator('[data-act="poll"]').count(), 0);
});

test('scheduling: a past time is refused, a time ahead plans the text; planned lines send now or are cancelled', async () => {
  const fake = chatSession([line(1), line(3, { mine: true, state: 3, at: NOW + 7200000, text: 'later <i>' })], {
    plan: { id: id(7) }, planNow: null, cancelPlan: null, replan: null,
  });
  await openChat();
  await h.page.waitForSelector('[data-key="planned"]');
  assert.match(await h.page.locator('[data-key="planned"]').innerText(), /later <i>/);
  assert.equal(await h.page.locator(`.msgs [data-key="${id(3)}"]`).count(), 0, 'a planned line is not in the conversation');

  await h.page.fill('[data-key="compose"]', 'see you');
  await h.page.click('[data-act="schedule"]');
  const offered = await h.page.inputValue('[data-key="plan-at"]');
  const at = new Date(offered).getTime();
  assert.ok(at > Date.now() + 3500000 && at <= Date.now() + 3600000 + 300000, `offered ${offered}`);
  await h.page.fill('[data-key="plan-at"]', '2001-01-01T10:00');
  await h.page.click('[data-act="plan"]');
  await h.toast(await tr('err.plan.time'));
  assert.equal(calls(fake, 'plan').length, 0, 'a past time is refused');
  await h.page.fill('[data-key="plan-at"]', offered);
  await h.page.click('[data-act="plan"]');
  await h.until(async () => calls(fake, 'plan').length === 1, 'planned');
  assert.deepEqual(calls(fake, 'plan')[0].a, { cid: 'c1', text: 'see you', re: '', at, quiet: false });
  await h.page.waitForFunction(() => document.querySelector('[data-key="compose"]').value === '');

  for (const [act, method] of [['sendNow', 'planNow'], ['cancelPlan', 'cancelPlan']]) {
    await h.page.click(`[data-key="planned"] [data-key="${id(3)}"] [data-act="planMenu"]`);
    const acts = await h.page.$$eval('.overlay.sheet [data-act]', (ns) => ns.map((x) => x.getAttribute('data-act')));
    assert.deepEqual(acts, ['sendNow', 'replan', 'cancelPlan']);
    await h.page.click(`.overlay.sheet [data-act="${act}"]`);
    await h.until(async () => calls(fake, method).length === 1, method);
    assert.deepEqual(calls(fake, method)[0].a, { cid: 'c1', msg: id(3) });
  }
});

test('forwarding takes at most five chats and sends them; once and poll lines are not forwarded', async () => {
  const items = Array.from({ length: 7 }, (_, i) => ({ chat: `c${i + 1}`, kind: 'contact', id: `c${i + 1}`, name: `Friend ${i + 1}` }));
  items.push({ chat: `g${GID}`, kind: 'group', id: GID, name: 'Gone', left: true });
  const fake = chatSession(
    [line(1, { mine: false }), line(2, { mine: false, text: '', photo: { w: 1, h: 1, size: 5, once: true } })],
    { list: { tabs: [{ key: 'all', unread: 0 }], requests: [], items }, archive: [], forward: null, photo: null },
  );
  await openChat();
  await h.page.click(`[data-key="${id(1)}"] .bubble`, { button: 'right' });
  await h.page.click('.overlay.sheet [data-act="forward"]');
  await h.page.waitForSelector('.picker');
  assert.equal(await h.page.locator(`.picker [data-key="pick-g${GID}"]`).count(), 0, 'no group the user left');
  for (let i = 1; i <= 6; i += 1) await h.page.click(`.picker [data-key="pick-c${i}"]`);
  assert.equal(await h.page.isChecked('.picker [data-key="pick-c6"]'), false, 'the sixth is refused');
  await h.page.click('.picker [data-act="done"]');
  await h.until(async () => calls(fake, 'forward').length === 1, 'forwarded');
  assert.deepEqual(calls(fake, 'forward')[0].a, { cid: 'c1', msg: id(1), to: ['c1', 'c2', 'c3', 'c4', 'c5'] });
  await h.page.click(`[data-key="${id(2)}"] .bubble`, { button: 'right' });
  const acts = await h.page.$$eval('.overlay.sheet [data-act]', (ns) => ns.map((x) => x.getAttribute('data-act')));
  assert.ok(!acts.includes('forward'), acts.join());
});

test("the chat's menu pins, mutes, sets the timer and opens the details", async () => {
  const fake = chatSession([line(1)], { setPinned: null, setMute: null, setTimer: null });
  await openChat();
  const pick = async (...acts) => {
    await h.page.click('[data-act="chatMenu"]');
    for (const a of acts) await h.page.click(`.overlay.sheet [data-act="${a}"]`);
  };
  await pick('pin');
  await h.until(async () => calls(fake, 'setPinned').length === 1, 'pinned');
  assert.deepEqual(calls(fake, 'setPinned')[0].a, { chat: 'c1', on: true });
  await pick('mute', 'muteWeek');
  await h.until(async () => calls(fake, 'setMute').length === 1, 'muted');
  assert.deepEqual(calls(fake, 'setMute')[0].a, { chat: 'c1', sec: 604800 });
  await pick('timer', 'timer-3600');
  await h.until(async () => calls(fake, 'setTimer').length === 1, 'timer');
  assert.deepEqual(calls(fake, 'setTimer')[0].a, { cid: 'c1', sec: 3600 });
  await pick('details');
  await h.page.waitForSelector(screenOf('contact'), { state: 'attached' });
});

test('poll texts, planned lines and chat names holding mark-up, a direction override and zero-width marks stay text', async () => {
  const nasty = '<img src=x onerror="window.__hit=1"><b>x</b>\u202E\u200B\u200D';
  const items = [{ chat: 'c7', kind: 'contact', id: 'c7', name: nasty }];
  chatSession(
    [
      line(1, { mine: false, from: 'c9', text: '', poll: { q: nasty, opts: [nasty, 'b'] }, votes: {} }),
      line(2, { mine: true, text: nasty }),
      line(3, { mine: true, state: 3, at: NOW + 7200000, text: nasty }),
    ],
    { list: { tabs: [{ key: 'all', unread: 0 }], requests: [], items }, archive: [], group: { ...GROUP, Name: nasty } },
  );
  await openChat(`g${GID}`);
  await h.page.waitForSelector(`[data-key="${id(1)}"] .poll`);
  assert.equal(await h.page.locator(`[data-key="${id(1)}"] .poll .q`).textContent(), nasty);
  assert.equal(await h.page.locator(`[data-key="${id(1)}"] [data-key="opt-0"] .r-main`).textContent(), nasty);
  assert.equal(await h.page.locator('[data-key="planned"] .txt').textContent(), nasty);
  assert.equal(await h.page.locator('.screen.chat > .bar .r-name').textContent(), nasty);
  await h.page.click(`[data-key="${id(2)}"] .bubble`, { button: 'right' });
  await h.page.click('.overlay.sheet [data-act="forward"]');
  await h.page.waitForSelector('.picker [data-key="pick-c7"]');
  assert.equal(await h.page.locator('.picker .r-main').first().textContent(), nasty);
  assert.equal(await h.page.locator('#app img, #app b, .overlay img, .overlay b').count(), 0, 'no element made from a text');
  assert.equal(await h.page.evaluate(() => window.__hit), undefined);
  await h.page.click('.picker [data-act="no"]');
});

test('a pasted picture opens the same preview and is sent upright', async () => {
  const fake = chatSession([line(1)], { sendPhoto: null });
  await openChat();
  const b64 = (await sidewaysJpeg()).toString('base64');
  await h.page.evaluate((b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'p.jpg', { type: 'image/jpeg' }));
    document.querySelector('[data-key="compose"]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, b64);
  await h.page.waitForSelector('.photo-send img');
  await h.page.click('[data-act="sendPhoto"]');
  await h.until(async () => calls(fake, 'sendPhoto').length === 1, 'sent');
  assert.deepEqual([calls(fake, 'sendPhoto')[0].a.w, calls(fake, 'sendPhoto')[0].a.once], [20, false]);
});

test('leaving the chat while recording drops the recording and frees the microphone', async () => {
  const fake = chatSession([line(1)], { sendMedia: null });
  await openChat();
  await h.page.evaluate(() => {
    const md = navigator.mediaDevices;
    const real = md.getUserMedia.bind(md);
    window.__streams = [];
    md.getUserMedia = async (c) => {
      const s = await real(c);
      window.__streams.push(s);
      return s;
    };
  });
  await h.page.click('[data-act="record"]');
  await h.page.waitForSelector('.recbar:not([hidden])');
  await shell('go', 'home');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  await shell('go', 'chat', 'c1');
  await h.page.waitForSelector('[data-key="compose"]');
  const tracks = await h.page.evaluate(() => window.__streams.flatMap((st) => st.getTracks().map((t) => t.readyState)));
  assert.deepEqual(tracks, ['ended'], 'the microphone is released');
  assert.equal(await h.page.isHidden('.recbar'), true);
  assert.equal(calls(fake, 'sendMedia').length, 0);
});

test('a picture dropped on the chat is sent like a chosen one', async () => {
  const fake = chatSession([line(1)], { sendPhoto: null });
  await openChat();
  const b64 = (await sidewaysJpeg()).toString('base64');
  const drop = (b64, type) =>
    h.page.evaluate(([b64, type]) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], 'f', { type }));
      document.querySelector('.msgs').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, [b64, type]);
  await drop(b64, 'image/jpeg');
  await h.page.waitForSelector('.photo-send img');
  await h.page.click('[data-act="sendPhoto"]');
  await h.until(async () => calls(fake, 'sendPhoto').length === 1, 'sent');
  assert.deepEqual([calls(fake, 'sendPhoto')[0].a.w, calls(fake, 'sendPhoto')[0].a.h], [20, 40]);
});

// ---- Overlays taller than the window ----
// Every item of such an overlay is brought into view by the wheel and by
// the keyboard, and a real click at its middle reaches it.

// What an overlay offers to press: its buttons and its check rows.
const ITEMS = '.overlay :is(button, label)';

// Whether item `i` shows whole: within the window and within every box
// around it that clips what overflows it.
const shows = (i) =>
  h.page.evaluate(
    ([sel, i]) => {
      const n = document.querySelectorAll(sel)[i];
      const r = n.getBoundingClientRect();
      let box = { top: 0, bottom: innerHeight };
      for (let p = n.parentElement; p; p = p.parentElement) {
        if (getComputedStyle(p).overflowY === 'visible') continue;
        const b = p.getBoundingClientRect();
        box = { top: Math.max(box.top, b.top), bottom: Math.min(box.bottom, b.bottom) };
      }
      return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5 ? 0 : r.top < box.top ? -1 : 1;
    },
    [ITEMS, i],
  );

// Waits until item `i` has stopped moving (a wheel or a key scrolls
// smoothly) and gives its top.
const still = (i) =>
  h.page.evaluate(
    async ([sel, i]) => {
      const n = document.querySelectorAll(sel)[i];
      let last = null;
      for (let same = 0, frames = 0; same < 3 && frames < 600; frames += 1) {
        await new Promise((r) => requestAnimationFrame(r));
        const top = n.getBoundingClientRect().top;
        same = top === last ? same + 1 : 0;
        last = top;
      }
      return last;
    },
    [ITEMS, i],
  );

// Presses item `i` as a person would, with the mouse at its middle: the
// click fails when the item is outside the window or something covers it.
// The page records which item the click reached and keeps it from acting,
// so that the overlay stays for the next item.
async function press(i, what) {
  await h.page.evaluate(() => (window.__reached = []));
  await h.page.locator(ITEMS).nth(i).click({ timeout: 10000 });
  const reached = await h.page.evaluate(() => window.__reached);
  assert.deepEqual(reached, [i], `the click on ${what} reached item ${i}`);
}

async function catchClicks() {
  await h.page.evaluate((sel) => {
    document.addEventListener(
      'click',
      (e) => {
        if (!window.__reached) return;
        window.__reached.push([...document.querySelectorAll(sel)].findIndex((n) => n.contains(e.target)));
        e.stopPropagation();
        e.preventDefault();
      },
      true,
    );
  }, ITEMS);
}

const labelOf = (i) =>
  h.page.locator(ITEMS).nth(i).evaluate((n) => n.getAttribute('data-act') || n.querySelector('[data-key]')?.dataset.key || n.textContent.trim());

// By the wheel over the overlay: each item is brought into view, then pressed.
async function byWheel(what) {
  const n = await h.page.locator(ITEMS).count();
  for (let i = 0; i < n; i += 1) {
    const name = `${what}, "${await labelOf(i)}"`;
    for (let turns = 0; ; turns += 1) {
      const top = await still(i);
      const side = await shows(i);
      if (side === 0) break;
      assert.ok(turns < 40, `the wheel never brought ${name} into view`);
      // The middle of the part of the item's overlay box within the window.
      const at = await h.page.locator(ITEMS).nth(i).evaluate((n) => {
        const r = n.closest('.overlay > *').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: (Math.max(r.top, 0) + Math.min(r.bottom, innerHeight)) / 2 };
      });
      await h.page.mouse.move(at.x, at.y);
      await h.page.mouse.wheel(0, side * 100);
      await h.page
        .waitForFunction(([sel, i, top]) => document.querySelectorAll(sel)[i].getBoundingClientRect().top !== top, [ITEMS, i, top], { timeout: 3000 })
        .catch(() => assert.fail(`the wheel moved nothing toward ${name}`));
    }
    await press(i, name);
  }
}

// Puts the focus on item `i`, where it is not already: a check row's label
// takes none itself, its box does.
const focusOn = (i) =>
  h.page.locator(ITEMS).nth(i).evaluate((n) => n.matches(':focus-within') || (n.matches('label') ? n.querySelector('input') : n).focus());

// By the keyboard: Tab (or Shift+Tab) to each item brings it into view;
// then Page Down shows the last item of a box that scrolls, Page Up the first.
async function byKeys(what) {
  const n = await h.page.locator(ITEMS).count();
  await focusOn(0);
  const focused = () => h.page.evaluate((sel) => [...document.querySelectorAll(sel)].findIndex((n) => n.contains(document.activeElement)), ITEMS);
  for (let i = 0; i < n; i += 1) {
    const name = `${what}, "${await labelOf(i)}"`;
    for (let keys = 0; ; keys += 1) {
      const at = await focused();
      if (at === i) break;
      assert.ok(at >= 0 && keys <= n, `Tab never reached ${name} (the focus is on item ${at})`);
      await h.page.keyboard.press(at < i ? 'Tab' : 'Shift+Tab');
    }
    await still(i);
    assert.equal(await shows(i), 0, `${name} shows once it has the focus`);
    await press(i, name);
    await focusOn(i);
  }
  // The items of each overlay's box, first and last.
  const ends = await h.page.evaluate((sel) => {
    const all = [...document.querySelectorAll(sel)];
    return [...document.querySelectorAll('.overlay > *')].map((box) => {
      const own = all.filter((n) => box.contains(n));
      return [all.indexOf(own[0]), all.indexOf(own.at(-1))];
    });
  }, ITEMS);
  for (const [first, last] of ends) {
    await focusOn(first);
    for (const [key, i] of [['PageDown', last], ['PageUp', first]]) {
      for (let keys = 0; ; keys += 1) {
        const top = await still(i);
        if ((await shows(i)) === 0) break;
        assert.ok(keys < 20, `${key} never brought ${what}, "${await labelOf(i)}" into view`);
        await h.page.keyboard.press(key);
        await h.page
          .waitForFunction(([sel, i, top]) => document.querySelectorAll(sel)[i].getBoundingClientRect().top !== top, [ITEMS, i, top], { timeout: 3000 })
          .catch(async () => assert.fail(`${key} moved nothing toward ${what}, "${await labelOf(i)}"`));
      }
    }
  }
}

const FOLDERS = Array.from({ length: 12 }, (_, i) => ({ name: `Folder ${i + 1}`, chats: [] }));
const FRIENDS = Array.from({ length: 20 }, (_, i) => ({ chat: `c${i + 1}`, kind: 'contact', id: `c${i + 1}`, name: `Friend ${i + 1}` }));
// A name of 64 letters in words, as long as the program takes.
const LONG = 'Maximilian Alexander Bartholomew Fitzgerald Montgomery Wellesley';
const rightClick = (n) => h.page.click(`[data-key="${id(n)}"] .bubble`, { button: 'right' });
// Reply, at the top of a message menu, pressed for real: the line is quoted.
const replies = (n) => async () => {
  await h.page.evaluate(() => (window.__reached = null));
  await h.page.locator('.overlay.sheet [data-act="reply"]').click({ timeout: 10000 });
  await h.page.waitForFunction((text) => document.querySelector('.quotebar:not([hidden])')?.innerText.includes(text), `line ${n}`);
};
const REACH = [
  { what: "the menu of another's line in a group", open: () => rightClick(1), then: replies(1) },
  { what: 'the menu of an own line in a group', open: () => rightClick(2), then: replies(2) },
  { what: "the group chat's menu", open: () => h.page.click('[data-act="chatMenu"]') },
  {
    what: "the group chat's timer menu",
    open: async () => {
      await h.page.click('[data-act="chatMenu"]');
      await h.page.click('.overlay.sheet [data-act="timer"]');
      await h.page.waitForSelector('.overlay.sheet [data-act="timer-604800"]');
    },
  },
  {
    what: 'the forward picker of twenty chats',
    open: async () => {
      await rightClick(1);
      await h.page.click('.overlay.sheet [data-act="forward"]');
      await h.page.waitForSelector('.picker [data-key="pick-c20"]');
    },
  },
  {
    what: 'the card of a photo to send',
    open: async () => {
      const b64 = (await sidewaysJpeg()).toString('base64');
      await h.page.evaluate((b64) => {
        const dt = new DataTransfer();
        dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'f', { type: 'image/jpeg' }));
        document.querySelector('.msgs').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      }, b64);
      await h.page.waitForSelector('.photo-send img');
    },
  },
  {
    what: "a chat row's folder menu of twelve folders",
    open: async () => {
      await shell('go', 'home');
      await h.page.click('#app [data-key="c1"]', { button: 'right' });
      await h.page.click('.overlay.sheet [data-act="folders"]');
      await h.page.waitForFunction(() => document.querySelectorAll('.overlay.sheet [data-act="folder"]').length === 12);
    },
  },
  {
    what: 'a one-to-one ring card and a group ring card at once',
    open: async () => {
      h.event('incoming', { name: LONG, kind: 'video', unverified: true, overGroup: true });
      h.event('gincoming', { group: LONG, from: LONG, kind: 'video' });
      await h.page.waitForFunction(() => document.querySelectorAll('.overlay.ring-wrap').length === 2);
    },
  },
];

for (const c of REACH) {
  for (const height of [400, 560]) {
    test(`${c.what}, ${height} px high: every item can be scrolled to by the wheel and the keyboard, and pressed`, async () => {
      const was = h.page.viewportSize();
      try {
        await h.page.setViewportSize({ width: 700, height });
        chatSession([line(1, { mine: false, from: 'k2' }), line(2, { mine: true })], {
          list: { tabs: [{ key: 'all', unread: 0 }], requests: [], items: [{ chat: 'c1', kind: 'contact', id: 'c1', name: 'Bob' }, ...FRIENDS.slice(1)] },
          archive: [],
          folders: FOLDERS,
        });
        await openChat(`g${GID}`);
        await h.page.waitForSelector(`[data-key="${id(2)}"] .bubble`);
        await c.open();
        await catchClicks();
        await byWheel(c.what);
        await byKeys(c.what);
        if (c.then) await c.then();
      } finally {
        await h.page.setViewportSize(was);
      }
    });
  }
}
