// Stopping playwright's clock of a page that runs on it (`clock.install()`),
// for the steps of a test that must not count the real time between them.
//
// The clock is the context's: every frame of every page holds its own copy,
// all running with real time until paused. `clock.pauseAt(t)` refuses a `t`
// a frame's copy has already passed ("Cannot fast-forward to the past"),
// and on a loaded machine the real time between reading the page's time
// and the pause reaching each frame can be seconds.
import assert from 'node:assert/strict';

// The latest time any frame of the page's context shows, read in the frames.
async function latestPageTime(page) {
  const frames = page.context().pages().flatMap((p) => p.frames());
  const times = await Promise.all(frames.map((f) => f.evaluate(() => Date.now()).catch(() => -Infinity)));
  return Math.max(...times);
}

// Pauses the clock `ahead` ms past the latest time the page's frames show
// and resolves with that time. A pause that still came too late has already
// stopped every frame's clock (it stops a copy before moving it on), so the
// time read again holds still and a second pause from it goes through.
export async function pauseClock(page, ahead = 1000) {
  for (let tries = 1; ; tries++) {
    const at = (await latestPageTime(page)) + ahead;
    assert.ok(Number.isFinite(at), 'no frame of the page answered with its time');
    try {
      await page.clock.pauseAt(at);
      return at;
    } catch (e) {
      if (tries === 3 || !String(e?.message).includes('Cannot fast-forward to the past')) throw e;
    }
  }
}
