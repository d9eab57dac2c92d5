// The kit's document parts in chromium: banners and the save events,
// overlays with the Back key and dialog names, focus keeping, and photo zoom
// by taps and the wheel.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { fakeHost } from '../fakehost.mjs';
import { startHarness } from '../harness.mjs';

let h;
before(async () => {
  h = await startHarness({ fixtures: true });
  fakeHost(h, { 'desk.info': { theme: '' }, 'desk.set': {} });
  await h.goto('fixtures/kit.html');
  await h.page.waitForFunction(() => window.K && window.K.ready);
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

test('save banners: a failure until a save succeeds, a broken store for good', async () => {
  const steps = await h.page.evaluate(async () => {
    const { makeBanners, bindSave } = await import('/web/banners.js');
    const { useLang } = await import('/web/i18n.js');
    const box = document.createElement('div');
    document.body.append(box);
    const handlers = {};
    const rpc = { on: (ev, f) => (handlers[ev] = f) };
    let reloads = 0;
    const bar = makeBanners(box);
    bindSave(rpc, bar, () => reloads++);
    const seen = () => [...box.children].map((p) => `${p.className}: ${p.textContent}`);
    const out = [];
    for (const ev of ['saveFail', 'saveFail', 'saveOk', 'saveFail', 'broken', 'saveFail', 'saveOk', 'broken']) {
      handlers[ev]();
      out.push([ev, seen()]);
    }
    box.querySelector('button').click();
    await useLang('en');
    bar.relabel();
    out.push(['relabel', seen()]);
    await useLang('ru');
    box.remove();
    return { out, reloads };
  });
  const fail = 'banner alarm: Не удаётся сохранить данные на диск';
  const broken = 'banner alarm: Хранилище повреждено: перезагрузите страницу Перезагрузить';
  assert.deepEqual(steps.out, [
    ['saveFail', [fail]],
    ['saveFail', [fail]],
    ['saveOk', []],
    ['saveFail', [fail]],
    ['broken', [broken]],
    ['saveFail', [broken]],
    ['saveOk', [broken]],
    ['broken', [broken]],
    ['relabel', ['banner alarm: The storage is damaged: reload the page Reload']],
  ]);
  assert.equal(steps.reloads, 1);
});

test('the Back key, dialog names and focus keeping', async () => {
  const out = await h.page.evaluate(async () => {
    const { makeOverlays, pressBack, nameDialog, keepFocus } = await import('/web/overlays.js');
    const { el } = await import('/web/dom.js');
    const { backBtn } = await import('/web/icons.js');
    const results = [];
    const run = (opts) => {
      const o = makeOverlays();
      const log = [];
      for (const cls of opts.overlays) {
        const close = () => {
          log.push(`close ${cls}`);
          o.remove(close);
        };
        o.add(close, cls);
      }
      const screen = opts.back
        ? el('div', { class: 'screen' }, el('div', { class: 'bar' }, backBtn(() => log.push('back'))))
        : opts.screen === null ? null : el('div', {});
      const r = pressBack(o, screen, () => log.push('toBack'), opts.home === undefined ? undefined : () => (log.push('home'), opts.home));
      results.push([r, log]);
    };
    run({ overlays: ['sheet', 'overlay ring-wrap'], back: true });
    run({ overlays: ['sheet', 'menu'], back: true });
    run({ overlays: [], back: true });
    run({ overlays: [], home: true });
    run({ overlays: [], home: false, screen: null });

    const wrap = el('div', { class: 'overlay' });
    const named = el('div', {}, el('p', {}, el('h2', {}, 'Title')));
    nameDialog(wrap, named);
    const h2 = named.querySelector('h2');
    const kept = el('div', {}, el('h1', { id: 'mine' }, 'T'));
    const wrap2 = el('div', {});
    nameDialog(wrap2, kept);
    const wrap3 = el('div', {});
    nameDialog(wrap3, el('div', {}, 'no heading'));

    const input = el('input', {});
    document.body.append(input);
    input.focus();
    const restore = keepFocus(document);
    document.body.focus();
    input.blur();
    restore();
    const refocused = document.activeElement === input;
    input.remove();
    const restoreGone = keepFocus(document);
    restoreGone();
    return {
      results,
      named: [wrap.getAttribute('aria-labelledby'), h2.id],
      kept: wrap2.getAttribute('aria-labelledby'),
      unnamed: wrap3.hasAttribute('aria-labelledby'),
      refocused,
    };
  });
  assert.deepEqual(out.results, [
    ['toBack', ['toBack']],
    ['overlay', ['close menu']],
    ['screen', ['back']],
    ['home', ['home']],
    ['toBack', ['home', 'toBack']],
  ]);
  assert.match(out.named[0], /^dlg-title-\d+$/);
  assert.equal(out.named[0], out.named[1]);
  assert.equal(out.kept, 'mine');
  assert.equal(out.unnamed, false);
  assert.equal(out.refocused, true);
});

test('photo zoom: a double tap zooms to 2.5 at the point and back, the wheel is capped', async () => {
  const out = await h.page.evaluate(async () => {
    const { attachZoom } = await import('/web/zoom.js');
    const box = document.createElement('div');
    box.className = 'zoom-frame';
    // Through the style object: the policy refuses style attributes.
    Object.assign(box.style, { position: 'fixed', left: '0', top: '0', width: '400px', height: '300px' });
    const img = document.createElement('img');
    box.append(img);
    document.body.append(box);
    let now = 1000;
    const z = attachZoom(box, img, () => now);
    const tap = (x, y, id) => {
      for (const type of ['pointerdown', 'pointerup']) {
        box.dispatchEvent(new PointerEvent(type, { pointerId: id, pointerType: 'touch', clientX: x, clientY: y, bubbles: true }));
      }
    };
    const states = [];
    tap(300, 150, 1);
    now += 200;
    tap(305, 152, 2);
    states.push([z.state(), box.classList.contains('zoomed'), img.style.transform !== '']);
    now += 1000;
    tap(100, 100, 3);
    now += 100;
    tap(100, 100, 4);
    states.push([z.state(), box.classList.contains('zoomed'), img.style.transform]);
    now += 1000;
    tap(300, 150, 5);
    now += 400;
    tap(300, 150, 6);
    states.push([z.state()]);
    const wheel = (deltaY) => {
      z.reset();
      box.dispatchEvent(new WheelEvent('wheel', { deltaY, clientX: 200, clientY: 150, bubbles: true, cancelable: true }));
      return z.state().s;
    };
    const capped = [wheel(-1000), wheel(-300), wheel(-100)];
    box.remove();
    return { states, capped };
  });
  const [zoomed, back, slow] = out.states;
  assert.equal(zoomed[0].s, 2.5);
  assert.ok(zoomed[0].x < 0, 'zoomed towards the tapped right side');
  assert.deepEqual(zoomed.slice(1), [true, true]);
  assert.deepEqual(back, [{ s: 1, x: 0, y: 0 }, false, '']);
  assert.deepEqual(slow, [{ s: 1, x: 0, y: 0 }], 'taps 400 ms apart are not a double tap');
  assert.equal(out.capped[0], out.capped[1], 'a wheel of 1000 counts as 300');
  assert.ok(out.capped[2] > 1 && out.capped[2] < out.capped[1]);
});

test('saveBytes hands the bytes to the browser as a download of the given name', async () => {
  const [download] = await Promise.all([
    h.page.waitForEvent('download'),
    h.page.evaluate(async () => {
      const { saveBytes, backupName } = await import('/web/files.js');
      saveBytes(document, new Uint8Array([0, 1, 2, 255]), backupName(Date.UTC(2026, 11, 15)));
    }),
  ]);
  assert.equal(download.suggestedFilename(), 'zelvo-2026-12-15.zlbk');
  const stream = await download.createReadStream();
  const chunks = [];
  for await (const c of stream) chunks.push(c);
  assert.deepEqual([...Buffer.concat(chunks)], [0, 1, 2, 255]);
  assert.equal(await h.page.evaluate(() => document.querySelectorAll('a').length), 0, 'the link is gone');
});

test('typing is told by the focused element', async () => {
  const out = await h.page.evaluate(async () => {
    const { typing } = await import('/web/fitview.js');
    const cases = [
      ['input', {}, true], ['input', { type: 'password' }, true], ['input', { type: 'number' }, true],
      ['input', { type: 'checkbox' }, false], ['input', { type: 'range' }, false], ['textarea', {}, true],
      ['button', {}, false], ['div', { contenteditable: 'true' }, true],
    ];
    const got = [];
    for (const [tag, attrs, want] of cases) {
      const node = document.createElement(tag);
      for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
      document.body.append(node);
      node.focus();
      got.push([tag, attrs, typing(document), want]);
      node.remove();
    }
    document.activeElement.blur();
    got.push(['nothing', {}, typing(document), false]);
    return got;
  });
  for (const [tag, attrs, got, want] of out) assert.equal(got, want, `${tag} ${JSON.stringify(attrs)}`);
});

test("the phone's transport stays inert in this program", async () => {
  const out = await h.page.evaluate(async () => {
    const s = document.createElement('script');
    s.src = '/web/droid.js';
    await new Promise((resolve, reject) => {
      s.onload = resolve;
      s.onerror = reject;
      document.head.append(s);
    });
    return [typeof window.ZelvoHost, typeof window.ZelvoNative];
  });
  assert.deepEqual(out, ['undefined', 'undefined']);
});
