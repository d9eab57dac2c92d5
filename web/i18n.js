// The pages' text engine. It reads the same tables as the program
// ("i18n/<code>.json" beside the modules) by the same rules, so a Text the
// program hands over (an error's `code`, a system line's `sysk`) reads the
// same here.
//
// Words are looked up in the current language, then Russian, then the
// fallback words (Russian texts for the start and failure screens, usable
// before any table has arrived), then the key itself.

import { LANGS, isLang } from './langs.js';

export { LANGS };

const WAIT_MS = 3000;
const MAX_DEPTH = 16;

let cur = 'ru';
const tables = Object.create(null);
const fetching = new Map();
const lateWatch = new Set();
const fallback = Object.create(null);
let lateHook = null;
let baseVersion = 0;

function doc() {
  return globalThis.document;
}

function setDocLang(code) {
  const d = doc();
  if (d && d.documentElement) d.documentElement.lang = code;
}

async function fetchOnce(code) {
  const url = new URL(`i18n/${code}.json`, import.meta.url);
  const res = await globalThis.fetch(url);
  if (!res.ok) throw new Error(`table ${code}: ${res.status}`);
  const table = await res.json();
  if (table === null || typeof table !== 'object' || Array.isArray(table)) throw new Error(`table ${code}: not a map`);
  return table;
}

function arrived(code, table) {
  tables[code] = table;
  if (code === 'ru') baseVersion++;
  if (lateWatch.has(code)) {
    lateWatch.delete(code);
    if (code === 'ru' || code === cur) {
      setDocLang(loadedLang());
      if (lateHook) {
        try {
          lateHook(code);
        } catch (e) {
          console.error(e);
        }
      }
    }
  }
}

// Fetches a language's table once (Russian up to twice); resolves true when
// the table is there.
function fetchTable(code) {
  if (tables[code]) return Promise.resolve(true);
  if (fetching.has(code)) return fetching.get(code);
  const tries = code === 'ru' ? 2 : 1;
  const p = (async () => {
    for (let i = 0; i < tries; i++) {
      try {
        arrived(code, await fetchOnce(code));
        return true;
      } catch {
        // an answer that failed or did not parse leaves the language without a table
      }
    }
    return false;
  })();
  fetching.set(code, p);
  return p;
}

// Waits for a table at most `wait` ms; a later arrival is reported as late.
function bounded(code, wait) {
  return new Promise((resolve) => {
    let done = false;
    const timer = setTimeout(() => {
      if (done) return;
      done = true;
      lateWatch.add(code);
      resolve(false);
    }, wait);
    fetchTable(code).then((ok) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve(ok);
    });
  });
}

export function currentLang() {
  return cur;
}

// The language the words really are in: the current one once its table is
// there, else Russian.
export function loadedLang() {
  return tables[cur] ? cur : 'ru';
}

export function baseTable() {
  return tables.ru;
}

// The version of the Russian table, raised whenever it changes.
export function baseTableVersion() {
  return baseVersion;
}

// The code chosen from the browser's list of languages.
export function pickLang(list) {
  for (const name of list || []) {
    let code = String(name).toLowerCase().split(/[-_]/)[0];
    if (code === 'no' || code === 'nn') code = 'nb';
    if (isLang(code)) return code;
  }
  return 'en';
}

// Switches to `code` (English when it is not one of ours) and waits for its
// table and the Russian one, at most 3,000 ms each.
export async function useLang(code) {
  const use = isLang(code) ? code : 'en';
  const waits = [bounded('ru', WAIT_MS)];
  if (use !== 'ru') waits.push(bounded(use, WAIT_MS));
  await Promise.all(waits);
  cur = use;
  setDocLang(loadedLang());
  return use;
}

export async function loadLang(code) {
  if (!isLang(code)) return false;
  const ok = await fetchTable(code);
  if (ok) {
    cur = code;
    setDocLang(loadedLang());
  }
  return ok;
}

export async function loadLangBounded(code, wait = WAIT_MS) {
  if (!isLang(code)) return false;
  const ok = await bounded(code, wait);
  if (ok) {
    cur = code;
    setDocLang(loadedLang());
  }
  return ok;
}

export function onLate(f) {
  lateHook = typeof f === 'function' ? f : null;
}

export function setFallback(map) {
  for (const [k, v] of Object.entries(map || {})) fallback[k] = String(v);
}

function langsTried() {
  return cur === 'ru' ? ['ru'] : [cur, 'ru'];
}

// Intl objects are costly to make and a long list asks for hundreds: one
// per language (and form) is kept.
const plurals = new Map();
const dateForms = new Map();

function pluralForm(lang, n) {
  try {
    let rules = plurals.get(lang);
    if (!rules) {
      rules = new Intl.PluralRules(lang);
      plurals.set(lang, rules);
    }
    return rules.select(Number(n));
  } catch {
    return 'other';
  }
}

function templateIn(lang, key, params) {
  const table = tables[lang];
  if (!table || !Object.hasOwn(table, key)) return null;
  const entry = table[key];
  if (typeof entry === 'string') return entry;
  if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) return null;
  const form = params && Object.hasOwn(params, 'n') ? pluralForm(lang, params.n) : 'other';
  for (const name of [form, 'other', Object.keys(entry).sort()[0]]) {
    if (name !== undefined && typeof entry[name] === 'string') return entry[name];
  }
  return null;
}

// A template cut at its placeholders: literal texts at even places, names
// at odd ones. Templates repeat, so each is cut once.
const cutTemplates = new Map();

function cut(template) {
  let parts = cutTemplates.get(template);
  if (parts === undefined) {
    parts = template.split(/\{([^{}]*)\}/);
    cutTemplates.set(template, parts);
  }
  return parts;
}

// Fills a template into `out`: literal words as strings, each parameter's
// value as {v} (words from elsewhere, which a page may isolate), nested
// texts as pieces of their own.
function fill(key, params, nested, depth, out) {
  let template = templateIn(cur, key, params);
  if (template === null && cur !== 'ru') template = templateIn('ru', key, params);
  if (template === null) {
    out.push(Object.hasOwn(fallback, key) ? fallback[key] : key);
    return;
  }
  const parts = cut(template);
  const p = params && typeof params === 'object' ? params : null;
  const s = nested && typeof nested === 'object' ? nested : null;
  out.push(parts[0]);
  for (let i = 1; i < parts.length; i += 2) {
    const name = parts[i];
    if (p !== null && Object.hasOwn(p, name)) out.push({ v: String(p[name]) });
    else if (s !== null && Object.hasOwn(s, name) && depth < MAX_DEPTH) fillText(s[name], depth + 1, out);
    else out.push(`{${name}}`);
    out.push(parts[i + 1]);
  }
}

function fillText(x, depth, out) {
  if (x === null || typeof x !== 'object') {
    if (typeof x === 'string') fill(x, null, null, depth, out);
  } else if (typeof x.k === 'string') {
    fill(x.k, x.p, x.s, depth, out);
  }
}

// The words of a Text {k, p, s}, or of a key with parameters, in pieces:
// literal words as strings (neighbours joined) and each parameter's value
// as {v}; none empty.
export function pieces(x, params) {
  const filled = [];
  if (typeof x === 'string') fill(x, params, null, 0, filled);
  else if (x !== undefined && x !== null) fillText(x, 0, filled);
  const out = [];
  for (const piece of filled) {
    if (piece === '' || piece.v === '') continue;
    if (typeof piece === 'string' && typeof out.at(-1) === 'string') out[out.length - 1] += piece;
    else out.push(piece);
  }
  return out;
}

// The words of a Text {k, p, s}, or of a key with parameters.
export function t(x, params) {
  let out = '';
  for (const piece of pieces(x, params)) out += typeof piece === 'string' ? piece : piece.v;
  return out;
}

function keyKnown(key) {
  if (typeof key !== 'string') return false;
  if (Object.hasOwn(fallback, key)) return true;
  return langsTried().some((lang) => tables[lang] && Object.hasOwn(tables[lang], key));
}

// A Text is known when its key and every nested text's key are.
export function known(x, depth = 0) {
  if (typeof x === 'string') return keyKnown(x);
  if (x === null || typeof x !== 'object' || !keyKnown(x.k) || depth > MAX_DEPTH) return false;
  const s = x.s && typeof x.s === 'object' ? Object.values(x.s) : [];
  return s.every((n) => known(n, depth + 1));
}

export function tOr(key, text) {
  return known(key) ? t(key) : text;
}

export function errText(e) {
  if (e === null || e === undefined) return '';
  const code = e.code;
  if (code !== undefined && code !== null && known(code)) return t(code);
  const message = typeof e === 'string' ? e : String(e.message ?? '');
  const mark = /\[(ui\.err\.[A-Za-z0-9]+)\]/.exec(message);
  if (mark && known(mark[1])) return t(mark[1]);
  return message;
}

export function sysText(m) {
  if (!m) return '';
  if (m.sysk && known(m.sysk)) return t(m.sysk);
  if (typeof m.sys === 'string' && m.sys !== '') return m.sys;
  return m.sysk && typeof m.sysk.k === 'string' ? m.sysk.k : '';
}

// A system line's words in pieces (see `pieces`): the names in it are
// values of their own.
export function sysPieces(m) {
  if (m && m.sysk && known(m.sysk)) return pieces(m.sysk);
  const text = sysText(m);
  return text ? [text] : [];
}

export function msgText(m) {
  if (!m) return '';
  return m.textk && known(m.textk) ? t(m.textk) : (m.text ?? '');
}

export function noticeText(r) {
  if (!r) return '';
  return r.noticeCode && known(r.noticeCode) ? t(r.noticeCode) : (r.notice ?? '');
}

export function pinErrText(r) {
  if (!r) return '';
  return r.errorCode && known(r.errorCode) ? t(r.errorCode) : (r.error ?? '');
}

// Date forms, in the language the words are in.
function dateOf(x) {
  return x instanceof Date ? x : new Date(x);
}

function fmt(x, options) {
  const lang = loadedLang();
  const key = `${lang}\n${JSON.stringify(options)}`;
  let f = dateForms.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(lang, options);
    dateForms.set(key, f);
  }
  return f.format(dateOf(x));
}

export const fmtTime = (x) => fmt(x, { hour: '2-digit', minute: '2-digit' });
export const fmtDate = (x) => fmt(x, { day: '2-digit', month: '2-digit' });
export const fmtWeekday = (x) => fmt(x, { weekday: 'short' });
export const fmtDateTime = (x) => `${fmtDate(x)} ${fmtTime(x)}`;
export const fmtUntil = (x) => fmt(x, { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
export const fmtFull = (x) => fmt(x, { dateStyle: 'full', timeStyle: 'short' });

// "Today" in the language, made once per language.
const todayWords = new Map();
function todayWord(lang) {
  if (!todayWords.has(lang)) todayWords.set(lang, new Intl.RelativeTimeFormat(lang, { numeric: 'auto' }).format(0, 'day'));
  return todayWords.get(lang);
}

function upperFirst(s, lang) {
  return s ? s.charAt(0).toLocaleUpperCase(lang) + s.slice(1) : s;
}

// The separator between days of a conversation, by whole calendar days
// between the message's day and today (local time).
export function dayLabel(x, now = Date.now()) {
  const lang = loadedLang();
  const a = dateOf(x);
  const b = dateOf(now);
  const d = Math.round(
    (new Date(b.getFullYear(), b.getMonth(), b.getDate()) - new Date(a.getFullYear(), a.getMonth(), a.getDate())) / 864e5,
  );
  let s;
  if (d <= 0) {
    s = todayWord(lang);
  } else if (d === 1) {
    s = t('ui.yesterday');
  } else if (d < 7) {
    s = fmt(a, { weekday: 'long' });
  } else {
    const o = { weekday: 'long', day: 'numeric', month: 'long' };
    if (a.getFullYear() !== b.getFullYear()) o.year = 'numeric';
    s = fmt(a, o);
  }
  return upperFirst(s, lang);
}

// Non-empty parts joined with " · ".
export function dots(...parts) {
  return parts.flat().filter((p) => p !== undefined && p !== null && p !== false && String(p) !== '').join(' · ');
}
