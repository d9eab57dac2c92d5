// What the cosmetic page tests share: the shell with the system's scrollbars
// drawn (as in the program's window), a chat list whose folder tabs overflow
// its row, the window sizes and colour schemes each case is drawn at, and
// the folder their pictures go to.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startHarness } from '../harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const artefacts = process.env.ZELVO_WEB_ARTEFACTS || path.join(here, '..', 'artefacts');

export async function scrollbarHarness() {
  fs.mkdirSync(artefacts, { recursive: true });
  return startHarness({ scrollbars: true });
}

// Calls the shell's `f` in the page.
export const shellCall = (h, f, ...a) => h.page.evaluate(async ([f, a]) => (await import('/web/app.js')).shell[f](...a), [f, a]);

const FOLDERS = ['Work', 'Family', 'Old friends', 'Newsletters', 'Travel plans', 'Side projects'];
export const LIST = {
  tabs: [{ key: 'all', k: 'lbl.folder.all', unread: 3 }, { key: 'unread', k: 'lbl.folder.unread', unread: 3 },
    ...FOLDERS.map((name) => ({ key: `f:${name}`, name, unread: 1 }))],
  folder: 'all',
  items: [{ chat: 'c1', kind: 'contact', id: 'c1', name: 'Bob', last: Date.now(), prev: { text: 'hi' } }],
  requests: [],
};

export const SIZES = [[800, 600], [1200, 800]];
export const SCHEMES = ['light', 'dark'];
