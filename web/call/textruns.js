// Where other people's text may break across lines beyond what the browser
// finds itself, and how its lines end. Pure; shared by the call pages and
// the page kit's element builder, so it lives with the call set.
//
// No line-breaking rule splits a grapheme cluster, and a cluster has no
// bound: a chain of emoji joined by U+200D, emoji modifiers piled on one
// emoji or a run of Hangul jamo is one cluster as wide as its parts, which
// would widen its box, its screen and the window. Such a cluster is cut into
// runs, each ending after a joiner or before a modifier or jamo; the
// builder puts a break opportunity (<wbr>) between runs. Clusters of at most
// LONG code points (every emoji sequence in use has at most 10) stay whole.
//
// A lone carriage return ends a line, as CR LF and LF do.

const LONG = 16;
const STEP = 8;
const ZWJ = '\u200d';
// A character that can lengthen a cluster; text without one skips the cut.
const MAYBE_LONG = /[\p{M}\p{Cf}\u1100-\u11ff\ua960-\ua97f\ud7b0-\ud7ff\u{1f3fb}-\u{1f3ff}]/u;
const BREAK_BEFORE = /^[\u1100-\u11ff\ua960-\ua97f\ud7b0-\ud7ff\u{1f3fb}-\u{1f3ff}]$/u;

let graphemes = null;

// `text` as runs to draw with a break opportunity between each two; one run
// for ordinary text.
export function textRuns(text) {
  const s = text.includes('\r') ? text.replace(/\r\n?/g, '\n') : text;
  if (s.length <= LONG || !MAYBE_LONG.test(s)) return [s];
  if (!graphemes) graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  const runs = [];
  let run = '';
  for (const { segment } of graphemes.segment(s)) {
    const points = [...segment];
    if (points.length <= LONG) {
      run += segment;
      continue;
    }
    let since = 0;
    for (let i = 0; i < points.length; i++) {
      if (since >= STEP && (points[i - 1] === ZWJ || BREAK_BEFORE.test(points[i]))) {
        runs.push(run);
        run = '';
        since = 0;
      }
      run += points[i];
      since += 1;
    }
  }
  runs.push(run);
  return runs;
}
