// What the real window showed and must not: with the system's scrollbars
// drawn (as in the program's window), at 800 and 1,200 px wide, light and
// dark: no scrollbar under the chat list's tab row (the wheel scrolls it
// sideways instead), and no scrollbar in the message field until it reaches
// its highest; the field grows with its text and shrinks when emptied; a
// long line's text wraps clear of its menu dots, own and others', left to
// right and right to left; from 360 px wide the message field keeps 200 px
// and every button of the composer stays clear of it and in the window, in
// a contact's chat and a group's. At
// 800 to 1,200 px wide and 600 to 900 px high only the chat list scrolls:
// the document never does, and no other box shows a scrollbar.
// Pictures of each case go to the artefacts.
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, screenOf, session } from './shellkit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(here, '..', 'artefacts');

let h;
before(async () => {
  h = await startHarness({ scrollbars: true });
  fs.mkdirSync(artefacts, { recursive: true });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);
const FOLDERS = ['Work', 'Family', 'Old friends', 'Newsletters', 'Travel plans', 'Side projects'];
const LIST = {
  tabs: [{ key: 'all', k: 'lbl.folder.all', unread: 3 }, { key: 'unread', k: 'lbl.folder.unread', unread: 3 },
    ...FOLDERS.map((name) => ({ key: `f:${name}`, name, unread: 1 }))],
  folder: 'all',
  items: [{ chat: 'c1', kind: 'contact', id: 'c1', name: 'Bob', last: Date.now(), prev: { text: 'hi' } }],
  requests: [],
};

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

const SIZES = [[800, 600], [1200, 800]];
const SCHEMES = ['light', 'dark'];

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

test("a long line's menu dots stay clear of its text, own and others', in either direction", async () => {
  const long = (word) => Array.from({ length: 40 }, () => word).join(' ');
  const rows = [
    { id: 'a1', mine: false, text: long('wonderful') },
    { id: 'a2', mine: true, text: long('wonderful') },
    { id: 'a3', mine: false, text: long('שלום') },
    { id: 'a4', mine: true, text: long('مرحبا') },
    { id: 'a5', mine: false, text: 'x'.repeat(300) },
  ].map((m, i) => ({ ...m, at: Date.now() - (10 - i) * 60000, state: 2, seen_at: 1 }));
  for (const [width, height] of [[360, 640], ...SIZES]) {
    for (const scheme of SCHEMES) {
      const what = `${width} px, ${scheme}`;
      await h.page.setViewportSize({ width, height });
      await h.page.emulateMedia({ colorScheme: scheme });
      session(h, {
        list: LIST, home: LIST, messages: rows, draft: { text: '', re: '' }, contact: { ID: 'c1', Name: 'Bob', Trust: 0 },
        chatSet: {}, markOpened: null, setDraft: null,
      });
      await boot(h, 'home');
      await shell('go', 'chat', 'c1');
      for (const m of rows) {
        const line = h.page.locator(`[data-key="${m.id}"]`);
        await line.scrollIntoViewIfNeeded();
        await line.hover();
        const [text, dots] = await Promise.all(['.txt', '[data-act="more"]'].map((s) => line.locator(s).boundingBox()));
        const apart = text.x + text.width <= dots.x || dots.x + dots.width <= text.x
          || text.y + text.height <= dots.y || dots.y + dots.height <= text.y;
        assert.ok(apart, `${what}, ${m.id}: text ${JSON.stringify(text)}, dots ${JSON.stringify(dots)}`);
        const lines = Math.round(text.height / parseFloat(await line.locator('.txt').evaluate((e) => getComputedStyle(e).lineHeight)));
        assert.ok(lines > 1, `${what}, ${m.id}: the text wraps`);
        assert.ok(await line.locator('[data-act="more"]').evaluate((e) => getComputedStyle(e).opacity === '1'), `${what}, ${m.id}: shown on hover`);
        const msgs = await h.page.locator('.msgs').boundingBox();
        assert.ok(dots.x >= msgs.x && dots.x + dots.width <= msgs.x + msgs.width, `${what}, ${m.id}: the dots stay inside the list`);
        if (m.id === 'a4') await h.page.screenshot({ path: path.join(artefacts, `dots-${width}-${scheme}.png`) });
      }
    }
  }
});

test("from 360 px the message field keeps 200 px beside or above every one of the composer's buttons", async () => {
  const GID = '0123456789abcdef0123456789abcdef';
  const group = { ID: GID, Name: 'Team', Chat: `g${GID}`, Left: false, Admin: true, OldPeers: 0,
    Members: [{ Key: 'k1', Name: 'Ann', Me: true, Contact: '' }, { Key: 'k2', Name: 'Dan', Me: false, Contact: 'c9' }] };
  const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  // 900 px is the narrowest wide window: the column beside the chat leaves it
  // about 460 px.
  for (const [width, height] of [[360, 640], [900, 700], ...SIZES]) {
    for (const [kind, acts] of [['contact', ['photo', 'record', 'schedule', 'quiet', 'send']],
      ['group', ['photo', 'record', 'poll', 'schedule', 'quiet', 'send']]]) {
      for (const scheme of SCHEMES) {
        const what = `${width} px, ${kind}, ${scheme}`;
        await h.page.setViewportSize({ width, height });
        await h.page.emulateMedia({ colorScheme: scheme });
        session(h, {
          list: LIST, home: LIST, messages: [], draft: { text: '', re: '' }, contact: { ID: 'c1', Name: 'Bob', Trust: 0 },
          group, chatSet: {}, markOpened: null, setDraft: null,
        });
        await boot(h, 'home');
        if (kind === 'group') await shell('go', 'group', GID);
        else await shell('go', 'chat', 'c1');
        const field = h.page.locator('[data-key="compose"]');
        await field.waitFor();
        await h.page.screenshot({ path: path.join(artefacts, `composer-${width}-${kind}-${scheme}.png`) });
        const box = await field.boundingBox();
        assert.ok(box.width >= 200, `${what}: the field is ${box.width} px wide`);
        const buttons = [];
        for (const act of acts) {
          const b = await h.page.locator(`.composer [data-act="${act}"]`).boundingBox();
          assert.ok(b, `${what}: the ${act} button is shown`);
          assert.ok(b.x >= 0 && b.x + b.width <= width && b.y + b.height <= height, `${what}: ${act} ${JSON.stringify(b)} in the window`);
          assert.ok(!overlap(b, box), `${what}: ${act} ${JSON.stringify(b)} clear of the field ${JSON.stringify(box)}`);
          for (const [other, o] of buttons) assert.ok(!overlap(b, o), `${what}: ${act} clear of ${other}`);
          buttons.push([act, b]);
        }
      }
    }
  }
});
