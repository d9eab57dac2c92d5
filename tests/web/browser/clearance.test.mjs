// What the real window showed and must not, with the system's scrollbars
// drawn: a long line's text wraps clear of its menu dots, own and others',
// left to right and right to left; from 360 px wide the message field keeps
// 200 px and every button of the composer stays clear of it and in the
// window, in a contact's chat and a group's. Pictures of each case go to the
// artefacts.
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
