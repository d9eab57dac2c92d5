// The call frame in chromium: which pages are framed, when a frame is kept,
// the relay of its requests, and frame numbers that keep rising across
// page loads.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, session, shellState } from './shellkit.mjs';

// A stand-in call page: sends what the test asks to the shell, keeps answers.
const CALL_PAGE = `<!doctype html><meta charset="utf-8"><script>
window.got = [];
addEventListener('message', (e) => { if (e.source === parent) got.push(e.data); });
window.send = (m) => parent.postMessage(m, location.origin);
</script>`;

let h;
before(async () => {
  h = await startHarness();
  for (const p of ['call/call.html', 'gcall/gcall.html', 'other/call.html']) {
    await h.context.route(`https://zelvo.invalid/web/${p}?**`, (r) =>
      r.fulfill({ status: 200, headers: { 'Content-Type': 'text/html' }, body: CALL_PAGE }),
    );
  }
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const frameCount = () => h.page.locator('iframe.call').count();
// The frame element comes before its page has loaded the framed address.
const callPage = async () => {
  const f = await h.until(
    () => h.page.frames().find((x) => x !== h.page.mainFrame() && x.url().includes('pm=1')),
    'the call frame on its address',
    20000,
  );
  await f.waitForFunction(() => typeof window.send === 'function');
  return f;
};
// Every call flag and cancel the page sent, in order.
const sent = (m) => h.posts.filter((p) => p && p.m === m);

// The session's cancel mark: a frame at or below the last cancelled one
// gets no events, as the program's session treats it.
function sessionWithMark(extra = {}) {
  let mark = 0;
  const relayed = [];
  const fake = session(h, {
    apiCancel: (a) => {
      mark = Math.max(mark, a.frame);
      return null;
    },
    api: (a) => {
      relayed.push(a);
      return a.frame <= mark ? { status: 410, body: 'cancelled' } : { status: 200, body: JSON.stringify({ ok: a.path }) };
    },
    ...extra,
  });
  return { fake, relayed };
}

test('only the two call pages are framed, with their permissions, address and call flag', async () => {
  session(h);
  await boot(h, 'home');
  h.event('openCall', { path: '/web/other/call.html', page: 1 });
  h.event('openCall', { path: 'https://elsewhere.invalid/web/call/call.html', page: 1 });
  h.event('openCall', { path: '/web/gcall/gcall.html', page: '7' });
  await h.page.waitForSelector('iframe.call');
  assert.equal(await frameCount(), 1);
  const f = h.page.locator('iframe.call');
  assert.equal(await f.getAttribute('allow'), 'camera; microphone; autoplay; fullscreen');
  assert.equal(await f.getAttribute('src'), '/web/gcall/gcall.html?pm=1&p=7');
  await h.until(() => sent('desk.call').length > 0, 'the call flag');
  assert.deepEqual(sent('desk.call').at(-1).a, { on: true });
  h.event('closeCall', null);
  await h.page.waitForSelector('iframe.call', { state: 'detached' });
  await h.until(() => sent('desk.call').at(-1).a.on === false, 'the call flag off');
});

test('the same path and page keeps the frame; page 0 and another page open a fresh one', async () => {
  const { fake } = sessionWithMark();
  await boot(h, 'home');
  h.event('openCall', { path: '/web/call/call.html', page: 3 });
  await callPage();
  const marked = () => h.page.evaluate(() => document.querySelector('iframe.call').dataset.mark === 'x');
  await h.page.evaluate(() => (document.querySelector('iframe.call').dataset.mark = 'x'));
  h.event('openCall', { path: '/web/call/call.html', page: '3' });
  h.event('toast', { msg: 'after-same' });
  await h.toast('after-same');
  assert.ok(await marked(), 'the same call is not reloaded');
  const before = (await shellState(h)).frame;
  for (const page of [0, 0, 4]) {
    const was = (await shellState(h)).frame;
    h.event('openCall', { path: '/web/call/call.html', page });
    await h.page.waitForFunction(
      (b) => document.querySelector('iframe.call') && Number(document.querySelector('iframe.call').dataset.frame) > b,
      was,
    );
    assert.equal(await frameCount(), 1);
  }
  assert.ok((await shellState(h)).frame > before);
  // Each replaced frame was cancelled in the session by its own number. A
  // cancel reaches the session after its frame was replaced, and one of the
  // test before may still arrive: only this test's frames count.
  const ours = () => fake.calls.filter((c) => c.m === 'apiCancel' && c.a.frame >= before).map((c) => c.a.frame);
  await h.until(() => ours().length >= 3, 'the replaced frames cancelled');
  const cancels = ours();
  assert.equal(cancels.length, 3);
  assert.deepEqual([...cancels].sort((a, b) => a - b), cancels);
});

test('the relay answers its own frame and ignores every other sender and shape', async () => {
  const { relayed } = sessionWithMark();
  await boot(h, 'home');
  h.event('openCall', { path: '/web/call/call.html', page: 2 });
  const f = await callPage();
  const no = (await shellState(h)).frame;
  await f.evaluate(() => send({ rpc: 'api', id: 1, path: '/api/state?p=2', data: null }));
  await f.evaluate(() => send({ rpc: 'api', id: 2, path: '/api/offer?p=2', data: { sdp: 'x' } }));
  await f.waitForFunction(() => got.length === 2);
  // Answers come in the order the session finishes them.
  assert.deepEqual(await f.evaluate(() => [...got].sort((a, b) => a.id - b.id)), [
    { rpc: 'api', id: 1, status: 200, body: '{"ok":"/api/state?p=2"}' },
    { rpc: 'api', id: 2, status: 200, body: '{"ok":"/api/offer?p=2"}' },
  ]);
  assert.deepEqual([...relayed].sort((a, b) => a.path.localeCompare(b.path)), [
    { path: '/api/offer?p=2', data: { sdp: 'x' }, frame: no },
    { path: '/api/state?p=2', data: null, frame: no },
  ]);
  // Wrong shapes from the frame, and anything from the top window: ignored.
  await f.evaluate(() => {
    send({ rpc: 'nope', id: 3, path: '/api/x' });
    send({ rpc: 'api', id: 4, path: 42 });
    send('text');
  });
  await h.page.evaluate(() => window.postMessage({ rpc: 'api', id: 5, path: '/api/top' }, location.origin));
  await f.evaluate(() => send({ rpc: 'api', id: 6, path: '/api/last', data: null }));
  await f.waitForFunction(() => got.length === 3);
  assert.deepEqual(relayed.map((r) => r.path).sort(), ['/api/last', '/api/offer?p=2', '/api/state?p=2']);
  // A close request from the frame removes it.
  await f.evaluate(() => send({ rpc: 'close' }));
  await h.page.waitForSelector('iframe.call', { state: 'detached' });
  // With no frame open nothing is relayed.
  await h.page.evaluate(() => window.postMessage({ rpc: 'api', id: 7, path: '/api/none' }, location.origin));
  h.event('toast', { msg: 'after-none' });
  await h.toast('after-none');
  assert.equal(relayed.length, 3);
});

test('an answer for a frame closed meanwhile is dropped', async () => {
  let release;
  const held = new Promise((r) => (release = r));
  const { fake } = sessionWithMark({ api: async () => (await held, { status: 200, body: 'late' }) });
  await boot(h, 'home');
  h.event('openCall', { path: '/web/call/call.html', page: 5 });
  const f = await callPage();
  await f.evaluate(() => send({ rpc: 'api', id: 1, path: '/api/events?p=5', data: null }));
  await h.until(() => fake.calls.some((c) => c.m === 'api'), 'the relayed call');
  h.event('openCall', { path: '/web/call/call.html', page: 6 });
  const g = await h.page.waitForFunction(() => document.querySelector('iframe.call').getAttribute('src').endsWith('p=6'));
  assert.ok(g);
  const f2 = await callPage();
  release();
  // The late answer's turn has come once a later event got through.
  h.event('toast', { msg: 'after-late' });
  await h.toast('after-late');
  assert.deepEqual(await f2.evaluate(() => got), []);
});

test('after a reload that keeps the session, a new call frame is not cancelled already', async () => {
  const { relayed } = sessionWithMark();
  await boot(h, 'home');
  h.event('openCall', { path: '/web/call/call.html', page: 1 });
  await callPage();
  const cancels = sent('apiCancel').length;
  h.event('closeCall', null);
  await h.page.waitForSelector('iframe.call', { state: 'detached' });
  // The cancel is sent once the frame is gone: wait for this one, not an
  // earlier test's.
  await h.until(() => sent('apiCancel').length > cancels, 'the closed frame cancelled');
  const closed = sent('apiCancel').at(-1).a.frame;
  // The same session, a new page load (the forced reload).
  await boot(h, 'home');
  h.event('openCall', { path: '/web/call/call.html', page: 2 });
  const f = await callPage();
  assert.ok((await shellState(h)).frame > closed, 'frame numbers rise across loads');
  await f.evaluate(() => send({ rpc: 'api', id: 1, path: '/api/events?p=2', data: null }));
  await f.waitForFunction(() => got.length === 1);
  assert.deepEqual(await f.evaluate(() => got[0]), { rpc: 'api', id: 1, status: 200, body: '{"ok":"/api/events?p=2"}' });
  assert.ok(relayed.at(-1).frame > closed);
});

test("a message from the frame's window with another origin is not heard", async () => {
  const { relayed } = sessionWithMark();
  await boot(h, 'home');
  h.event('openCall', { path: '/web/call/call.html', page: 8 });
  await callPage();
  // The page's policy keeps the frame on our origin, so the foreign origin
  // is staged as the event the window would get.
  const post = (origin, id) =>
    h.page.evaluate(
      ([origin, id]) =>
        window.dispatchEvent(
          new MessageEvent('message', {
            data: { rpc: 'api', id, path: `/api/events?p=8&n=${id}`, data: null },
            origin,
            source: document.querySelector('iframe.call').contentWindow,
          }),
        ),
      [origin, id],
    );
  await post('https://other.invalid', 1);
  await post('https://zelvo.invalid', 2);
  await h.until(() => relayed.length === 1, 'the relay of our own origin');
  h.event('toast', { msg: 'after-foreign' });
  await h.toast('after-foreign');
  assert.deepEqual(relayed.map((r) => r.path), ['/api/events?p=8&n=2']);
});
