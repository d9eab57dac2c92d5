// The import of one language's words into the catalogue, on copies of the
// small fixture (tests/data/i18n-fixture, its German words in words/de.json).

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { generate } from '../../tools/i18n/generate.mjs';
import { importWords } from '../../tools/i18n/import.mjs';
import { validate } from '../../tools/i18n/validate.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.join(here, '..', 'data', 'i18n-fixture');
const importer = path.join(here, '..', '..', 'tools', 'i18n', 'import.mjs');
const GERMAN = JSON.parse(fs.readFileSync(path.join(fixture, 'words', 'de.json'), 'utf8'));

const copies = [];
after(() => copies.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));
function copy() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-i18n-import-'));
  copies.push(dir);
  fs.cpSync(fixture, dir, { recursive: true });
  return dir;
}
const catalogueText = (dir) =>
  fs.readdirSync(path.join(dir, 'catalogue')).sort().map((f) => fs.readFileSync(path.join(dir, 'catalogue', f), 'utf8')).join('\n');
const unwritten = (dir) => fs.readFileSync(path.join(dir, 'catalogue', 'unwritten.txt'), 'utf8');
const kept = new Map([['ui.kept', 'the fixture keeps it']]);

test('a complete language is merged, leaves the unwritten list and validates once generated', () => {
  const dir = copy();
  const r = importWords(dir, 'de', GERMAN);
  assert.deepEqual(r, { merged: 15, ignored: [], missing: [], complete: true, problems: [] });
  assert.doesNotMatch(unwritten(dir), /^de$/m);
  assert.match(unwritten(dir), /^fr$/m);
  assert.deepEqual(generate(dir), { written: ['de'], problems: [] });
  const table = JSON.parse(fs.readFileSync(path.join(dir, 'de.json'), 'utf8'));
  assert.deepEqual(table['err.test.held'], { one: '{n} zurückgehalten', other: '{n} zurückgehalten' });
  assert.equal(table['ui.welcome'], 'Hallo, {name}');
  assert.deepEqual(validate({ dir, src: path.join(dir, 'src'), web: path.join(dir, 'web'), kept }).problems, []);
  // The same words again change nothing.
  const before = catalogueText(dir);
  assert.equal(importWords(dir, 'de', GERMAN).merged, 15);
  assert.equal(catalogueText(dir), before);
});

test('keys the catalogue no longer has are ignored and named; keys the file lacks stay unwritten', () => {
  const dir = copy();
  const words = { ...GERMAN, 'ui.fwdPick': 'Weiterleiten an' };
  delete words['ui.back'];
  const r = importWords(dir, 'de', words);
  assert.deepEqual(r.ignored, ['ui.fwdPick']);
  assert.deepEqual(r.missing, ['ui.back']);
  assert.equal(r.complete, false);
  assert.match(unwritten(dir), /^de$/m, 'still to be written');
  // The missing word comes from a second file.
  const rest = importWords(dir, 'de', { 'ui.back': 'Zurück' });
  assert.equal(rest.complete, true);
  assert.deepEqual(generate(dir).written, ['de']);
});

const bad = [
  ['a stray plural category', { 'err.test.held': { one: '{n}', few: '{n}', other: '{n}' } }, /^de: err\.test\.held: plural categories few,one,other, want one,other$/],
  ['a missing plural category', { 'err.test.held': { other: '{n} zurückgehalten' } }, /^de: err\.test\.held: plural categories other, want one,other$/],
  ['a plural entry as one text', { 'err.test.held': '{n} zurückgehalten' }, /^de: err\.test\.held: a plural entry must be an object of templates$/],
  ['a placeholder the key does not declare', { 'ui.welcome': 'Hallo, {nom}' }, /^de: ui\.welcome: unknown placeholder \{nom\}$/],
  ['a declared placeholder left out', { 'err.test.cause': 'Ursache' }, /^de: err\.test\.cause: leaves out the placeholder \{what\}$/],
  ['an empty template', { 'ui.back': '' }, /^de: ui\.back: empty template$/],
  ['a number for a template', { 'ui.back': 7 }, /^de: ui\.back: a template must be a string$/],
];
for (const [name, change, want] of bad) {
  test(`refuses the whole file for ${name}, naming key and language`, () => {
    const dir = copy();
    const before = catalogueText(dir) + unwritten(dir);
    const r = importWords(dir, 'de', { ...GERMAN, ...change });
    assert.ok(r.problems.some((p) => want.test(p)), `want ${want}, got:\n${r.problems.join('\n')}`);
    assert.equal(r.merged, 0);
    assert.equal(catalogueText(dir) + unwritten(dir), before, 'nothing written');
  });
}

test('refuses Russian, codes outside the 36 and words that are no object', () => {
  const dir = copy();
  assert.match(importWords(dir, 'ru', {}).problems[0], /^ru: not a translation/);
  assert.match(importWords(dir, 'zh', {}).problems[0], /^zh: not a translation/);
  assert.match(importWords(dir, 'de', ['Zurück']).problems[0], /^de: the words must be one JSON object/);
});

test('the command names bad entries on its error output and exits with 1', () => {
  const dir = copy();
  const file = path.join(dir, 'words', 'de-bad.json');
  fs.writeFileSync(file, JSON.stringify({ ...GERMAN, 'ui.back': '' }));
  const run = spawnSync(process.execPath, [importer, 'de', file, '--dir', dir], { encoding: 'utf8' });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /^de: ui\.back: empty template$/m);
  assert.match(run.stderr, /de: nothing imported, 1 bad entry/);

  fs.writeFileSync(file, '{"ui.back": ');
  const broken = spawnSync(process.execPath, [importer, 'de', file, '--dir', dir], { encoding: 'utf8' });
  assert.equal(broken.status, 1);
  assert.match(broken.stderr, /de-bad\.json: /);

  const good = spawnSync(process.execPath, [importer, 'de', path.join(dir, 'words', 'de.json'), '--dir', dir], { encoding: 'utf8' });
  assert.equal(good.status, 0, good.stderr);
  assert.match(good.stdout, /de: 15 entries merged, every key has words/);
});
