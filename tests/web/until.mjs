// Waiting in a test for something a page, a process or a server does.
import assert from 'node:assert/strict';

// Waits (polling, bounded by `ms`) until `fn` gives a true value, which it
// returns; a throw counts as not yet. `what` names the awaited thing; as a
// function it is asked on failure, so the message can tell what was seen last.
export async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn().catch(() => false);
    if (v) return v;
    if (Date.now() > end) assert.fail(`never: ${typeof what === 'function' ? what() : what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
