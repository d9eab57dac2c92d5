// The look: the theme choice, its storing and its following of the system,
// the kit sample under both themes, and the pop-up line's timing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { fakeHost } from '../fakehost.mjs';
import { startHarness } from '../harness.mjs';
import { readPng } from '../png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(here, '..', 'artefacts');

let h;
before(async () => {
  h = await startHarness({ fixtures: true });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

async function loadKit(info, { clock = false } = {}) {
  const fake = fakeHost(h, { 'desk.info': info, 'desk.set': {} });
  if (clock) {
    // The page's clock stands still from its first moment: only runFor moves it.
    await h.page.clock.install({ time: Date.now() });
    await h.page.clock.pauseAt(Date.now() + 1000);
  }
  await h.goto('fixtures/kit.html');
  await h.page.waitForFunction(() => window.K && window.K.ready);
  return fake;
}

const attrs = () =>
  h.page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.art]);

test('the stored choice: unknown themes read as the system, art only off when off', async () => {
  const cases = [
    [{ theme: 'blue', art: true }, 'light', ['light', 'on'], { theme: '', art: true }],
    [{ theme: 'dark', art: false }, 'light', ['dark', 'off'], { theme: 'dark', art: false }],
    [{ theme: 'light' }, 'dark', ['light', 'on'], { theme: 'light', art: true }],
    [{ theme: '', art: 'no' }, 'dark', ['dark', 'on'], { theme: '', art: true }],
    [{ err: 'desk.info failed' }, 'light', ['light', 'on'], { theme: '', art: true }],
  ];
  for (const [info, scheme, want, choice] of cases) {
    await h.page.emulateMedia({ colorScheme: scheme });
    await loadKit(info);
    assert.deepEqual(await attrs(), want, JSON.stringify(info));
    assert.deepEqual(await h.page.evaluate(() => window.K.choice()), choice);
  }
});

test("the system's theme is followed without a reload, a chosen one is not", async () => {
  await h.page.emulateMedia({ colorScheme: 'dark' });
  await loadKit({ theme: '' });
  await h.page.evaluate(() => (window.sameLoad = true));
  assert.deepEqual(await attrs(), ['dark', 'on']);
  await h.page.emulateMedia({ colorScheme: 'light' });
  await h.until(async () => (await attrs())[0] === 'light', 'the light theme');
  await h.page.emulateMedia({ colorScheme: 'dark' });
  await h.until(async () => (await attrs())[0] === 'dark', 'the dark theme');
  assert.equal(await h.page.evaluate(() => window.sameLoad), true, 'no reload');

  await h.page.evaluate(() => window.K.choose({ theme: 'light', art: true }));
  await h.page.emulateMedia({ colorScheme: 'light' });
  await h.page.emulateMedia({ colorScheme: 'dark' });
  assert.deepEqual(await attrs(), ['light', 'on'], 'a chosen theme stays');
});

test('turning the picture off stores the theme, then the picture', async () => {
  const fake = await loadKit({ theme: '' });
  await h.page.evaluate(() => window.K.choose({ theme: 'dark', art: false }));
  const sets = fake.calls.filter((c) => c.m === 'desk.set').map((c) => c.a);
  assert.deepEqual(sets, [{ k: 'theme', v: 'dark' }, { k: 'art', v: 'off' }]);
  assert.deepEqual(await attrs(), ['dark', 'off']);
  const failing = fakeHost(h, { 'desk.set': { err: 'disk full' } });
  const err = await h.page.evaluate(() => window.K.choose({ theme: 'light', art: true }).then(() => null, (e) => e.message));
  assert.equal(err, 'disk full', 'a failed store reaches the caller');
  assert.equal(failing.calls.length, 1, 'nothing more after the first failure');
  assert.deepEqual(await attrs(), ['light', 'on'], 'the new look stays applied');
});

test('the kit sample in light and dark, kept as pictures, on the theme background', async () => {
  fs.mkdirSync(artefacts, { recursive: true });
  for (const [theme, bg] of [['light', '#fbfaf7'], ['dark', '#1f2023']]) {
    await h.page.emulateMedia({ colorScheme: theme });
    await loadKit({ theme });
    await h.page.evaluate(() => document.fonts.ready);
    const file = path.join(artefacts, `kit-${theme}.png`);
    const shot = await h.page.screenshot({ path: file });
    const png = readPng(shot);
    assert.equal(png.hex(1, png.height - 2), bg, `${theme} background at the bottom left`);
    assert.equal(png.hex(png.width - 2, png.height >> 1), bg, `${theme} background at the right`);
    const font = await h.page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family));
    assert.ok(font.includes('"Zelvo Sans"') || font.includes('Zelvo Sans'), `the interface font loaded: ${font}`);
  }
});

test('before any theme is applied the system decides: dark colours and the dark tile', async () => {
  const look = () =>
    h.page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const art = getComputedStyle(document.body, '::before');
      return [root.getPropertyValue('--bg').trim(), /circuit-dark\.svg/.test(art.backgroundImage), art.opacity, root.colorScheme];
    });
  await h.page.emulateMedia({ colorScheme: 'dark' });
  await h.goto('fixtures/plain.html');
  assert.deepEqual(await look(), ['#1f2023', true, '0.11', 'dark']);
  await h.page.emulateMedia({ colorScheme: 'light' });
  assert.deepEqual(await look(), ['#fbfaf7', false, '0.07', 'light']);
  await h.page.emulateMedia({ colorScheme: 'dark' });
  await h.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  assert.deepEqual(await look(), ['#fbfaf7', false, '0.07', 'light'], 'an applied light theme wins');
});

test('two toasts a second apart: the second stays 4 s from its start, then the box empties', async () => {
  await loadKit({ theme: '' }, { clock: true });
  const box = () => h.page.evaluate(() => {
    const b = document.getElementById('toast');
    return [b.textContent, b.classList.contains('on')];
  });
  await h.page.evaluate(() => window.K.toast('первый'));
  assert.deepEqual(await box(), ['первый', true]);
  await h.page.clock.runFor(1000);
  await h.page.evaluate(() => window.K.toast('второй'));
  await h.page.clock.runFor(3999);
  assert.deepEqual(await box(), ['второй', true]);
  await h.page.clock.runFor(1);
  assert.deepEqual(await box(), ['второй', false]);
  await h.page.clock.runFor(399);
  assert.deepEqual(await box(), ['второй', false]);
  await h.page.clock.runFor(1);
  assert.deepEqual(await box(), ['', false]);
  await h.page.evaluate(() => window.K.toast(''));
  assert.deepEqual(await box(), ['', false], 'an empty message shows nothing');
});
