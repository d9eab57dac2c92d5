// The one element builder. It never parses mark-up: every text becomes a
// text node, attributes come from a fixed list, and a picture source may only
// be one of the page's own blobs or an inline JPEG or PNG. A text's lines
// end at CR as at LF, and an endless grapheme cluster gets break
// opportunities (call/textruns.js), so no word can widen its box.

import { textRuns } from './call/textruns.js';

const ALLOWED = new Set([
  'class', 'id', 'type', 'placeholder', 'value', 'disabled', 'checked', 'inputmode', 'aria-label',
  'aria-current', 'data-key', 'data-back', 'title', 'accept', 'capture', 'src', 'autocomplete', 'controls',
  'autoplay', 'playsinline', 'muted', 'aria-hidden', 'role', 'aria-pressed', 'data-sec', 'data-val', 'data-act',
]);
const FLAGS = new Set(['disabled', 'checked', 'controls', 'autoplay', 'playsinline', 'muted']);
const EVENTS = new Set(['onclick', 'oninput', 'onkeydown', 'onchange', 'oncontextmenu']);
const SRC_PREFIXES = ['blob:', 'data:image/jpeg;base64,', 'data:image/png;base64,'];
const QUIET_TYPES = new Set(['text', 'password', 'search']);

let current = globalThis.document;
let quiet = true;

export function setDoc(doc) {
  current = doc;
}

export function curDoc() {
  return current;
}

// Whether text fields ask phone keyboards not to suggest or learn.
export function setQuiet(on) {
  quiet = Boolean(on);
}

function append(node, child) {
  if (child === null || child === undefined || child === false) return;
  if (Array.isArray(child)) {
    for (const c of child) append(node, c);
  } else if (typeof child === 'string' || typeof child === 'number') {
    textRuns(String(child)).forEach((run, i) => {
      if (i > 0) node.appendChild(current.createElement('wbr'));
      node.appendChild(current.createTextNode(run));
    });
  } else {
    node.appendChild(child);
  }
}

export function el(tag, attrs, ...children) {
  const node = current.createElement(tag);
  const given = attrs || {};
  for (const [name, value] of Object.entries(given)) {
    if (EVENTS.has(name)) {
      if (typeof value === 'function') node.addEventListener(name.slice(2), value);
      continue;
    }
    if (!ALLOWED.has(name)) throw new Error(`attribute not allowed: ${name}`);
    if (FLAGS.has(name)) {
      if (value) node.setAttribute(name, '');
      if (name === 'checked' || name === 'muted') node[name] = Boolean(value);
      continue;
    }
    if (value === null || value === undefined) continue;
    const text = String(value);
    if (name === 'src' && !SRC_PREFIXES.some((p) => text.startsWith(p))) throw new Error('src not allowed');
    node.setAttribute(name, text);
    if (name === 'value') node.value = text;
  }
  const lower = String(tag).toLowerCase();
  const type = Object.hasOwn(given, 'type') ? String(given.type).toLowerCase() : 'text';
  if (quiet && (lower === 'textarea' || (lower === 'input' && QUIET_TYPES.has(type)))) {
    if (!Object.hasOwn(given, 'autocomplete')) node.setAttribute('autocomplete', 'off');
    node.setAttribute('autocorrect', 'off');
    node.setAttribute('autocapitalize', 'off');
    node.setAttribute('spellcheck', 'false');
  }
  for (const c of children) append(node, c);
  return node;
}

// A temporary download link for one of the page's own blobs; the only link
// the pages build.
export function downloadLink(url, name) {
  if (!String(url).startsWith('blob:')) throw new Error('href not allowed');
  const a = current.createElement('a');
  a.href = url;
  a.download = String(name);
  a.rel = 'noopener';
  return a;
}

// The full-window frame of a call page; the only frame the pages build, and
// only for the two call pages.
export const CALL_PAGES = Object.freeze(['/web/call/call.html', '/web/gcall/gcall.html']);

export function callFrame(path, page, no) {
  if (!CALL_PAGES.includes(path)) throw new Error('frame not allowed');
  const f = current.createElement('iframe');
  f.className = 'call';
  f.setAttribute('allow', 'camera; microphone; autoplay; fullscreen');
  f.dataset.frame = String(no);
  f.dataset.path = path;
  f.dataset.page = String(page);
  f.setAttribute('src', `${path}?pm=1&p=${encodeURIComponent(String(page))}`);
  return f;
}
