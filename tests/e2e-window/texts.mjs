// The pages' English words, read from the text catalogue, so the run finds
// buttons and notices by what a person reads on the screen.
import { readFileSync, readdirSync } from 'node:fs';

const folder = new URL('../../web/i18n/catalogue/', import.meta.url);
const words = {};
for (const file of readdirSync(folder)) {
  if (!file.endsWith('.json')) continue;
  for (const [key, forms] of Object.entries(JSON.parse(readFileSync(new URL(file, folder), 'utf8')))) {
    words[key] = typeof forms === 'string' ? forms : forms.en;
  }
}

// The English text of `key` with `{name}` placeholders filled from `args`.
export function en(key, args = {}) {
  const text = words[key];
  if (typeof text !== 'string') throw new Error(`no English text for ${key}`);
  return text.replace(/\{(\w+)\}/g, (m, name) => (name in args ? String(args[name]) : m));
}

// A pattern for `key`'s text in which each placeholder matches anything.
export function enPattern(key) {
  const parts = en(key).split(/\{\w+\}/).map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  return new RegExp(parts.join('.+'));
}

// A pattern for names that begin with `key`'s text: a row or a rail button
// whose name goes on with its note or count, and no other button that only
// mentions the word.
export function enStart(key) {
  return new RegExp(`^${en(key).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`);
}
