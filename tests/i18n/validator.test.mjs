// The catalogue validator and generator against broken copies of a small
// fixture (tests/data/i18n-fixture: a catalogue in Russian and English, its
// tables, a C++ source and a page module): each case breaks one thing and
// expects the validator to name it.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { generate } from '../../tools/i18n/generate.mjs';
import { scanModule } from '../../tools/i18n/pagescan.mjs';
import { validate } from '../../tools/i18n/validate.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.join(here, '..', 'data', 'i18n-fixture');
const validator = path.join(here, '..', '..', 'tools', 'i18n', 'validate.mjs');

// A fresh copy of the fixture; `dir` holds the catalogue and tables, `src`
// the C++ sources, `web` the page modules. The copies go when the file's
// tests end.
const copies = [];
after(() => copies.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));
function copy() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-i18n-'));
  copies.push(dir);
  fs.cpSync(fixture, dir, { recursive: true });
  return { dir, src: path.join(dir, 'src'), web: path.join(dir, 'web'), kept: KEPT };
}

// The fixture's one key that no page reads.
const KEPT = new Map([['ui.kept', 'the fixture keeps it']]);

function addLanguage(dir, lang, words) {
  for (const family of ['err', 'lbl', 'ui']) {
    editCatalogue(dir, family, (c) => {
      for (const key of Object.keys(c)) c[key][lang] = words[key];
    });
  }
  const listed = path.join(dir, 'catalogue', 'unwritten.txt');
  fs.writeFileSync(listed, fs.readFileSync(listed, 'utf8').replace(`\n${lang}\n`, '\n'));
}
const appendTo = (file, text) => fs.appendFileSync(file, text);

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
// German words for every key of the fixture; only the product name equals
// the English words.
const GERMAN = readJson(path.join(fixture, 'words', 'de.json'));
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

test('the fixture is valid, its 34 unwritten languages warned of', () => {
  const { problems, warnings } = validate(copy());
  assert.deepEqual(problems, []);
  assert.equal(warnings.length, 34);
  assert.match(warnings.join('\n'), /^de\.json: not written yet \(catalogue\/unwritten\.txt\)$/m);
});

test('languages written in full are valid, and their tables are generated', () => {
  const where = copy();
  addLanguage(where.dir, 'de', GERMAN);
  addLanguage(where.dir, 'sr', readJson(path.join(fixture, 'words', 'sr.json')));
  assert.deepEqual(generate(where.dir), { written: ['de', 'sr'], problems: [] });
  const { problems, warnings } = validate(where);
  assert.deepEqual(problems, []);
  assert.equal(warnings.length, 32);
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
    want: /^catalogue: de lacks words for err\.test\.cause, err\.test\.gone, err\.test\.held, ui\.abFeat1, /,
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
    name: 'a plural entry with a category its language lacks',
    breakIt: ({ dir }) => editTable(dir, 'ru', (t) => (t['err.test.held'].two = '{n} задержаны')),
    want: /^ru\.json: err\.test\.held: plural categories few,many,one,other,two, want few,many,one,other$/,
  },
  {
    name: 'a template that leaves out a placeholder its callers pass',
    breakIt: ({ dir }) => {
      editCatalogue(dir, 'ui', (c) => (c['ui.welcome'].en = 'Hello'));
      generate(dir);
    },
    want: /^en\.json: ui\.welcome: leaves out the placeholder \{name\}$/,
  },
  {
    name: 'an empty template',
    breakIt: ({ dir }) => {
      editCatalogue(dir, 'ui', (c) => (c['ui.back'].ru = ' '));
      generate(dir);
    },
    want: /^ru\.json: ui\.back: empty template$/,
  },
  {
    name: 'a language whose words mostly equal the English ones',
    breakIt: ({ dir }) => {
      const english = JSON.parse(fs.readFileSync(path.join(dir, 'en.json'), 'utf8'));
      addLanguage(dir, 'de', { ...english, 'ui.back': 'Zurück' });
      generate(dir);
    },
    want: /^de\.json: 13 of 14 texts equal the English ones \(92\.9 %, at most 10 %\)$/,
  },
  {
    name: 'Serbian words in Latin letters',
    breakIt: ({ dir }) => {
      const serbian = readJson(path.join(fixture, 'words', 'sr.json'));
      addLanguage(dir, 'sr', { ...serbian, 'ui.back': 'Nazad', 'ui.title': 'Zelvo' });
      generate(dir);
    },
    want: /^sr\.json: ui\.back: Latin words in a Cyrillic language: Nazad$/,
  },
  {
    name: 'a language neither written nor listed as unwritten',
    breakIt: ({ dir }) => {
      const listed = path.join(dir, 'catalogue', 'unwritten.txt');
      fs.writeFileSync(listed, fs.readFileSync(listed, 'utf8').replace('\nde\n', '\n'));
    },
    want: /^de\.json: missing: no words for de in the catalogue$/,
  },
  {
    name: 'a written language still listed as unwritten',
    breakIt: ({ dir }) => {
      addLanguage(dir, 'de', GERMAN);
      generate(dir);
      appendTo(path.join(dir, 'catalogue', 'unwritten.txt'), 'de\n');
    },
    want: /^de\.json: written, so de must leave catalogue\/unwritten\.txt$/,
  },
  {
    name: 'a code in the unwritten list that is no translation',
    breakIt: ({ dir }) => appendTo(path.join(dir, 'catalogue', 'unwritten.txt'), 'ru\n'),
    want: /^unwritten\.txt:\d+: ru is not a translation of the 36 languages$/,
  },
  {
    name: 'a page reads a key Russian lacks',
    breakIt: ({ web }) => appendTo(path.join(web, 'screen.js'), "export const nope = () => t('ui.nope');\n"),
    want: /^web\/screen\.js:24: uses ui\.nope, which ru\.json lacks$/,
  },
  {
    name: 'a page reads a TX name Russian lacks',
    breakIt: ({ web }) => appendTo(path.join(web, 'screen.js'), 'export const gone = () => TX.gone;\n'),
    want: /^web\/screen\.js:24: uses ui\.gone, which ru\.json lacks$/,
  },
  {
    name: 'a page reads an error key Russian lacks',
    breakIt: ({ web }) => appendTo(path.join(web, 'screen.js'), "export const e = () => tOr('err.test.nope', '');\n"),
    want: /^web\/screen\.js:24: uses err\.test\.nope, which ru\.json lacks$/,
  },
  {
    name: 'a page builds numbered keys Russian lacks',
    breakIt: ({ web }) => appendTo(path.join(web, 'screen.js'), 'export const m = (s) => t(`ui.muteNames.${s}`);\n'),
    want: /^web\/screen\.js:24: uses ui\.muteNames\.<n>, which ru\.json lacks$/,
  },
  {
    name: 'a ui key no page reads (a comment naming it is no use)',
    breakIt: ({ dir, web }) => {
      editCatalogue(dir, 'ui', (c) => (c['ui.spare'] = { ru: 'Запасной', en: 'Spare' }));
      generate(dir);
      appendTo(path.join(web, 'screen.js'), "// t('ui.spare')\n/* TX.spare */\n");
    },
    want: /^catalogue\/ui\.json: ui\.spare: no page reads it$/,
  },
  {
    name: 'a kept key that a page reads after all',
    breakIt: ({ web }) => appendTo(path.join(web, 'screen.js'), "export const k = () => t('ui.kept');\n"),
    want: /^ui\.kept: read by a page, so it need not be kept as unused$/,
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
    const { problems } = validate(where);
    assert.ok(problems.some((p) => c.want.test(p)), `want ${c.want}, got:\n${problems.join('\n')}`);
  });
}

test('the command fails with the problems on its error output', () => {
  const { dir, src, web } = copy();
  editTable(dir, 'en', (t) => delete t['err.test.gone']);
  const run = spawnSync(process.execPath, [validator, '--dir', dir, '--src', src, '--web', web], { encoding: 'utf8' });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /en\.json: missing key err\.test\.gone/);
});

test('the generator writes only complete languages and refuses partial ones', () => {
  const where = copy();
  const { dir } = where;
  editCatalogue(dir, 'lbl', (c) => (c['lbl.test.saved'].ru = 'Сохранённые'));
  assert.deepEqual(generate(dir), { written: ['ru'], problems: [] });
  assert.deepEqual(validate(where).problems, []);

  editCatalogue(dir, 'lbl', (c) => (c['lbl.test.saved'].de = 'Gespeichert'));
  const partial = generate(dir);
  assert.deepEqual(partial.written, []);
  assert.match(partial.problems.join('\n'), /^de: words missing for 14 keys/m);
  assert.ok(!fs.existsSync(path.join(dir, 'de.json')));
});

test('the page scan reads the module as code: comments, regular expressions, member names, template heads', () => {
  const cases = [
    ["return /'/.test(s) ? t('ui.a') : t('ui.b');", ['ui.a', 'ui.b']],
    ["const half = a / b; const k = 'ui.a'; const again = c / d;", ['ui.a']],
    ["const re = /\"ui.no\"/g; t('ui.a');", ['ui.a']],
    ["// t('ui.no')\n/* t('ui.no2') */ t('ui.a');", ['ui.a']],
    ["const words = { 'err.no': 1, x: 'ui.a' };", ['ui.a']],
    ["const u = 'https://x.invalid//ui.no'; t('ui.a');", ['ui.a']],
    ['t(`ui.a`); t(`ui.set.${n}`); t(`${pre}ui.no`);', ['ui.a']],
    ["f(`${t('ui.a')} and ${x ? 'ui.b' : ''}`);", ['ui.a', 'ui.b']],
  ];
  for (const [source, want] of cases) {
    assert.deepEqual(scanModule(source, 'm.js').keys.map((k) => k.key).sort(), want, source);
  }
  const found = scanModule("TX.back; TX['saved']; tp('welcome', {}); 'back' in TX;", 'm.js');
  assert.deepEqual(found.names.map((n) => n.name).sort(), ['back', 'saved', 'welcome']);
  assert.deepEqual(scanModule('t(`ui.set.${n}`); range(\'ui.ab\', 1, 2);', 'm.js').heads.map((h) => h.head), ['ui.set.', 'ui.ab']);
});
