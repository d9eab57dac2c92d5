// The name this device gives itself when it links to the account.

import { t } from './i18n.js';

const BROWSERS = [['Edg/', 'Edge'], ['OPR/', 'Opera'], ['Firefox/', 'Firefox'], ['Chrome/', 'Chrome'], ['Safari/', 'Safari']];
const SYSTEMS = [
  [['Windows'], 'Windows'], [['iPhone', 'iPad'], 'iOS'], [['Android'], 'Android'],
  [['Mac OS X', 'Macintosh'], 'macOS'], [['Linux'], 'Linux'],
];

export function devName(userAgent, opt = {}) {
  if (opt.desktop) return [t('ui.devComputer'), 'Zelvo', 'Linux'].join(' · ');
  const ua = String(userAgent || '');
  const browser = (BROWSERS.find(([token]) => ua.includes(token)) || [null, t('ui.browser')])[1];
  const system = SYSTEMS.find(([marks]) => marks.some((m) => ua.includes(m)));
  return [t('ui.devComputer'), browser, ...(system ? [system[1]] : [])].join(' · ');
}
