// Plain byte searches over folders: where any of the run's texts or secrets
// occurs in any regular file below them. A report names the file and what
// was found, never the bytes themselves.
import { lstatSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

// A text as the files could hold it: UTF-8, and UTF-16 as the browser's
// stores keep strings.
export function textForms(label, text) {
  return [{ label, bytes: Buffer.from(text, 'utf8') }, { label: `${label} (UTF-16)`, bytes: Buffer.from(text, 'utf16le') }];
}

// A key's bytes as a log would print them: raw, hex in both cases, base64
// standard and URL-safe (without padding).
export function keyForms(label, key) {
  const b64 = key.toString('base64').replace(/=+$/, '');
  return [key, Buffer.from(key.toString('hex')), Buffer.from(key.toString('hex').toUpperCase()), Buffer.from(b64),
    Buffer.from(b64.replace(/\+/g, '-').replace(/\//g, '_'))].map((bytes) => ({ label, bytes }));
}

function* files(root, skip) {
  let entries;
  try {
    entries = readdirSync(root);
  } catch {
    return;
  }
  for (const name of entries) {
    const path = join(root, name);
    if (skip.some((s) => path === s)) continue;
    let st;
    try {
      st = lstatSync(path);
    } catch {
      continue;
    }
    if (st.isDirectory()) yield* files(path, skip);
    else if (st.isFile()) yield path;
  }
}

// "PATH: LABEL" for every file below `roots` (less the paths in `skip`)
// that holds a needle; also how many files were searched.
export function findLeaks(roots, needles, skip = []) {
  const found = [];
  let searched = 0;
  for (const root of roots) {
    for (const path of files(root, skip)) {
      let data;
      try {
        data = readFileSync(path);
      } catch (e) {
        found.push(`${path}: unreadable (${e.code})`);
        continue;
      }
      searched += 1;
      for (const n of needles) if (data.includes(n.bytes)) found.push(`${path}: ${n.label}`);
    }
  }
  return { found: [...new Set(found)], searched };
}
