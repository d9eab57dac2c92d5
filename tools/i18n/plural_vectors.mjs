#!/usr/bin/env node
// Writes known-answer vectors for the C++ plural rules: the CLDR cardinal
// category of representative whole numbers in each of the 36 languages, as
// the platform's Intl (ICU) computes them. The C++ tests compare PluralForm
// against this file. Usage: node tools/i18n/plural_vectors.mjs [out], where
// out defaults to tests/data/i18n-plural-vectors.json.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { LANGS } from './catalogue.mjs';

// 0 to 130 covers every rule's small cases and the 11..19 and 111 traps;
// the rest reach the hundreds, thousands and millions rules.
export const NUMBERS = [
  ...Array.from({ length: 131 }, (_, i) => i),
  200, 201, 202, 205, 211, 212, 215, 221, 222, 225, 1000, 1001, 1002, 1011, 1021, 1101, 10000, 100000,
  999999, 1000000, 1000001, 1000002, 1000011, 2000000, 3000000, 10000000, 21000000, 123456789,
  1000000000, 1000000000000, 1000000000001, 9007199254740991,
];

export function vectors() {
  const forms = {};
  for (const lang of LANGS) {
    const rules = new Intl.PluralRules(lang);
    forms[lang] = NUMBERS.map((n) => rules.select(n));
  }
  return { source: `Intl.PluralRules, ICU ${process.versions.icu}, CLDR ${process.versions.cldr}`, numbers: NUMBERS, forms };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const out = process.argv[2] ?? path.join(here, '..', '..', 'tests', 'data', 'i18n-plural-vectors.json');
  const v = vectors();
  const lines = LANGS.map((lang) => `    ${JSON.stringify(lang)}: ${JSON.stringify(v.forms[lang])}`);
  const text = `{\n  "source": ${JSON.stringify(v.source)},\n  "numbers": ${JSON.stringify(v.numbers)},\n  "forms": {\n${lines.join(',\n')}\n  }\n}\n`;
  fs.writeFileSync(out, text);
  console.log(`written: ${out}`);
}
