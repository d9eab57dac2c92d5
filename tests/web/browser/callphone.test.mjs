// The call pages as the phone's host shows them: outside the shell's frame,
// reaching the host's own server straight with the page's token in "X-T",
// and driving the host's call bridge (`Android`, a recording stand-in here):
// ring-back, audio route and proximity, the page number at the end, and the
// hold by another call (zlHold, Resume, the microphone's saved choice).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { FAKE_MEDIA, startHarness } from '../harness.mjs';
import { fakeHub } from '../fakehub.mjs';
import { scriptedSfu, SFU_URL } from '../sfuscript.mjs';

const ID = 'cd'.repeat(16);
const TOKEN = 'tok-7';

let h;
let sfu;
const hub = fakeHub();
const seen = []; // every hub request: {path, t, type}
const statusOf = new Map(); // path → the HTTP status the host answers with
let pageNo = 0;

before(async () => {
  h = await startHarness({ fixtures: true, args: FAKE_MEDIA });
  sfu = await scriptedSfu(h);
  // The host's bridge: every call recorded; `held` answers from the
  // page's own address ("held=1"), as a host would know it.
  await h.context.addInitScript(() => {
    if (!/\/(g?call)\//.test(location.pathname)) return;
    window.hostCalls = [];
    const rec = (name) => (...a) => {
      window.hostCalls.push([name, ...a]);
      return name === 'held' ? (new URLSearchParams(location.search).get('held') === '1' ? 'true' : 'false') : undefined;
    };
    window.Android = Object.fromEntries(
      ['ended', 'ringback', 'video', 'speaker', 'proximity', 'resume', 'held'].map((n) => [n, rec(n)]));
  });
  await h.context.route('**/api/**', async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    seen.push({ path: url.pathname, t: req.headers()['x-t'], type: req.headers()['content-type'] ?? null });
    const data = req.postData() ? JSON.parse(req.postData()) : undefined;
    const r = await hub.handle(url.searchParams.get('p'), `${url.pathname}${url.search}`, data);
    if (r.status === 0) return; // never answered
    await route.fulfill({ status: statusOf.get(url.pathname) ?? r.status, contentType: 'application/json', body: r.body });
  });
});
after(async () => {
  await sfu.close();
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const state = (over = {}) => ({ id: ID, role: 'caller', kind: 'voice', name: 'Anna', code: '1', trust: 1, direct: false,
  turn: null, texts: {}, lang: 'en', theme: 'light', ...over });

async function open(st, { held = false, group = false, setup = () => {} } = {}) {
  const no = String(++pageNo);
  const pg = hub.page(no, st);
  setup(pg);
  seen.length = 0;
  await h.goto(`${group ? 'gcall/gcall.html' : 'call/call.html'}?p=${no}&t=${TOKEN}${held ? '&held=1' : ''}`);
  return { pg, no };
}

const hostCalls = (name) => h.page.evaluate((n) => window.hostCalls.filter((c) => !n || c[0] === n), name);
const status = async () => (await h.page.textContent('#status')).trim();
const statusIs = (want) => h.until(async () => (await status()) === want, `status "${want}"`, 10000);
const mic = () => h.page.evaluate(() => window.zelvoCall.mic());

test('the page reaches the host straight with its token, whatever the answer\'s status', async () => {
  const { pg, no } = await open(state());
  await h.until(() => pg.posted('/api/sdp').length === 1, 'the offer', 10000);
  assert.ok(seen.length >= 2);
  for (const r of seen) assert.equal(r.t, TOKEN, r.path);
  assert.equal(seen.find((r) => r.path === '/api/sdp').type, 'application/json');
  assert.equal(seen.find((r) => r.path === '/api/state').type, null, 'a GET without a body');
  pg.push({ op: 'ring' });
  await statusIs('Ringing…');
  assert.deepEqual(await hostCalls('ringback'), [['ringback', true, no]]);
  pg.push({ op: 'hangup' });
  await statusIs('Call ended');
  await h.until(async () => (await hostCalls('ended')).length === 1, 'the host told of the end', 10000);
  assert.deepEqual(await hostCalls('ended'), [['ended', no]]);
  assert.deepEqual(await hostCalls('ringback'), [['ringback', true, no], ['ringback', false, no]]);

  // A refusal with an error status still carries the host's JSON.
  statusOf.set('/api/sdp', 409);
  try {
    await open(state(), { setup: (pg) => (pg.sdpAnswer = { error: 'busy' }) });
    await statusIs('Line busy');
  } finally {
    statusOf.clear();
  }
});

test('a hold by another call: Resume, the status, a muted peer and the microphone\'s saved choice', async () => {
  const { pg, no } = await open(state(), { held: true });
  await h.until(() => pg.posted('/api/sdp').length === 1, 'the offer', 10000);
  // Held as it loads: the microphone opened muted, Resume shown.
  const look = () => h.page.evaluate(() => ({
    resume: !document.getElementById('resume').hidden,
    micOff: document.getElementById('mic').classList.contains('off'),
    peerMuted: document.getElementById('remoteAudio').muted,
  }));
  assert.equal(await status(), 'On hold — another call');
  assert.deepEqual(await look(), { resume: true, micOff: true, peerMuted: true });
  assert.equal(await mic(), false);
  await h.page.click('#resume');
  assert.deepEqual(await hostCalls('resume'), [['resume']]);

  const rows = [
    // [step, status, look, microphone]
    [() => h.page.evaluate(() => window.zlHold(false)), 'Calling…', { resume: false, micOff: false, peerMuted: false }, true],
    [() => h.page.evaluate(() => window.zlHold(true, false)), 'On hold — another call', { resume: false, micOff: true, peerMuted: true }, false],
    [() => h.page.click('#mic'), 'On hold — another call', { resume: false, micOff: true, peerMuted: true }, false],
    [() => h.page.evaluate(() => window.zlHold(true, true)), 'On hold — another call', { resume: true, micOff: true, peerMuted: true }, false],
    [() => h.page.evaluate(() => window.zlHold(false)), 'Calling…', { resume: false, micOff: true, peerMuted: false }, false],
    [() => h.page.click('#mic'), 'Calling…', { resume: false, micOff: false, peerMuted: false }, true],
  ];
  for (const [i, [step, want, wantLook, wantMic]] of rows.entries()) {
    await step();
    await statusIs(want);
    assert.deepEqual(await look(), wantLook, `step ${i}`);
    assert.equal(await mic(), wantMic, `step ${i}`);
  }
  // The system closed the call screen: the page ends the call with the reason.
  await h.page.evaluate(() => window.zlEnd('busy'));
  await h.until(() => pg.posted('/api/end').length === 1, 'the end', 10000);
  assert.deepEqual(pg.posted('/api/end')[0].data, { reason: 'busy', id: ID });
  await h.page.evaluate(() => window.zlHold(true, true));
  assert.equal(await h.page.isVisible('#resume'), false, 'no hold after the end');
  await h.until(async () => (await hostCalls('ended')).length === 1, 'the host told', 10000);
  assert.deepEqual(await hostCalls('ended'), [['ended', no]]);
});

test('the speaker choice routes the audio, the proximity sensor follows it, the microphone is opened again', async () => {
  const { pg } = await open(state());
  await h.until(() => pg.posted('/api/sdp').length === 1, 'the offer', 10000);
  assert.deepEqual(await hostCalls('proximity'), [['proximity', true]], 'a voice call starts on the earpiece');
  const spoken = async () => (await hostCalls('speaker')).map((c) => c[1]);
  assert.deepEqual(await spoken(), [false, false], 'the choice, then again after the microphone opened');
  await h.page.click('#speaker');
  assert.deepEqual((await hostCalls('proximity')).at(-1), ['proximity', false]);
  // 400 ms later a fresh microphone, and the host is told the choice again.
  await h.until(async () => (await spoken()).length === 4, 'the microphone opened again', 10000);
  assert.deepEqual(await spoken(), [false, false, true, true]);
  assert.equal(await mic(), true);
  await h.page.click('#camera');
  await h.until(async () => (await hostCalls('video')).some((c) => c[1] === true), 'picture-in-picture allowed', 10000);
  await h.page.click('#end');
  await h.until(async () => (await hostCalls('ended')).length === 1, 'the end', 10000);
});

test('the group page on the phone: held as it loads, its token in X-T, the host told of the end', async () => {
  const gstate = { group: 'g1', name: 'Friends', room: 'room-1', kind: 'audio', sfu: SFU_URL, turn: null, texts: {},
    lang: 'en', theme: 'light', tag: 'aa'.repeat(16), relay: false, me: 'mia' };
  // Admitted to nothing: the page stays before its join, where only the
  // hold and the end matter here.
  sfu.onJoin = () => {};
  const { pg, no } = await open(gstate, {
    held: true,
    group: true,
    setup: (p) => {
      p.answers['/api/gcall/seat'] = { tag: 'seat-1' };
      p.answers['/api/gcall/box'] = { box: 'Ym94LXNlY3JldA' };
    },
  });
  await statusIs('On hold — another call');
  assert.equal(await h.page.isVisible('#resume'), true);
  assert.equal(await h.page.evaluate(() => document.getElementById('mic').classList.contains('off')), true);
  await h.page.evaluate(() => window.zlHold(false));
  await h.until(async () => (await status()) !== 'On hold — another call', 'the hold released', 10000);
  assert.equal(await h.page.evaluate(() => document.getElementById('mic').classList.contains('on')), true);
  await h.page.evaluate(() => window.zlEnd());
  await h.until(() => pg.posted('/api/gcall/end').length === 1, 'the end', 10000);
  assert.deepEqual(pg.posted('/api/gcall/end')[0].data, { reason: 'hangup' });
  for (const r of seen) assert.equal(r.t, TOKEN, r.path);
  await h.until(async () => (await hostCalls('ended')).length === 1, 'the host told', 10000);
  assert.deepEqual(await hostCalls('ended'), [['ended', no]]);
});
