// Line icons on a 24 × 24 grid, drawn in the text colour (the style sheet
// gives the stroke), and the icon buttons built on them.
//
// Each icon is a short text of shapes, "tag;name=value;..." separated by "|",
// with only path, circle and rect and their geometry; it is parsed once, on
// first use.

import { curDoc, el } from './dom.js';
import { t } from './i18n.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const TAGS = new Set(['path', 'circle', 'rect']);
const ATTRS = new Set(['d', 'cx', 'cy', 'r', 'x', 'y', 'width', 'height', 'rx']);

export const IC = Object.freeze({
  chat: 'path;d=M4 5h16v11H9l-5 4z',
  people: 'circle;cx=9;cy=8;r=3.5|path;d=M2.5 20c.8-3.6 3.4-5.5 6.5-5.5s5.7 1.9 6.5 5.5|path;d=M15.5 4.8a3.5 3.5 0 0 1 0 6.4|path;d=M18 14.8c1.9.8 3.1 2.5 3.5 5.2',
  gear: 'circle;cx=12;cy=12;r=3|path;d=M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1',
  search: 'circle;cx=10.5;cy=10.5;r=6|path;d=M15 15l5.5 5.5',
  plus: 'path;d=M12 5v14M5 12h14',
  pen: 'path;d=M4 20l1-4.5L15.5 5a2.1 2.1 0 0 1 3 3L8 18.5z|path;d=M13.5 7l3 3',
  back: 'path;d=M15 5l-7 7 7 7',
  more: 'circle;cx=5.5;cy=12;r=1.2|circle;cx=12;cy=12;r=1.2|circle;cx=18.5;cy=12;r=1.2',
  phone: 'path;d=M6.5 3.5h3l1.5 4.5-2 1.5a11 11 0 0 0 5.5 5.5l1.5-2 4.5 1.5v3a2 2 0 0 1-2 2A16 16 0 0 1 4.5 5.5a2 2 0 0 1 2-2z',
  video: 'rect;x=3;y=6;width=12;height=12;rx=2|path;d=M15 10.5l6-3.5v10l-6-3.5',
  mic: 'rect;x=9;y=3;width=6;height=11;rx=3|path;d=M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21',
  send: 'path;d=M4 12l16-8-6 16-2.5-6.5z|path;d=M11.5 13.5L20 4',
  pin: 'path;d=M9 3.5h6l-1 6 3.5 3.5h-11L10 9.5z|path;d=M12 13v7.5',
  mute: 'path;d=M4 9.5h3.5L12 5v14l-4.5-4.5H4z|path;d=M16 9.5l5 5M21 9.5l-5 5',
  shield: 'path;d=M12 3l7.5 3v5.5c0 4.5-3.2 8-7.5 9.5-4.3-1.5-7.5-5-7.5-9.5V6z',
  warn: 'path;d=M12 3.5l9.5 16.5h-19z|path;d=M12 10v4.5M12 17.2v.3',
  timer: 'circle;cx=12;cy=13;r=7.5|path;d=M12 9v4l2.5 2.5M9.5 2.5h5',
  qr: 'rect;x=3.5;y=3.5;width=6.5;height=6.5;rx=1|rect;x=14;y=3.5;width=6.5;height=6.5;rx=1|rect;x=3.5;y=14;width=6.5;height=6.5;rx=1|path;d=M14 14h2.5v2.5H14zM18 18h2.5v2.5H18zM18 14h2.5M14 18v2.5',
  link: 'path;d=M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1|path;d=M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
  scan: 'path;d=M3.5 8V5a1.5 1.5 0 0 1 1.5-1.5h3M16 3.5h3A1.5 1.5 0 0 1 20.5 5v3M20.5 16v3a1.5 1.5 0 0 1-1.5 1.5h-3M8 20.5H5A1.5 1.5 0 0 1 3.5 19v-3M3.5 12h17',
  group: 'circle;cx=12;cy=7.5;r=3|circle;cx=5;cy=10;r=2.2|circle;cx=19;cy=10;r=2.2|path;d=M6.5 19.5c.6-3.3 2.8-5 5.5-5s4.9 1.7 5.5 5M1.5 18c.3-2 1.4-3.3 3-3.6M22.5 18c-.3-2-1.4-3.3-3-3.6',
  note: 'path;d=M6 3.5h8.5l4 4v13H6z|path;d=M14 3.5v4.5h4.5M9 12.5h6.5M9 16h6.5',
  lock: 'rect;x=5;y=10.5;width=14;height=10;rx=2|path;d=M8 10.5V7.5a4 4 0 0 1 8 0v3',
  palette: 'path;d=M12 3.5a8.5 8.5 0 1 0 0 17c1.2 0 1.8-.8 1.8-1.7 0-1.3-1.2-1.6-1.2-2.8 0-1 .8-1.7 1.9-1.7h2.2a3.8 3.8 0 0 0 3.8-3.8c0-4-3.8-7-8.5-7z|circle;cx=7.5;cy=11;r=1.1|circle;cx=10.5;cy=7.2;r=1.1|circle;cx=15;cy=7.7;r=1.1',
  bell: 'path;d=M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15z|path;d=M10 20.5a2.2 2.2 0 0 0 4 0',
  devices: 'rect;x=2.5;y=4.5;width=13;height=10;rx=1.5|path;d=M6 18.5h6|rect;x=16.5;y=8.5;width=5;height=11;rx=1.2',
  cloud: 'path;d=M7 18.5a4.5 4.5 0 0 1-.6-9A6 6 0 0 1 17.8 8a5.3 5.3 0 0 1-.3 10.5z',
  info: 'circle;cx=12;cy=12;r=8.5|path;d=M12 11v5.5M12 7.7v.3',
  chev: 'path;d=M9.5 5.5L16 12l-6.5 6.5',
  globe: 'circle;cx=12;cy=12;r=8.5|path;d=M3.5 12h17M12 3.5c2.4 2.3 3.5 5.2 3.5 8.5s-1.1 6.2-3.5 8.5c-2.4-2.3-3.5-5.2-3.5-8.5S9.6 5.8 12 3.5z',
  photo: 'rect;x=3.5;y=4.5;width=17;height=15;rx=2|circle;cx=9;cy=10;r=1.8|path;d=M4 18l5-5 3.5 3.5 2.5-2.5 5 4.5',
  camera: 'path;d=M3.5 8.5A1.5 1.5 0 0 1 5 7h2.5L9 4.5h6L16.5 7H19a1.5 1.5 0 0 1 1.5 1.5V18a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 18z|circle;cx=12;cy=13;r=3.5',
  round: 'circle;cx=12;cy=12;r=8.5|circle;cx=12;cy=12;r=3.5',
  poll: 'path;d=M5 20V12M10 20V5M15 20v-9M20 20v-5',
  clock: 'circle;cx=12;cy=12;r=8.5|path;d=M12 7.5V12l3 2',
  eye1: 'path;d=M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z|circle;cx=12;cy=12;r=3|path;d=M11 11h1.2v3',
  check2: 'path;d=M2.5 12.5l4 4 8-9M10.5 16.5l1 .5 8-9.5',
  key: 'circle;cx=8;cy=15;r=4.5|path;d=M11.2 11.8L20 3M16.5 6.5l2.5 2.5M14.5 8.5l2 2',
  user: 'circle;cx=12;cy=8;r=4|path;d=M4 20.5c.9-4 4-6.5 8-6.5s7.1 2.5 8 6.5',
  trash: 'path;d=M4 6.5h16M9.5 6.5V4h5v2.5M6 6.5l1 14h10l1-14M10 10.5v6M14 10.5v6',
  arch: 'rect;x=3;y=4;width=18;height=4.5;rx=1|path;d=M5 8.5v11.5h14V8.5M10 12.5h4',
  star: 'path;d=M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1.1 5.8L12 16.8l-5.3 2.8 1.1-5.8-4.3-4.1 5.9-.8z',
  callIn: 'path;d=M6.5 3.5h3l1.5 4.5-2 1.5a11 11 0 0 0 5.5 5.5l1.5-2 4.5 1.5v3a2 2 0 0 1-2 2A16 16 0 0 1 4.5 5.5a2 2 0 0 1 2-2z|path;d=M20.5 3.5l-5 5M15.5 4.5v4h4',
  callOut: 'path;d=M6.5 3.5h3l1.5 4.5-2 1.5a11 11 0 0 0 5.5 5.5l1.5-2 4.5 1.5v3a2 2 0 0 1-2 2A16 16 0 0 1 4.5 5.5a2 2 0 0 1 2-2z|path;d=M15.5 8.5l5-5M16.5 3.5h4v4',
  x: 'path;d=M6 6l12 12M18 6L6 18',
  moon: 'path;d=M19.5 14.5A8 8 0 0 1 9.5 4.5a8 8 0 1 0 10 10z',
});

const parsed = new Map();

function shapes(name) {
  if (parsed.has(name)) return parsed.get(name);
  if (!Object.hasOwn(IC, name)) throw new Error(`no icon ${name}`);
  const list = IC[name].split('|').map((shape) => {
    const [tag, ...pairs] = shape.split(';');
    if (!TAGS.has(tag)) throw new Error(`icon tag ${tag}`);
    const attrs = pairs.map((pair) => {
      const eq = pair.indexOf('=');
      const attr = pair.slice(0, eq);
      if (eq < 0 || !ATTRS.has(attr)) throw new Error(`icon attribute ${attr || pair}`);
      return [attr, pair.slice(eq + 1)];
    });
    return { tag, attrs };
  });
  parsed.set(name, list);
  return list;
}

export function icon(name, cls) {
  const doc = curDoc();
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', cls ? `i ${cls}` : 'i');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const { tag, attrs } of shapes(name)) {
    const node = doc.createElementNS(SVG_NS, tag);
    for (const [a, v] of attrs) node.setAttribute(a, v);
    svg.appendChild(node);
  }
  return svg;
}

export function iconBtn(name, label, onclick, cls) {
  return el(
    'button',
    { type: 'button', class: cls ? `ib ${cls}` : 'ib', 'aria-label': label, title: label, onclick },
    icon(name),
    el('span', { class: 'sr' }, label),
  );
}

export function backBtn(onclick) {
  const b = iconBtn('back', t('ui.back'), onclick, 'back');
  b.setAttribute('data-back', '');
  return b;
}

// The Cancel (×) button of screens that cannot simply be left; `key` marks
// it for focus keeping.
export function cancelBtn(onclick, key) {
  const b = iconBtn('x', t('ui.cancel'), onclick, 'back');
  b.setAttribute('data-back', '');
  if (key) b.setAttribute('data-key', String(key));
  return b;
}
