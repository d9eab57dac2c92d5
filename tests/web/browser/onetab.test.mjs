// The browser build's one engine per browser, with chromium's own Web Locks
// and broadcast channels across tabs: the first tab holds the engine lock
// for its life, a second tab does not get it and hands its invite to the
// first, and the lock passes on once the first tab is gone.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { ORIGIN, startHarness } from '../harness.mjs';

let h;
before(async () => {
  h = await startHarness({ fixtures: true });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

async function tab() {
  const p = await h.context.newPage();
  await p.goto(`${ORIGIN}/web/fixtures/plain.html`);
  return p;
}
const claim = (p) => p.evaluate(async () => (await import('/web/onetab.js')).claimEngine());

test('one tab holds the engine; a second hands its invite over; the lock passes on when the first goes', async () => {
  const first = await tab();
  const second = await tab();
  try {
    assert.equal(await claim(first), true);
    await first.evaluate(async () => {
      window.heard = [];
      (await import('/web/onetab.js')).listenInvites((text) => window.heard.push(text));
    });
    assert.equal(await claim(second), false, 'the second tab runs no engine');
    assert.equal(await second.evaluate(async () => (await import('/web/onetab.js')).passInvite('ZL3:abc')), true);
    await h.until(() => first.evaluate(() => window.heard.length === 1), 'the first tab heard it');
    assert.deepEqual(await first.evaluate(() => window.heard), ['ZL3:abc']);
    await first.close();
    await h.until(() => claim(second), 'the lock free once the first tab is gone');
    const third = await tab();
    assert.equal(await claim(third), false);
    await third.close();
  } finally {
    if (!first.isClosed()) await first.close();
    await second.close();
  }
});

test("the second tab's words say the invite went to the first tab, not that it waits to be opened there", async () => {
  const p = await tab();
  try {
    const words = await p.evaluate(async () => {
      const i18n = await import('/web/i18n.js');
      const out = {};
      for (const code of ['en', 'ru']) {
        await i18n.useLang(code);
        out[code] = i18n.t('ui.otherTabInvite');
      }
      return out;
    });
    assert.deepEqual(words, {
      en: 'Zelvo is already open in another tab: the invite has been passed to it',
      ru: 'Zelvo уже открыт в другой вкладке: приглашение передано туда',
    });
  } finally {
    await p.close();
  }
});
