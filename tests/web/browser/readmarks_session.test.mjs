// Read marks in the wide layout against the real web host: our relay on
// loopback, two phone drivers (Alice, whose account the desktop links to,
// and her contact Boris), devhost in its web-host mode. A text of Boris's
// arriving in his open chat is marked read there, and the chats column's
// row, its folder tabs and the rail's Chats badge drop their unread counts
// with it. The relay and both phones are stopped by their IDs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { befriend, deskHost, linkToList, startPhonePair } from '../linked.mjs';
import { screenOf } from './shellkit.mjs';

const PIN = '2468013579';
const LONG = 30000;
const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'artefacts');

let w;
let h;
let alice;
let boris;
before(async () => {
  w = await startPhonePair('zelvo-readmarks-', { viewport: { width: 1100, height: 760 } });
  ({ h, alice, boris } = w);
});
after(async () => {
  await w?.close();
});

// The unread counts the wide layout shows for `chat`: its row in the chats
// column, the "all" and "unread" tabs, and the rail's Chats button.
const counts = (chat) =>
  h.page.evaluate((key) => {
    const badge = (sel) => document.querySelector(`${sel} .badge`)?.textContent ?? '';
    return {
      row: badge(`#side [data-key="chat-list"] [data-key="${key}"]`),
      all: badge('#side [data-key="tab-all"]'),
      unread: badge('#side [data-key="tab-unread"]'),
      rail: badge('#side .nav.rail .nb[data-sec="chats"]'),
    };
  }, chat);

test('a text read in the open chat leaves no unread count in the column, the tabs or the rail', async () => {
  deskHost(h);
  await alice.must({ cmd: 'create', name: 'Alice' });
  await boris.must({ cmd: 'create', name: 'Boris' });
  const { aOfB: aliceOnBoris, bOfA: borisOnAlice } = await befriend(alice, boris, 'Boris', LONG);

  await linkToList(h, alice, w.dir, PIN, LONG);

  // A text while the list shows: one unread everywhere.
  const first = `first ${Date.now()}`;
  await boris.must({ cmd: 'send', chat: aliceOnBoris, text: first });
  const row = h.page.locator(`[data-key="chat-list"] [data-key="${borisOnAlice}"]`).first();
  await row.waitFor({ timeout: LONG });
  await h.until(async () => (await row.innerText()).includes(first), 'the row shows the text', LONG);
  await h.until(async () => (await row.locator('.badge').count()) === 1, 'the row counts it unread', LONG);

  // Open the chat: the column stands beside it, and what is read there is
  // read in the column too.
  await row.click();
  await h.page.waitForSelector(screenOf('chat'), { state: 'attached' });
  await h.page.waitForFunction(() => !document.getElementById('side').hidden);
  const none = { row: '', all: '', unread: '', rail: '' };
  await h.until(async () => JSON.stringify(await counts(borisOnAlice)) === JSON.stringify(none), 'opening reads it', LONG);

  // A text arriving in the open chat is read at once, and no count is left.
  const second = `second ${Date.now()}`;
  await boris.must({ cmd: 'send', chat: aliceOnBoris, text: second });
  await h.page.locator(screenOf('chat')).getByText(second).waitFor({ timeout: LONG });
  await h.until(async () => (await h.page.locator(`#side [data-key="${borisOnAlice}"]`).innerText()).includes(second),
    'the column shows the new text', LONG);
  await h.until(async () => (await boris.must({ cmd: 'read', chat: aliceOnBoris })).lines.some((l) => l.text === second && l.seen),
    'Boris sees it read', LONG);
  try {
    await h.until(async () => JSON.stringify(await counts(borisOnAlice)) === JSON.stringify(none), 'no unread count is left', LONG);
  } finally {
    fs.mkdirSync(artefacts, { recursive: true });
    await h.page.screenshot({ path: path.join(artefacts, 'readmarks-wide.png') });
  }
  assert.deepEqual(await counts(borisOnAlice), none);
});
