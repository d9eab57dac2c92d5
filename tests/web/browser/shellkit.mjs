// Shared pieces of the shell's browser tests: a fake session with the usual
// answers and a boot of index.html that waits for a screen.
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
