// A group video call among three desktops, end to end: each desktop is the
// shell over the real account session (devhost's web-host mode, with the
// real calls hub and engine) in its own chromium with a fake camera and
// microphone, linked to its own phone driver; the three phone accounts are
// contacts of each other and share a group. Our relay runs over HTTPS with
// TURN credentials for Debian's coturn and passes "/sfu" to tools/sfu
// behind it, which checks those credentials. Every process is started here
// and stopped by its ID.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startCoturn } from '../coturn.mjs';
import { FAKE_MEDIA, startRelay } from '../harness.mjs';
import { befriend, linkDesks, startPhone } from '../linked.mjs';
import { until as waitUntil } from '../until.mjs';
import { startSfu } from '../sfuserver.mjs';
import { screenOf } from '../browser/shellkit.mjs';

// The relay's certificate comes from a test root chromium does not know;
// the media server is reached on the loopback.
const ARGS = [...FAKE_MEDIA, '--ignore-certificate-errors',
  '--disable-features=LocalNetworkAccessChecks'];
const NAMES = { x: 'Anna', y: 'Boris', z: 'Clara' };

let dir;
let turn;
let sfu;
let relay;
let group;
const phones = {};
const desks = {};

// Bounds are generous: three browsers and three sessions share the machine.
const BOUND = 120000;
const until = (what, fn, ms = BOUND) => waitUntil(what, fn, ms);

// What each page of `hs` and the media server saw: a wait on the pages that
// fails says whether their frames failed to open or never came.
async function seen(hs) {
  const pages = await Promise.all(hs.map(async (h) => {
    const who = Object.keys(desks).find((k) => desks[k] === h);
    const f = gframe(h);
    if (!f) return `${who}: no call page`;
    const rec = await f.evaluate(() => window.zelvoGcall.stats()).catch((e) => e.message);
    return `${who}: ${JSON.stringify(rec)}`;
  }));
  return [...pages, ...sfu.lines.slice(-30)].join('\n');
}

// until() on the pages of `hs`, its failure told with what they saw.
async function untilOn(hs, what, fn) {
  try {
    return await until(what, fn);
  } catch (e) {
    e.message += `\n${await seen(hs)}`;
    throw e;
  }
}

// Makes `b` a contact of `a`; resolves to a's contact ID of b.
const contactOf = async (a, b) => (await befriend(phones[a], phones[b], NAMES[b], BOUND)).bOfA;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-gcallsession-'));
  turn = await startCoturn();
  sfu = await startSfu({ turnSecret: turn.secret, plain: true });
  relay = await startRelay({
    tls: true,
    args: ['--turn-url', turn.turn.urls[0], '--turn-secret', turn.secret, '--sfu', sfu.authority],
  });
  for (const who of Object.keys(NAMES)) {
    phones[who] = startPhone(path.join(dir, `phone-${who}`), relay);
    await phones[who].must({ cmd: 'create', name: NAMES[who] });
  }
  const yOfX = await contactOf('x', 'y');
  const zOfX = await contactOf('x', 'z');
  await contactOf('y', 'z');
  ({ chat: group } = await phones.x.must({ cmd: 'group', name: 'Friends', members: [yOfX, zOfX] }));
  for (const who of ['y', 'z']) {
    await until(`${who} is in the group`, async () => (await phones[who].must({ cmd: 'chats' })).chats.some((c) => c.chat === group));
  }
  await linkDesks(desks, dir, relay, phones, ARGS);
});

after(async () => {
  for (const h of Object.values(desks)) await h.close();
  for (const p of Object.values(phones)) await p.stop();
  await relay?.stop();
  await sfu?.stop();
  turn?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  for (const h of Object.values(desks)) assert.deepEqual(h.errors, [], 'devhost took every line');
});

const gframe = (h) => h.page.frames().find((f) => f.url().includes('/web/gcall/gcall.html'));
const counts = (h) => gframe(h).evaluate(() => window.zelvoGcall.crypt());
const peerTiles = (h) => gframe(h).$$eval('.tile:not(.own)', (els) => els.length);

// Video frames each peer tile has shown so far, by KID.
const tileFrames = (h) =>
  gframe(h).$$eval('.tile:not(.own)', (els) =>
    Object.fromEntries(els.map((e) => [e.dataset.kid, e.querySelector('video')?.getVideoPlaybackQuality().totalVideoFrames ?? 0])));

// Frames keep decrypting on every page of `hs`, every peer's tile shows
// more video, and nothing is refused. Frames that came before a page held
// a newcomer's keys are refused, so a stretch of 50 more decrypted frames a
// page is tried a few times; the last one must refuse nothing.
async function talking(hs, what) {
  await untilOn(hs, `${what}: every page decrypts`, async () => {
    for (const h of hs) if (((await counts(h)).dec ?? 0) < 50) return false;
    return true;
  });
  let refused = [];
  for (let round = 0; round < 5; round++) {
    const base = await Promise.all(hs.map(counts));
    const shown = await Promise.all(hs.map(tileFrames));
    await untilOn(hs, `${what}: decryption goes on`, async () => {
      const now = await Promise.all(hs.map(counts));
      return now.every((c, i) => c.dec - base[i].dec > 50);
    });
    await untilOn(hs, `${what}: every peer's video moves`, async () => {
      const now = await Promise.all(hs.map(tileFrames));
      return now.every((tiles, i) => Object.entries(tiles).every(([kid, n]) => n > (shown[i][kid] ?? 0)));
    });
    const now = await Promise.all(hs.map(counts));
    refused = now.map((c, i) => c.bad - base[i].bad);
    for (const c of now) assert.equal(c.alien, 0, `${what}: no frame under a foreign KID`);
    if (refused.every((n) => n === 0)) return;
  }
  assert.fail(`${what}: frames refused in every stretch, by page: ${refused}\n${await seen(hs)}`);
}

test('x starts a group video call, y and z join from their ring cards, all talk; x leaves and y and z go on', async () => {
  const { x, y, z } = desks;
  await x.page.evaluate(async (g) => (await import('/web/app.js')).shell.go('group', g), group.slice(1));
  await x.page.waitForSelector(screenOf('group'), { state: 'attached', timeout: 20000 });
  await x.page.locator(`${screenOf('group')} button[aria-label="Video call"]`).click();
  await x.page.waitForSelector('iframe.call', { timeout: 20000 });
  for (const h of [y, z]) {
    const yes = h.page.locator('.dialog.ring [data-act="yes"]');
    await yes.waitFor({ timeout: 30000 });
    assert.match(await h.page.locator('.dialog.ring').textContent(), /Friends/);
    await yes.click();
    await h.page.waitForSelector('iframe.call', { timeout: 20000 });
  }
  for (const h of [x, y, z]) await untilOn([x, y, z], 'two peer tiles', async () => (await peerTiles(h)) === 2);
  await talking([x, y, z], 'three');

  // The page goes with its frame: nothing to wait for after the click.
  await gframe(x).click('#end', { noWaitAfter: true });
  await x.page.waitForSelector('iframe.call', { state: 'detached', timeout: 20000 });
  for (const h of [y, z]) await untilOn([y, z], "x's tile gone", async () => (await peerTiles(h)) === 1);
  await talking([y, z], 'two');
});
