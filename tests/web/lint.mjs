#!/usr/bin/env node
// The pages' safety lint: page text reaches the DOM only through the element
// builder (web/dom.js) and text nodes. Anywhere else in the folder it fails
// on mark-up parsing (innerHTML, outerHTML, insertAdjacentHTML,
// document.write, srcdoc), code from text (eval, new Function, a string
// given to setTimeout/setInterval), handler attributes set by name, and
// links or sources assigned outside the builder, and the browser's own
// dialogs (confirm, alert, prompt: a box titled by the page's address, where
// the pages ask and tell in their own dialogs).
//
// Usage: node lint.mjs [folder ...] (web/ by default); prints one line per
// finding and exits 1 when there is any.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const RULES = [
  [/\binnerHTML\b/, 'innerHTML'],
  [/\bouterHTML\b/, 'outerHTML'],
  [/\binsertAdjacentHTML\b/, 'insertAdjacentHTML'],
  [/\bdocument\s*\.\s*write(ln)?\b/, 'document.write'],
  [/\bsrcdoc\b/, 'srcdoc'],
  [/(^|[^.\w$])eval\s*\(/, 'eval'],
  [/\bnew\s+Function\b/, 'new Function'],
  [/\bset(Timeout|Interval)\s*\(\s*['"`]/, 'a string given to setTimeout/setInterval'],
  [/\bsetAttribute(NS)?\s*\(\s*(null\s*,\s*)?['"`]on/i, "setAttribute('on…')"],
  [/\.\s*(href|src)\s*=[^=]/, 'a link or source assigned outside dom.js'],
  [/\bsetAttribute(NS)?\s*\(\s*(null\s*,\s*)?['"`](href|src|xlink:href)['"`]/, 'a link or source set outside dom.js'],
  [/\bhref\s*:/, 'an href attribute outside dom.js'],
  [/<[a-z][^>]*\son[a-z]+\s*=/i, 'an inline handler in mark-up'],
  [/(^|[^.\w$])(confirm|alert|prompt)\s*\(|\b(globalThis|window|self|top|parent)\s*\.\s*(confirm|alert|prompt)\b/, "the browser's own dialog"],
];

// The code of a file without its comments (kept line by line, so that
// findings name their line).
function withoutComments(text) {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' '))
    .replace(/<!--[\s\S]*?-->/g, (c) => c.replace(/[^\n]/g, ' '))
    .split('\n')
    .map((line) => (/^\s*\/\//.test(line) ? '' : line.replace(/\s\/\/\s.*$/, '')));
}

function files(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...files(p));
    else if (/\.(m?js|html)$/.test(entry.name)) out.push(p);
  }
  return out.sort();
}

// Findings under `dir`, each "file:line: what".
export function lint(dir) {
  const found = [];
  for (const file of files(dir)) {
    const rel = path.relative(dir, file);
    if (rel === 'dom.js') continue;
    withoutComments(fs.readFileSync(file, 'utf8')).forEach((line, i) => {
      for (const [re, what] of RULES) {
        if (re.test(line)) found.push(`${path.join(path.basename(dir), rel)}:${i + 1}: ${what}`);
      }
    });
  }
  return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const dirs = process.argv.length > 2 ? process.argv.slice(2) : [path.join(here, '..', '..', 'web')];
  const found = dirs.flatMap(lint);
  for (const f of found) console.error(f);
  console.log(found.length ? `lint: ${found.length} findings` : 'lint: clean');
  process.exit(found.length ? 1 : 0);
}
