// Other people's words in the pages: the text engine's pieces, the
// balancing of direction controls, the kit helper that isolates each value
// of a sentence, and the runs the element builder draws a text in.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { fakeDocument } from './fakedoc.mjs';
import { EN, RU, serveTables } from './tables.mjs';

serveTables({ ru: RU, en: EN });
const { pieces, sysPieces, t, useLang } = await import('../../../web/i18n.js');
const { balanced } = await import('../../../web/call/bidi.js');
const { el, setDoc } = await import('../../../web/dom.js');
const { textRuns } = await import('../../../web/call/textruns.js');
const { dotted, plainSentence, sentence, sysSentence } = await import('../../../web/isolate.js');
setDoc(fakeDocument);
await useLang('en');

// A built child as text: a string as it stands, an isolate as [words].
const shown = (list) => list.map((n) => (typeof n === 'string' ? n : n.tagName === 'BDI' ? [n.textContent] : `<${n.tagName}>`));

test('a template in pieces: each value apart, nested texts inline, nothing empty', () => {
  const rows = [
    ['a value', ['ui.hello', { name: 'Ann' }], ['Hello, ', { v: 'Ann' }]],
    ['an empty value is left out', ['ui.hello', { name: '' }], ['Hello, ']],
    ['a missing value keeps its placeholder', ['ui.hello', {}], ['Hello, {name}']],
    ['a nested text with its own value', [{ k: 'ui.outer', s: { inner: { k: 'ui.inner', p: { x: 'X' } } } }], ['outer: inner ', { v: 'X' }]],
    ['a plural form', ['ui.minutes', { n: 1 }], [{ v: '1' }, ' minute']],
    ['an unknown key', ['ui.none'], ['ui.none']],
  ];
  for (const [what, args, want] of rows) {
    assert.deepEqual(pieces(...args), want, what);
    assert.equal(t(...args), want.map((p) => (typeof p === 'string' ? p : p.v)).join(''), `${what}: t joins the same pieces`);
  }
  assert.deepEqual(sysPieces({ sysk: { k: 'ui.hello', p: { name: 'Ann' } }, sys: 'Привет, Ann' }), ['Hello, ', { v: 'Ann' }]);
  assert.deepEqual(sysPieces({ sysk: { k: 'sys.newer' }, sys: 'old words' }), ['old words'], 'the engine\'s own words when the key is not known');
  assert.deepEqual(sysPieces({}), []);
});

test('direction controls are balanced: lone closers dropped, open ones closed', () => {
  const rows = [
    ['plain words', 'Anna', 'Anna'],
    ['an override left open', 'Anna\u202Eexe', 'Anna\u202Eexe\u202C'],
    ['isolates left open, innermost closed first', '\u2066a\u2067b\u2068c', '\u2066a\u2067b\u2068c\u2069\u2069\u2069'],
    ['a lone end of isolate', 'Anna\u2069 Lee', 'Anna Lee'],
    ['a lone end of embedding', '\u202Cx', 'x'],
    ['matched pairs stay as they are', '\u2067שלום\u2069 and \u202Bx\u202C', '\u2067שלום\u2069 and \u202Bx\u202C'],
    ['an embedding never closes across an isolate', '\u202Ba\u2066b\u202Cc\u2069d', '\u202Ba\u2066bc\u2069d\u202C'],
    ['an isolate closes the embeddings opened inside it', '\u2066a\u202Eb\u2069c', '\u2066a\u202Eb\u2069c'],
    ['a left-to-right embedding left open', 'Anna\u202Aexe', 'Anna\u202Aexe\u202C'],
    ['a left-to-right override left open', 'Anna\u202Dexe', 'Anna\u202Dexe\u202C'],
    ['each closed by its own end, the lone ends after them dropped', '\u202Aa\u202C\u202C\u202Db\u202C\u202C', '\u202Aa\u202C\u202Db\u202C'],
    ['an embedding, an override and an isolate left open, nested', '\u202Aa\u202Db\u2067c', '\u202Aa\u202Db\u2067c\u2069\u202C\u202C'],
    ['an isolate, an override and an embedding left open, nested', '\u2068a\u202Db\u202Ac', '\u2068a\u202Db\u202Ac\u202C\u202C\u2069'],
    ['an isolate between embeddings, all open', '\u202Ea\u2066b\u202Ac', '\u202Ea\u2066b\u202Ac\u202C\u2069\u202C'],
    ['an isolate\'s end closes the override inside it, the embedding outside stays open', '\u202Aa\u2066b\u202Dc\u2069d', '\u202Aa\u2066b\u202Dc\u2069d\u202C'],
    ['an end of embedding inside an isolate leaves the override outside open', '\u202Da\u2067b\u202Cc', '\u202Da\u2067bc\u2069\u202C'],
  ];
  for (const [what, given, want] of rows) assert.equal(balanced(given), want, what);
});

test('sentences isolate every value, and dotted parts each', () => {
  assert.deepEqual(shown(sentence('ui.hello', { name: 'Anna\u2069\u202Eexe' })), ['Hello, ', ['Anna\u202Eexe\u202C']]);
  assert.deepEqual(shown(sentence('ui.hello', { name: 'Anna\u202Aa\u2067b\u202Dc' })), ['Hello, ', ['Anna\u202Aa\u2067b\u202Dc\u202C\u2069\u202C']]);
  assert.deepEqual(shown(dotted('\u202Dexe', 'admin')), [['\u202Dexe\u202C'], ' · ', ['admin']]);
  assert.deepEqual(shown(sysSentence({ sysk: { k: 'ui.hello', p: { name: 'דן' } } })), ['Hello, ', ['דן']]);
  assert.deepEqual(shown(dotted(['דן', 'admin'], '', null)), [['דן'], ' · ', ['admin']]);
});

test('a plain sentence carries each value between U+2068 and U+2069, its controls balanced inside', () => {
  const rows = [
    ['an Arabic name', 'سلمى', 'Hello, \u2068سلمى\u2069'],
    ['an override left open', 'Anna\u202Eexe.gpj si', 'Hello, \u2068Anna\u202Eexe.gpj si\u202C\u2069'],
    ['a lone end of isolate', 'Max\u2069 Lee', 'Hello, \u2068Max Lee\u2069'],
    ['isolates left open', 'Lee\u2066a\u2067b', 'Hello, \u2068Lee\u2066a\u2067b\u2069\u2069\u2069'],
    ['a left-to-right embedding left open', 'Lee\u202Aa', 'Hello, \u2068Lee\u202Aa\u202C\u2069'],
    ['a left-to-right override left open', 'Lee\u202Da', 'Hello, \u2068Lee\u202Da\u202C\u2069'],
    ['an embedding, an override and an isolate left open, nested', 'Lee\u202Aa\u202Db\u2066c', 'Hello, \u2068Lee\u202Aa\u202Db\u2066c\u2069\u202C\u202C\u2069'],
  ];
  for (const [what, name, want] of rows) {
    const got = plainSentence('ui.hello', { name });
    assert.equal(got, want, what);
    // Nothing left open and no stray closer: no control reaches past the value.
    assert.equal(balanced(got), got, `${what}: every control closed where it opened`);
  }
  assert.equal(plainSentence({ k: 'ui.outer', s: { inner: { k: 'ui.inner', p: { x: 'דן' } } } }), 'outer: inner \u2068דן\u2069', 'a nested text\'s value too');
});

test('text runs: a lone CR ends a line, an endless cluster gets break opportunities', () => {
  const family = '👩\u200d👩\u200d👧\u200d👦';
  const chain = Array.from({ length: 40 }, () => '👩').join('\u200d');
  const jamo = '\u1100'.repeat(30);
  const rows = [
    ['plain text', 'line one', ['line one']],
    ['CR, CR LF and LF', 'a\rb\r\nc\nd', ['a\nb\nc\nd']],
    ['a family emoji stays one run', `${family} ${family} ${family}`, [`${family} ${family} ${family}`]],
    ['accents stay whole', 'e\u0301'.repeat(20), ['e\u0301'.repeat(20)]],
  ];
  for (const [what, given, want] of rows) assert.deepEqual(textRuns(given), want, what);
  for (const [what, given] of [['a chain of 40 joined emoji', chain], ['30 jamo', jamo], ['a chain after words', `hello ${chain}`]]) {
    const runs = textRuns(given);
    assert.ok(runs.length > 2, `${what}: cut, not ${runs.length} runs`);
    assert.equal(runs.join(''), given, `${what}: nothing lost`);
    assert.ok(runs.every((r) => [...r].length <= 24), `${what}: runs of at most 24 code points`);
  }
  for (const run of textRuns(chain).slice(0, -1)) assert.ok(run.endsWith('\u200d'), 'a chain breaks after its joiners');
  const p = el('p', null, `a\r${chain}`);
  assert.equal(p.textContent, `a\n${chain}`);
  assert.ok(p.childNodes.some((n) => n.tagName === 'WBR'), 'the builder puts <wbr> between the runs');
});
