// Pictures of the chat list, an open chat, a group chat with a poll and a
// planned line, the group's members, the contacts, a search and the call
// log in both themes at 800 and 1,200 px, kept as artefacts; each must fit
// its window without sideways scrolling.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { startHarness } from '../harness.mjs';
import { boot, session } from './shellkit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(here, '..', 'artefacts');

let h;
before(async () => {
  fs.mkdirSync(artefacts, { recursive: true });
  h = await startHarness({ viewport: { width: 800, height: 700 } });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);
const NOW = Date.now();
const id = (n) => n.toString(16).padStart(32, '0');
const ITEMS = [
  { chat: 'self', kind: 'self', id: 'self', k: 'lbl.home.saved', last: NOW - 60000, pin: 1, unread: 0, prev: { mine: true, text: 'Passport scan is in the drawer' } },
  { chat: 'c1', kind: 'contact', id: 'c1', name: 'Bob Stone', last: NOW - 120000, unread: 2, prev: { text: 'See you at eight?' } },
  { chat: 'c2', kind: 'contact', id: 'c2', name: 'Cleo', last: NOW - 90000000, draft: 'About the flat…', prev: { text: 'ok' }, muted: true },
  { chat: 'g0123456789abcdef0123456789abcdef', kind: 'group', id: '0123456789abcdef0123456789abcdef', name: 'Climbing club', call: true, last: NOW - 400000000, unread: 14, prev: { from: 'Dan', text: 'Wall is free on Sunday' } },
];
const MSGS = [
  { id: id(1), sysk: 'sys.timer.off.peer', sys: 'Your contact turned off disappearing messages', at: NOW - 7200000 },
  { id: id(2), mine: false, at: NOW - 7000000, text: 'Hi! Are we still on for tonight?', seen_at: 1 },
  { id: id(3), mine: true, at: NOW - 6900000, text: 'Yes — eight at the usual place.', state: 2, reacts: { k: '👍' } },
  { id: id(4), mine: false, at: NOW - 6000000, call: { kind: 'audio', missed: true, out: false, dur: 0 } },
  { id: id(5), mine: false, at: NOW - 5000000, text: 'Sorry, missed you. Bringing the map.', re: id(3), seen_at: 1 },
  { id: id(6), mine: true, at: NOW - 4000000, deleted: true },
  { id: id(7), mine: true, at: NOW - 60000, text: 'Great, see you there!\nI will be a bit early.', state: 1, edit_at: NOW },
];
const LOG = [
  { id: 'l1', kind: 'video', out: false, res: 'missed', at: NOW - 100000, dur: 0, group: false, peer: 'c1', name: 'Bob Stone' },
  { id: 'l2', kind: 'audio', out: true, res: 'answered', at: NOW - 90000000, dur: 312, group: false, peer: 'c2', name: 'Cleo' },
  { id: 'l3', kind: 'audio', out: false, res: 'answered', at: NOW - 200000000, dur: 0, group: true, peer: '0123456789abcdef0123456789abcdef', name: 'Climbing club' },
];

const GID = '0123456789abcdef0123456789abcdef';
const GROUP = {
  ID: GID, Name: 'Climbing club', Chat: `g${GID}`, Timer: 0, Left: false, Admin: true, OldPeers: 0, Call: { Room: 'r', Kind: 'audio' },
  Members: [
    { Key: 'k1', Name: 'Ann', Me: true, Admin: true, Contact: '' },
    { Key: 'k2', Name: 'Dan', Contact: 'c3', Trust: 1 },
    { Key: 'k3', Name: 'Eve', Contact: 'c4', GroupOnly: true, Web: true },
    { Key: 'k4', Name: 'Fox', Contact: '' },
  ],
};
const GMSGS = [
  { id: id(11), mine: false, from: 'c3', at: NOW - 500000, text: 'Wall is free on Sunday', seen_at: 1 },
  { id: id(12), mine: true, at: NOW - 400000, text: '', poll: { q: 'Which time suits you?', opts: ['9:00', '11:00', 'After lunch'] }, votes: { '': [1], k2: [1], k3: [0] }, state: 2 },
  { id: id(13), mine: false, from: 'c4', at: NOW - 300000, text: '', media: { mime: 'audio/webm', dur: 14000, size: 100, wave: Buffer.from(Array.from({ length: 64 }, (_, i) => Math.round(127 + 120 * Math.sin(i / 3)))).toString('base64') }, seen_at: 1 },
  { id: id(14), mine: true, at: NOW + 86400000, text: 'Reminder: bring the rope', state: 3 },
];
const CONTACTS = [
  { chat: 'c1', kind: 'contact', id: 'c1', name: 'Bob Stone', trust: 1 },
  { chat: 'c2', kind: 'contact', id: 'c2', name: 'Cleo', web: true },
  { chat: 'c3', kind: 'contact', id: 'c3', name: 'Dan', trust: 2 },
];
const HITS = [
  { chat: 'c1', name: 'Bob Stone', msg: '', text: '', at: 0 },
  { chat: 'c1', name: 'Bob Stone', msg: id(2), text: 'Hi! Are we still on for tonight?', at: NOW - 7000000 },
  { chat: `g${GID}`, name: 'Climbing club', msg: id(11), text: 'Wall is free on Sunday', at: NOW - 500000 },
];

for (const theme of ['light', 'dark']) {
  for (const width of [800, 1200]) {
    test(`home, chat and calls in the ${theme} theme at ${width} px`, async () => {
      session(h, {
        'desk.info': { lang: 'en', sysLang: 'en', theme, art: true },
        list: (a) => ({ folder: a.folder, items: a.folder === 'personal' ? CONTACTS : ITEMS, tabs: [{ key: 'all', k: 'lbl.folder.all', unread: 16 }, { key: 'unread', k: 'lbl.folder.unread', unread: 16 }, { key: 'f:Work', name: 'Work', unread: 0 }], arch: 1, archUnread: 0, requests: [] }),
        messages: (a) => (a.cid === 'c1' ? MSGS : GMSGS),
        draft: { text: '', re: '' },
        contact: { ID: 'c1', Name: 'Bob Stone', Trust: 1, Timer: 0 },
        group: GROUP,
        archive: [],
        search: HITS,
        chatSet: (a) => (a.chat === `g${GID}` ? { color: 3, wall: 1 } : {}),
        markOpened: null,
        callLog: LOG,
      });
      await h.page.setViewportSize({ width, height: 700 });
      await boot(h, 'home');
      await h.page.waitForSelector('[data-key="c1"]');
      for (const [name, go, ready] of [
        ['home', null, '[data-key="c1"]'],
        ['chat', ['chat', 'c1'], `[data-key="${id(7)}"]`],
        ['group', ['group', GID], `[data-key="${id(13)}"]`],
        ['groupinfo', ['group', GID, 'info'], '[data-key="member-k4"]'],
        ['contacts', ['contacts'], '#app [data-key="contact-c3"], #side [data-key="contact-c3"]'],
        ['search', ['search'], '[data-key="search-q"]'],
        ['calls', ['calls'], '[data-key="l1"]'],
      ]) {
        if (go) await shell('go', ...go);
        if (name === 'search') {
          await h.page.fill('[data-key="search-q"]', 'on');
          await h.page.waitForSelector(`[data-key="hit-${id(2)}"]`);
        }
        await h.page.waitForSelector(ready);
        await h.page.evaluate(() => document.fonts.ready);
        const wide = await h.page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(wide <= 0, `${name}: ${wide} px of sideways scrolling`);
        await h.page.screenshot({ path: path.join(artefacts, `conv-${name}-${theme}-${width}.png`) });
      }
    });
  }
}
