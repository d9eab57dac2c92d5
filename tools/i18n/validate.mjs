#!/usr/bin/env node
// Checks the text catalogue, the translation tables generated from it, the
// keys the pages read and the keys the C++ code raises:
//
// - every one of the 36 languages has its table, unless the catalogue's
//   list of languages still to be written (catalogue/unwritten.txt) names it,
//   which is reported as a warning;
// - every table holds exactly the catalogue's keys and is what generate.mjs
//   writes; plural entries carry exactly their language's CLDR cardinal
//   categories (as node's Intl.PluralRules knows them); templates use only
//   the placeholder names their key declares, and all of them (the number
//   of a plural entry may be left out, as in "a minute"); none is empty;
// - per language, at most 10 % of the templates equal the English ones, not
//   counting keys whose English text is a proper name, a number, a symbol or
//   a placeholder alone;
// - the languages written in Cyrillic use no Latin words beyond those of
//   the Russian and English originals;
// - every key the pages read (pagescan.mjs) is in the Russian table, and
//   every "ui." key of the catalogue is read by some page, except the few
//   kept below;
// - every key raised in the C++ sources through E("...") or T("...") is in
//   the Russian table.
//
// Usage: node tools/i18n/validate.mjs [--dir web/i18n] [--src src] [--web web];
// prints each problem and exits with 1 when there is any.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { LANGS, coverage, entryProblems, loadCatalogue, tableText, wordingProblems } from './catalogue.mjs';
import { pageKeys } from './pagescan.mjs';

// "ui." keys that no page of this program reads but that are kept, each
// with the reason.
export const KEPT_UNUSED = new Map([]);

// At most this share of a language's counted templates may equal English.
export const MAX_ENGLISH_SHARE = 0.1;

// English texts that stay as they are in every language: proper names and
// the like.
const SAME_EVERYWHERE = /^(Zelvo|Windows Hello|Chromium|PIN|QR|TURN|ID|OK|E-?mail)$/i;

// True when the English words of `decl` need no translation: a proper name,
// a number, a symbol or a placeholder alone.
export function sameEverywhere(decl) {
  const en = decl.plural ? decl.words.en?.other : decl.words.en;
  if (typeof en !== 'string') return false;
  return /^[\s\d\p{P}\p{S}]*$/u.test(en.replace(/\{[^{}]*\}/g, '')) || SAME_EVERYWHERE.test(en.trim());
}

// The languages named in a list of languages still to be written: one code
// a line, "#" starts a comment.
export function readUnwritten(file) {
  if (!fs.existsSync(file)) return { langs: [], problems: [] };
  const langs = [];
  const problems = [];
  fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
    const code = line.replace(/#.*/, '').trim();
    if (code === '') return;
    if (!LANGS.includes(code) || code === 'ru' || code === 'en') {
      problems.push(`${path.basename(file)}:${i + 1}: ${code} is not a translation of the 36 languages`);
    } else {
      langs.push(code);
    }
  });
  return { langs, problems };
}

function sourceFiles(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(p));
    else if (/\.(h|cc)$/.test(entry.name)) out.push(p);
  }
  return out.sort();
}

// The keys raised in the C++ sources under `src`, each with where it stands.
export function raisedKeys(src) {
  const found = [];
  for (const file of sourceFiles(src)) {
    const lines = fs.readFileSync(file, 'utf8').split('\n');
    lines.forEach((line, i) => {
      for (const m of line.matchAll(/\b[ET]\(\s*"([^"\\]*)"/g)) {
        found.push({ key: m[1], where: `${path.relative(src, file)}:${i + 1}` });
      }
    });
  }
  return found;
}

// Problems of the words of one table beyond their form: empty templates,
// declared placeholders left out, and the share equal to English.
function tableWordingProblems(where, keys, table, lang) {
  const problems = [];
  let same = 0;
  let counted = 0;
  for (const [key, decl] of keys) {
    const value = table[key];
    if (value === undefined) continue;
    problems.push(...wordingProblems(where, key, decl, value));
    if (lang !== 'en' && !sameEverywhere(decl)) {
      counted++;
      if (JSON.stringify(value) === JSON.stringify(decl.words.en)) same++;
    }
  }
  if (counted > 0 && same / counted > MAX_ENGLISH_SHARE) {
    problems.push(`${where}: ${same} of ${counted} texts equal the English ones (${((100 * same) / counted).toFixed(1)} %, at most ${100 * MAX_ENGLISH_SHARE} %)`);
  }
  return problems;
}

// The languages written in Cyrillic (Serbian too, as its own name "Српски"
// says): a Latin word in their words must come from the Russian or English
// original of the key (a name, "PIN", "MB").
const CYRILLIC = new Set(['be', 'bg', 'mk', 'ru', 'sr', 'uk']);

function latinWords(value) {
  const templates = value !== null && typeof value === 'object' ? Object.values(value) : [value];
  const text = templates.filter((t) => typeof t === 'string').join(' ').replace(/\{[^{}]*\}/g, ' ');
  return new Set([...text.matchAll(/[A-Za-z]+/g)].map((m) => m[0]));
}

function scriptProblems(where, keys, table, lang) {
  if (!CYRILLIC.has(lang) || lang === 'ru') return [];
  const problems = [];
  for (const [key, decl] of keys) {
    if (table[key] === undefined) continue;
    const known = new Set([...latinWords(decl.words.ru), ...latinWords(decl.words.en)]);
    const foreign = [...latinWords(table[key])].filter((w) => !known.has(w));
    if (foreign.length > 0) problems.push(`${where}: ${key}: Latin words in a Cyrillic language: ${foreign.join(', ')}`);
  }
  return problems;
}

// Returns {problems, warnings}. `web` is the pages' folder to scan, `kept`
// the unused "ui." keys that may stay.
export function validate({ dir, src, web, kept = KEPT_UNUSED }) {
  const { keys, problems } = loadCatalogue(dir);
  const warnings = [];
  const { complete, partial } = coverage(keys);
  for (const [lang, lacking] of partial) {
    problems.push(`catalogue: ${lang} lacks words for ${lacking.join(', ')}`);
  }
  const unwritten = readUnwritten(path.join(dir, 'catalogue', 'unwritten.txt'));
  problems.push(...unwritten.problems);

  for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.json'))) {
    if (!LANGS.includes(file.slice(0, -'.json'.length))) problems.push(`${file}: not a table of the 36 languages`);
  }

  let ru = null;
  for (const lang of LANGS) {
    const file = path.join(dir, `${lang}.json`);
    const where = `${lang}.json`;
    if (!fs.existsSync(file)) {
      if (lang === 'ru') problems.push('ru.json: the base table is missing');
      else if (complete.includes(lang)) problems.push(`${where}: missing; run tools/i18n/generate.mjs`);
      else if (unwritten.langs.includes(lang)) warnings.push(`${where}: not written yet (catalogue/unwritten.txt)`);
      else problems.push(`${where}: missing: no words for ${lang} in the catalogue`);
      continue;
    }
    if (unwritten.langs.includes(lang)) problems.push(`${where}: written, so ${lang} must leave catalogue/unwritten.txt`);
    const text = fs.readFileSync(file, 'utf8');
    let table;
    try {
      table = JSON.parse(text);
    } catch (e) {
      problems.push(`${where}: ${e.message}`);
      continue;
    }
    if (table === null || typeof table !== 'object' || Array.isArray(table)) {
      problems.push(`${where}: not a JSON object`);
      continue;
    }
    if (lang === 'ru') ru = table;
    for (const key of keys.keys()) {
      if (!(key in table)) problems.push(`${where}: missing key ${key}`);
    }
    for (const [key, value] of Object.entries(table)) {
      const decl = keys.get(key);
      if (!decl) {
        problems.push(`${where}: key ${key} is not in the catalogue`);
        continue;
      }
      problems.push(...entryProblems(where, key, decl, value, lang));
    }
    problems.push(...tableWordingProblems(where, keys, table, lang));
    problems.push(...scriptProblems(where, keys, table, lang));
    if (!complete.includes(lang)) {
      problems.push(`${where}: the catalogue has no complete words for ${lang}`);
    } else if (text !== tableText(keys, lang)) {
      problems.push(`${where}: differs from the catalogue; run tools/i18n/generate.mjs`);
    }
  }

  if (src && ru) {
    for (const { key, where } of raisedKeys(src)) {
      if (!(key in ru)) problems.push(`${where}: raises ${key}, which ru.json lacks`);
    }
  }
  if (web && ru) {
    const scan = pageKeys(web, new Set(Object.keys(ru)));
    problems.push(...scan.problems);
    for (const key of [...keys.keys()].filter((k) => k.startsWith('ui.')).sort()) {
      if (scan.used.has(key) && kept.has(key)) problems.push(`${key}: read by a page, so it need not be kept as unused`);
      else if (!scan.used.has(key) && !kept.has(key)) problems.push(`catalogue/ui.json: ${key}: no page reads it`);
    }
    for (const key of kept.keys()) {
      if (!keys.has(key)) problems.push(`${key}: kept as unused but not in the catalogue`);
    }
  }
  return { problems, warnings };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const args = process.argv.slice(2);
  const opt = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
  };
  const root = path.join(here, '..', '..');
  const dir = opt('--dir', path.join(root, 'web', 'i18n'));
  const src = opt('--src', path.join(root, 'src'));
  const web = opt('--web', path.join(root, 'web'));
  const { problems, warnings } = validate({ dir, src, web });
  for (const w of warnings) console.warn(`warning: ${w}`);
  for (const p of problems) console.error(p);
  if (problems.length > 0) {
    console.error(`${problems.length} problem(s) in the translation tables`);
    process.exit(1);
  }
  console.log(`translation tables valid${warnings.length ? ` (${warnings.length} warning(s))` : ''}`);
}
