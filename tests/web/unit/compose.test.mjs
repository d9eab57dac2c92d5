// The pure rules behind what a chat sends besides text: poll choices and
// counts, planned times, the photo size and the recording's level outline.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { serveTables } from './tables.mjs';

const table = (code) => JSON.parse(fs.readFileSync(new URL(`../../../web/i18n/${code}.json`, import.meta.url), 'utf8'));
serveTables({ ru: table('ru'), en: table('en') });
const { choiceAfter, tally } = await import('../../../web/screens/polls.js');
const plans = await import('../../../web/screens/plans.js');
const { fitSize, reduceWave } = await import('../../../web/screens/media.js');

test('poll choices: single takes back the own option, multi toggles, always a list', () => {
  const cases = [
    [false, undefined, 1, [1]],
    [false, [], 0, [0]],
    [false, [1], 1, []],
    [false, [1], 2, [2]],
    [true, undefined, 2, [2]],
    [true, [0], 2, [0, 2]],
    [true, [2, 0], 1, [0, 1, 2]],
    [true, [0, 2], 0, [2]],
    [true, [0], 0, []],
  ];
  for (const [multi, mine, i, want] of cases) assert.deepEqual(choiceAfter(multi, mine, i), want, JSON.stringify([multi, mine, i]));
});

test('poll counts: voters with a choice, votes per option', () => {
  const m = { poll: { q: 'q', opts: ['a', 'b', 'c'] }, votes: { '': [0, 2], x: [2], y: [], z: null } };
  assert.deepEqual(tally(m), { voters: 2, counts: [1, 0, 2] });
  assert.deepEqual(tally({ poll: { q: 'q', opts: ['a', 'b'] } }), { voters: 0, counts: [0, 0] });
});

test('planned times: in the future and at most a year ahead; the offer and the field form', () => {
  const now = new Date(2026, 5, 15, 12, 3, 20).getTime();
  const year = plans.PLAN_AHEAD_MAX_MS;
  const cases = [
    [now, false],
    [now - 1, false],
    [now + 1, true],
    [now + year, true],
    [now + year + 1, false],
    [NaN, false],
  ];
  for (const [at, ok] of cases) assert.equal(plans.planTimeOk(at, now), ok, String(at - now));
  assert.equal(plans.defaultPlanAt(now), new Date(2026, 5, 15, 13, 5).getTime(), 'an hour on, rounded up to five minutes');
  const at = new Date(2026, 0, 2, 3, 4).getTime();
  assert.equal(plans.localValue(at), '2026-01-02T03:04');
  assert.equal(plans.fromLocal('2026-01-02T03:04'), at);
  for (const bad of ['', '2026-01-02', '2026-01-02T3:04', 'x']) assert.ok(Number.isNaN(plans.fromLocal(bad)), bad);
});

test('photo size: the long side at most 2,560, never upscaled, never zero', () => {
  const cases = [
    [40, 20, { w: 40, h: 20 }],
    [5120, 2560, { w: 2560, h: 1280 }],
    [3000, 4000, { w: 1920, h: 2560 }],
    [10000, 1, { w: 2560, h: 1 }],
  ];
  for (const [w, h, want] of cases) assert.deepEqual(fitSize(w, h), want, `${w}x${h}`);
});

test('recording levels: at most 64 values of 0 to 255, peaks kept', () => {
  assert.deepEqual(reduceWave([]), []);
  assert.deepEqual(reduceWave([0, 300, -4, 12.6]), [0, 255, 0, 13]);
  const long = Array.from({ length: 9000 }, (_, i) => (i === 4500 ? 250 : 10));
  const out = reduceWave(long);
  assert.equal(out.length, 64);
  assert.equal(Math.max(...out), 250, 'a short peak survives');
  assert.equal(out.filter((v) => v === 250).length, 1);
  assert.equal(reduceWave(Array(65).fill(7)).length, 64);
});
