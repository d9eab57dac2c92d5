// The scanner page in chromium with a fake camera playing real QR pictures
// (qrencode → Y4M): which codes reach the host's "/api/scan" (body and X-T),
// which are read and passed over, the hand-back to the host, the no-camera
// text, and a failed post that is shown and tried again with the camera on.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { qrModules, y4m } from '../qrframe.mjs';

const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'artefacts');
const b64 = (n) => 'AbC-_9'.repeat(Math.ceil(n / 6)).slice(0, n);
const b64url = (buf) => buf.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const RAW = Buffer.from([...Buffer.from('ZL2:'), ...Array.from({ length: 120 }, (_, i) => (i * 37 + 128) % 256).filter((b) => b !== 0)]);
const SENTINEL = `ZL1:${b64(40)}`;

// Each code is held for a second (5 frames), longer than the page's 200 ms
// between reads, so that every code is read at least once.
function cameraFile(codes, size = 480) {
  const frames = [null];
  for (const c of codes) frames.push(...Array(5).fill(qrModules(c.data, c.level)));
  return y4m(frames, size);
}

// A harness whose fake camera plays the file `camera` names; the page's
// decoder is watched, so a test sees every text it read; `Android` is the
// phone host's bridge. play(codes, {size, answers}) puts the camera's next
// pictures in that file (chromium's fake camera reads it from its start each
// time a page starts it) and begins a case: the host answers its posts with
// `answers` in turn ('abort', a status, or a function that resolves to one
// when the answer may go), then with 200. One browser thus serves every case.
async function scanner({ android = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-scan-'));
  const camera = path.join(dir, 'camera.y4m');
  fs.writeFileSync(camera, cameraFile([]));
  const args = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-video-capture=${camera}`];
  const h = await startHarness({ args, fixtures: true });
  await h.context.addInitScript((android) => {
    window.readTexts = [];
    window.done = 0;
    window.settled = 0;
    if (android) window.Android = { done: () => (window.done += 1) };
    let decode;
    Object.defineProperty(window, 'jsQR', {
      configurable: true,
      get: () => decode && ((...a) => {
        const code = decode(...a);
        if (code) window.readTexts.push(code.data);
        return code;
      }),
      set: (f) => (decode = f),
    });
    const fetch0 = window.fetch;
    window.fetch = (...a) => fetch0(...a).finally(() => (window.settled += 1));
  }, android);
  const posts = [];
  let answers = [];
  await h.context.route('**/api/scan', async (route) => {
    const req = route.request();
    const given = answers[posts.length] ?? 200;
    posts.push({ method: req.method(), body: req.postData(), t: req.headers()['x-t'], type: req.headers()['content-type'], at: Date.now() });
    const answer = typeof given === 'function' ? await given() : given;
    if (answer === 'abort') await route.abort();
    else await route.fulfill({ status: answer, body: '' });
    posts.at(-1).answeredAt = Date.now();
  });
  return {
    h,
    posts,
    play(codes, { size, answers: theirs = [] } = {}) {
      // Whole or not at all: the camera never reads half a file.
      fs.writeFileSync(`${camera}.new`, cameraFile(codes, size));
      fs.renameSync(`${camera}.new`, camera);
      posts.length = 0;
      answers = theirs;
    },
    async close() {
      try {
        await close(h);
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    },
  };
}

const close = async (h) => {
  await h.close();
  assert.deepEqual(h.errors, []);
};

// The cases with a phone host share one browser.
let phone;
before(async () => {
  phone = await scanner();
});
after(async () => {
  await phone.close();
});

test('known codes reach the host in their passed-on form; foreign and malformed ones are read and passed over', async () => {
  const cases = [
    { name: 'a plain invite after a web address and a short invite with 87 characters',
      codes: [{ data: 'https://example.org/x' }, { data: `https://zelvo.example/i#ZL3:${b64(87)}` }, { data: SENTINEL }],
      want: SENTINEL, skipped: 2 },
    { name: 'a short invite link gives its fragment alone',
      codes: [{ data: `https://zelvo.example:8443/i#ZL3:${b64(88)}` }], want: `ZL3:${b64(88)}`, skipped: 0 },
    { name: 'a byte-mode invite gives "ZL2:" and the rest as base64url; the four bytes alone are passed over',
      codes: [{ data: Buffer.from('ZL2:') }, { data: RAW }], want: `ZL2:${b64url(RAW.subarray(4))}`, skipped: 1 },
    { name: 'a transfer code with a letter in its address is passed over, a good one passed on',
      codes: [{ data: `ZLT2:10.0.0.x:4000:${b64(30)}` }, { data: `ZLT2:10.0.0.7,10.1.0.2:4000:${b64(30)}` }],
      want: `ZLT2:10.0.0.7,10.1.0.2:4000:${b64(30)}`, skipped: 1 },
    { name: 'a link code with its address and 2012 characters, at the lowest correction',
      codes: [{ data: `https://relay.example:47443/l#ZLL2:${b64(2012)}`, level: 'L' }], size: 960,
      want: `https://relay.example:47443/l#ZLL2:${b64(2012)}`, skipped: 0 },
  ];
  const { h, posts, play } = phone;
  for (const c of cases) {
    play(c.codes, { size: c.size });
    await h.goto('scan/scan.html?t=tok-1&lang=de&h=Halte%20den%20Code');
    await h.until(() => h.page.evaluate(() => window.done === 1), `${c.name}: hand-back`, 30000);
    assert.equal(posts.length, 1, c.name);
    const { at, answeredAt, ...post } = posts[0];
    assert.deepEqual(post, { method: 'POST', body: c.want, t: 'tok-1', type: 'text/plain;charset=utf-8' }, c.name);
    const read = await h.page.evaluate(() => window.readTexts);
    assert.equal(new Set(read.slice(0, -1)).size, c.skipped, `${c.name}: codes read before it`);
    assert.equal(await h.page.evaluate(() => document.documentElement.lang), 'de');
    assert.equal(await h.page.textContent('#msg'), 'Halte den Code');
    const live = await h.page.evaluate(() => document.getElementById('cam').srcObject.getTracks().map((t) => t.readyState));
    assert.deepEqual(live, ['ended'], `${c.name}: the camera stopped`);
    assert.deepEqual(h.errors, [], c.name);
  }
});

test('without a phone host the page closes its own window after the post', async () => {
  const { h, posts, play, close } = await scanner({ android: false });
  try {
    play([{ data: SENTINEL }]);
    await h.goto('fixtures/plain.html');
    const [popup] = await Promise.all([
      h.page.waitForEvent('popup'),
      h.page.evaluate(() => window.open('/web/scan/scan.html?t=x', 'scan')),
    ]);
    await popup.waitForEvent('close', { timeout: 30000 });
    assert.deepEqual(posts.map((p) => [p.body, p.t]), [[SENTINEL, 'x']]);
  } finally {
    await close();
  }
});

test('a failed post is shown in the page\'s language, the camera stays on and the code is posted again', async () => {
  const cases = [['abort', 'en', 'Try again'], [500, 'de', 'Erneut versuchen'], [403, 'xx', 'Try again']];
  const { h, posts, play } = phone;
  for (const [answer, lang, words] of cases) {
    const what = `${answer}, ${lang}`;
    // The retry's answer waits until the failure has been looked at, so a
    // slow machine cannot let the hand-back overtake the checks.
    let release;
    const looked = new Promise((resolve) => (release = resolve));
    play([{ data: SENTINEL }], { answers: [answer, () => looked.then(() => 200)] });
    await h.goto(`scan/scan.html?t=tok&lang=${lang}`);
    await h.until(() => h.page.evaluate(() => window.settled === 1), `${what}: the first post settled`, 30000);
    await h.page.waitForFunction(() => document.getElementById('msg').classList.contains('fail'), null, { timeout: 10000 });
    assert.equal(await h.page.textContent('#msg'), words, what);
    assert.equal(await h.page.evaluate(() => window.done), 0, `${what}: no hand-back after a failure`);
    const live = await h.page.evaluate(() => document.getElementById('cam').srcObject.getTracks().map((t) => t.readyState));
    assert.deepEqual(live, ['live'], `${what}: the camera runs on`);
    fs.mkdirSync(artefacts, { recursive: true });
    await h.page.screenshot({ path: path.join(artefacts, `scan-failed-${lang}.png`) });
    release();
    await h.until(() => h.page.evaluate(() => window.done === 1), `${what}: handed back after the second post`, 30000);
    assert.deepEqual(posts.map((p) => [p.body, p.t]), [[SENTINEL, 'tok'], [SENTINEL, 'tok']], what);
    assert.ok(posts[1].at - posts[0].answeredAt >= 900, `${what}: the second post waited, ${posts[1].at - posts[0].answeredAt} ms`);
    assert.deepEqual(h.errors, [], what);
  }
});

test('without a camera the page shows its e text, else the English one, and posts nothing', async () => {
  const cases = [['scan/scan.html?e=Keine%20Kamera', 'Keine Kamera'], ['scan/scan.html', 'No access to the camera']];
  const h = await startHarness();
  try {
    const posts = [];
    await h.context.route('**/api/scan', (route) => {
      posts.push(route.request().postData());
      return route.fulfill({ status: 200, body: '' });
    });
    for (const [page, text] of cases) {
      await h.goto(page);
      await h.page.waitForFunction(() => document.body.classList.contains('nocam'));
      assert.equal(await h.page.textContent('#msg'), text);
      assert.equal(await h.page.isVisible('#frame'), false);
    }
    assert.deepEqual(posts, []);
  } finally {
    await close(h);
  }
});
