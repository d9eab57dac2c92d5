// What the real window showed and must not: with the system's scrollbars
// drawn (as in the program's window), at 800 and 1,200 px wide, light and
// dark: no scrollbar under the chat list's tab row (the wheel scrolls it
// sideways instead), and no scrollbar in the message field until it reaches
// its highest; the field grows with its text and shrinks when emptied. At
// 800 to 1,200 px wide and 600 to 900 px high only the chat list scrolls:
// the document never does, and no other box shows a scrollbar.
// Pictures of each case go to the artefacts. (What stays clear of what is
// in clearance.test.mjs.)
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { LIST, SCHEMES, SIZES, artefacts, scrollbarHarness, shellCall } from './cosmetickit.mjs';
import { boot, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await scrollbarHarness();
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const shell = (f, ...a) => shellCall(h, f, ...a);

function chatSession() {
  return session(h, {
    list: LIST, home: LIST, messages: [], draft: { text: '', re: '' }, contact: { ID: 'c1', Name: 'Bob', Trust: 0 },
    chatSet: {}, markOpened: null, setDraft: null, send: null,
  });
}

// The box's own scrollbars, in pixels: [across the bottom, down the side].
const bars = (sel) => h.page.$eval(sel, (e) => {
  const cs = getComputedStyle(e);
  const bx = parseFloat(cs.borderLeftWidth) + parseFloat(cs.borderRightWidth);
  const by = parseFloat(cs.borderTopWidth) + parseFloat(cs.borderBottomWidth);
  return [e.offsetHeight - e.clientHeight - by, e.offsetWidth - e.clientWidth - bx];
});

test('the tab row scrolls sideways without a scrollbar of its own', async () => {
  for (const [width, height] of SIZES) {
    for (const scheme of SCHEMES) {
      const what = `${width} px, ${scheme}`;
      await h.page.setViewportSize({ width, height });
      await h.page.emulateMedia({ colorScheme: scheme });
      chatSession();
      await boot(h, 'home');
      const tabs = h.page.locator('.tabs').first();
      await tabs.waitFor();
      assert.deepEqual(await bars('.tabs'), [0, 0], what);
      const wide = await tabs.evaluate((e) => e.scrollWidth > e.clientWidth);
      assert.ok(wide, `${what}: the row is wider than its box, so it must scroll`);
      await tabs.hover();
      await h.page.mouse.wheel(0, 200);
      await h.until(() => tabs.evaluate((e) => e.scrollLeft > 0), `${what}: the wheel moved the row`);
      await h.page.screenshot({ path: path.join(artefacts, `tabs-${width}-${scheme}.png`) });
    }
  }
});

test('the message field has no scrollbar below its highest, grows with its text and shrinks when emptied', async () => {
  for (const [width, height] of SIZES) {
    for (const scheme of SCHEMES) {
      const what = `${width} px, ${scheme}`;
      await h.page.setViewportSize({ width, height });
      await h.page.emulateMedia({ colorScheme: scheme });
      chatSession();
      await boot(h, 'home');
      await shell('go', 'chat', 'c1');
      const field = h.page.locator('[data-key="compose"]');
      await field.waitFor();
      const high = () => field.evaluate((e) => e.offsetHeight);
      const one = await high();
      assert.deepEqual(await bars('[data-key="compose"]'), [0, 0], `${what}: empty`);
      await field.fill('one line');
      assert.equal(await high(), one, `${what}: one line keeps the height`);
      assert.deepEqual(await bars('[data-key="compose"]'), [0, 0], `${what}: one line`);
      await field.fill('first\nsecond\nthird');
      assert.ok((await high()) > one, `${what}: three lines grow the field`);
      assert.deepEqual(await bars('[data-key="compose"]'), [0, 0], `${what}: three lines`);
      await h.page.screenshot({ path: path.join(artefacts, `field-${width}-${scheme}.png`) });
      await field.fill(Array.from({ length: 60 }, (_, i) => `line ${i}`).join('\n'));
      const max = await field.evaluate((e) => parseFloat(getComputedStyle(e).maxHeight));
      assert.ok((await high()) <= max + 0.5, `${what}: never past its highest`);
      assert.ok((await bars('[data-key="compose"]'))[1] > 0, `${what}: past its highest it scrolls`);
      // The page empties the field itself after a send.
      await field.evaluate((e) => {
        e.value = '';
      });
      assert.equal(await high(), one, `${what}: emptied by the page, one line again`);
    }
  }
});

// Every box that draws a scrollbar: {what, bars: [across, down]}.
const scrollbars = () => h.page.evaluate(() => {
  const out = [];
  for (const e of document.querySelectorAll('*')) {
    const cs = getComputedStyle(e);
    const bx = parseFloat(cs.borderLeftWidth) + parseFloat(cs.borderRightWidth);
    const by = parseFloat(cs.borderTopWidth) + parseFloat(cs.borderBottomWidth);
    const bars = [e.offsetHeight - e.clientHeight - by, e.offsetWidth - e.clientWidth - bx];
    if (bars[0] > 0 || bars[1] > 0) out.push({ what: `${e.tagName.toLowerCase()}#${e.id}`, bars });
  }
  return out;
});

test('only the chat list scrolls: the document and every other box keep still', async () => {
  const many = Array.from({ length: 30 }, (_, i) => ({
    chat: `c${i}`, kind: 'contact', id: `c${i}`, name: `Friend ${i}`, last: Date.now(), prev: { text: 'see you' },
  }));
  const list = { ...LIST, items: many };
  for (const width of [800, 1000, 1200]) {
    for (const height of [600, 684, 768, 900]) {
      for (const scheme of SCHEMES) {
        const what = `${width}×${height}, ${scheme}`;
        await h.page.setViewportSize({ width, height });
        await h.page.emulateMedia({ colorScheme: scheme });
        session(h, { list, home: list });
        await boot(h, 'home');
        await h.page.locator('[data-key="c29"]').waitFor({ state: 'attached' });
        const doc = await h.page.evaluate(() => [document.scrollingElement.scrollHeight, innerHeight]);
        assert.ok(doc[0] <= doc[1], `${what}: the document is ${doc[0]} px high in a ${doc[1]} px window`);
        // Narrow, the screen itself holds the list; wide, the column beside it.
        const scroller = width < 900 ? 'main#app' : 'aside#side';
        const got = await scrollbars();
        assert.equal(got.length, 1, `${what}: one box scrolls, not ${JSON.stringify(got)}`);
        assert.equal(got[0].what, scroller, what);
        assert.ok(got[0].bars[0] === 0 && got[0].bars[1] > 0, `${what}: only down, not ${got[0].bars}`);
        if (height === 684) await h.page.screenshot({ path: path.join(artefacts, `scroll-${width}-${scheme}.png`) });
      }
    }
  }
});
