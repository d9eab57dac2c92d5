// The scanner page: reads QR codes from the back camera until one is a code
// this application knows, posts its text to the host ("/api/scan", header
// X-T with the page's token) and hands back to the host. When the post
// fails the page says so in its language and scans on, posting again at
// most once a second. Query parameters: t (the token), lang, h (the hint),
// e (the no-camera text). The decoder is jsqr.js, loaded before this module
// as a plain script.
import { qrText } from './qrtext.js';

const HINT = 'Point the camera at a Zelvo QR code';
const NO_CAMERA = 'No access to the camera';
const RETRY = 'Try again';
const EVERY_MS = 200;
const RETRY_MS = 1000;

export function noCameraText(search) {
  const e = new URLSearchParams(search).get('e');
  return e ? e : NO_CAMERA;
}

export function hintText(search) {
  const h = new URLSearchParams(search).get('h');
  return h ? h : HINT;
}

// What one frame gives: the text to pass on, or '' to go on scanning.
export function frameText(decode, image) {
  let code = null;
  try {
    code = decode(image.data, image.width, image.height, { inversionAttempts: 'dontInvert' });
  } catch {
    return '';
  }
  return code ? qrText(code.data, code.binaryData) : '';
}

// Resolves once the host took the text; a network failure or a refusal
// rejects.
async function deliver(token, text) {
  const res = await fetch('/api/scan', {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain;charset=utf-8', 'X-T': token },
    body: text,
  });
  if (!res.ok) throw new Error(`scan: ${res.status}`);
}

// The words asking for another try, in `lang`; the text engine is loaded
// only when a post fails, and the English words stand in when it cannot be.
async function retryText(lang) {
  try {
    const { tOr, useLang } = await import('../i18n.js');
    await useLang(lang || 'en');
    return tOr('ui.linkRetry', RETRY);
  } catch {
    return RETRY;
  }
}

function handBack(win) {
  const host = win.Android;
  if (host && typeof host.done === 'function') host.done();
  else win.close();
}

async function run(win, doc) {
  const params = new URLSearchParams(win.location.search);
  const lang = params.get('lang');
  if (lang) doc.documentElement.lang = lang;
  const msg = doc.getElementById('msg');
  msg.textContent = hintText(win.location.search);

  let stream;
  try {
    stream = await win.navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' }, audio: false });
  } catch {
    doc.body.classList.add('nocam');
    msg.textContent = noCameraText(win.location.search);
    return;
  }
  const video = doc.getElementById('cam');
  video.srcObject = stream;
  video.play().catch(() => {});
  const canvas = doc.createElement('canvas');
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const stop = () => stream.getTracks().forEach((track) => track.stop());
  // After a failed post the same code is still in view: the next post waits
  // RETRY_MS, so a host that keeps refusing is not asked five times a second.
  let quietUntil = 0;

  const failed = async () => {
    quietUntil = Date.now() + RETRY_MS;
    msg.textContent = await retryText(lang);
    msg.classList.add('fail');
  };

  const tick = async () => {
    const w = video.videoWidth;
    const h = video.videoHeight;
    if (w && h && Date.now() >= quietUntil) {
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
      ctx.drawImage(video, 0, 0, w, h);
      const text = frameText(win.jsQR, ctx.getImageData(0, 0, w, h));
      if (text) {
        let took = false;
        try {
          await deliver(params.get('t') || '', text);
          took = true;
        } catch {
          await failed(); // the host never got it: say so and keep the camera for another try
        }
        if (took) {
          stop();
          handBack(win);
          return;
        }
      }
    }
    win.setTimeout(tick, EVERY_MS);
  };
  tick();
}

if (globalThis.document && document.getElementById('msg')) run(window, document);
