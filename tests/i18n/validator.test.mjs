// The catalogue validator and generator against broken copies of a small
// fixture (tests/data/i18n-fixture): each case breaks one thing and expects
// the validator to name it.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { generate } from '../../tools/i18n/generate.mjs';
import { validate } from '../../tools/i18n/validate.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.join(here, '..', 'data', 'i18n-fixture');
const validator = path.join(here, '..', '..', 'tools', 'i18n', 'validate.mjs');

// A fresh copy of the fixture; `dir` holds the catalogue and tables, `src`
// the C++ sources. The copies go when the file's tests end.
const copies = [];
after(() => copies.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));
function copy() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-i18n-'));
  copies.push(dir);
  fs.cpSync(fixture, dir, { recursive: true });
  return { dir, src: path.join(dir, 'src') };
}

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const writeJson = (file, value) => fs.writeFileSync(file, JSON.stringify(value, null, 2));
function editTable(dir, lang, edit) {
  const file = path.join(dir, `${lang}.json`);
  const table = readJson(file);
  edit(table);
  writeJson(file, table);
}
function editCatalogue(dir, family, edit) {
  const file = path.join(dir, 'catalogue', `${family}.json`);
  const doc = readJson(file);
  edit(doc);
  writeJson(file, doc);
}

test('the fixture is valid', () => {
  const { dir, src } = copy();
  assert.deepEqual(validate({ dir, src }), []);
});

const broken = [
  {
    name: 'a table lacks a key',
    breakIt: ({ dir }) => editTable(dir, 'en', (t) => delete t['err.test.gone']),
    want: /^en\.json: missing key err\.test\.gone$/,
  },
  {
    name: 'a table holds a key the catalogue lacks',
    breakIt: ({ dir }) => editTable(dir, 'ru', (t) => (t['err.test.extra'] = 'x')),
    want: /^ru\.json: key err\.test\.extra is not in the catalogue$/,
  },
  {
    name: 'a plural entry with the wrong categories',
    breakIt: ({ dir }) => editTable(dir, 'en', (t) => (t['err.test.held'] = { one: '{n}', few: '{n}', other: '{n}' })),
    want: /^en\.json: err\.test\.held: plural categories few,one,other, want one,other$/,
  },
  {
    name: 'Russian without the category only fractions reach',
    breakIt: ({ dir }) => editCatalogue(dir, 'err', (c) => delete c['err.test.held'].ru.other),
    want: /^catalogue\/err\.json \(ru\): err\.test\.held: plural categories few,many,one, want few,many,one,other$/,
  },
  {
    name: 'a table template with an unknown placeholder',
    breakIt: ({ dir }) => editTable(dir, 'ru', (t) => (t['err.test.gone'] = 'пропало у {who}')),
    want: /^ru\.json: err\.test\.gone: unknown placeholder \{who\}$/,
  },
  {
    name: 'catalogue words with an unknown placeholder',
    breakIt: ({ dir }) => editCatalogue(dir, 'err', (c) => (c['err.test.cause'].en = 'cause: {why}')),
    want: /^catalogue\/err\.json \(en\): err\.test\.cause: unknown placeholder \{why\}$/,
  },
  {
    name: 'a plural entry that does not declare n',
    breakIt: ({ dir }) => editCatalogue(dir, 'err', (c) => (c['err.test.held'].placeholders = ['count'])),
    want: /err\.test\.held: a plural entry is chosen by n, so it must declare n$/,
  },
  {
    name: 'a key outside the key pattern',
    breakIt: ({ dir }) => editCatalogue(dir, 'lbl', (c) => (c['lbl.test-x'] = { ru: 'x', en: 'x' })),
    want: /^catalogue\/lbl\.json: key lbl\.test-x does not match/,
  },
  {
    name: 'a key in the wrong family file',
    breakIt: ({ dir }) => editCatalogue(dir, 'lbl', (c) => (c['err.test.moved'] = { ru: 'x', en: 'x' })),
    want: /^catalogue\/lbl\.json: key err\.test\.moved belongs to another family$/,
  },
  {
    name: 'a language with words for only some keys',
    breakIt: ({ dir }) => editCatalogue(dir, 'lbl', (c) => (c['lbl.test.saved'].de = 'Gespeichert')),
    want: /^catalogue: de lacks words for err\.test\.cause, err\.test\.gone, err\.test\.held$/,
  },
  {
    name: 'a table edited by hand',
    breakIt: ({ dir }) => editTable(dir, 'en', (t) => (t['lbl.test.saved'] = 'Favourites')),
    want: /^en\.json: differs from the catalogue; run tools\/i18n\/generate\.mjs$/,
  },
  {
    name: 'a table that does not parse',
    breakIt: ({ dir }) => fs.writeFileSync(path.join(dir, 'en.json'), '{"lbl.test.saved": '),
    want: /^en\.json: /,
  },
  {
    name: 'no Russian table',
    breakIt: ({ dir }) => fs.rmSync(path.join(dir, 'ru.json')),
    want: /^ru\.json: the base table is missing$/,
  },
  {
    name: 'a file that is no language of the 36',
    breakIt: ({ dir }) => fs.copyFileSync(path.join(dir, 'en.json'), path.join(dir, 'zh.json')),
    want: /^zh\.json: not a table of the 36 languages$/,
  },
  {
    name: 'the C++ code raises a key Russian lacks',
    breakIt: ({ src }) => fs.writeFileSync(path.join(src, 'more.h'), 'inline Error x() { return E("err.test.nope", "n", "1"); }\n'),
    want: /^more\.h:1: raises err\.test\.nope, which ru\.json lacks$/,
  },
];

for (const c of broken) {
  test(`refuses: ${c.name}`, () => {
    const where = copy();
    c.breakIt(where);
    const problems = validate(where);
    assert.ok(problems.some((p) => c.want.test(p)), `want ${c.want}, got:\n${problems.join('\n')}`);
  });
}

test('the command fails with the problems on its error output', () => {
  const { dir, src } = copy();
  editTable(dir, 'en', (t) => delete t['err.test.gone']);
  const run = spawnSync(process.execPath, [validator, '--dir', dir, '--src', src], { encoding: 'utf8' });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /en\.json: missing key err\.test\.gone/);
});

test('the generator writes only complete languages and refuses partial ones', () => {
  const { dir, src } = copy();
  editCatalogue(dir, 'lbl', (c) => (c['lbl.test.saved'].ru = 'Сохранённые'));
  assert.deepEqual(generate(dir), { written: ['ru'], problems: [] });
  assert.deepEqual(validate({ dir, src }), []);

  editCatalogue(dir, 'lbl', (c) => (c['lbl.test.saved'].de = 'Gespeichert'));
  const partial = generate(dir);
  assert.deepEqual(partial.written, []);
  assert.match(partial.problems.join('\n'), /^de: words missing for 3 keys/m);
  assert.ok(!fs.existsSync(path.join(dir, 'de.json')));
});
