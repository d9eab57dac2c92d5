// "How it works": what the program does, how it protects messages and what
// it cannot protect, as collapsed categories of text.
import { el } from '../dom.js';
import { t } from '../i18n.js';

const range = (prefix, from, to) => Array.from({ length: to - from + 1 }, (_, i) => `${prefix}${from + i}`);
const para = (...keys) => keys.map((k) => ({ p: k }));
const list = (keys) => ({ list: keys });
const leads = (prefix, n) => ({ list: Array.from({ length: n }, (_, i) => ({ lead: `${prefix}${i + 1}L`, text: `${prefix}${i + 1}` })) });
const feat = (headKey, from, to) => [{ h: `ui.abFeat${headKey}` }, list(range('ui.abFeat', from, to))];

// [title key, blocks]; a block is {p}, {h} or {list: [key | {lead, text}]}.
export const ABOUT = Object.freeze([
  ['ui.abWhat', para(...range('ui.abWhat', 1, 3))],
  ['ui.abEnc', [leads('ui.abEnc', 7)]],
  ['ui.abAnon', [{ h: 'ui.abAnon1' }, { p: 'ui.abAnon2' }, { h: 'ui.abAnon3' }, list(range('ui.abAnon', 4, 6)), { h: 'ui.abAnon7' }, list(range('ui.abAnon', 8, 12))]],
  ['ui.abFeat', [...feat(1, 2, 6), ...feat(7, 8, 11), ...feat(12, 13, 15), ...feat(16, 17, 18), ...feat(19, 20, 21), ...feat(22, 23, 25), ...feat(26, 27, 31), ...feat(32, 33, 34)]],
  ['ui.abDiff', [list(range('ui.abDiff', 1, 6))]],
  ['ui.abRisk', [leads('ui.abRisk', 8)]],
  ['ui.abState', para('ui.abState1')],
]);

// Every text key the page reads.
export const aboutKeys = () =>
  ABOUT.flatMap(([title, blocks]) => [
    title,
    ...blocks.flatMap((b) => (b.list ? b.list.flatMap((i) => (typeof i === 'string' ? [i] : [i.lead, i.text])) : [b.p || b.h])),
  ]);

function block(b) {
  if (b.p) return el('p', null, t(b.p));
  if (b.h) return el('h3', null, t(b.h));
  return el('ul', null, b.list.map((i) => (typeof i === 'string' ? el('li', null, t(i)) : el('li', null, el('b', null, t(i.lead)), ' ', t(i.text)))));
}

export function renderAbout() {
  return [
    el('h2', null, t('ui.abHow')),
    el('div', { class: 'card stack about' }, ABOUT.map(([title, blocks]) => el('details', null, el('summary', null, t(title)), blocks.map(block)))),
  ];
}
