// Shared pieces of the shell's browser tests: a fake session with the usual
// answers, a boot of index.html that waits for a screen, and pictures.
import fs from 'node:fs';
import path from 'node:path';

import { fakeHost } from '../fakehost.mjs';

export const LIST = { tabs: [{ key: 'all', unread: 0 }], requests: [] };

export function session(h, methods = {}) {
  return fakeHost(h, {
    'desk.info': { lang: 'en', sysLang: 'en', theme: '', art: true },
    'desk.set': null,
    'desk.call': null,
    setLang: null,
    setTheme: null,
    apiCancel: null,
    list: LIST,
    start: { id: 'me1', name: 'Ann', linked: true },
    prefs: { Lock: { On: false, After: 0 } },
    ...methods,
  });
}

export const screenOf = (name) => `[data-key="screen-${name}"]`;

// Loads the shell and waits until `name` is drawn (any card when null).
export async function boot(h, name) {
  await h.goto('index.html');
  if (name) await h.page.waitForSelector(screenOf(name), { state: 'attached' });
}

export const shellState = (h) => h.page.evaluate(async () => (await import('/web/app.js')).shell.state());
export const shellRoute = (h) => h.page.evaluate(async () => (await import('/web/app.js')).shell.route());
export const methods = (fake) => fake.calls.map((c) => c.m);

// The page's own question or notice: waits for it, presses its button `act`
// ('yes', 'no' or 'ok') and answers the text it asked or told.
export async function reply(h, act) {
  const dlg = h.page.locator('[role="alertdialog"]');
  await dlg.waitFor();
  const text = await dlg.locator('p').innerText();
  await dlg.locator(`[data-act="${act}"]`).click();
  return text;
}

// Every box of the browser itself (confirm, alert, prompt) that opens until
// stop(), each dismissed: the pages ask and tell in their own dialogs.
export function watchBoxes(h) {
  const boxes = [];
  const onDialog = (d) => {
    boxes.push(d.message());
    d.dismiss().catch(() => {});
  };
  h.page.on('dialog', onDialog);
  return { boxes, stop: () => h.page.off('dialog', onDialog) };
}

export const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(import.meta.dirname, '..', 'artefacts');

// A picture of the page at each width (px), after checking what a person
// would see wrong: a raw text key, or a page wider than its window.
export async function shots(h, name, widths = [360, 800], height = 700) {
  fs.mkdirSync(artefacts, { recursive: true });
  const was = h.page.viewportSize();
  try {
    for (const width of widths) {
      await h.page.setViewportSize({ width, height });
      await h.page.evaluate(() => document.fonts.ready);
      const look = await h.page.evaluate(() => ({
        wide: document.documentElement.scrollWidth > document.documentElement.clientWidth,
        raw: (document.body.innerText.match(/\b(ui|err)\.[a-zA-Z]+/g) || []).join(' '),
      }));
      if (look.wide || look.raw) throw new Error(`${name} at ${width} px: ${JSON.stringify(look)}`);
      await h.page.screenshot({ path: path.join(artefacts, `${name}-${width}.png`), fullPage: true });
    }
  } finally {
    await h.page.setViewportSize(was);
  }
}
