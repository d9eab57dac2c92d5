// What a chat sends besides text: photos made upright and re-encoded, and
// voice recordings with their level outline.
//
// Photos: the engine strips a photo's metadata without turning it, so a
// picture taken sideways would arrive sideways; the page decodes it with
// its orientation applied, scales it to a long side of at most 2,560 px and
// encodes a fresh JPEG, which carries no metadata at all.
import { el } from '../dom.js';

export const PHOTO_LONG_SIDE = 2560;
export const PHOTO_MAX_BYTES = 16711680;
const QUALITIES = [0.85, 0.7];

export const VOICE_MAX_MS = 900000;
export const WAVE_MAX = 64;
const LEVEL_EVERY_MS = 100;

const coded = (k) => Object.assign(new Error(k), { code: k });

// The size a picture of w × h is drawn at.
export function fitSize(w, h, longSide = PHOTO_LONG_SIDE) {
  const scale = Math.min(1, longSide / Math.max(w, h));
  return { w: Math.max(1, Math.round(w * scale)), h: Math.max(1, Math.round(h * scale)) };
}

function jpegOf(canvas, quality) {
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality));
}

// A picture file as the JPEG the engine gets: {jpeg, w, h}. Rejects with the
// code "ui.photoBad" when it cannot be decoded and "err.photo.tooBig" when
// even the lower quality is over the engine's limit.
export async function preparePhoto(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
  } catch {
    throw coded('ui.photoBad');
  }
  const { w, h } = fitSize(bitmap.width, bitmap.height);
  const canvas = el('canvas');
  canvas.width = w;
  canvas.height = h;
  canvas.getContext('2d').drawImage(bitmap, 0, 0, w, h);
  bitmap.close();
  for (const q of QUALITIES) {
    const blob = await jpegOf(canvas, q);
    if (!blob) throw coded('ui.photoBad');
    if (blob.size <= PHOTO_MAX_BYTES) return { jpeg: new Uint8Array(await blob.arrayBuffer()), w, h };
  }
  throw coded('err.photo.tooBig');
}

// Levels 0–255 sampled during a recording, cut down to at most WAVE_MAX
// values: each value is the loudest level of its share of the samples.
export function reduceWave(levels, max = WAVE_MAX) {
  const n = levels.length;
  if (n <= max) return levels.map((v) => Math.max(0, Math.min(255, Math.round(v))));
  const out = [];
  for (let i = 0; i < max; i += 1) {
    const from = Math.floor((i * n) / max);
    const to = Math.floor(((i + 1) * n) / max);
    let peak = 0;
    for (let j = from; j < to; j += 1) peak = Math.max(peak, levels[j]);
    out.push(Math.max(0, Math.min(255, Math.round(peak))));
  }
  return out;
}

// The loudness of one block of time-domain samples (128 is silence).
function levelOf(samples) {
  let peak = 0;
  for (const s of samples) peak = Math.max(peak, Math.abs(s - 128));
  return Math.min(255, peak * 2);
}

const preferredType = () =>
  ['audio/webm;codecs=opus', 'audio/webm', 'audio/ogg;codecs=opus'].find((t) => MediaRecorder.isTypeSupported(t)) || '';

// Starts recording from the microphone. Rejects with the code "ui.noMic"
// when the microphone cannot be had. The recording stops by itself after
// `limitMs` and hands its result to `onLimit`. Returns {stop, cancel}:
// stop() resolves to {bytes, mime, dur, wave}; cancel() drops everything.
export async function startVoice({ limitMs = VOICE_MAX_MS, onTick = () => {}, onLimit = () => {} } = {}) {
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch {
    throw coded('ui.noMic');
  }
  const type = preferredType();
  const rec = new MediaRecorder(stream, type ? { mimeType: type } : undefined);
  const chunks = [];
  rec.addEventListener('dataavailable', (e) => {
    if (e.data && e.data.size > 0) chunks.push(e.data);
  });
  const audio = new AudioContext();
  const analyser = audio.createAnalyser();
  audio.createMediaStreamSource(stream).connect(analyser);
  const samples = new Uint8Array(analyser.fftSize);
  const levels = [];
  const started = performance.now();
  const sampler = setInterval(() => {
    analyser.getByteTimeDomainData(samples);
    levels.push(levelOf(samples));
    onTick(performance.now() - started);
  }, LEVEL_EVERY_MS);
  let finished = null;

  const release = () => {
    clearInterval(sampler);
    clearTimeout(limiter);
    for (const track of stream.getTracks()) track.stop();
    audio.close().catch(() => {});
  };
  const stop = () => {
    if (finished) return finished;
    const dur = Math.min(limitMs, Math.round(performance.now() - started));
    finished = new Promise((resolve) => {
      rec.addEventListener('stop', () => {
        release();
        const mime = (rec.mimeType || type || 'audio/webm').split(';')[0].trim();
        new Blob(chunks, { type: mime }).arrayBuffer().then((buf) =>
          resolve({ bytes: new Uint8Array(buf), mime, dur, wave: reduceWave(levels) }),
        );
      });
      rec.stop();
    });
    return finished;
  };
  const cancel = () => {
    if (finished) return;
    finished = Promise.resolve(null);
    release();
    if (rec.state !== 'inactive') rec.stop();
  };
  const limiter = setTimeout(() => {
    if (!finished) stop().then(onLimit);
  }, limitMs);
  rec.start(1000);
  return { stop, cancel };
}
