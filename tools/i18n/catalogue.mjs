// The text catalogue: one source of truth for every key of the translation
// tables, its placeholder names, whether it is a plural entry, and its words
// in each language. It lives in <dir>/catalogue/<family>.json, one file per
// key family:
//
//   "err.core.server": {
//     "placeholders": ["code", "msg"],      // names callers may fill
//     "ru": "сервер: {code} {msg}",
//     "en": "server: {code} {msg}"
//   },
//   "sys.gcall.done": {
//     "placeholders": ["kind", "min", "sec", "n"],
//     "plural": true,                        // words are objects by category
//     "ru": {"one": "...", "few": "...", "many": "...", "other": "..."},
//     ...
//   }
//
// A placeholder may be filled by a parameter or by a nested text of that
// name. The tables <dir>/<code>.json are generated from it (generate.mjs).

import fs from 'node:fs';
import path from 'node:path';

export const LANGS = ('be bg bs ca cs da de el en es et fi fr ga hr hu is it lb lt lv mk mt nb ' +
  'nl pl pt ro ru sk sl sq sr sv tr uk').split(' ');

export const KEY_PATTERN = /^[a-z][a-zA-Z0-9]*(\.[a-zA-Z0-9]+)+$/;
const NAME_PATTERN = /^[A-Za-z0-9_]+$/;

// The CLDR cardinal categories of a language, as the platform's Intl knows
// them (fraction-only categories included), sorted.
export function pluralCategories(lang) {
  return [...new Intl.PluralRules(lang).resolvedOptions().pluralCategories].sort();
}

// The placeholder names a template uses: every "{name}" whose name holds no
// brace, as both text engines read them.
export function placeholdersOf(template) {
  return [...template.matchAll(/\{([^{}]*)\}/g)].map((m) => m[1]);
}

// Problems of an entry's wording beyond its form: empty templates and
// declared placeholders left out (a plural entry may leave out its number).
export function wordingProblems(where, key, decl, value) {
  const problems = [];
  const templates = decl.plural && value !== null && typeof value === 'object' ? Object.values(value) : [value];
  for (const t of templates.filter((x) => typeof x === 'string')) {
    if (t.trim() === '') {
      problems.push(`${where}: ${key}: empty template`);
      continue;
    }
    const used = placeholdersOf(t);
    for (const name of decl.placeholders) {
      if (!used.includes(name) && !(decl.plural && name === 'n')) {
        problems.push(`${where}: ${key}: leaves out the placeholder {${name}}`);
      }
    }
  }
  return problems;
}

// Problems of one table entry (`value`) of `key` in `lang`, as text lines.
export function entryProblems(where, key, decl, value, lang) {
  const problems = [];
  let templates;
  if (decl.plural) {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
      return [`${where}: ${key}: a plural entry must be an object of templates`];
    }
    const got = Object.keys(value).sort();
    const want = pluralCategories(lang);
    if (got.join(',') !== want.join(',')) {
      problems.push(`${where}: ${key}: plural categories ${got.join(',') || '(none)'}, want ${want.join(',')}`);
    }
    templates = Object.values(value);
  } else {
    templates = [value];
  }
  for (const t of templates) {
    if (typeof t !== 'string') {
      problems.push(`${where}: ${key}: a template must be a string`);
      continue;
    }
    for (const name of placeholdersOf(t)) {
      if (!decl.placeholders.includes(name)) {
        problems.push(`${where}: ${key}: unknown placeholder {${name}}`);
      }
    }
  }
  return problems;
}

// Reads the catalogue under `dir`: {keys: Map(key → {family, placeholders,
// plural, words: {lang: value}}), problems: [text]}. The problems cover the
// declarations and the words; nothing is thrown for bad content.
export function loadCatalogue(dir) {
  const keys = new Map();
  const problems = [];
  const catDir = path.join(dir, 'catalogue');
  if (!fs.existsSync(catDir)) return { keys, problems: [`${catDir}: no catalogue folder`] };
  for (const file of fs.readdirSync(catDir).filter((f) => f.endsWith('.json')).sort()) {
    const where = `catalogue/${file}`;
    const family = file.slice(0, -'.json'.length);
    let doc;
    try {
      doc = JSON.parse(fs.readFileSync(path.join(catDir, file), 'utf8'));
    } catch (e) {
      problems.push(`${where}: ${e.message}`);
      continue;
    }
    for (const [key, entry] of Object.entries(doc)) {
      if (!KEY_PATTERN.test(key)) problems.push(`${where}: key ${key} does not match ${KEY_PATTERN}`);
      if (key.split('.')[0] !== family) problems.push(`${where}: key ${key} belongs to another family`);
      if (keys.has(key)) problems.push(`${where}: key ${key} is declared twice`);
      const decl = { family, placeholders: entry.placeholders ?? [], plural: entry.plural === true, words: {} };
      for (const [field, value] of Object.entries(entry)) {
        if (field === 'placeholders' || field === 'plural') continue;
        if (!LANGS.includes(field)) {
          problems.push(`${where}: ${key}: unknown field ${field}`);
          continue;
        }
        decl.words[field] = value;
      }
      if (!Array.isArray(decl.placeholders) || decl.placeholders.some((n) => !NAME_PATTERN.test(n))) {
        problems.push(`${where}: ${key}: placeholders must be a list of names`);
        decl.placeholders = [];
      }
      if (entry.plural !== undefined && typeof entry.plural !== 'boolean') {
        problems.push(`${where}: ${key}: plural must be true or false`);
      }
      if (decl.plural && !decl.placeholders.includes('n')) {
        problems.push(`${where}: ${key}: a plural entry is chosen by n, so it must declare n`);
      }
      if (!('ru' in decl.words)) problems.push(`${where}: ${key}: no Russian words`);
      for (const [lang, value] of Object.entries(decl.words)) {
        problems.push(...entryProblems(`${where} (${lang})`, key, decl, value, lang));
      }
      keys.set(key, decl);
    }
  }
  return { keys, problems };
}

// The languages that have words for every key, and for each other language
// with some words the keys it lacks.
export function coverage(keys) {
  const missing = new Map();
  for (const lang of LANGS) {
    const lacking = [...keys.keys()].sort().filter((k) => !(lang in keys.get(k).words));
    if (lacking.length < keys.size) missing.set(lang, lacking);
  }
  const complete = [...missing].filter(([, lacking]) => lacking.length === 0).map(([lang]) => lang);
  for (const lang of complete) missing.delete(lang);
  return { complete, partial: missing };
}

// The table text of `lang`: one flat JSON object, keys in ascending order,
// one member per line.
export function tableText(keys, lang) {
  const order = ['zero', 'one', 'two', 'few', 'many', 'other'];
  const entry = (decl) => {
    const value = decl.words[lang];
    if (!decl.plural || typeof value !== 'object' || value === null) return value;
    const rank = (c) => (order.includes(c) ? order.indexOf(c) : order.length);
    return Object.fromEntries(Object.entries(value).sort((a, b) => rank(a[0]) - rank(b[0])));
  };
  const lines = [...keys.keys()].sort().map((k) => `  ${JSON.stringify(k)}: ${JSON.stringify(entry(keys.get(k)))}`);
  return `{\n${lines.join(',\n')}\n}\n`;
}

// The words of an entry in the order the catalogue files keep them: Russian,
// English, then the other languages in code order.
const WORD_ORDER = ['ru', 'en', ...LANGS.filter((l) => l !== 'ru' && l !== 'en')];

function entryText(decl) {
  const fields = [];
  if (decl.placeholders.length > 0) fields.push(`    "placeholders": ${JSON.stringify(decl.placeholders).replaceAll(',', ', ')}`);
  if (decl.plural) fields.push('    "plural": true');
  for (const lang of WORD_ORDER) {
    if (!(lang in decl.words)) continue;
    const value = decl.words[lang];
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
      const forms = Object.entries(value).map(([c, t]) => `      ${JSON.stringify(c)}: ${JSON.stringify(t)}`);
      fields.push(`    ${JSON.stringify(lang)}: {\n${forms.join(',\n')}\n    }`);
    } else {
      fields.push(`    ${JSON.stringify(lang)}: ${JSON.stringify(value)}`);
    }
  }
  return `{\n${fields.join(',\n')}\n  }`;
}

// Writes the catalogue files <dir>/catalogue/<family>.json from `keys` (as
// loadCatalogue reads them), keys in ascending order; each file is replaced
// whole, so a reader never sees half of one. A family without keys loses its
// file.
export function writeCatalogue(dir, keys) {
  const catDir = path.join(dir, 'catalogue');
  const families = new Map();
  for (const key of [...keys.keys()].sort()) {
    const { family } = keys.get(key);
    if (!families.has(family)) families.set(family, []);
    families.get(family).push(`  ${JSON.stringify(key)}: ${entryText(keys.get(key))}`);
  }
  for (const file of fs.readdirSync(catDir).filter((f) => f.endsWith('.json'))) {
    if (!families.has(file.slice(0, -'.json'.length))) fs.rmSync(path.join(catDir, file));
  }
  for (const [family, entries] of families) {
    const file = path.join(catDir, `${family}.json`);
    const text = `{\n${entries.join(',\n')}\n}\n`;
    if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) continue;
    fs.writeFileSync(`${file}.new`, text);
    fs.renameSync(`${file}.new`, file);
  }
}
