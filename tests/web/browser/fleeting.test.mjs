// The checks of what the page shows for a while, in chromium (h.toast and
// h.highlighted, fleeting.mjs): they find a toast the page replaced or took
// away again, or a highlight already gone, before the check could look;
// each toast check takes the next toast it matches, in the order shown.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, session } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness();
  session(h);
  await boot(h, 'home');
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

// Shows `texts` one after the other in one task on the page's own toast
// box, through the toast module with timers that fire `at` once (a toast
// gone before the next frame) or never.
const showInOneTask = (texts, { at }) =>
  h.page.evaluate(
    async ([texts, at]) => {
      const { makeToast } = await import('/web/toast.js');
      const timers = {
        setTimeout: (fn) => {
          if (at) fn();
          return 1;
        },
        clearTimeout: () => {},
      };
      const toast = makeToast(document.querySelector('.toast'), timers);
      for (const text of texts) toast(text);
    },
    [texts, at],
  );

test('a toast replaced, or shown and taken away, before the check looks is found', async () => {
  const cases = [
    { name: 'replaced at once', texts: ['first', 'second'], at: false, box: 'second' },
    { name: 'gone at once', texts: ['brief'], at: true, box: '' },
  ];
  for (const c of cases) {
    await showInOneTask(c.texts, c);
    assert.equal(await h.page.locator('.toast').textContent(), c.box, `${c.name}: what the box holds by now`);
    for (const text of c.texts) assert.equal(await h.toast(text), text, c.name);
  }
});

test('each check takes the next toast it matches, in the order shown', async () => {
  await showInOneTask(['same', 'other 1', 'same'], { at: false });
  const next = () => h.page.evaluate(() => window.__zelvoToasts.next);
  const before = await next();
  assert.equal(await h.toast('same'), 'same');
  assert.equal(await h.toast(/^other \d$/), 'other 1');
  assert.equal(await next(), before + 2);
  assert.equal(await h.toast('same'), 'same', 'the second showing');
  assert.equal(await next(), before + 3);
});

test('a line highlighted and plain again before the check looks is found', async () => {
  await h.page.evaluate(() => {
    const line = document.createElement('div');
    line.dataset.key = 'm-brief';
    document.body.append(line);
    line.classList.add('hl');
    line.classList.remove('hl');
  });
  await h.highlighted('m-brief');
});
