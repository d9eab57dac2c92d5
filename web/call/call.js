// The one-to-one call page: reads the call from the hub, opens the
// microphone (and camera), builds one peer connection whose every sender and
// receiver carries the frame encryption, sends its one sealed offer or
// answer, follows the hub's events and ends once. On the phone its host's
// call bridge also routes the audio, plays the ring-back, and holds the call
// while another call takes the audio; the desktop has no bridge and skips
// those steps.

import { closePage, makeApi, pageNo } from './transport.js';
import { callBridge } from './bridge.js';
import { holdOff, holdOn, holdRecord, micPressed } from './hold.js';
import { callTexts } from './txfb.js';
import { mediaPath } from './mediapath.js';
import { ringState } from './ring.js';
import { closeDelay, END_WAIT_MS, settledWithin } from './endwait.js';
import { startWaitTone, waitingWords } from './waiting.js';
import { textRuns } from './textruns.js';
import { balanced } from './bidi.js';
import * as ownThread from './worker.js';

const NO_RING_MS = 15000;
const GATHER_MS = 4000;
const RELAY_GRACE_MS = 300;
const DISCONNECT_MS = 15000;
const STALE_CLOSE_MS = 15000;
const EVENT_RETRY_MS = 1000;
const STATS_MS = 10000;
const VIDEO = { width: { ideal: 960 }, height: { ideal: 540 }, frameRate: { ideal: 24, max: 24 } };
const MIC = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
const MIC_REFRESH_MS = 400;

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const api = makeApi(window);
const phone = callBridge(window);

let st = {};
let T = callTexts({});
let pc = null;
let ctl = null;
let mic = null;
let micSender = null;
let cam = null;
let camOn = false;
let facing = 'user';
let videoTx = null;
let connectedAt = 0;
let ended = false;
let endRequest = null;
let peerHold = false;
let peerCam = false;
let hold = holdRecord();
let resumable = false;
let speakerOn = false;
let ringbackOn = false;
let waitId = '';
let stopTone = () => {};
const timers = { noRing: 0, tick: 0, stats: 0, disconnect: 0 };
const ring = ringState();
const crypt = frameCrypt();

// The frame encryption: one module worker where the engine has script
// transforms, else the same code on this thread over encoded streams.
function frameCrypt() {
  if ('RTCRtpScriptTransform' in window) {
    const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    let last = {};
    worker.onmessage = (ev) => {
      if (ev.data && ev.data.stats) last = ev.data.stats;
    };
    return {
      mode: 'script',
      config: {},
      attach(x, dir) {
        // eslint-disable-next-line no-undef
        x.transform = new RTCRtpScriptTransform(worker, { dir, kid: null });
      },
      keys: (k) => worker.postMessage({ keys: k }),
      wipe: () => worker.postMessage({ wipe: 1 }),
      stats: () => last,
    };
  }
  return {
    mode: 'streams',
    config: { encodedInsertableStreams: true },
    attach(x, dir) {
      const { readable, writable } = x.createEncodedStreams();
      ownThread.transform(readable, writable, dir, null);
    },
    keys: (k) => ownThread.onKeys(k),
    wipe: () => ownThread.onKeys(null),
    stats: () => ownThread.stats(),
  };
}

const attached = new WeakSet();
function attach(x, dir) {
  if (!x || attached.has(x)) return;
  attached.add(x);
  crypt.attach(x, dir);
}

function keysOf(k) {
  return { send: Uint8Array.from(k.send), recv: Uint8Array.from(k.recv), kid: k.kid };
}

// ---- words on screen

let statusKey = '';
function setStatus(key) {
  statusKey = key;
  drawStatus();
}

function talkTime() {
  const s = Math.max(0, Math.floor((Date.now() - connectedAt) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function drawStatus() {
  let text;
  if (!ended && hold.held) text = T.hold;
  else if (ended || !connectedAt || statusKey === 'reconnecting') text = T[statusKey] ?? statusKey;
  else if (peerHold) text = T.peerHold;
  else text = talkTime();
  $('status').textContent = text;
}

// Another's words in an isolate of their own, so they cannot reorder the
// words beside them, with break opportunities in an endless cluster: the
// name over the call and in the waiting banner wraps inside its box.
function wrapping(words) {
  const b = document.createElement('bdi');
  textRuns(balanced(words)).forEach((run, i) => b.append(...(i > 0 ? [document.createElement('wbr')] : []), run));
  return b;
}

function fill() {
  const name = String(st.name ?? '');
  $('name').replaceChildren(wrapping(name));
  $('avatar').textContent = name.trim() ? [...name.trim()][0].toUpperCase() : '?';
  $('code').textContent = String(st.code ?? '');
  $('code').title = T.safety;
  $('trust').textContent = [st.trust === 1 ? '' : T.unverified, st.web ? T.web : ''].filter(Boolean).join(' · ');
  for (const id of ['speaker', 'camera', 'flip', 'mic']) $(id).querySelector('.label').textContent = T[id];
  $('end').setAttribute('aria-label', T.endCall);
  $('end').title = T.endCall;
  $('resume').textContent = T.resume;
  $('waitDecline').textContent = T.waitDecline;
  $('waitAnswer').textContent = T.waitAnswer;
}

function applyTheme() {
  document.documentElement.lang = String(st.lang || 'en');
  if (st.theme === 'light' || st.theme === 'dark') document.documentElement.dataset.theme = st.theme;
  else delete document.documentElement.dataset.theme;
}

// ---- call waiting

function showWaiting(id, name) {
  waitId = String(id);
  const words = waitingWords(T.waiting, String(name ?? '')).map((p) => (typeof p === 'string' ? p : wrapping(p.v)));
  $('waitText').replaceChildren(...words);
  if ($('waitBanner').hidden) {
    $('waitBanner').hidden = false;
    stopTone = startWaitTone(window);
  }
}

function hideWaiting() {
  waitId = '';
  $('waitBanner').hidden = true;
  stopTone();
  stopTone = () => {};
}

function waitAct(act) {
  const id = waitId;
  hideWaiting();
  if (!id || ended) return;
  api('/api/waiting', { act, id }).catch(() => {});
}

// ---- media

async function openMic() {
  const s = await navigator.mediaDevices.getUserMedia({ audio: MIC });
  mic = s.getAudioTracks()[0];
  mic.enabled = hold.mic;
  drawMic();
  phone?.speaker(speakerOn);
}

function drawMic() {
  const on = mic ? mic.enabled : hold.mic;
  $('mic').classList.toggle('on', on);
  $('mic').classList.toggle('off', !on);
}

// Some phones leave the microphone deaf after the audio route changed: a
// new track with the same state replaces it.
async function refreshMic() {
  if (ended || !mic) return;
  let fresh;
  try {
    fresh = (await navigator.mediaDevices.getUserMedia({ audio: MIC })).getAudioTracks()[0];
  } catch {
    return;
  }
  if (ended) {
    fresh.stop();
    return;
  }
  fresh.enabled = mic.enabled;
  try {
    await micSender?.replaceTrack(fresh);
  } catch {
    // the sender went with the connection
  }
  mic.stop();
  mic = fresh;
  phone?.speaker(speakerOn);
}

// The speaker choice; the phone's host routes the audio by it and uses the
// proximity sensor only when neither the speaker nor the camera is on.
function setSpeaker(on) {
  const changed = on !== speakerOn;
  speakerOn = on;
  $('speaker').classList.toggle('on', on);
  if (!phone) return;
  phone.speaker(on);
  phone.proximity(!on && !camOn);
  if (changed && mic) setTimeout(refreshMic, MIC_REFRESH_MS);
}

function setRingback(on) {
  if (on === ringbackOn) return;
  ringbackOn = on;
  phone?.ringback(on, pageNo(window));
}

// Another call on the phone took the audio (on) or gave it back.
function setHold(on, canResume) {
  if (ended) return;
  hold = on ? holdOn(hold, mic ? mic.enabled : hold.mic) : holdOff(hold);
  resumable = hold.held && canResume === true;
  if (mic) mic.enabled = hold.mic;
  $('remoteAudio').muted = hold.held;
  $('resume').hidden = !resumable;
  drawMic();
  drawStatus();
  sendCtl();
}

async function cameraOn() {
  if (cam) cam.stop();
  cam = null;
  try {
    const s = await navigator.mediaDevices.getUserMedia({ video: { ...VIDEO, facingMode: { exact: facing } } });
    cam = s.getVideoTracks()[0];
  } catch {
    try {
      const s = await navigator.mediaDevices.getUserMedia({ video: { ...VIDEO, facingMode: facing } });
      cam = s.getVideoTracks()[0];
    } catch {
      setStatus('nocam');
    }
  }
  camOn = Boolean(cam);
  await cameraChanged();
}

async function cameraOff() {
  if (cam) cam.stop();
  cam = null;
  camOn = false;
  await cameraChanged();
}

async function cameraChanged() {
  if (videoTx) {
    try {
      await videoTx.sender.replaceTrack(cam);
    } catch {
      // the sender went with the connection
    }
    await capSender(videoTx.sender);
  }
  const pv = $('preview');
  pv.hidden = !camOn;
  pv.classList.toggle('mirror', facing === 'user');
  pv.srcObject = cam ? new MediaStream([cam]) : null;
  $('camera').classList.toggle('on', camOn);
  $('camera').classList.toggle('off', !camOn);
  $('flip').hidden = !camOn;
  phone?.video(camOn || peerCam);
  phone?.proximity(!speakerOn && !camOn);
  sendCtl();
}

function sendCtl(msg = { cam: camOn, hold: hold.held }) {
  if (ctl && ctl.readyState === 'open') {
    try {
      ctl.send(JSON.stringify(msg));
    } catch {
      // the channel closed under us
    }
  }
}

// VP8 with its repair codecs only: its clear prefix is the one the frame
// encryption knows.
function preferVp8(tx) {
  try {
    const codecs = RTCRtpReceiver.getCapabilities('video').codecs;
    if (!codecs.some((c) => /^video\/vp8$/i.test(c.mimeType))) return;
    tx.setCodecPreferences(codecs.filter((c) => /^video\/(vp8|rtx|red|ulpfec)$/i.test(c.mimeType)));
  } catch {
    // an engine without codec preferences runs unrestricted
  }
}

async function capSender(sender) {
  try {
    const p = sender.getParameters();
    if (!p.encodings || !p.encodings.length) return;
    p.encodings[0].maxBitrate = 900000;
    p.encodings[0].maxFramerate = 24;
    await sender.setParameters(p);
  } catch {
    // an engine without sender parameters runs uncapped
  }
}

function buildPeer() {
  const iceServers = [];
  const turn = st.turn;
  if (turn && Array.isArray(turn.urls) && turn.urls.length) {
    const s = { urls: turn.urls };
    if (turn.username) s.username = turn.username;
    if (turn.credential) s.credential = turn.credential;
    iceServers.push(s);
  }
  pc = new RTCPeerConnection({
    iceServers, bundlePolicy: 'max-bundle', iceTransportPolicy: st.direct === true ? 'all' : 'relay', ...crypt.config,
  });
  ctl = pc.createDataChannel('ctl', { negotiated: true, id: 0 });
  ctl.onopen = () => sendCtl();
  ctl.onmessage = (ev) => onCtl(ev.data);
  pc.ontrack = (ev) => {
    attach(ev.receiver, 'recv');
    const el = ev.track.kind === 'audio' ? $('remoteAudio') : $('remoteVideo');
    el.srcObject = new MediaStream([ev.track]);
    const play = () => el.play().then(() => { el.dataset.play = 'ok'; }, (e) => { el.dataset.play = e.name; });
    ev.track.onunmute = play;
    play();
  };
  pc.onconnectionstatechange = onConnState;
  // addTrack, not addTransceiver: only a transceiver made by addTrack is
  // taken up by the caller's audio line when the callee applies the offer;
  // another one would never be negotiated and the callee would send no voice.
  micSender = pc.addTrack(mic, new MediaStream([mic]));
  const audio = pc.getTransceivers().find((t) => t.sender === micSender);
  attach(audio.sender, 'send');
  attach(audio.receiver, 'recv');
  if (st.role === 'caller') {
    videoTx = pc.addTransceiver('video', { direction: 'sendrecv' });
    preferVp8(videoTx);
    attach(videoTx.receiver, 'recv');
    attach(videoTx.sender, 'send');
    if (cam) videoTx.sender.replaceTrack(cam);
  }
}

function onCtl(text) {
  let m;
  try {
    m = JSON.parse(text);
  } catch {
    return;
  }
  if (!m || typeof m !== 'object') return;
  if (m.bye === 1) {
    end('hangup', true);
    return;
  }
  if ('cam' in m) {
    peerCam = m.cam === true;
    document.body.classList.toggle('peer-cam', peerCam);
    phone?.video(camOn || peerCam);
  }
  if ('hold' in m || 'cam' in m) {
    peerHold = m.hold === true;
    drawStatus();
  }
}

// No trickle: the description leaves whole, gathered for at most 4 s and
// only 300 ms past the first relay candidate.
function gather() {
  return new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') {
      resolve();
      return;
    }
    let grace = 0;
    const done = () => {
      clearTimeout(limit);
      clearTimeout(grace);
      pc.removeEventListener('icecandidate', onCand);
      pc.removeEventListener('icegatheringstatechange', onState);
      resolve();
    };
    const relaySeen = () => {
      if (!grace) grace = setTimeout(done, RELAY_GRACE_MS);
    };
    const onCand = (ev) => {
      if (ev.candidate && / typ relay /.test(ev.candidate.candidate)) relaySeen();
    };
    const onState = () => {
      if (pc.iceGatheringState === 'complete') done();
    };
    const limit = setTimeout(done, GATHER_MS);
    pc.addEventListener('icecandidate', onCand);
    pc.addEventListener('icegatheringstatechange', onState);
    if (/ typ relay /.test(pc.localDescription?.sdp ?? '')) relaySeen();
  });
}

// The sealed description to the hub; false when the page stopped.
async function postSdp() {
  await gather();
  if (ended) return false;
  let r;
  try {
    r = await api('/api/sdp', { sdp: pc.localDescription.sdp, id: st.id });
  } catch {
    r = { error: 'net' };
  }
  if (!r || !r.error) return true;
  if (r.error === 'stale') stale();
  else end(r.error === 'busy' && st.role === 'caller' ? 'busy' : 'net', true);
  return false;
}

async function callerExchange() {
  await pc.setLocalDescription(await pc.createOffer());
  if (videoTx) await capSender(videoTx.sender);
  if (!(await postSdp())) return;
  timers.noRing = setTimeout(() => {
    timers.noRing = 0;
    if (ended || connectedAt) return;
    if (st.web) end('offlineWeb', true);
    else setStatus('offline');
  }, NO_RING_MS);
}

async function calleeExchange() {
  await pc.setRemoteDescription({ type: 'offer', sdp: String(st.offer ?? '') });
  videoTx = pc.getTransceivers().find((t) => t.mid !== null && t.receiver.track && t.receiver.track.kind === 'video') ?? null;
  if (videoTx) {
    videoTx.direction = 'sendrecv';
    preferVp8(videoTx);
    attach(videoTx.receiver, 'recv');
    attach(videoTx.sender, 'send');
    if (cam) await videoTx.sender.replaceTrack(cam);
  }
  await pc.setLocalDescription(await pc.createAnswer());
  if (videoTx) await capSender(videoTx.sender);
  await postSdp();
}

// ---- the hub's events

async function eventLoop() {
  let after = 0;
  while (!ended) {
    let r;
    try {
      r = await api(`/api/events?after=${after}`);
    } catch {
      await sleep(EVENT_RETRY_MS);
      continue;
    }
    if (ended) return;
    if (r && r.stale) {
      stale();
      return;
    }
    for (const ev of (r && Array.isArray(r.events) ? r.events : [])) {
      if (typeof ev.seq === 'number' && ev.seq > after) after = ev.seq;
      await onEvent(ev);
      if (ended) return;
    }
  }
}

function stopCalling() {
  clearTimeout(timers.noRing);
  timers.noRing = 0;
  ring.stop();
  setRingback(false);
  $('avatar').classList.remove('pulse');
}

async function onEvent(ev) {
  switch (ev.op) {
    case 'answer':
      stopCalling();
      setStatus('connecting');
      if (ev.keys) crypt.keys(keysOf(ev.keys));
      try {
        await pc.setRemoteDescription({ type: 'answer', sdp: String(ev.sdp ?? '') });
        if (videoTx) await capSender(videoTx.sender);
      } catch {
        end('net');
      }
      break;
    case 'ring': {
      clearTimeout(timers.noRing);
      timers.noRing = 0;
      const key = ring.onRing(ev.reason, { connected: connectedAt > 0, ended });
      setRingback(ring.ringback);
      if (key) setStatus(key);
      break;
    }
    case 'waiting':
      showWaiting(ev.id, ev.name);
      break;
    case 'waitingEnd':
      if (String(ev.id) === waitId) hideWaiting();
      break;
    case 'hangup': case 'reject': case 'busy': case 'missed': case 'net':
      end(ev.reason === 'missed' || ev.reason === 'elsewhere' ? ev.reason : ev.op, true);
      break;
    default:
      break;
  }
}

// ---- connection and statistics

function onConnState() {
  const s = pc.connectionState;
  if (s === 'connected') {
    clearTimeout(timers.disconnect);
    timers.disconnect = 0;
    if (statusKey === 'reconnecting') statusKey = '';
    if (!connectedAt) {
      connectedAt = Date.now();
      stopCalling();
      api('/api/connected', {}).catch(() => {});
      timers.tick = setInterval(drawStatus, 1000);
      timers.stats = setInterval(reportStats, STATS_MS);
    }
    drawStatus();
  } else if (s === 'failed') {
    end('net');
  } else if (s === 'disconnected' && !timers.disconnect) {
    setStatus('reconnecting');
    timers.disconnect = setTimeout(() => {
      timers.disconnect = 0;
      if (pc && pc.connectionState !== 'connected') end('net');
    }, DISCONNECT_MS);
  }
}

async function statsRecord() {
  const rec = { sframe: crypt.mode, sf: crypt.stats(), audio: 0, video: 0, frames: [0, 0] };
  const report = await pc.getStats();
  report.forEach((r) => {
    if (r.type === 'inbound-rtp') {
      rec[r.kind] = (rec[r.kind] || 0) + (r.bytesReceived || 0);
      if (r.kind === 'video') rec.frames = [r.framesReceived || 0, r.framesDecoded || 0];
    } else if (r.type === 'outbound-rtp') {
      rec[`out_${r.kind}`] = (rec[`out_${r.kind}`] || 0) + (r.bytesSent || 0);
    }
  });
  Object.assign(rec, mediaPath(report));
  const a = $('remoteAudio');
  rec.rv = [a.paused, a.readyState, a.dataset.play ?? ''];
  return rec;
}

async function reportStats() {
  try {
    await api('/api/log', await statsRecord());
  } catch {
    // statistics never stop a call
  }
}

// ---- the end

function clearTimers() {
  clearTimeout(timers.noRing);
  clearInterval(timers.tick);
  clearInterval(timers.stats);
  clearTimeout(timers.disconnect);
}

function release() {
  try {
    pc?.close();
  } catch {
    // already closed
  }
  mic?.stop();
  cam?.stop();
}

async function end(reason = 'hangup', silent = false) {
  if (ended) return;
  ended = true;
  hideWaiting();
  clearTimers();
  stopCalling();
  if (!silent) endRequest = api('/api/end', { reason, id: st.id }).catch(() => {});
  sendCtl({ bye: 1 });
  setStatus(T[reason] ? reason : 'ended');
  crypt.wipe();
  document.body.classList.add('over');
  await sleep(closeDelay(reason));
  await settledWithin(endRequest, END_WAIT_MS);
  release();
  leave();
}

// The phone's host closes its call window itself and checks the page number.
function leave() {
  if (phone) phone.ended(pageNo(window));
  else closePage(window);
}

// The hub moved this frame on: stop quietly, close later.
function stale() {
  if (ended) return;
  ended = true;
  hideWaiting();
  clearTimers();
  stopCalling();
  crypt.wipe();
  release();
  document.body.classList.add('over');
  setTimeout(leave, STALE_CLOSE_MS);
}

// ---- start

async function start() {
  const got = await api('/api/state');
  st = got && typeof got === 'object' ? got : {};
  if (st.stale) {
    stale();
    return;
  }
  T = callTexts(st.texts);
  applyTheme();
  fill();
  if (st.ended) {
    end('ended', true);
    return;
  }
  if (st.waiting && st.waiting.id) showWaiting(st.waiting.id, st.waiting.name);
  const caller = st.role === 'caller';
  setStatus(caller ? 'calling' : 'connecting');
  if (caller) $('avatar').classList.add('pulse');
  if (st.keys) crypt.keys(keysOf(st.keys));
  setSpeaker(st.kind === 'video');
  if (phone && phone.held()) setHold(true, true);
  try {
    await openMic();
  } catch {
    setStatus('nomic');
    end('nomic');
    return;
  }
  if (st.kind === 'video') await cameraOn();
  else {
    $('camera').classList.add('off');
    $('flip').hidden = true;
  }
  buildPeer();
  eventLoop();
  if (caller) await callerExchange();
  else await calleeExchange();
}

$('end').addEventListener('click', () => end('hangup'));
$('mic').addEventListener('click', () => {
  if (!mic) return;
  hold = micPressed({ ...hold, mic: mic.enabled });
  if (!hold.held) mic.enabled = hold.mic;
  drawMic();
});
$('speaker').addEventListener('click', () => setSpeaker(!speakerOn));
$('camera').addEventListener('click', async () => {
  if (camOn) await cameraOff();
  else {
    await cameraOn();
    if (camOn) setSpeaker(true);
  }
});
$('resume').addEventListener('click', () => {
  if (hold.held && resumable) phone?.resume();
});
$('flip').addEventListener('click', () => {
  facing = facing === 'user' ? 'environment' : 'user';
  cameraOn();
});
$('waitAnswer').addEventListener('click', () => waitAct('answer'));
$('waitDecline').addEventListener('click', () => waitAct('decline'));

// For the phone's host: another call took or gave back the audio; the
// system closed the call screen.
window.zlHold = (on, canResume) => setHold(on === true, canResume);
window.zlEnd = (reason) => end(typeof reason === 'string' && reason ? reason : 'hangup');

start().catch((e) => {
  if (ended) return;
  $('status').textContent = String(e && e.message ? e.message : e);
  end('net');
});

// For the page's tests and the statistics line.
window.zelvoCall = {
  stats: () => (pc ? statsRecord() : null), crypt: () => crypt.stats(), mode: crypt.mode, mic: () => (mic ? mic.enabled : null),
};
