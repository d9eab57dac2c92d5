// Each of the 36 languages chosen as the user chooses one (the shell's
// setLang, through chooseLang): the lock screen and the settings root draw
// with no raw text key among their words, and the document's language is the
// code (Russian for a language whose table is not written yet: its words
// then come from Russian).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { startHarness } from '../harness.mjs';
import { boot, screenOf, session } from './shellkit.mjs';
import { LANGS } from '../../../web/langs.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const tables = path.join(here, '..', '..', '..', 'web', 'i18n');
const CODES = LANGS.map((l) => l.code);
const docLang = (code) => (fs.existsSync(path.join(tables, `${code}.json`)) ? code : 'ru');

let h;
before(async () => {
  h = await startHarness({ viewport: { width: 600, height: 800 } });
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const shell = (f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);

// Every text of the document that reads as a raw key: text nodes, and the
// words of placeholders, labels and titles.
const rawKeys = () =>
  h.page.evaluate(() => {
    const raw = /^(ui|err|sys|call|lbl|win)\.[a-z]/;
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (raw.test(n.nodeValue.trim())) found.push(n.nodeValue.trim());
    }
    for (const e of document.body.querySelectorAll('[placeholder], [aria-label], [title]')) {
      for (const a of ['placeholder', 'aria-label', 'title']) {
        const v = (e.getAttribute(a) || '').trim();
        if (raw.test(v)) found.push(`${a}=${v}`);
      }
    }
    return found;
  });

// Chooses `code` and waits until the screen's `marker` shows the words of
// `key` in that language.
async function choose(code, marker, key, attr) {
  await shell('setLang', code);
  const want = docLang(code);
  await h.page.waitForFunction(
    async ([want, marker, key, attr]) => {
      const { t } = await import('/web/i18n.js');
      const node = document.querySelector(marker);
      const words = node && (attr ? node.getAttribute(attr) : node.textContent);
      return document.documentElement.lang === want && words === t(key);
    },
    [want, marker, key, attr],
  );
}

test('the lock screen in each of the 36 languages', async () => {
  const fake = session(h, { start: { locked: true, id: 'me1' }, prefs: { Lock: { On: true, After: 0 } } });
  await boot(h, 'lock');
  for (const code of CODES) {
    await choose(code, '[data-act="unlock"]', 'ui.unlock');
    assert.deepEqual(await rawKeys(), [], code);
    assert.equal(await h.page.evaluate(() => document.documentElement.lang), docLang(code));
    assert.deepEqual(fake.calls.filter((c) => c.m === 'setLang').at(-1).a, { lang: docLang(code) }, `the program is told ${code}`);
  }
  assert.deepEqual(
    fake.calls.filter((c) => c.m === 'desk.set').map((c) => c.a.v),
    CODES,
    'every choice stored',
  );
});

test('the settings root in each of the 36 languages', async () => {
  session(h, {
    start: { id: 'A1', name: 'Ann', linked: true },
    devices: [{ Kind: 0, Name: '', This: false, At: 1, Seen: 2 }, { Kind: 2, Name: 'Computer · Zelvo · Linux', This: true, At: 3, Seen: 0 }],
    'desk.info': { version: '1.2.3', chip: true, hello: false, autolock: 0, autostart: false, lang: 'en', sysLang: 'en', theme: '', art: true },
  });
  await boot(h, 'home');
  await h.page.evaluate(async () => (await import('/web/app.js')).shell.go('settings'));
  await h.page.waitForSelector('[data-key="settings-q"]', { state: 'attached' });
  for (const code of CODES) {
    await choose(code, '[data-key="settings-q"]', 'ui.setSearch', 'placeholder');
    assert.deepEqual(await rawKeys(), [], code);
    assert.equal(await h.page.evaluate(() => document.documentElement.lang), docLang(code));
  }
});
