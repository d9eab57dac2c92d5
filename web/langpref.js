// The user's language: stored in the desktop preferences through the host
// calls desk.info / desk.set {k: 'lang'} (local storage in a plain browser),
// the empty string meaning the system's language.

import { host, hostCall } from './host.js';
import { isLang } from './langs.js';
import { loadedLang, pickLang, useLang } from './i18n.js';

const STORE_KEY = 'zelvo.lang';
let sysLang = '';

// The system's language: the one the program computed, else the browser's.
export function systemLang() {
  return isLang(sysLang) ? sysLang : pickLang(globalThis.navigator ? navigator.languages : []);
}

export async function loadLangPref() {
  try {
    if (host.desktop) {
      const info = await hostCall('desk.info', {});
      sysLang = info && typeof info.sysLang === 'string' ? info.sysLang : '';
      return info && isLang(info.lang) ? info.lang : '';
    }
    const v = globalThis.localStorage.getItem(STORE_KEY);
    return isLang(v) ? v : '';
  } catch {
    return '';
  }
}

export async function storeLangPref(code) {
  const v = isLang(code) ? code : '';
  if (host.desktop) {
    await hostCall('desk.set', { k: 'lang', v });
    return;
  }
  if (v) globalThis.localStorage.setItem(STORE_KEY, v);
  else globalThis.localStorage.removeItem(STORE_KEY);
}

// Switches to the stored choice, else the system's language; once at start.
export async function startLang() {
  const stored = await loadLangPref();
  return useLang(stored || systemLang());
}

// Stores the choice, switches and tells the program (`tell(code)`) the
// language the words are really in. A failure to store is thrown after the
// switch, so the caller still redraws; one to tell is ignored.
export async function chooseLang(code, tell) {
  let failed = null;
  try {
    await storeLangPref(code);
  } catch (e) {
    failed = e;
  }
  const used = await useLang(isLang(code) ? code : systemLang());
  try {
    await tell(loadedLang());
  } catch {
    // the program keeps its previous language until the next start
  }
  if (failed) throw failed;
  return used;
}
