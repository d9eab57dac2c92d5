// The user's theme ('' as the system, 'light' or 'dark') and background
// picture (on unless turned off): stored in the desktop preferences through
// desk.info / desk.set {k: 'theme'} and {k: 'art'}, in local storage in a
// plain browser. Applied as data-theme and data-art on the document element.

import { host, hostCall } from './host.js';

const THEMES = ['', 'light', 'dark'];
const THEME_KEY = 'zelvo.theme';
const ART_KEY = 'zelvo.art';

function readTheme(v) {
  return THEMES.includes(v) ? v : '';
}

export async function loadThemePref() {
  try {
    if (host.desktop) {
      const info = await hostCall('desk.info', {});
      return { theme: readTheme(info && info.theme), art: !(info && info.art === false) };
    }
    const ls = globalThis.localStorage;
    return { theme: readTheme(ls.getItem(THEME_KEY)), art: ls.getItem(ART_KEY) !== 'off' };
  } catch {
    return { theme: '', art: true };
  }
}

// Stores the choice; on the desktop a failure reaches the caller.
export async function storeThemePref(choice) {
  const theme = readTheme(choice && choice.theme);
  const art = !(choice && choice.art === false);
  if (host.desktop) {
    await hostCall('desk.set', { k: 'theme', v: theme });
    await hostCall('desk.set', { k: 'art', v: art ? 'on' : 'off' });
    return;
  }
  try {
    const ls = globalThis.localStorage;
    if (theme) ls.setItem(THEME_KEY, theme);
    else ls.removeItem(THEME_KEY);
    if (art) ls.removeItem(ART_KEY);
    else ls.setItem(ART_KEY, 'off');
  } catch {
    // the choice then lives until the page reloads
  }
}

export function systemTheme(win = globalThis) {
  try {
    return win.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}

export function applyTheme(doc, choice) {
  const theme = readTheme(choice && choice.theme);
  const root = doc.documentElement;
  root.setAttribute('data-theme', theme || systemTheme(doc.defaultView || globalThis));
  root.setAttribute('data-art', choice && choice.art === false ? 'off' : 'on');
}

// Applies `get()` now and again whenever the system's scheme changes while
// the choice is the system's; returns a function that stops following.
export function followSystemTheme(doc, get) {
  const win = doc.defaultView || globalThis;
  let mq;
  try {
    mq = win.matchMedia('(prefers-color-scheme: dark)');
  } catch {
    return () => {};
  }
  const onChange = () => {
    const choice = get();
    if (readTheme(choice && choice.theme) === '') applyTheme(doc, choice);
  };
  mq.addEventListener('change', onChange);
  return () => mq.removeEventListener('change', onChange);
}
