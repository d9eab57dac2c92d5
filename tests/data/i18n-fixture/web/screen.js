// A screen of the fixture naming its keys in every way the pages do. A key
// named only in a comment is no use: t('ui.inComment').
import { t, tOr } from './i18n.js';
import { TX, tp } from './tx.js';

const range = (prefix, from, to) => Array.from({ length: to - from + 1 }, (_, i) => `${prefix}${from + i}`);
const NOT_KEYS = { 'err.notAKey': 'a member name', pattern: /"ui.inRegex"/ };
const url = 'https://example.invalid/ui.notAKey';

export function draw(after, name) {
  return [
    t('ui.back'),
    tOr('err.test.gone', 'gone'),
    tp('welcome', { name }),
    TX.colorNames,
    TX['saved'],
    range('ui.abFeat', 1, 2).map((k) => t(k)),
    t(`ui.lockAfter.${after}`),
    { label: 'lbl.test.saved', title: name ? 'ui.title' : `${'ui.back'}` },
    NOT_KEYS,
    url,
  ];
}
