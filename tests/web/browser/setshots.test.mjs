// Pictures of every settings screen, the protection and lock screens and the
// start and link pages in both themes at 800 and 1,200 px, and of the
// settings of the phone and of the browser build at 360 and 800 px, kept as
// artefacts; each must fit its window without sideways scrolling, show no
// text key in place of its words and leave no control cut by its card.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { startHarness } from '../harness.mjs';
import { boot, screenOf, session } from './shellkit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(here, '..', 'artefacts');
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAB0AAAAdAQAAAAB+6FqiAAAAFklEQVQI12P4/4+BgYE6BAPj/x8UEwBO3DlkwLqiKQAAAABJRU5ErkJggg==';

let h;
before(async () => {
  fs.mkdirSync(artefacts, { recursive: true });
  h = await startHarness({ roles: true, viewport: { width: 800, height: 700 } });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const go = (name, arg) => h.page.evaluate(async ([n, a]) => (await import('/web/app.js')).shell.go(n, a), [name, arg]);
const INFO = { version: '1.2.3', chip: false, chipNow: true, hello: false, autolock: 300, autostart: true, lang: 'en', sysLang: 'en', art: true };
const DEVICES = [
  { Kind: 0, Name: '', This: false, At: 1700000000000, Seen: 1700000500000 },
  { Kind: 2, Name: 'Computer · Zelvo · Linux', This: true, At: 1700000100000, Seen: 0 },
];

// What a person would call broken on the page as it stands: sideways
// scrolling, a text key shown raw, a field left to the browser's own look,
// a button that cannot be told from its card, a control poking out of it,
// a dialog's backdrop that leaves part of the window uncovered.
async function faults(name) {
  const found = await h.page.evaluate(() => {
    const out = [];
    const doc = document.documentElement;
    if (doc.scrollWidth > doc.clientWidth) out.push(`${doc.scrollWidth - doc.clientWidth} px of sideways scrolling`);
    const raw = document.body.innerText.match(/\b(ui|err|lbl|sys)\.[A-Za-z][\w.]*/g);
    if (raw) out.push(`raw keys: ${raw.join(', ')}`);
    for (const i of document.querySelectorAll('input:not([type="checkbox"]):not([type="radio"])')) {
      if (!i.classList.contains('field')) out.push(`input "${i.placeholder}" drawn by the browser, not as a field`);
    }
    for (const o of document.querySelectorAll('.overlay')) {
      const r = o.getBoundingClientRect();
      if (r.width < innerWidth || r.height < innerHeight) out.push(`an overlay of ${r.width}×${r.height} px does not cover the window`);
    }
    for (const c of document.querySelectorAll('.card')) {
      const box = c.getBoundingClientRect();
      const bg = getComputedStyle(c).backgroundColor;
      for (const b of c.querySelectorAll('button')) {
        const st = getComputedStyle(b);
        const seen = st.backgroundColor !== bg && st.backgroundColor !== 'rgba(0, 0, 0, 0)';
        if (!seen && !b.classList.contains('row') && !b.classList.contains('ib') && parseFloat(st.borderTopWidth) === 0) {
          out.push(`button "${b.innerText}" looks like plain text on its card`);
        }
      }
      for (const k of c.querySelectorAll('button, select, input, label, p')) {
        const r = k.getBoundingClientRect();
        if (r.width && (r.right > box.right + 1 || r.left < box.left - 1)) out.push(`${k.tagName} "${k.innerText || k.value || ''}" leaves its card`);
      }
    }
    return out;
  });
  assert.deepEqual(found, [], name);
}

async function shot(name, theme, width) {
  await h.page.evaluate(() => document.fonts.ready);
  await faults(`${name} ${theme} ${width}`);
  await h.page.screenshot({ path: path.join(artefacts, `set-${name}-${theme}-${width}.png`) });
}

const SECTIONS = ['security', 'privacy', 'calls', 'look', 'devices', 'desktop', 'about', 'profile'];

for (const theme of ['light', 'dark']) {
  for (const width of [800, 1200]) {
    test(`settings, protection, lock, start and link in the ${theme} theme at ${width} px`, async () => {
      await h.page.setViewportSize({ width, height: 700 });
      await h.page.emulateMedia({ colorScheme: theme });
      const desk = { ...INFO, theme };
      session(h, {
        'desk.info': desk,
        start: { id: 'A1B2C3D4', name: 'Ann Stone', linked: true },
        prefs: { Lock: { PIN: true, On: false, After: 0 }, DefaultTimer: 86400, Incognito: true, Preview: true, ForceRelay: true },
        devices: DEVICES,
      });
      await boot(h, 'home');
      await go('settings');
      await h.page.waitForSelector('[data-key="settings-q"]', { state: 'attached' });
      await shot('root', theme, width);
      for (const sec of SECTIONS) {
        await go('settings', sec);
        await h.page.waitForSelector(`#app [data-sec="${sec}"]`, { state: 'attached' });
        await shot(sec, theme, width);
      }
      // The dialogs over them: a PIN form and a question.
      await go('settings', 'security');
      await h.page.locator('[data-key="sec-change"]').click();
      await h.page.waitForSelector('[data-key="pin-change"]');
      await shot('pinform', theme, width);
      await h.page.locator('[data-key="pin-change"] [data-act="cancel"]').click();
      await go('settings', 'desktop');
      await h.page.locator('[data-act="uninstall"]').click();
      await h.page.waitForSelector('[role="alertdialog"]');
      await shot('question', theme, width);
      await h.page.locator('[role="alertdialog"] [data-act="no"]').click();
      await go('settings');
      await h.page.waitForSelector('[data-key="settings-q"]');
      await h.page.locator('[data-key="settings-q"]').first().fill('pin');
      await shot('search', theme, width);

      session(h, { 'desk.info': desk, start: { id: 'A1', name: 'Ann', linked: true, protect: true }, prefs: { Lock: { PIN: false } } });
      await boot(h, 'protect');
      await h.page.waitForSelector('[data-key="protect-pin"]');
      await shot('protect', theme, width);

      session(h, { 'desk.info': desk, start: { locked: true, id: 'A1', name: 'Ann <b>Stone</b>' } });
      await boot(h, 'lock');
      await shot('lock', theme, width);

      session(h, { 'desk.info': desk, start: { fresh: true }, link: () => new Promise(() => {}), linkCancel: null });
      await boot(h, 'start');
      await shot('start', theme, width);
      await h.page.locator('[data-act="link"]').click();
      await h.page.waitForSelector(screenOf('link'), { state: 'attached' });
      h.event('linkQR', { png: PNG, life: 120000 });
      await h.page.waitForSelector('img.qr');
      await shot('link', theme, width);
    });
  }
}

// The roles this program is not: the phone (its host stood in for) and the
// browser build (its engine worker stood in for).
const ROLES = [
  {
    role: 'phone',
    start: { id: 'P1B2C3D4', name: 'Pat Stone', linked: false, caps: { devicesAdmin: true, invite: true, transfer: true } },
    prefs: { Lock: { PIN: true, On: false, After: 0, Bio: true }, DefaultTimer: 3600, ReadReceipts: true, Incognito: true, Preview: true, ForceRelay: true },
    sections: ['profile', 'security', 'privacy', 'look', 'notify', 'devices', 'backup', 'about'],
    methods: {
      devices: [{ Kind: 0, Name: '', This: true, At: 1700000000000, Seen: 0 }, { Kind: 2, Name: 'Computer · Zelvo · Linux', ID: 'd1', This: false, At: 1700000100000, Seen: 1700000500000 }],
      'droid.version': '2.0.1',
      'droid.perms': [{ id: 'notifications', state: 'ok' }, { id: 'mic', state: 'ask' }, { id: 'camera', state: 'denied' }, { id: 'fullscreen', state: 'denied' }],
      'droid.bioCan': true,
      'droid.connNote': true,
      'droid.secureOn': true,
      'droid.leftAt': () => Date.now(),
    },
  },
  {
    role: 'browser',
    start: { id: 'B1C2D3E4', name: 'Bea Stone', linked: false, caps: { invite: true } },
    prefs: { Lock: { PIN: false }, DefaultTimer: 0, ReadReceipts: true, Incognito: true, Preview: true, ForceRelay: true },
    sections: ['profile', 'security', 'privacy', 'notify', 'backup', 'about'],
    methods: {},
  },
];

for (const r of ROLES) {
  for (const width of [360, 800]) {
    test(`settings of the ${r.role} at ${width} px`, async () => {
      await h.page.setViewportSize({ width, height: 700 });
      await h.page.emulateMedia({ colorScheme: 'light' });
      session(h, { start: r.start, prefs: r.prefs, ...r.methods });
      await h.goto(`index.html?role=${r.role}`);
      await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
      await go('settings');
      await h.page.waitForSelector('[data-key="settings-q"]', { state: 'attached' });
      await shot(`${r.role}-root`, 'light', width);
      for (const sec of r.sections) {
        await go('settings', sec);
        await h.page.waitForSelector(`#app [data-sec="${sec}"]`, { state: 'attached' });
        await shot(`${r.role}-${sec}`, 'light', width);
      }
    });
  }
}
