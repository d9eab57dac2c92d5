// A one-to-one video call between two desktops, end to end: each desktop is
// the shell over the real account session (devhost's web-host mode, with the
// real calls hub and engine) in its own chromium with a fake camera and
// microphone, linked to its own phone driver; the two phone accounts are
// contacts. Our relay runs over HTTPS and hands out TURN credentials for
// Debian's coturn (one shared secret), so the media goes through coturn.
// Every process is started here and stopped by its ID. One call answered,
// one declined and one given up by the caller, each logged once a side.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startCoturn } from '../coturn.mjs';
import { FAKE_MEDIA, startRelay } from '../harness.mjs';
import { befriend, linkDesks, startPhone } from '../linked.mjs';
import { until } from '../until.mjs';
import { screenOf } from '../browser/shellkit.mjs';

const ARGS = [...FAKE_MEDIA,
  '--disable-features=LocalNetworkAccessChecks'];

let dir;
let turn;
let relay;
const phones = {};
const desks = {};
// Each desktop's contact ID of the other.
const peerOf = {};

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-callsession-'));
  turn = await startCoturn();
  relay = await startRelay({ tls: true, args: ['--turn-url', turn.turn.urls[0], '--turn-secret', turn.secret] });
  for (const [who, name] of [['x', 'Anna'], ['y', 'Boris']]) {
    phones[who] = startPhone(path.join(dir, `phone-${who}`), relay);
    await phones[who].must({ cmd: 'create', name });
  }
  ({ aOfB: peerOf.y, bOfA: peerOf.x } = await befriend(phones.x, phones.y, 'Boris'));
  await linkDesks(desks, dir, relay, phones, ARGS);
});

after(async () => {
  for (const h of Object.values(desks)) await h.close();
  for (const p of Object.values(phones)) await p.stop();
  await relay?.stop();
  turn?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  for (const h of Object.values(desks)) assert.deepEqual(h.errors, [], 'devhost took every line');
});

const go = (h, name, arg) =>
  h.page.evaluate(async ([n, a]) => (await import('/web/app.js')).shell.go(n, a), [name, arg]);
const callFrame = (h) => h.page.frames().find((f) => f.url().includes('/web/call/call.html'));
const statusOf = async (h) => (await callFrame(h)?.textContent('#status'))?.trim() ?? null;
const counters = (h) => callFrame(h).evaluate(() => window.zelvoCall.crypt());

async function openChat(h, cid) {
  await go(h, 'chat', cid);
  await h.page.waitForSelector(screenOf('chat'), { state: 'attached', timeout: 20000 });
}

// The call lines of the open chat and the rows of the call log, as shown.
async function callRecords(h, cid) {
  await openChat(h, cid);
  const lines = await h.page.locator(`${screenOf('chat')} .callline`).allTextContents();
  await go(h, 'calls');
  await h.page.waitForSelector(screenOf('calls'), { state: 'attached', timeout: 20000 });
  const rows = await h.page.locator(`${screenOf('calls')} .row.chat2`).allTextContents();
  return { lines, rows };
}

// Starts a video call from x's chat header; resolves once y's ring shows.
async function ringY() {
  const { x, y } = desks;
  await openChat(x, peerOf.x);
  await x.page.locator(`${screenOf('chat')} button[aria-label="Video call"]`).click();
  await x.page.waitForSelector('iframe.call', { timeout: 20000 });
  await y.page.locator('.dialog.ring [data-act="yes"]').waitFor({ timeout: 30000 });
}

test('x calls y with video through coturn; both talk with decrypted frames, x hangs up, each side logs it once', async () => {
  const { x, y } = desks;
  await ringY();
  assert.match(await y.page.locator('.dialog.ring').textContent(), /Anna/);
  await y.page.locator('.dialog.ring [data-act="yes"]').click();
  await y.page.waitForSelector('iframe.call', { timeout: 20000 });

  for (const h of [x, y]) await until('talking', async () => /^\d+:\d\d$/.test(await statusOf(h)), 60000);
  await until('frames decrypted both ways', async () => {
    const [a, b] = await Promise.all([counters(x), counters(y)]);
    return a.dec > 20 && b.dec > 20;
  });
  const first = await counters(y);
  await until('dec rising', async () => (await counters(y)).dec > first.dec);
  for (const h of [x, y]) {
    assert.equal((await counters(h)).bad, 0);
    // The nominated pair shows in the statistics a moment after media flows.
    const rec = await until('a nominated pair', async () => {
      const r = await callFrame(h).evaluate(() => window.zelvoCall.stats());
      return r.path && r;
    });
    assert.equal(rec.path, 'relay', 'the media went through the TURN server');
    assert.ok(rec.frames[1] > 0, 'video frames decoded');
  }

  await callFrame(x).locator('#end').click({ noWaitAfter: true });
  for (const h of [x, y]) await h.page.waitForSelector('iframe.call', { state: 'detached', timeout: 20000 });

  for (const [h, cid] of [[x, peerOf.x], [y, peerOf.y]]) {
    const got = await until('one call line and one log row', async () => {
      const r = await callRecords(h, cid);
      return r.lines.length > 0 && r.rows.length > 0 && r;
    });
    assert.equal(got.lines.length, 1, `one call line: ${JSON.stringify(got.lines)}`);
    assert.equal(got.rows.length, 1, `one log row: ${JSON.stringify(got.rows)}`);
    // An answered video call with its talk time.
    assert.match(got.lines[0], /^\d+:\d\d · Video call/);
    assert.match(got.rows[0], /\d+:\d\d · Video call/);
  }
});

test('y declines the next call: x hears so, and each side logs a second call', async () => {
  const { x, y } = desks;
  const before = await callRecords(x, peerOf.x);
  await ringY();
  await y.page.locator('.dialog.ring [data-act="no"]').click();
  await until('x hears the refusal', async () => (await statusOf(x)) === 'They declined the call');
  await x.page.waitForSelector('iframe.call', { state: 'detached', timeout: 20000 });
  await y.page.locator('.dialog.ring').waitFor({ state: 'detached', timeout: 20000 });
  assert.equal(await y.page.locator('iframe.call').count(), 0, 'y never opened a call page');

  for (const [h, cid] of [[x, peerOf.x], [y, peerOf.y]]) {
    const got = await until('a second call line and log row', async () => {
      const r = await callRecords(h, cid);
      return r.lines.length > before.lines.length && r.rows.length > before.rows.length && r;
    });
    assert.equal(got.lines.length, 2, `two call lines: ${JSON.stringify(got.lines)}`);
    assert.equal(got.rows.length, 2, `two log rows: ${JSON.stringify(got.rows)}`);
    assert.equal(got.lines.filter((l) => l.startsWith('Declined · Video call')).length, 1, JSON.stringify(got.lines));
    assert.match(got.rows[0], /Declined · Video call/, 'the newest row first');
  }
});

test('x gives up while y rings: the ring stops and y logs a missed call', async () => {
  const { x, y } = desks;
  const before = await callRecords(y, peerOf.y);
  await ringY();
  await until('x is calling', async () => (await statusOf(x)) !== null);
  await callFrame(x).locator('#end').click({ noWaitAfter: true });
  await x.page.waitForSelector('iframe.call', { state: 'detached', timeout: 20000 });
  await y.page.locator('.dialog.ring').waitFor({ state: 'detached', timeout: 20000 });
  assert.equal(await y.page.locator('iframe.call').count(), 0, 'y never opened a call page');

  const rows = {};
  for (const [who, h, cid] of [['x', x, peerOf.x], ['y', y, peerOf.y]]) {
    const got = await until('a third call line and log row', async () => {
      const r = await callRecords(h, cid);
      return r.lines.length > before.lines.length && r.rows.length > before.rows.length && r;
    });
    assert.equal(got.lines.length, 3, JSON.stringify(got.lines));
    assert.equal(got.rows.length, 3, JSON.stringify(got.rows));
    rows[who] = got.rows[0];
  }
  assert.match(rows.x, /Outgoing.*Canceled · Video call/);
  assert.match(rows.y, /Incoming.*Missed · Video call/);
});
