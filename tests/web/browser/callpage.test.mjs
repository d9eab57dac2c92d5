// The one-to-one call page in chromium, in a stand-in shell frame, against a
// fake of the hub's routes: what it shows and posts for each state and event,
// on playwright's clock (fake camera and microphone, no peer).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { FAKE_MEDIA, startHarness } from '../harness.mjs';
import { fakeHub } from '../fakehub.mjs';
import { pauseClock } from '../pageclock.mjs';
import { vividPixels } from '../png.mjs';

const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'artefacts');
const ID = 'ab'.repeat(16);

let h;
const hub = fakeHub();
let pageNo = 0;

before(async () => {
  h = await startHarness({ fixtures: true, args: FAKE_MEDIA });
  await h.page.exposeFunction('fakeHub', hub.handle);
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

function state(over = {}) {
  return { id: ID, role: 'caller', kind: 'voice', name: 'Anna', code: '12345 67890', web: false, trust: 1,
    direct: false, turn: null, texts: {}, lang: 'en', theme: 'light', ...over };
}

// Opens a fresh call page with `st` on an installed clock; returns its hub record.
async function open(st, setup = () => {}) {
  const no = String(++pageNo);
  const pg = hub.page(no, st);
  setup(pg);
  await h.page.clock.install();
  await h.goto(`fixtures/callhost.html?p=${no}`);
  return pg;
}

const frame = () => h.page.frames().find((f) => f.url().includes('/web/call/call.html'));
const status = async () => (await frame().textContent('#status')).trim();
const closedAt = () => h.page.evaluate(() => window.closedAt);

async function until(what, fn, steps = 200) {
  for (let i = 0; i < steps; i++) {
    if (await fn()) return;
    await h.page.clock.runFor(50);
  }
  assert.fail(`never: ${what}`);
}

const statusIs = (text) => until(`status "${text}"`, async () => (await status()) === text);

test('a state that has ended closes after "Call ended" without ending anything', async () => {
  const pg = await open(state({ ended: true }));
  await statusIs('Call ended');
  await until('closed', async () => (await closedAt()) !== null);
  assert.equal(pg.posted('/api/end').length, 0);
});

test('a stale page posts nothing and closes after 15 s', async () => {
  const pg = await open(state({ stale: true }));
  await until('asked for its state', async () => pg.requests.length === 1);
  const now = () => h.page.evaluate(() => Date.now());
  await pauseClock(h.page, 500);
  await h.page.clock.runFor(pg.requests[0].at + 14800 - (await now()));
  assert.equal(await closedAt(), null, 'still open before 15 s');
  // The 15 s count starts when the state answer is in, a little after the
  // request on a loaded machine.
  await h.page.clock.runFor(2000);
  assert.notEqual(await closedAt(), null);
  assert.deepEqual(pg.requests.map((r) => r.path), ['/api/state']);
});

test('events and sdp answers show their words', async () => {
  const rows = [
    ['answering, then a ring of another device', [{ op: 'ring', reason: 'answering' }, { op: 'ring' }], 'Connecting…'],
    ['a plain ring', [{ op: 'ring' }], 'Ringing…'],
    ['hangup elsewhere', [{ op: 'hangup', reason: 'elsewhere' }], 'Call answered on another device'],
    ['hangup missed', [{ op: 'hangup', reason: 'missed' }], 'No answer'],
    ['rejected', [{ op: 'reject' }], 'They declined the call'],
    ['peer hung up', [{ op: 'hangup' }], 'Call ended'],
  ];
  for (const [what, events, want] of rows) {
    const pg = await open(state());
    await until(`${what}: offer sent`, async () => pg.posted('/api/sdp').length === 1);
    for (const ev of events) pg.push(ev);
    await statusIs(want);
    assert.equal(pg.posted('/api/end').length, 0, `${what}: the hub already knows`);
  }
  for (const [error, want] of [['busy', 'Line busy'], ['gone', 'No connection'], ['net', 'No connection']]) {
    const pg = await open(state(), (p) => { p.sdpAnswer = { error }; });
    await statusIs(want);
    await until(`${error}: closed`, async () => (await closedAt()) !== null);
    assert.equal(pg.posted('/api/end').length, 0);
  }
});

test('no ring in 15 s: a browser peer ends offline, any other peer waits on', async () => {
  for (const [web, want, closes] of [[true, "They're offline: their Zelvo tab is closed", true], [false, 'Waiting for them to answer…', false]]) {
    const pg = await open(state({ web }));
    await until('offer sent', async () => pg.posted('/api/sdp').length === 1);
    // The page's clock stands still between steps; the timer starts when the offer is through.
    const now = () => h.page.evaluate(() => Date.now());
    await pauseClock(h.page, 500);
    const sent = pg.posted('/api/sdp')[0].at;
    await h.page.clock.runFor(sent + 14900 - (await now()));
    assert.equal(await status(), 'Calling…');
    await h.page.clock.runFor(200);
    await statusIs(want);
    await h.page.clock.runFor(5000);
    assert.equal((await closedAt()) !== null, closes, `web ${web}`);
  }
});

test('the end button ends once and the page closes by 3.7 s when the end never completes', async () => {
  const pg = await open(state(), (p) => p.hang.add('/api/end'));
  await until('offer sent', async () => pg.posted('/api/sdp').length === 1);
  // The page's clock stands still between steps, so the close time is exact.
  await pauseClock(h.page);
  const pressedAt = await h.page.evaluate(() => Date.now());
  await frame().click('#end');
  await frame().click('#end', { force: true });
  await statusIs('Call ended');
  // The end goes out as the words change, through the shell's frame: it may
  // not have reached the hub yet. Waited for in real time, so the page's
  // clock, and with it the close time below, stays where it is.
  await h.until(() => pg.posted('/api/end').length >= 1, 'the end posted');
  assert.equal(pg.posted('/api/end').length, 1);
  assert.deepEqual(pg.posted('/api/end')[0].data, { reason: 'hangup', id: ID });
  await until('closed', async () => (await closedAt()) !== null);
  const took = (await closedAt()) - pressedAt;
  assert.ok(took >= 3650 && took <= 3750, `closed after 700 ms + 3000 ms, not ${took} ms`);
});

test('the waiting banner: another call\'s end keeps it, its own end hides it', async () => {
  const pg = await open(state({ waiting: { id: 'w1', name: 'Boris' }, texts: { waiting: '{name} звонит' } }));
  await until('banner', async () => frame().isVisible('#waitBanner'));
  assert.equal(await frame().textContent('#waitText'), 'Boris звонит');
  pg.push({ op: 'waitingEnd', id: 'other' });
  pg.push({ op: 'ring' });
  await statusIs('Ringing…');
  assert.ok(await frame().isVisible('#waitBanner'));
  pg.push({ op: 'waitingEnd', id: 'w1' });
  await until('banner hidden', async () => !(await frame().isVisible('#waitBanner')));
});

test('empty or missing texts take the English words', async () => {
  await open(state({ texts: { calling: '', mic: 'Микрофон', endCall: '' } }));
  await statusIs('Calling…');
  assert.equal(await frame().textContent('#mic .label'), 'Микрофон');
  assert.equal(await frame().textContent('#speaker .label'), 'Speaker');
  assert.equal(await frame().getAttribute('#end', 'aria-label'), 'End call');
});

test('an emoji in the name is drawn in colour', async () => {
  await open(state({ name: 'Anna 😂' }));
  await until('the name shown', async () => frame() && (await frame().textContent('#name')).includes('Anna 😂'));
  await frame().evaluate(() => document.fonts.ready);
  const vivid = vividPixels(await frame().locator('#name').screenshot());
  assert.ok(vivid >= 20, `the emoji's colours in the name (${vivid} coloured pixels)`);
});

test('a state answer that is no call record ends with "No connection" and still closes', async () => {
  const pg = await open(null);
  await statusIs('No connection');
  await until('closed', async () => (await closedAt()) !== null);
  assert.equal(pg.posted('/api/end').length, 1);
});

test("the own camera's preview keeps clear of the peer's name at 360, 420 and 800 px", async () => {
  const rect = (sel) => frame().locator(sel).boundingBox();
  const apart = (a, b) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
  const names = ['Anna', 'Alexandra Konstantinopolskaya', 'Maximilianmustermannsohn'];
  try {
    for (const width of [360, 420, 800]) {
      await h.page.setViewportSize({ width, height: 700 });
      for (const name of names) {
        const what = `${width} px, "${name}"`;
        await open(state({ kind: 'video', name }));
        await until(`${what}: preview shown`, async () => frame() && frame().isVisible('#preview'));
        const [nameBox, preview] = [await rect('#name'), await rect('#preview')];
        assert.ok(apart(nameBox, preview), `${what}: name ${JSON.stringify(nameBox)}, preview ${JSON.stringify(preview)}`);
        assert.ok(nameBox.x >= 0 && nameBox.x + nameBox.width <= width, `${what}: the name stays in the window`);
        const text = await frame().locator('#name').evaluate((e) => e.scrollWidth <= e.clientWidth);
        assert.ok(text, `${what}: no word runs out of the name's box`);
        assert.ok(preview.width >= 64, `${what}: the preview is still a picture, ${preview.width} px wide`);
        if (name === names[1]) {
          fs.mkdirSync(artefacts, { recursive: true });
          await h.page.screenshot({ path: path.join(artefacts, `call-preview-${width}.png`) });
        }
      }
    }
  } finally {
    await h.page.setViewportSize({ width: 800, height: 600 });
  }
});
