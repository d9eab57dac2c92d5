#!/usr/bin/env node
// Checks the text catalogue, the translation tables generated from it and
// the keys the C++ code raises. Every present table must hold exactly the
// catalogue's keys; plural entries exactly their language's CLDR cardinal
// categories; templates only the placeholder names their key declares; each
// table must be what generate.mjs writes; and every key raised in the C++
// sources through E("...") or T("...") must be in the Russian table.
// Usage: node tools/i18n/validate.mjs [--dir web/i18n] [--src src]; prints
// each problem and exits with 1 when there is any.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { LANGS, coverage, entryProblems, loadCatalogue, tableText } from './catalogue.mjs';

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

export function validate({ dir, src }) {
  const { keys, problems } = loadCatalogue(dir);
  const { complete, partial } = coverage(keys);
  for (const [lang, lacking] of partial) {
    problems.push(`catalogue: ${lang} lacks words for ${lacking.join(', ')}`);
  }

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
      continue;
    }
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
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const args = process.argv.slice(2);
  const opt = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
  };
  const dir = opt('--dir', path.join(here, '..', '..', 'web', 'i18n'));
  const src = opt('--src', path.join(here, '..', '..', 'src'));
  const problems = validate({ dir, src });
  for (const p of problems) console.error(p);
  if (problems.length > 0) {
    console.error(`${problems.length} problem(s) in the translation tables`);
    process.exit(1);
  }
  console.log('translation tables valid');
}
