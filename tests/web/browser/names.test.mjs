// Names and texts from other people on every screen that shows them, at
// 360, 800 and 1,200 px wide, light and dark: right-to-left words,
// direction controls left open or closed alone, names at the engine's
// 64-character limit, a 2,000-character word, a long chain of joined emoji
// and a long link in a quote. In every sentence that holds one, the name
// or text sits in an isolate of its own and the words around it keep their
// order and place; nothing runs past its box, is cut off without an
// ellipsis or scrolls a screen sideways; one-line places stay on one line.
// Pictures of each screen go to the artefacts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { FAKE_MEDIA, startHarness } from '../harness.mjs';
import { fakeHub } from '../fakehub.mjs';
import { scriptedSfu, SFU_URL } from '../sfuscript.mjs';
import { boot, session } from './shellkit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(here, '..', 'artefacts');

const CHAIN = Array.from({ length: 60 }, () => '👩').join('\u200d');
const STRINGS = [
  ['arabic', 'سلمى'],
  ['hebrew', 'דניאל'],
  ['override', 'Anna\u202Eexe.gpj si'],
  ['isolates', 'Lee\u2066a\u2067b\u2068c'],
  ['lonePdi', 'Max\u2069\u202Ey'],
  ['cyrillic', 'Александра'.repeat(7).slice(0, 64)],
  ['emoji', '🦊'.repeat(64)],
  ['word', 'w'.repeat(2000)],
  ['chain', CHAIN],
];
const WORDS = STRINGS.map(([, s]) => s);
// A screen of one name is pictured with a turned-around one where a
// sentence holds it, else with a long one. Dark pictures at 800 px only.
const DARK_SHOTS_AT = 800;
// The long ones, for the screens that show a name alone (its box is all
// that can go wrong there).
const LONG = new Set(['cyrillic', 'emoji', 'word', 'chain']);
const LINK = `https://example.org/${'path/'.repeat(20)}end`.slice(0, 120);
const WIDTHS = [360, 800, 1200];
const SCHEMES = ['light', 'dark'];

const GID = '0123456789abcdef0123456789abcdef';
const hex = (n) => n.toString(16).padStart(32, '0');
const cid = (i) => `c${i}`;
const NOW = Date.now();

const ITEMS = STRINGS.flatMap(([, s], i) => [
  { chat: `g${hex(i + 1)}`, kind: 'group', id: hex(i + 1), name: s, last: NOW - i * 1000, unread: 1, prev: { from: s, text: s } },
  { chat: cid(i), kind: 'contact', id: cid(i), name: s, last: NOW - i * 1000 - 500, prev: { text: s } },
]);
const REQUESTS = STRINGS.map(([, s], i) => ({ contact: `r${i}`, name: s, group: GID, gname: s, at: 1, text: s }));
const MEMBERS = [
  { Key: 'me', Name: 'Ann', Me: true, Admin: true, Contact: '' },
  ...STRINGS.map(([, s], i) => ({ Key: `k${i}`, Name: s, Contact: cid(i), Admin: i % 2 === 0, Trust: 1 })),
];
const GROUP = { ID: GID, Name: STRINGS[2][1], Chat: `g${GID}`, Timer: 0, Left: false, Admin: true, OldPeers: 0, Members: MEMBERS };
const SYS_KEYS = [['sys.restore.peer', (s) => ({ who: s })], ['sys.grp.left', (s) => ({ who: s })], ['sys.grp.renamed', (s) => ({ who: s, group: s })]];
const MSGS = [
  { id: hex(900), mine: false, from: cid(0), at: NOW - 90000, text: `Look: ${LINK}` },
  { id: hex(901), mine: true, at: NOW - 80000, text: 'line two\rline three', re: hex(900), state: 2 },
  ...STRINGS.flatMap(([, s], i) => [
    ...SYS_KEYS.map(([k, p], j) => ({ id: hex(1000 + i * 10 + j), sysk: { k, p: p(s) }, sys: k, at: NOW - 70000 })),
    { id: hex(2000 + i), mine: false, from: cid(i), at: NOW - 60000, text: s },
    { id: hex(3000 + i), mine: false, from: cid((i + 1) % STRINGS.length), at: NOW - 50000, text: 'ok', re: hex(2000 + i) },
  ]),
];
const contactView = (i) => ({ ID: cid(i), Name: STRINGS[i][1], Trust: 1, Timer: 0, AccountID: 'A1B2C3' });

let h;
let sfu;
const hub = fakeHub();
let callPages = 0;
const faults = [];

before(async () => {
  fs.mkdirSync(artefacts, { recursive: true });
  h = await startHarness({ fixtures: true, args: FAKE_MEDIA });
  await h.page.exposeFunction('fakeHub', hub.handle);
  sfu = await scriptedSfu(h);
});
after(async () => {
  await sfu.close();
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

// In the page: what is wrong on it (in `root` only, when given). `sentences`
// select elements holding another's words among words of the page;
// `oneLine` select one-line places; `words` are the strings fed. Faults as
// lines of text.
function faultsIn({ sentences, oneLine, words, root }) {
  const out = [];
  const styles = new Map();
  const style = (e) => {
    if (!styles.has(e)) styles.set(e, getComputedStyle(e));
    return styles.get(e);
  };
  const ISOLATING = new Set(['isolate', 'plaintext', 'isolate-override']);
  const isolates = (e) => ISOLATING.has(style(e).unicodeBidi);
  const bare = (s) => s.replace(/[\u202a-\u202e\u2066-\u2069]/g, '').replace(/\r\n?/g, '\n');
  const wanted = words.map(bare);
  const label = (n) => {
    if (n.nodeType === 3) return `text "${n.data.slice(0, 24)}"`;
    const cls = typeof n.className === 'string' && n.className.trim() ? `.${n.className.trim().split(/\s+/).join('.')}` : '';
    const text = n.tagName === 'BDI' ? ` "${n.textContent.slice(0, 12)}"` : '';
    return `${n.tagName.toLowerCase()}${cls}${n.dataset && n.dataset.key ? `[${n.dataset.key}]` : ''}${text}`;
  };
  const rectsOf = (n) => {
    if (n.nodeType === 1) return [...n.getClientRects()];
    const r = document.createRange();
    r.selectNodeContents(n);
    return [...r.getClientRects()];
  };
  const charRect = (n, i) => {
    const r = document.createRange();
    r.setStart(n, i);
    r.setEnd(n, i + 1);
    return r.getClientRects()[0] || null;
  };
  // b is drawn after a: on a later line, or on the same line to its right.
  const after = (a, b) => {
    const mid = (b.top + b.bottom) / 2;
    if (b.top >= a.bottom - 2) return true;
    return mid >= a.top && mid <= a.bottom && b.left >= a.right - 1;
  };

  // Drawn past the edge of a box that clips it: behind an ellipsis, unseen.
  const cutAway = (r, n) => {
    for (let a = n.parentElement; a; a = a.parentElement) {
      if (style(a).overflowX !== 'visible' && r.left >= a.getBoundingClientRect().right - 1) return true;
    }
    return false;
  };

  for (const sel of sentences) {
    for (const node of document.querySelectorAll(sel)) {
      const pieces = [];
      const walk = (n) => {
        for (const c of n.childNodes) {
          if (c.nodeType === 3 && c.data.trim()) pieces.push(c);
          else if (c.nodeType === 1 && isolates(c)) pieces.push(c);
          else if (c.nodeType === 1) walk(c);
        }
      };
      walk(node);
      const shown = pieces.filter((p) => p.nodeType === 1).map((p) => bare(p.textContent));
      if (!shown.some((s) => wanted.includes(s))) out.push(`${sel}: no name or text in an isolate of its own ("${bare(node.textContent).slice(0, 40)}")`);
      for (const p of pieces.filter((x) => x.nodeType === 3)) {
        if (wanted.some((w) => w && bare(p.data).includes(w))) out.push(`${sel}: another's words among the page's words ("${p.data.slice(0, 40)}")`);
      }
      let last = null;
      for (const p of pieces) {
        let first;
        let end;
        if (p.nodeType === 3) {
          const i = p.data.search(/\S/);
          const j = p.data.length - 1 - [...p.data].reverse().join('').search(/\S/);
          first = charRect(p, i);
          end = charRect(p, j);
          if (first && end && !after(first, end) && i !== j) out.push(`${sel}: the words "${p.data.trim()}" turned around`);
        } else {
          const rs = rectsOf(p).filter((r) => r.width > 0);
          first = rs[0];
          end = rs.at(-1);
        }
        if (!first || !end || cutAway(first, p)) continue;
        if (last && !after(last.box, first)) out.push(`${sel}: ${label(p)} drawn before ${label(last.node)}, which it follows`);
        last = { box: end, node: p };
      }
    }
  }

  for (const sel of oneLine) {
    for (const node of document.querySelectorAll(sel)) {
      const r = document.createRange();
      r.selectNodeContents(node);
      const tops = [...r.getClientRects()].filter((x) => x.width > 0).map((x) => x.top);
      if (tops.length && Math.max(...tops) - Math.min(...tops) > 4) out.push(`${sel}: on more lines than one ("${node.textContent.slice(0, 24)}")`);
    }
  }

  // Horizontally, each box and text stays inside every box around it up to
  // the first that clips it; a clip is a fault unless it ends in an
  // ellipsis, is a scrolling box (those are checked below) or hides the
  // words on purpose (1 px, for screen readers).
  const inside = (b, a) => b.left >= a.left - 1 && b.right <= a.right + 1;
  const check = (n) => {
    const rs = rectsOf(n).filter((r) => r.width > 0 && r.height > 0);
    if (!rs.length) return;
    // A negative margin moves a box past its parent on purpose.
    const pull = (side) => (n.nodeType === 1 ? Math.max(0, -parseFloat(style(n)[side]) || 0) : 0);
    const box = { left: Math.min(...rs.map((r) => r.left)) + pull('marginLeft'), right: Math.max(...rs.map((r) => r.right)) - pull('marginRight') };
    for (let a = n.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const cs = style(a);
      const ar = a.getBoundingClientRect();
      if (cs.overflowX !== 'visible') {
        const scrolls = cs.overflowX === 'auto' || cs.overflowX === 'scroll';
        if (!inside(box, ar) && !scrolls && cs.textOverflow !== 'ellipsis' && ar.width > 2) out.push(`${label(n)} cut off by ${label(a)}`);
        return;
      }
      if (!inside(box, ar)) {
        out.push(`${label(n)} runs past ${label(a)} (${Math.round(box.left)}…${Math.round(box.right)} in ${Math.round(ar.left)}…${Math.round(ar.right)})`);
        return;
      }
      if (cs.position === 'absolute' || cs.position === 'fixed') return;
    }
  };
  const base = root ? document.querySelector(root) : document.body;
  const all = [base, ...base.querySelectorAll('*')];
  for (const e of all) {
    const pos = style(e).position;
    if (pos !== 'absolute' && pos !== 'fixed') check(e);
    for (const c of e.childNodes) if (c.nodeType === 3 && c.data.trim()) check(c);
  }
  for (const e of new Set([document.scrollingElement, ...all])) {
    const cs = style(e);
    const scrolls = e === document.scrollingElement || cs.overflowX === 'auto' || cs.overflowX === 'scroll';
    if (scrolls && !e.classList.contains('tabs') && e.scrollWidth > e.clientWidth + 1) {
      out.push(`${label(e)} scrolls sideways (${e.scrollWidth} px in ${e.clientWidth})`);
    }
  }
  return [...new Set(out)];
}

let width = 0;

// Checks the page (or the call frame) as it stands in both schemes; a
// picture of each when `shot` names it.
async function look(what, { sentences = [], oneLine = [], shot = '', frame = null, root = null } = {}) {
  const target = frame || h.page;
  await target.evaluate(() => document.fonts.ready);
  for (const scheme of SCHEMES) {
    // Reading styles and boxes lays the page out anew: no frame to wait for.
    await h.page.emulateMedia({ colorScheme: scheme });
    const got = await target.evaluate(faultsIn, { sentences, oneLine, words: WORDS, root });
    faults.push(...got.map((f) => `${what} at ${width} px, ${scheme}: ${f}`));
    if (shot && (scheme === 'light' || width === DARK_SHOTS_AT)) await h.page.screenshot({ path: path.join(artefacts, `names-${shot}-${width}-${scheme}.png`) });
  }
}

// A card or banner over the screen, checked at every width: it reflows in
// place, and only it is looked at (the screen under it is redrawn for the
// wide layout meanwhile).
async function lookAcross(what, plan) {
  for (const w of WIDTHS) {
    width = w;
    await h.page.setViewportSize({ width: w, height: 760 });
    await look(what, plan);
  }
}

const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);
const gone = (sel) => h.page.waitForSelector(sel, { state: 'detached' });

function fixtures() {
  const list = { tabs: [{ key: 'all', k: 'lbl.folder.all', unread: 9 }], folder: 'all', items: ITEMS, arch: 1, archUnread: 0, requests: REQUESTS };
  return session(h, {
    'desk.info': { lang: 'en', sysLang: 'en', theme: '', art: true, version: '1.2.3', chip: true },
    start: { id: 'me1', name: STRINGS[5][1], linked: true },
    prefs: { Lock: { On: true, After: 0 } },
    lock: { stopped: false },
    list,
    home: list,
    archive: ITEMS.map((it) => ({ ...it, arch: true })),
    messages: MSGS,
    draft: { text: '', re: '' },
    markOpened: null,
    chatSet: {},
    group: GROUP,
    contact: (a) => contactView(Number(String(a.cid).slice(1)) || 0),
    devices: STRINGS.map(([, s], i) => ({ Kind: 2, Name: s, This: true, At: NOW - i, Seen: 0, ID: i + 1 })),
    sameName: (a) => ({ old: { id: 'old', name: STRINGS[Number(a.cid.slice(1))][1] } }),
  });
}

async function listScreens() {
  await look('the chat list', { sentences: ['.row.chat2[data-key^="g"] .r-prev'], oneLine: ['.r-name', '.row.chat2 .r-prev'], shot: 'home' });
  await shell('go', 'archive');
  await h.page.waitForSelector(`#app [data-key="g${hex(1)}"]`);
  await look('the archive', { sentences: ['#app .row.chat2[data-key^="g"] .r-prev'], oneLine: ['.r-name', '.row.chat2 .r-prev'], shot: 'archive' });
  await shell('go', 'group', GID);
  await h.page.waitForSelector(`[data-key="${hex(3000 + STRINGS.length - 1)}"]`);
  await look('the group chat', { sentences: ['.sysline .sys'], oneLine: ['.bar .r-name'], shot: 'chat' });
  const cr = await h.page.$eval(`[data-key="${hex(901)}"] .txt`, (p) => {
    const r = document.createRange();
    r.selectNodeContents(p);
    return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size;
  });
  if (cr !== 2) faults.push(`a lone CR at ${width} px: "line two\\rline three" on ${cr} lines, not 2`);
  await h.page.$eval('.msgs', (e) => e.scrollTo(0, 0));
  await h.page.screenshot({ path: path.join(artefacts, `names-chat-top-${width}.png`) });
  await shell('go', 'group', GID, 'info');
  await h.page.waitForSelector(`[data-key="member-k${STRINGS.length - 1}"]`);
  await look('the group\'s members', { sentences: ['[data-key^="member-k"] .r-main'], oneLine: ['.bar h1'], shot: 'members' });
  await shell('go', 'contacts');
  await h.page.waitForSelector('#app [data-act="request"], #side [data-act="request"]');
  await look('the contacts and requests', { sentences: ['[data-act="request"] .r-prev'], oneLine: ['.r-name'], shot: 'contacts' });
  await shell('go', 'settings', 'devices');
  await h.page.waitForSelector('[data-key="device"]', { state: 'attached' });
  await look('the devices', { sentences: ['[data-key="device"] b'], shot: 'devices' });
}

async function oneNameScreens() {
  for (const [i, [name]] of STRINGS.entries()) {
    const shotOf = (what, sentence) => (name === (sentence ? 'override' : 'cyrillic') ? `${what}-${name}` : '');
    await shell('go', 'group', GID, `m:k${i}`);
    await h.page.waitForSelector(`[data-key="member-marks"]`);
    await h.until(async () => (await h.page.locator('#app .bar h1').innerText()).length > 0, 'the member page');
    await look(`the member page of ${name}`, { sentences: ['[data-key="member-marks"]'], oneLine: ['.bar h1'], shot: shotOf('member', true) });
    if (LONG.has(name)) {
      await shell('go', 'contact', cid(i));
      await h.page.waitForSelector('[data-key="contact-name"]');
      await look(`the contact page of ${name}`, { shot: shotOf('contact', false) });
    }

    const s = STRINGS[i][1];

    // The lock screen and the profile with the account named so: the name
    // comes with an unlock.
    if (!LONG.has(name)) continue;
    h.event('lockNow', null);
    await h.page.waitForSelector('[data-key="screen-lock"]', { state: 'attached' });
    await shell('unlock', { id: 'me1', name: s, linked: true });
    await h.page.waitForSelector('[data-key="screen-lock"]', { state: 'detached' });
    h.event('lockNow', null);
    await h.until(async () => (await h.page.locator('[data-key="lock-name"]').textContent().catch(() => '')).includes(s.slice(0, 3)), 'the lock screen');
    await look(`the lock screen of ${name}`, { shot: shotOf('lock', false) });
    await shell('unlock', { id: 'me1', name: s, linked: true });
    await shell('go', 'settings', 'profile');
    await h.page.waitForSelector('[data-key="screen-settings"][data-sec="profile"]', { state: 'attached' });
    await look(`the profile of ${name}`, { shot: shotOf('profile', false) });
  }
}

async function cards() {
  await shell('go', 'contacts');
  await h.page.waitForSelector('#app [data-act="request"]');
  for (const [i, [name, s]] of STRINGS.entries()) {
    const shotOf = (what, sentence) => (name === (sentence ? 'override' : 'cyrillic') ? `${what}-${name}` : '');
    await h.page.setViewportSize({ width: WIDTHS[0], height: 760 });
    await h.page.locator('#app [data-act="request"]').nth(i).click();
    await h.page.waitForSelector('.dialog [data-act="close"]');
    await lookAcross(`the request card of ${name}`, { root: '.overlay', sentences: ['.dialog p.small'], shot: shotOf('request', false) });
    await h.page.click('.dialog [data-act="close"]');
    await gone('.dialog [data-act="close"]');

    // A one-to-one ring shows the name alone on its line.
    if (LONG.has(name)) {
      h.event('incoming', { name: s, kind: 'audio', unverified: true });
      await h.page.waitForSelector('.ring');
      await lookAcross(`the ring card of ${name}`, { root: '.overlay.ring-wrap', oneLine: ['.ring h2'], shot: shotOf('ring', false) });
      h.event('stopRing', { group: false });
      await gone('.ring');
    }
    h.event('gincoming', { group: s, from: s, kind: 'audio' });
    await h.page.waitForSelector('.ring');
    await lookAcross(`the group ring card of ${name}`, { root: '.overlay.ring-wrap', sentences: ['.ring p + p'], oneLine: ['.ring h2'], shot: shotOf('gring', true) });
    h.event('stopRing', { group: true });
    await gone('.ring');

    h.event('contact', { id: `n${i}`, isNew: true });
    await h.page.waitForSelector('[data-key="same-name"]');
    await lookAcross(`the same-name question about ${name}`, { root: '.overlay', sentences: ['[data-key="same-name"] p'], shot: shotOf('same', true) });
    await h.page.click('[data-key="same-name"] [data-act="other"]');
    await gone('[data-key="same-name"]');
  }
}

// A call page in the stand-in shell, as the shell frames it: the one-to-one
// page with `name` as the peer's, or (`group`) the group page with `name`
// as the group's. Its frame and hub record.
async function callPage(name, { group = false } = {}) {
  const no = String(++callPages);
  const pg = group
    ? hub.page(no, {
      group: 'g1', name, room: 'room-1', kind: 'audio', sfu: SFU_URL, turn: null, texts: {},
      lang: 'en', theme: '', tag: 'aa'.repeat(16), relay: false, me: 'Ann',
    })
    : hub.page(no, {
      id: 'ab'.repeat(16), role: 'caller', kind: 'voice', name, code: '12345 67890', web: false, trust: 1,
      direct: false, turn: null, texts: { waiting: '{name} is calling' }, lang: 'en', theme: '',
    });
  pg.answers['/api/gcall/seat'] = { tag: `seat-${no}` };
  pg.answers['/api/gcall/joined'] = { ok: true };
  pg.answers['/api/gcall/box'] = { box: 'Ym94LXNlY3JldA' };
  await h.goto(`fixtures/callhost.html?p=${no}${group ? '&g=1' : ''}`);
  const url = group ? '/web/gcall/gcall.html' : '/web/call/call.html';
  const ours = () => h.page.frames().find((f) => f.url().includes(url) && new URL(f.url()).searchParams.get('p') === no);
  await h.until(ours, 'the call frame', 30000);
  return { frame: ours(), pg };
}

// The call pages' headings: the peer's name on the one-to-one page, which
// wraps, and the group's on the group page, on its line; on the group page
// also every participant's label, the name beside its notes.
async function callHeadings() {
  for (const [name, s] of STRINGS) {
    const { frame } = await callPage(s);
    await h.until(async () => (await frame.locator('#name').textContent()) !== '', `the call page of ${name}`, 30000);
    await lookAcross(`the call page of ${name}`, { frame, sentences: ['#name'], shot: name === 'chain' ? `call-${name}` : '' });
  }
  // One participant per string after the own KID 1, its name with notes
  // on every other tile.
  sfu.peers = STRINGS.map((_, i) => i + 2);
  const names = Object.fromEntries(STRINGS.map(([, s], i) => [i + 2, { name: s, verified: i % 2 === 0, web: i % 3 === 0 }]));
  for (const [name, s] of STRINGS) {
    const { frame, pg } = await callPage(s, { group: true });
    await h.until(async () => (await frame.locator('.tile:not(.own)').count()) === STRINGS.length, `the group call page of ${name}: its tiles`, 30000);
    pg.push({ op: 'names', names });
    await h.until(async () => (await frame.locator('.tile:not(.own) .who').allTextContents()).every((t) => !t.startsWith('Participant')), `the group call page of ${name}: the names`, 30000);
    await lookAcross(`the group call page of ${name}`, {
      frame, sentences: ['#name', '.tile:not(.own) .who'], oneLine: ['#name', '.who'], shot: name === 'word' || name === 'override' ? `gcall-${name}` : '',
    });
  }
}

async function callBanner() {
  const { frame, pg } = await callPage('Anna');
  await frame.waitForSelector('#end');
  for (const [i, [name, s]] of STRINGS.entries()) {
    pg.push({ op: 'waiting', id: `w${i}`, name: s });
    await h.until(async () => (await frame.locator('#waitText').textContent()).includes(s.slice(0, 3)), `the banner for ${name}`);
    await lookAcross(`the call waiting banner for ${name}`, { sentences: ['#waitText'], frame, shot: name === 'override' ? `waiting-${name}` : '' });
  }
}

// A fresh start at `w` px wide on the chat list; with the lock on, the
// program starts locked and the unlock names the account.
async function start(w) {
  width = w;
  faults.length = 0;
  await h.page.setViewportSize({ width: w, height: 760 });
  fixtures();
  await boot(h, 'lock');
  await shell('unlock', { id: 'me1', name: STRINGS[5][1], linked: true });
  await h.page.waitForSelector(`[data-key="g${hex(1)}"]`);
}

const noFaults = () => assert.equal(faults.length, 0, `${faults.length} faults:\n${faults.join('\n')}`);

for (const w of WIDTHS) {
  test(`names and texts from others hold their place and their box at ${w} px`, async () => {
    await start(w);
    await listScreens();
    await oneNameScreens();
    noFaults();
  });
}

test('cards and banners with names and texts from others hold their place and their box at every width', async () => {
  await start(WIDTHS[0]);
  await cards();
  await callBanner();
  noFaults();
});

test('the call pages hold the names in their headings and labels at every width', async () => {
  faults.length = 0;
  await callHeadings();
  noFaults();
});
