// Incoming calls, their tone and message sounds in chromium; the audio goes
// to a recording stand-in of AudioContext.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, session } from './shellkit.mjs';

// Records every oscillator {hz, gain, ctx} and whether each context closed.
const AUDIO_STUB = () => {
  window.audio = { osc: [], ctx: [] };
  window.AudioContext = class {
    constructor() {
      this.n = window.audio.ctx.length;
      this.state = 'running';
      this.currentTime = 0;
      this.destination = {};
      window.audio.ctx.push({ closed: false });
    }
    createGain() {
      const g = { gain: { value: 1 }, connect() {} };
      this.lastGain = g;
      return g;
    }
    createOscillator() {
      const ctx = this;
      const o = {
        frequency: { value: 0 },
        connect(g) {
          o.g = g;
        },
        start() {
          window.audio.osc.push({ hz: o.frequency.value, gain: o.g.gain.value, ctx: ctx.n });
        },
        stop() {},
      };
      return o;
    }
    resume() {
      return Promise.resolve();
    }
    close() {
      window.audio.ctx[this.n].closed = true;
      return Promise.resolve();
    }
  };
};

let h;
before(async () => {
  h = await startHarness();
  await h.context.addInitScript(AUDIO_STUB);
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const cards = () => h.page.locator('.overlay.ring-wrap').count();
const audio = () => h.page.evaluate(() => window.audio);
// Every event before a toast has been handled once the toast has shown.
const settle = async (msg) => {
  h.event('toast', { msg });
  await h.toast(msg);
};

test('a group ring beside a one-to-one ring: two cards, one tone; declining one keeps the other', async () => {
  const fake = session(h, { gdecline: null, decline: null });
  await boot(h, 'home');
  h.event('incoming', { name: 'Bob', kind: 'audio', unverified: true, overGroup: false });
  h.event('gincoming', { group: 'Team', from: 'Eve', kind: 'video' });
  await h.page.waitForFunction(() => document.querySelectorAll('.overlay.ring-wrap').length === 2);
  const text = await h.page.locator('body').innerText();
  for (const want of ['Bob', 'Contact not verified', 'Team', 'Eve is calling', 'Group video call', 'Incoming call']) {
    assert.ok(text.includes(want), `${want} in ${text}`);
  }
  let a = await audio();
  assert.equal(a.ctx.length, 1, 'one tone for both rings');
  assert.deepEqual(a.osc.map((o) => [o.hz, o.gain]), [[440, 0.08], [480, 0.08]]);
  await h.page.locator('.overlay.ring-wrap', { hasText: 'Team' }).locator('[data-act="no"]').click();
  await h.until(() => fake.calls.some((c) => c.m === 'gdecline'), 'gdecline');
  assert.equal(await cards(), 1);
  a = await audio();
  assert.equal(a.ctx[0].closed, false, 'the tone goes on');
  // stopRing {group: true} leaves the one-to-one ring; {} ends everything.
  h.event('stopRing', { group: true });
  await settle('after-group');
  assert.equal(await cards(), 1);
  h.event('stopRing', {});
  await h.page.waitForFunction(() => document.querySelectorAll('.overlay.ring-wrap').length === 0);
  assert.equal((await audio()).ctx[0].closed, true);
});

// The host answers the one-to-one call and declines the group invitation
// itself (once, for every own device): the page sends only "answer" and
// drops the group card when the host says its ring stopped.
test('answering the one-to-one ring beside a group ring: the host stops both, the page declines nothing', async () => {
  const fake = session(h, { gdecline: null, decline: null });
  fake.set('answer', () => {
    h.event('stopRing', { group: false });
    h.event('stopRing', { group: true });
    h.event('openCall', { path: '/web/call/call.html', page: 7 });
    return null;
  });
  await boot(h, 'home');
  h.event('incoming', { name: 'Bob', kind: 'audio' });
  h.event('gincoming', { group: 'Team', from: 'Eve', kind: 'video' });
  await h.page.waitForFunction(() => document.querySelectorAll('.overlay.ring-wrap').length === 2);
  await h.page.locator('.overlay.ring-wrap', { hasText: 'Bob' }).locator('[data-act="yes"]').click();
  await h.page.waitForSelector('iframe.call', { state: 'attached' });
  await h.page.waitForFunction(() => document.querySelectorAll('.overlay.ring-wrap').length === 0);
  assert.equal((await audio()).ctx[0].closed, true, 'the tone stops with the last card');
  await settle('after-answer');
  assert.deepEqual(fake.calls.filter((c) => ['answer', 'decline', 'gjoin', 'gdecline'].includes(c.m)).map((c) => c.m), ['answer']);
});

test('stopRing {group: false} removes only the one-to-one card', async () => {
  session(h);
  await boot(h, 'home');
  h.event('incoming', { name: 'Bob', kind: 'video' });
  h.event('gincoming', { group: 'Team', from: '' });
  await h.page.waitForFunction(() => document.querySelectorAll('.overlay.ring-wrap').length === 2);
  h.event('stopRing', { group: false });
  await h.page.waitForFunction(() => document.querySelectorAll('.overlay.ring-wrap').length === 1);
  assert.ok((await h.page.locator('.overlay.ring-wrap').innerText()).includes('Team'));
  assert.equal((await audio()).ctx[0].closed, false);
});

test('a ring while a call page is open uses the quiet tone', async () => {
  session(h);
  await boot(h, 'home');
  h.event('openCall', { path: '/web/call/call.html', page: 1 });
  await h.page.waitForSelector('iframe.call', { state: 'attached' });
  h.event('incoming', { name: 'Bob', kind: 'audio' });
  await h.page.waitForSelector('.overlay.ring-wrap.over-call');
  assert.deepEqual((await audio()).osc.map((o) => [o.hz, o.gain]), [[440, 0.03]]);
});

test('message sounds: unknown IDs drop at 880 Hz; the open chat on a visible page stays silent', async () => {
  session(h);
  await boot(h, 'home');
  await h.page.evaluate(() => document.dispatchEvent(new Event('pointerdown')));
  for (const [d, hz] of [
    [{ chat: 'c1', sound: '' }, [880]],
    [{ chat: 'c1', sound: '7' }, [880]],
    [{ chat: 'c1', sound: '2' }, [1320, 1980]],
    [{ chat: 'c1', sound: '1', quiet: true }, []],
  ]) {
    const from = (await audio()).osc.length;
    h.event('notify', d);
    await settle(`after ${JSON.stringify(d)}`);
    assert.deepEqual((await audio()).osc.slice(from).map((o) => o.hz), hz, JSON.stringify(d));
  }
  await h.page.evaluate(async () => (await import('/web/app.js')).shell.go('chat', 'c1'));
  const from = (await audio()).osc.length;
  h.event('notify', { chat: 'c1', sound: '3' });
  h.event('notify', { chat: 'c2', sound: '3' });
  await settle('after open chat');
  assert.deepEqual((await audio()).osc.slice(from).map((o) => o.hz), [660, 660], 'only the other chat sounds');
});

test("the desktop toast's buttons press the ring of their kind, and nothing when none rings", async () => {
  const fake = session(h, { decline: null, gdecline: null, answer: null });
  await boot(h, 'home');
  h.event('deskRing', { act: 'answer', group: true });
  h.event('incoming', { name: 'Bob', kind: 'audio' });
  await h.page.waitForSelector('.overlay.ring-wrap');
  h.event('deskRing', { act: 'decline', group: false });
  await h.page.waitForFunction(() => document.querySelectorAll('.overlay.ring-wrap').length === 0);
  await h.until(() => fake.calls.some((c) => c.m === 'decline'), 'decline');
  assert.ok(!fake.calls.some((c) => c.m === 'gjoin' || c.m === 'answer'));
});
