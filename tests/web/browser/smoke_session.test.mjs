// The conversation screens against the real web host, end to end: our relay
// on loopback, two phone drivers (Alice, whose account the desktop links to,
// and her contact Boris), devhost in its web-host mode. Through the shell:
// the chat list, opening Boris's chat, a text typed and sent that Boris's
// phone receives, a line of Boris appearing in the open chat, the contacts
// page and the search. The relay and both phones are stopped by their IDs.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { fakeHost } from '../fakehost.mjs';
import { linkToList, startPhonePair } from '../linked.mjs';
import { screenOf } from './shellkit.mjs';

const PIN = '2468013579';
const LONG = 30000;

let w;
let h;
let alice;
let boris;
before(async () => {
  w = await startPhonePair('zelvo-smoke-');
  ({ h, alice, boris } = w);
});
after(async () => {
  await w?.close();
});

const ok = async (phone, cmd) => {
  const r = await phone.ask(cmd);
  assert.equal(r.ok, true, `${cmd.cmd}: ${JSON.stringify(r)}`);
  return r;
};

// Boris's lines of his chat with Alice, until `pred` holds for one.
const borisSees = (chat, pred, what) =>
  h.until(async () => (await ok(boris, { cmd: 'read', chat })).lines.find(pred), what, LONG);

test('a linked desktop lists, opens, sends, receives, and finds its chats through the real host', async () => {
  fakeHost(h, {
    'desk.info': { lang: 'en', sysLang: 'en', theme: '', art: true },
    'desk.set': null,
    'desk.call': null,
  });
  await ok(alice, { cmd: 'create', name: 'Alice' });
  await ok(boris, { cmd: 'create', name: 'Boris' });
  const { link } = await ok(alice, { cmd: 'invite' });
  const met = await ok(boris, { cmd: 'accept', text: link });
  const aliceOnBoris = met.contact;
  // Alice's phone learns of Boris once his hello arrives.
  const borisOnAlice = await h.until(async () => (await ok(alice, { cmd: 'chats' })).chats.find((c) => c.name === 'Boris'),
    'Boris in Alice\'s chats', LONG);

  await linkToList(h, alice, w.dir, PIN, LONG);

  // The chat list holds Boris's chat (the history came over with the link).
  const row = h.page.locator(`[data-key="chat-list"] [data-key="${borisOnAlice.chat}"]`);
  await row.waitFor({ timeout: LONG });
  assert.ok((await row.innerText()).includes('Boris'));

  // Open it and send a line typed into the field.
  await row.click();
  await h.page.waitForSelector(screenOf('chat'), { state: 'attached' });
  const sent = `hello from the desk ${Date.now()}`;
  await h.page.locator('[data-key="compose"]').fill(sent);
  await h.page.locator('[data-key="compose"]').press('Enter');
  await h.page.getByText(sent).first().waitFor({ timeout: LONG });
  assert.equal(await h.page.locator('[data-key="compose"]').inputValue(), '', 'the field is emptied');
  const got = await borisSees(aliceOnBoris, (l) => l.text === sent && !l.mine, 'Boris\'s phone receives the line');
  assert.equal(got.from, aliceOnBoris);

  // A line of Boris's shows in the open chat.
  const answer = `and hello from the phone ${Date.now()}`;
  await ok(boris, { cmd: 'send', chat: aliceOnBoris, text: answer });
  await h.page.locator(screenOf('chat')).getByText(answer).waitFor({ timeout: LONG });

  // The contacts page lists Boris; his row opens his contact page.
  await h.page.evaluate(async () => (await import('/web/app.js')).shell.go('contacts'));
  const contact = h.page.locator(`[data-key="contact-${borisOnAlice.chat}"]`);
  await contact.waitFor({ timeout: LONG });
  assert.ok((await contact.innerText()).includes('Boris'));

  // The search finds Boris's line by a word of it and opens the chat at it.
  await h.page.evaluate(async () => (await import('/web/app.js')).shell.go('search'));
  await h.page.locator('[data-key="search-q"]').fill('phone');
  const hits = h.page.locator('[data-key="search-hits"]');
  const hit = hits.locator('button', { hasText: answer.split(' ').pop() });
  await hit.waitFor({ timeout: LONG });
  await hit.click();
  await h.page.waitForSelector(screenOf('chat'), { state: 'attached' });
  assert.equal((await h.page.evaluate(async () => (await import('/web/app.js')).shell.route())).arg, borisOnAlice.chat);
});
