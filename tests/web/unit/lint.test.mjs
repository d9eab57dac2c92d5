// The safety lint passes on the pages and catches every rule in a fixture.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { lint } from '../lint.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

test('the pages are clean', () => {
  assert.deepEqual(lint(path.join(here, '..', '..', '..', 'web')), []);
});

test('a fixture breaking the rules fails on each line', () => {
  const found = lint(path.join(here, '..', 'fixtures', 'lint'));
  assert.deepEqual(found, [
    'lint/bad.js:4: innerHTML',
    'lint/bad.js:5: insertAdjacentHTML',
    'lint/bad.js:6: a string given to setTimeout/setInterval',
    "lint/bad.js:7: setAttribute('on…')",
    'lint/bad.js:8: a link or source assigned outside dom.js',
    'lint/bad.js:9: eval',
    "lint/bad.js:10: the browser's own dialog",
    "lint/bad.js:11: the browser's own dialog",
    'lint/bad.js:13: new Function',
  ]);
});
