// Every key of every generated table, worded through the pages' own text
// engine (web/i18n.js) with sample parameters: a plural entry with n = 0, 1,
// 2, 5, 21 and 1.5, every other placeholder with a sample word. No result may
// be empty, still hold a declared placeholder, fall back to the key or
// raise.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { LANGS, loadCatalogue } from '../../tools/i18n/catalogue.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const dir = path.join(here, '..', '..', 'web', 'i18n');
const { keys } = loadCatalogue(dir);
const written = LANGS.filter((lang) => fs.existsSync(path.join(dir, `${lang}.json`)));

// The engine fetches "i18n/<code>.json" beside its module: served from disk.
globalThis.fetch = async (url) => {
  const file = path.join(dir, path.basename(new URL(url).pathname));
  if (!fs.existsSync(file)) return new Response('missing', { status: 404 });
  return new Response(fs.readFileSync(file), { status: 200 });
};
const { t, useLang, loadedLang } = await import('../../web/i18n.js');

const NUMBERS = [0, 1, 2, 5, 21, 1.5];

// The parameter sets a key is worded with: one per sample number for a
// plural entry, else one.
function samples(decl) {
  const words = Object.fromEntries(decl.placeholders.filter((n) => n !== 'n').map((n) => [n, `‹${n}›`]));
  if (decl.plural) return NUMBERS.map((n) => ({ ...words, n }));
  return [decl.placeholders.includes('n') ? { ...words, n: 3 } : words];
}

test('the Russian and English tables are there', () => {
  assert.ok(written.includes('ru') && written.includes('en'), written.join(' '));
});

for (const lang of written) {
  test(`every key of ${lang}.json renders through the page engine`, async () => {
    assert.equal(await useLang(lang), lang);
    assert.equal(loadedLang(), lang, 'the table arrived');
    const table = JSON.parse(fs.readFileSync(path.join(dir, `${lang}.json`), 'utf8'));
    const failures = [];
    for (const [key, decl] of keys) {
      for (const params of samples(decl)) {
        let out;
        try {
          out = t(key, params);
        } catch (e) {
          failures.push(`${key} ${JSON.stringify(params)}: raised ${e.message}`);
          continue;
        }
        const left = decl.placeholders.filter((n) => out.includes(`{${n}}`));
        if (out.trim() === '') failures.push(`${key} ${JSON.stringify(params)}: empty`);
        else if (out === key) failures.push(`${key}: the key itself`);
        else if (left.length > 0) failures.push(`${key} ${JSON.stringify(params)}: still holds {${left.join('}, {')}}: ${out}`);
        for (const [name, value] of Object.entries(params)) {
          if (name !== 'n' && !out.includes(value)) failures.push(`${key}: leaves out ${name}: ${out}`);
        }
      }
      assert.ok(key in table, `${lang}.json lacks ${key}`);
    }
    assert.deepEqual(failures, [], `${lang}:\n${failures.join('\n')}`);
  });
}
