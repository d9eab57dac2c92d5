// The role stand-ins of the harness (roles: true) that the phone and browser
// tests build on: the shell boots in each role on the same fake session,
// knows which host it runs in, reaches the session through the phone's
// transport or the browser's engine worker, hears the session's events,
// and asks the phone's own methods under their "droid." names.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { screenOf, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness({ roles: true });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const hostOf = () => h.page.evaluate(async () => {
  const { host } = await import('/web/host.js');
  const { makeNative } = await import('/web/native.js');
  return { ...host, native: makeNative(globalThis, {}).kind };
});

test('each role boots the shell on the same session and hears its events', async () => {
  const rows = [
    ['desktop', 'index.html', { desktop: true, android: false, inproc: true, native: 'desktop' }],
    ['phone', 'index.html?role=phone', { desktop: false, android: true, inproc: true, native: 'android' }],
    ['browser', 'index.html?role=browser', { desktop: false, android: false, inproc: false, native: 'browser' }],
  ];
  for (const [role, address, want] of rows) {
    const fake = session(h, { start: { id: 'me1', name: 'Ann', linked: false } });
    await h.goto(address);
    await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
    const got = await hostOf();
    assert.deepEqual({ desktop: got.desktop, android: got.android, inproc: got.inproc, native: got.native }, want, role);
    assert.ok(fake.calls.some((c) => c.m === 'start' && c.a.base === 'https://zelvo.invalid'), `${role}: start`);
    h.event('toast', { msg: `heard in ${role}` });
    await h.page.waitForFunction((s) => document.querySelector('.toast')?.innerText === s, `heard in ${role}`);
  }
});

test("the phone's own methods reach the test under their names, answers and failures alike", async () => {
  const fake = session(h, { 'droid.version': '7.1', 'droid.bioCan': 'true' });
  await h.goto('index.html?role=phone');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  const got = await h.page.evaluate(async () => {
    const { makeNative } = await import('/web/native.js');
    const { hostCall } = await import('/web/host.js');
    const n = makeNative(globalThis, {});
    const wiped = await hostCall('droid.wipe', {}).then(() => 'ok', (e) => e.message);
    return { version: await n.version(), bio: await n.bio(), scan: await n.scan('invite'), wiped };
  });
  assert.deepEqual(got, { version: '7.1', bio: true, scan: null, wiped: 'no such method: droid.wipe' });
  assert.deepEqual(
    fake.calls.filter((c) => c.m.startsWith('droid.')).map((c) => [c.m, c.a]),
    [['droid.wipe', {}], ['droid.version', {}], ['droid.bioCan', {}], ['droid.scan', { purpose: 'invite' }]],
  );
});

test("the browser's engine worker sends a call's bytes apart and hands bytes back", async () => {
  const fake = session(h, { restore: (a, b64) => ({ r64: b64 }) });
  await h.goto('index.html?role=browser');
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  const back = await h.page.evaluate(async () => {
    const r = await (await import('/web/app.js')).shell.call('restore', { secret: 's', pin: '', file: new Uint8Array([0, 1, 2]) });
    return Array.from(r);
  });
  assert.deepEqual(back, [0, 1, 2]);
  const c = fake.calls.find((x) => x.m === 'restore');
  assert.deepEqual([c.a, c.b64], [{ secret: 's', pin: '' }, 'AAEC']);
});
