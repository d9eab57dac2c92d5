// Finds the text keys the pages read, in the page modules web/**/*.js:
//
//   'ui.back', "call.end"      a whole key in quotes, wherever a screen
//                              passes it (t('…'), tOr('…'), a menu's label)
//   tp('back')                 the key "ui.back"
//   TX.back, TX['back']        the key "ui.back", or the numbered set
//                              "ui.back.<n>" when the tables have one
//   `ui.lockAfter.${s}`        every key of the form "ui.lockAfter.<n>"
//   range('ui.abFeat', 2, 6)   a quoted "ui." text is also the head of the
//                              keys made by appending a number (and a
//                              letter, as in "ui.abEnc1L")
//
// Comments are left out; a quoted text that names an object's member
// ({'err.dbBusy': …}) is a name, not a key. The scan reads source text, not a
// running page, so a key made from words at run time is not seen: such keys
// belong in the kept list of the validator.

import fs from 'node:fs';
import path from 'node:path';

const FAMILY = /^(ui|err|sys|call|lbl|win|scan)\.[A-Za-z0-9]+(\.[A-Za-z0-9]+)*$/;
const UI_HEAD = /^ui\.[A-Za-z0-9]+(\.[A-Za-z0-9]+)*\.?$/;

// Before these a "/" starts a regular expression rather than a division.
const REGEX_AFTER = new Set([...'(,=:[!&|?{};+-*%<>~^', '']);
const KEYWORD_BEFORE = /(^|[^\w$.])(return|typeof|case|in|of|void|delete|throw|new|else|do|yield|await)\s*$/;

// The texts of one module: quoted strings and the literal heads of template
// strings (the part before the first "${"), each with its offset; and the
// code with every comment and text blanked, for the member scans.
export function lex(source) {
  const texts = [];
  let code = '';
  let i = 0;
  let lastSignificant = '';
  const n = source.length;
  const blank = (s) => s.replace(/[^\n]/g, ' ');
  while (i < n) {
    const c = source[i];
    const next = source[i + 1];
    if (c === '/' && next === '/') {
      const end = source.indexOf('\n', i);
      const stop = end < 0 ? n : end;
      code += blank(source.slice(i, stop));
      i = stop;
      continue;
    }
    if (c === '/' && next === '*') {
      const end = source.indexOf('*/', i + 2);
      const stop = end < 0 ? n : end + 2;
      code += blank(source.slice(i, stop));
      i = stop;
      continue;
    }
    if (c === '/' && (REGEX_AFTER.has(lastSignificant) || KEYWORD_BEFORE.test(code.slice(-12)))) {
      let j = i + 1;
      let inClass = false;
      while (j < n && source[j] !== '\n') {
        if (source[j] === '\\') j++;
        else if (source[j] === '[') inClass = true;
        else if (source[j] === ']') inClass = false;
        else if (source[j] === '/' && !inClass) break;
        j++;
      }
      code += blank(source.slice(i, j + 1));
      i = j + 1;
      lastSignificant = 'x';
      continue;
    }
    if (c === '"' || c === "'") {
      let j = i + 1;
      let value = '';
      while (j < n && source[j] !== c && source[j] !== '\n') {
        if (source[j] === '\\') {
          value += source[j + 1] ?? '';
          j += 2;
          continue;
        }
        value += source[j];
        j++;
      }
      texts.push({ value, at: i, end: j + 1, template: false });
      code += c + blank(source.slice(i + 1, j)) + c;
      i = j + 1;
      lastSignificant = 'x';
      continue;
    }
    if (c === '`') {
      // The head only; the expressions inside are scanned as code of their
      // own by a nested lex, since they may hold quoted keys too.
      let j = i + 1;
      let value = '';
      let head = true;
      let depth = 0;
      let exprStart = -1;
      while (j < n) {
        if (depth === 0) {
          if (source[j] === '\\') {
            if (head) value += source[j + 1] ?? '';
            j += 2;
            continue;
          }
          if (source[j] === '`') break;
          if (source[j] === '$' && source[j + 1] === '{') {
            head = false;
            depth = 1;
            exprStart = j + 2;
            j += 2;
            continue;
          }
          if (head) value += source[j];
        } else if (source[j] === '{') {
          depth++;
        } else if (source[j] === '}') {
          depth--;
          if (depth === 0) {
            for (const inner of lex(source.slice(exprStart, j)).texts) {
              texts.push({ ...inner, at: inner.at + exprStart, end: inner.end + exprStart });
            }
          }
        }
        j++;
      }
      texts.push({ value, at: i, end: j + 1, template: true, whole: head });
      code += blank(source.slice(i, j + 1));
      i = j + 1;
      lastSignificant = 'x';
      continue;
    }
    code += c;
    if (!/\s/.test(c)) lastSignificant = /[A-Za-z0-9_$)\].]/.test(c) ? 'x' : c;
    i++;
  }
  return { texts, code };
}

// True when the quoted text at [at, end) names an object's member: it stands
// after "{" or "," and before ":".
function isMemberName(source, at, end) {
  const before = source.slice(0, at).trimEnd().at(-1);
  const after = source.slice(end).trimStart()[0];
  return after === ':' && (before === '{' || before === ',');
}

function lineOf(source, at) {
  let line = 1;
  for (let i = 0; i < at; i++) if (source.charCodeAt(i) === 10) line++;
  return line;
}

// The page modules under `webDir`, sorted; the tables' folder holds none.
export function pageFiles(webDir) {
  const out = [];
  for (const entry of fs.readdirSync(webDir, { withFileTypes: true })) {
    const p = path.join(webDir, entry.name);
    if (entry.isDirectory()) out.push(...pageFiles(p));
    else if (entry.name.endsWith('.js')) out.push(p);
  }
  return out.sort();
}

// What one module reads: {keys: [{key, where}], heads: [{head, where}],
// names: [{name, where}]} where `names` are the TX member names and tp
// names (each meaning the key "ui.<name>" or the set of that name).
export function scanModule(source, where) {
  const { texts, code } = lex(source);
  const keys = [];
  const heads = [];
  const names = [];
  const at = (offset) => `${where}:${lineOf(source, offset)}`;
  for (const t of texts) {
    if (!t.template && isMemberName(source, t.at, t.end)) continue;
    if (FAMILY.test(t.value) && (!t.template || t.whole)) keys.push({ key: t.value, where: at(t.at) });
    if (UI_HEAD.test(t.value) && !(t.template && t.whole)) heads.push({ head: t.value, where: at(t.at) });
  }
  for (const m of code.matchAll(/\bTX\s*\.\s*([A-Za-z_$][A-Za-z0-9_$]*)/g)) names.push({ name: m[1], where: at(m.index) });
  // TX['name'] and tp('name'): the quoted text follows in the source.
  for (const t of texts) {
    if (t.template) continue;
    const before = source.slice(Math.max(0, t.at - 40), t.at);
    if (/\bTX\s*\[\s*$/.test(before) || /\btp\s*\(\s*$/.test(before)) names.push({ name: t.value, where: at(t.at) });
  }
  return { keys, heads, names };
}

// Every key the pages under `webDir` read, against the keys of the Russian
// table: {used: Set of keys, problems: [text]}. A problem names a key, set
// or head that the Russian table does not hold, and where it stands.
export function pageKeys(webDir, ruKeys) {
  const used = new Set();
  const problems = [];
  const numbered = new Map();
  for (const key of ruKeys) {
    const m = /^ui\.([A-Za-z0-9]+)\.-?\d+$/.exec(key);
    if (m) numbered.set(m[1], [...(numbered.get(m[1]) ?? []), key]);
  }
  const keyList = [...ruKeys];
  for (const file of pageFiles(webDir)) {
    const where = path.relative(path.dirname(webDir), file);
    const found = scanModule(fs.readFileSync(file, 'utf8'), where);
    for (const { key, where: w } of found.keys) {
      if (ruKeys.has(key)) used.add(key);
      else if (!key.startsWith('ui.')) problems.push(`${w}: uses ${key}, which ru.json lacks`);
    }
    for (const { head, where: w } of found.heads) {
      const tail = head.endsWith('.') ? /^-?\d+$/ : /^\d+[A-Za-z]*$/;
      const made = keyList.filter((k) => k.startsWith(head) && tail.test(k.slice(head.length)));
      made.forEach((k) => used.add(k));
      if (made.length === 0 && !ruKeys.has(head)) {
        problems.push(`${w}: uses ${head.endsWith('.') ? `${head}<n>` : head}, which ru.json lacks`);
      }
    }
    for (const { name, where: w } of found.names) {
      const key = `ui.${name}`;
      if (ruKeys.has(key)) used.add(key);
      else if (numbered.has(name)) numbered.get(name).forEach((k) => used.add(k));
      else problems.push(`${w}: uses ${key}, which ru.json lacks`);
    }
  }
  return { used, problems };
}
