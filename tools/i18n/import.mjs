#!/usr/bin/env node
// Merges one language's words into the catalogue: a JSON file of key →
// template (plural entries: objects by category). Every entry is checked as
// the validator checks a table (its language's plural categories, only the
// placeholders its key declares and all of them, no empty template); when
// any entry is bad nothing is written and each bad one is named. Keys the
// catalogue no longer has are ignored and listed; keys the file lacks keep
// what the catalogue had. A language that then has words for every key
// leaves catalogue/unwritten.txt. The tables are not touched: run
// generate.mjs after.
//
// Usage: node tools/i18n/import.mjs <code> <file> [--dir web/i18n]

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { LANGS, entryProblems, loadCatalogue, wordingProblems, writeCatalogue } from './catalogue.mjs';

// Drops `lang` from the list of languages still to be written.
function markWritten(dir, lang) {
  const file = path.join(dir, 'catalogue', 'unwritten.txt');
  if (!fs.existsSync(file)) return;
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const kept = lines.filter((line) => line.replace(/#.*/, '').trim() !== lang);
  if (kept.length === lines.length) return;
  fs.writeFileSync(`${file}.new`, kept.join('\n'));
  fs.renameSync(`${file}.new`, file);
}

// Merges `words` (key → value) of `lang` into the catalogue under `dir`.
// Returns {merged, ignored, missing, complete, problems}; with problems
// nothing was written.
export function importWords(dir, lang, words) {
  const result = { merged: 0, ignored: [], missing: [], complete: false, problems: [] };
  if (!LANGS.includes(lang) || lang === 'ru') {
    result.problems.push(`${lang}: not a translation of the 36 languages (Russian is the base, written by hand)`);
    return result;
  }
  if (words === null || typeof words !== 'object' || Array.isArray(words)) {
    result.problems.push(`${lang}: the words must be one JSON object of key → template`);
    return result;
  }
  const { keys, problems } = loadCatalogue(dir);
  if (problems.length > 0) {
    result.problems.push(...problems.map((p) => `catalogue: ${p}`));
    return result;
  }
  const where = `${lang}`;
  for (const [key, value] of Object.entries(words)) {
    const decl = keys.get(key);
    if (!decl) {
      result.ignored.push(key);
      continue;
    }
    const bad = entryProblems(where, key, decl, value, lang);
    result.problems.push(...(bad.length > 0 ? bad : wordingProblems(where, key, decl, value)));
  }
  if (result.problems.length > 0) return result;

  for (const [key, value] of Object.entries(words)) {
    const decl = keys.get(key);
    if (!decl) continue;
    decl.words[lang] = value;
    result.merged++;
  }
  result.missing = [...keys.keys()].filter((k) => !(lang in keys.get(k).words)).sort();
  result.complete = result.missing.length === 0;
  writeCatalogue(dir, keys);
  if (result.complete) markWritten(dir, lang);
  return result;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const args = process.argv.slice(2);
  const at = args.indexOf('--dir');
  const dir = at >= 0 ? args[at + 1] : path.join(here, '..', '..', 'web', 'i18n');
  const [lang, file] = args.filter((_, i) => at < 0 || (i !== at && i !== at + 1));
  if (!lang || !file) {
    console.error('usage: node tools/i18n/import.mjs <code> <file> [--dir web/i18n]');
    process.exit(2);
  }
  let words;
  try {
    words = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    console.error(`${file}: ${e.message}`);
    process.exit(1);
  }
  const r = importWords(dir, lang, words);
  for (const p of r.problems) console.error(p);
  if (r.problems.length > 0) {
    console.error(`${lang}: nothing imported, ${r.problems.length} bad entr${r.problems.length === 1 ? 'y' : 'ies'}`);
    process.exit(1);
  }
  if (r.ignored.length > 0) console.log(`${lang}: ignored ${r.ignored.length} key(s) the catalogue no longer has: ${r.ignored.join(', ')}`);
  if (r.missing.length > 0) console.log(`${lang}: still lacks ${r.missing.length} key(s): ${r.missing.join(', ')}`);
  console.log(`${lang}: ${r.merged} entries merged${r.complete ? ', every key has words' : ''}`);
}
