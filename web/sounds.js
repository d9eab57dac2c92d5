// Message sounds, synthesised with the page's own web audio (no sound files).

const GAIN = 0.08;

// ID → notes [frequency Hz, start offset s, duration s].
export const SOUNDS = Object.freeze({
  1: [[880, 0, 0.15]],
  2: [[1320, 0, 0.4], [1980, 0, 0.3]],
  3: [[660, 0, 0.1], [660, 0.18, 0.1]],
  4: [[523, 0, 0.35], [659, 0.06, 0.35], [784, 0.12, 0.35]],
});

// A chat's sound: one of ours, else the default drop (a phone's sound
// address means nothing here).
export function soundId(id) {
  return typeof id === 'string' && Object.hasOwn(SOUNDS, id) ? id : '1';
}

export function play(ctx, id) {
  const gain = ctx.createGain();
  gain.gain.value = GAIN;
  gain.connect(ctx.destination);
  const now = ctx.currentTime;
  for (const [hz, at, len] of SOUNDS[soundId(id)]) {
    const osc = ctx.createOscillator();
    osc.type = 'sine';
    osc.frequency.value = hz;
    osc.connect(gain);
    osc.start(now + at);
    osc.stop(now + at + len);
  }
}

// Whether a message notice sounds: never when quiet; else when the page is
// hidden or the notice is not for the chat on screen.
export function shouldPlay(d, openKey, hidden) {
  if (d === null || typeof d !== 'object' || d.quiet === true) return false;
  return hidden === true || d.chat !== openKey;
}

const WAKE_EVENTS = ['pointerdown', 'pointerup', 'touchend', 'keydown'];

// chime(id) → true when the sound started. The context is made at the first
// sound and resumed on every user gesture; a sound asked for while it is
// suspended plays once the resume succeeds. Never throws.
export function makeChime(makeCtx, doc) {
  let ctx = null;
  let broken = false;
  const resume = () => {
    if (ctx && ctx.state === 'suspended') ctx.resume().catch(() => {});
  };
  for (const ev of WAKE_EVENTS) doc.addEventListener(ev, resume, { passive: true });
  return function chime(id) {
    if (broken) return false;
    try {
      if (!ctx) ctx = makeCtx();
      if (ctx.state === 'suspended') {
        ctx.resume().then(() => play(ctx, id)).catch(() => {});
        return false;
      }
      play(ctx, id);
      return true;
    } catch {
      broken = ctx === null;
      return false;
    }
  };
}
