// The call-waiting banner's words and its quiet tone: two 440 Hz beeps every
// 3 s from the page's own audio context while the banner shows.

import { balanced } from './bidi.js';

export const WAIT_EVERY_MS = 3000;

// The banner's words in pieces: the text around each "{name}" as strings,
// the caller's name as {v}, which the banner isolates (no empty piece).
export function waitingWords(text, name) {
  const who = { v: balanced(name) };
  if (!text) return [who];
  return text.split('{name}').flatMap((part, i) => (i === 0 ? [part] : [who, part])).filter((p) => p !== '');
}

function beep(ctx, at) {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.frequency.value = 440;
  gain.gain.setValueAtTime(0.0001, at);
  gain.gain.exponentialRampToValueAtTime(0.05, at + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.16);
  osc.connect(gain).connect(ctx.destination);
  osc.start(at);
  osc.stop(at + 0.18);
}

// Starts the tone; the returned function stops it. Without an audio context
// the banner shows without sound.
export function startWaitTone(win = globalThis) {
  let ctx;
  try {
    ctx = new win.AudioContext();
  } catch {
    return () => {};
  }
  const pair = async () => {
    try {
      if (ctx.state === 'suspended') await ctx.resume();
      const t = ctx.currentTime;
      beep(ctx, t);
      beep(ctx, t + 0.32);
    } catch {
      // a closed or refused context plays nothing
    }
  };
  pair();
  const timer = win.setInterval(pair, WAIT_EVERY_MS);
  return () => {
    win.clearInterval(timer);
    ctx.close().catch(() => {});
  };
}
