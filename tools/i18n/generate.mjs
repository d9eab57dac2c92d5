#!/usr/bin/env node
// Writes the translation tables <dir>/<code>.json from the catalogue, for
// every language that has words for every key. A language with words for
// only some keys is an error (a table must hold every key); a language with
// none gets no table. Usage: node tools/i18n/generate.mjs [dir], where dir
// defaults to web/i18n.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { coverage, loadCatalogue, tableText } from './catalogue.mjs';

export function generate(dir) {
  const { keys, problems } = loadCatalogue(dir);
  const { complete, partial } = coverage(keys);
  for (const [lang, lacking] of partial) {
    problems.push(`${lang}: words missing for ${lacking.length} keys, such as ${lacking.slice(0, 5).join(', ')}`);
  }
  if (!complete.includes('ru')) problems.push('ru: the base language must have words for every key');
  if (problems.length > 0) return { written: [], problems };
  const written = [];
  for (const lang of complete) {
    const file = path.join(dir, `${lang}.json`);
    const text = tableText(keys, lang);
    if (!fs.existsSync(file) || fs.readFileSync(file, 'utf8') !== text) {
      fs.writeFileSync(`${file}.new`, text);
      fs.renameSync(`${file}.new`, file);
      written.push(lang);
    }
  }
  return { written, problems };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const dir = process.argv[2] ?? path.join(here, '..', '..', 'web', 'i18n');
  const { written, problems } = generate(dir);
  for (const p of problems) console.error(p);
  if (problems.length > 0) process.exit(1);
  console.log(written.length ? `written: ${written.join(' ')}` : 'tables up to date');
}
