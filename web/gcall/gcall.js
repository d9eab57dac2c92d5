// The group call page: reads the call from the hub, opens the microphone
// (and camera), joins the room on the media server over one WebSocket,
// runs one peer connection whose every sender and receiver carries the
// frame encryption, shows a tile per participant and ends once. The
// server's messages are handled strictly one after another; the hub's
// events in their own loop. On the phone its host's call bridge routes the
// audio and holds the call while another call takes the audio; the desktop
// has no bridge and skips those steps.

import { closePage, makeApi, pageNo } from '../call/transport.js';
import { callBridge } from '../call/bridge.js';
import { holdOff, holdOn, holdRecord, micPressed } from '../call/hold.js';
import { callTexts } from '../call/txfb.js';
import { mediaPath } from '../call/mediapath.js';
import { END_WAIT_MS, settledWithin } from '../call/endwait.js';
import * as ownThread from '../call/worker.js';
import { isolate } from '../call/bidi.js';
import { hostCandidate, midKids, stripHost } from './sdp.js';
import { later, makeRetry } from './retry.js';
import { initial, setWho } from './who.js';

const QUIET_MS = 4000;
const DISCONNECT_MS = 15000;
const EVENT_RETRY_MS = 1000;
const TICK_MS = 1000;
const STATS_MS = 10000;
const VIDEO = { width: { ideal: 640 }, height: { ideal: 480 }, frameRate: { ideal: 24, max: 24 }, facingMode: 'user' };
const MIC = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
const VIDEO_CAP = { maxBitrate: 400000, maxFramerate: 24 };

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const api = makeApi(window);
const phone = callBridge(window);

let st = {};
let T = callTexts({}, 'gcall');
let video = false; // this call sends video
let pc = null;
let ws = null;
let mic = null;
let cam = null;
let videoTx = null;
let tag = '';
let myKid = 0;
let peers = [];
let names = new Map();
let joinedHere = false;
let useAuth = true;
let connectedAt = 0;
let ended = false;
let endRequest = null;
let chain = Promise.resolve();
let hold = holdRecord();
let resumable = false;
const retry = makeRetry();
const tiles = new Map(); // KID → tile
const timers = { tick: 0, stats: 0, disconnect: 0, quiet: 0 };
const crypt = frameCrypt();

// ---- frame encryption: a module worker where the engine has script
// transforms, else the same code on this thread over encoded streams.

function frameCrypt() {
  if ('RTCRtpScriptTransform' in window) {
    const worker = new Worker(new URL('../call/worker.js', import.meta.url), { type: 'module' });
    let last = {};
    const asked = [];
    worker.onmessage = (ev) => {
      if (!ev.data || !ev.data.stats) return;
      last = ev.data.stats;
      for (const r of asked.splice(0)) r(last);
    };
    // The worker's own timer does not always run while it transforms
    // frames, so the page asks for the counters when it needs them.
    const ask = () => new Promise((resolve) => {
      asked.push(resolve);
      worker.postMessage({ stats: 1 });
      setTimeout(() => resolve(last), 1000);
    });
    return {
      mode: 'script',
      config: {},
      attach(x, dir, kid) {
        // eslint-disable-next-line no-undef
        x.transform = new RTCRtpScriptTransform(worker, { dir, kid });
      },
      keys: (k) => worker.postMessage({ gkeys: k }),
      wipe: () => worker.postMessage({ wipe: 1 }),
      stats: ask,
    };
  }
  return {
    mode: 'streams',
    config: { encodedInsertableStreams: true },
    attach(x, dir, kid) {
      const { readable, writable } = x.createEncodedStreams();
      ownThread.transform(readable, writable, dir, kid);
    },
    keys: (k) => ownThread.onGroupKeys(k),
    wipe: () => ownThread.onKeys(null),
    stats: async () => ownThread.stats(),
  };
}

const attached = new WeakSet();
function attach(x, dir, kid) {
  if (!x || attached.has(x)) return;
  attached.add(x);
  crypt.attach(x, dir, kid);
}

// The key arrays become byte arrays; the arrays received are zeroed.
function keyOf(k) {
  const arr = Array.isArray(k?.key) ? k.key : [];
  const out = { kid: Number(k?.kid), ver: Number(k?.ver), key: Uint8Array.from(arr) };
  arr.fill(0);
  return out;
}

function onKeys(k) {
  if (!k || !k.send) return;
  crypt.keys({
    send: keyOf(k.send),
    recv: (Array.isArray(k.recv) ? k.recv : []).map(keyOf),
    switchMs: Number(k.switchMs) || 0,
  });
}

// ---- words on screen

let statusKey = 'connecting';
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
  else if (ended || !connectedAt || statusKey !== '') text = T[statusKey] ?? statusKey;
  else text = talkTime() + (peers.length === 0 ? ` · ${T.alone}` : '');
  $('status').textContent = text;
}

function applyTheme() {
  document.documentElement.lang = String(st.lang || 'en');
  if (st.theme === 'light' || st.theme === 'dark') document.documentElement.dataset.theme = st.theme;
  else delete document.documentElement.dataset.theme;
}

function fill() {
  $('name').replaceChildren(isolate(document, String(st.name ?? '')));
  const own = $('own');
  own.querySelector('.who').textContent = T.you;
  const me = String(st.me ?? '');
  own.querySelector('.avatar').textContent = initial(me !== '' ? me : T.you);
  for (const id of ['speaker', 'camera', 'mic', 'end']) $(id).querySelector('.label').textContent = T[id];
  $('end').setAttribute('aria-label', T.end);
  $('resume').textContent = T.resume;
  $('questionText').textContent = T.videoFull;
  $('yes').textContent = T.yes;
  $('no').textContent = T.no;
}

// ---- tiles

function newTile(kid) {
  const el = document.createElement('div');
  el.className = 'tile';
  el.dataset.kid = String(kid);
  const v = document.createElement('video');
  v.autoplay = true;
  v.playsInline = true;
  v.muted = true;
  const av = document.createElement('div');
  av.className = 'avatar';
  const who = document.createElement('div');
  who.className = 'who';
  el.append(v, av, who);
  const audio = document.createElement('audio');
  audio.autoplay = true;
  audio.muted = tileMuted();
  document.body.append(audio);
  $('grid').append(el);
  const t = { kid, el, video: v, avatar: av, who, audio, audioStream: new MediaStream(), videoStream: new MediaStream(),
    created: Date.now(), quiet: false };
  tiles.set(kid, t);
  label(t);
  return t;
}

function tileFor(kid) {
  return tiles.get(kid) ?? newTile(kid);
}

function dropTile(t) {
  t.el.remove();
  t.audio.srcObject = null;
  t.audio.remove();
  tiles.delete(t.kid);
}

function label(t) {
  const rec = names.get(t.kid) ?? null;
  setWho(document, t.who, rec, T, t.quiet);
  t.avatar.textContent = initial(rec ? rec.name : '');
}

function hasTracks(t) {
  return t.audioStream.getTracks().length + t.videoStream.getTracks().length > 0;
}

function checkQuiet() {
  const now = Date.now();
  for (const t of tiles.values()) {
    const quiet = !hasTracks(t) && now - t.created > QUIET_MS;
    if (quiet !== t.quiet) {
      t.quiet = quiet;
      label(t);
    }
  }
}

function layout() {
  const n = tiles.size + 1;
  $('grid').className = `grid ${n <= 5 ? `n${n}` : 'many'}`;
}

// A tile for every KID of the server's list but 0 and the own; the others go.
function syncTiles() {
  const want = new Set(peers.filter((k) => k !== 0 && k !== myKid));
  for (const t of [...tiles.values()]) if (!want.has(t.kid)) dropTile(t);
  for (const k of want) tileFor(k);
  layout();
  checkQuiet();
}

function dropAllTiles() {
  for (const t of [...tiles.values()]) dropTile(t);
  layout();
}

function playAudio(t) {
  t.audio.play().then(() => { t.audio.dataset.play = 'ok'; }, (e) => { t.audio.dataset.play = e.name; });
}

function onTrack(ev) {
  const m = /^k(\d+)$/.exec(ev.streams[0]?.id ?? '');
  if (!m) return;
  const kid = Number(m[1]);
  if (kid === myKid || kid === 0) return;
  const t = tileFor(kid);
  const track = ev.track;
  if (track.kind === 'audio') {
    t.audioStream.addTrack(track);
    t.audio.srcObject = t.audioStream;
    track.addEventListener('unmute', () => playAudio(t));
    playAudio(t);
  } else {
    t.videoStream.addTrack(track);
    t.video.srcObject = t.videoStream;
    const show = () => t.el.classList.toggle('cam', !track.muted && track.readyState === 'live');
    track.addEventListener('mute', show);
    track.addEventListener('unmute', show);
    track.addEventListener('ended', show);
    show();
  }
  ev.streams[0].addEventListener('removetrack', (r) => {
    t.audioStream.removeTrack(r.track);
    t.videoStream.removeTrack(r.track);
    if (r.track.kind === 'video') t.el.classList.remove('cam');
    checkQuiet();
  });
  layout();
  checkQuiet();
}

// ---- media

async function openMic() {
  const s = await navigator.mediaDevices.getUserMedia({ audio: MIC });
  mic = s.getAudioTracks()[0];
  mic.enabled = hold.mic;
  drawMic();
  phone?.speaker(speakerOn());
}

const speakerOn = () => $('speaker').classList.contains('on');
// Tiles are silent with the speaker off and while another call holds ours.
const tileMuted = () => !speakerOn() || hold.held;

function drawMic() {
  const on = mic ? mic.enabled : hold.mic;
  $('mic').classList.toggle('on', on);
  $('mic').classList.toggle('off', !on);
}

// Another call on the phone took the audio (on) or gave it back.
function setHold(on, canResume) {
  if (ended) return;
  hold = on ? holdOn(hold, mic ? mic.enabled : hold.mic) : holdOff(hold);
  resumable = hold.held && canResume === true;
  if (mic) mic.enabled = hold.mic;
  for (const t of tiles.values()) t.audio.muted = tileMuted();
  $('resume').hidden = !resumable;
  drawMic();
  drawStatus();
}

async function cameraOn() {
  try {
    const s = await navigator.mediaDevices.getUserMedia({ video: VIDEO });
    cam = s.getVideoTracks()[0];
  } catch {
    cam = null;
    setStatusNote('nocam');
  }
  await cameraChanged();
}

function cameraOff() {
  cam?.stop();
  cam = null;
  return cameraChanged();
}

async function cameraChanged() {
  if (videoTx) {
    try {
      await videoTx.sender.replaceTrack(cam);
    } catch {
      // the sender went with its connection
    }
    await capVideo();
  }
  $('preview').srcObject = cam ? new MediaStream([cam]) : null;
  $('own').classList.toggle('cam', Boolean(cam));
  $('camera').hidden = !video;
  $('camera').classList.toggle('on', Boolean(cam));
  $('camera').classList.toggle('off', !cam);
}

// A passing word (no camera) before the talk time takes over again.
function setStatusNote(key) {
  $('status').textContent = T[key] ?? key;
}

function preferVp8(tx) {
  try {
    const codecs = RTCRtpReceiver.getCapabilities('video').codecs;
    if (!codecs.some((c) => /^video\/vp8$/i.test(c.mimeType))) return;
    tx.setCodecPreferences(codecs.filter((c) => /^video\/(vp8|rtx|red|ulpfec)$/i.test(c.mimeType)));
  } catch {
    // an engine without codec preferences runs unrestricted
  }
}

async function capVideo() {
  if (!videoTx) return;
  try {
    const p = videoTx.sender.getParameters();
    if (!p.encodings || !p.encodings.length) return;
    Object.assign(p.encodings[0], VIDEO_CAP);
    await videoTx.sender.setParameters(p);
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
  pc = new RTCPeerConnection({ iceServers, bundlePolicy: 'max-bundle', ...crypt.config });
  pc.onicecandidate = (ev) => {
    if (!ev.candidate || !ev.candidate.candidate) return;
    if (st.relay === true && hostCandidate(ev.candidate.candidate)) return;
    send({ op: 'ice', c: ev.candidate.toJSON() });
  };
  pc.ontrack = onTrack;
  pc.onconnectionstatechange = onConnState;
  const audio = pc.addTransceiver(mic, { direction: 'sendrecv', streams: [new MediaStream([mic])] });
  attach(audio.sender, 'send', 0);
  attach(audio.receiver, 'recv', 0);
  videoTx = null;
  if (video) {
    videoTx = pc.addTransceiver('video', { direction: 'sendrecv' });
    preferVp8(videoTx);
    attach(videoTx.sender, 'send', 0);
    attach(videoTx.receiver, 'recv', 0);
    if (cam) videoTx.sender.replaceTrack(cam);
  }
}

function outSdp(sdp) {
  return st.relay === true ? stripHost(sdp) : sdp;
}

// ---- the media server

function send(msg) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(msg));
}

async function joinMessage() {
  const msg = { op: 'join', room: st.room, video, tag };
  const turn = st.turn;
  if (useAuth && turn && turn.username && turn.credential) {
    msg.auth = { u: turn.username, c: turn.credential };
    return msg;
  }
  // The mailbox secret is asked for only when the join needs it, and kept
  // no longer than this message.
  const r = await api('/api/gcall/box');
  if (!r || typeof r.box !== 'string' || r.box === '') throw new Error('no credential');
  msg.box = r.box;
  return msg;
}

async function connect() {
  joinedHere = false;
  try {
    const r = await api('/api/gcall/seat', {});
    if (r && typeof r.tag === 'string' && r.tag !== '') tag = r.tag;
  } catch {
    // the previous tag serves
  }
  if (ended) return;
  let sock;
  try {
    sock = new WebSocket(String(st.sfu ?? ''));
  } catch {
    end('net');
    return;
  }
  ws = sock;
  sock.onopen = () => {
    joinMessage().then((m) => {
      if (ws === sock) sock.send(JSON.stringify(m));
    }, () => end('net'));
  };
  sock.onmessage = (ev) => {
    let m;
    try {
      m = JSON.parse(ev.data);
    } catch {
      return;
    }
    if (!m || typeof m !== 'object') return;
    chain = chain.then(() => (ws === sock && !ended ? onServer(m) : null)).catch(() => end('net'));
  };
  sock.onclose = () => {
    if (!ended) end('net');
  };
}

function kidList(v) {
  return Array.isArray(v) ? v.filter((k) => Number.isSafeInteger(k) && k > 0) : [];
}

function tagMap(v) {
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

async function onServer(m) {
  switch (m.op) {
    case 'joined': {
      myKid = Number(m.kid) || 0;
      peers = kidList(m.peers);
      joinedHere = true;
      retry.joined();
      const r = await api('/api/gcall/joined', { kid: myKid, peers, tags: tagMap(m.tags) });
      if (!r || r.error) {
        end('net');
        return;
      }
      syncTiles();
      await pc.setLocalDescription(await pc.createOffer());
      await capVideo();
      send({ op: 'offer', sdp: outSdp(pc.localDescription.sdp) });
      drawStatus();
      break;
    }
    case 'answer':
      await pc.setRemoteDescription({ type: 'answer', sdp: String(m.sdp ?? '') });
      break;
    case 'offer': {
      const sdp = String(m.sdp ?? '');
      await pc.setRemoteDescription({ type: 'offer', sdp });
      const kids = midKids(sdp);
      for (const t of pc.getTransceivers()) {
        if (t.mid === null) continue;
        if (t.receiver.track && t.receiver.track.kind === 'video') preferVp8(t);
        attach(t.receiver, 'recv', kids.get(t.mid) ?? 0);
      }
      await pc.setLocalDescription(await pc.createAnswer());
      await capVideo();
      send({ op: 'answer', sdp: outSdp(pc.localDescription.sdp) });
      break;
    }
    case 'peers':
      peers = kidList(m.peers);
      syncTiles();
      api('/api/gcall/peers', { peers, tags: tagMap(m.tags) }).catch(() => {});
      drawStatus();
      break;
    case 'error':
      onRefused(String(m.why ?? ''));
      break;
    default:
      break;
  }
}

function onRefused(why) {
  if (why === 'video_full') {
    videoQuestion();
    return;
  }
  if (!joinedHere) {
    const d = retry.next(why, useAuth);
    if (d.retry) {
      useAuth = d.auth;
      const sock = ws;
      later(sock, d.wait, () => redial(), () => ended);
      return;
    }
  }
  end(why === 'full' ? 'full' : 'net');
}

// Drops the socket (without its close handler) and the connection.
function hangUpMedia() {
  if (ws) {
    ws.onclose = null;
    try {
      ws.close();
    } catch {
      // already closed
    }
  }
  ws = null;
  try {
    pc?.close();
  } catch {
    // already closed
  }
  pc = null;
}

// A new connection in the current room: a move, a retry, video dropped.
function redial() {
  if (ended) return;
  hangUpMedia();
  dropAllTiles();
  peers = [];
  statusKey = 'connecting';
  drawStatus();
  buildPeer();
  connect();
}

function videoQuestion() {
  hangUpMedia();
  $('question').hidden = false;
}

async function answerVideo(yes) {
  $('question').hidden = true;
  if (!yes) {
    end('hangup');
    return;
  }
  video = false;
  await cameraOff();
  redial();
}

// ---- the hub's events

async function eventLoop() {
  let after = 0;
  while (!ended) {
    let r;
    try {
      r = await api(`/api/gcall/events?after=${after}`);
    } catch {
      await sleep(EVENT_RETRY_MS);
      continue;
    }
    if (ended) return;
    for (const ev of (r && Array.isArray(r.events) ? r.events : [])) {
      if (typeof ev.seq === 'number' && ev.seq > after) after = ev.seq;
      onEvent(ev);
      if (ended) return;
    }
  }
}

function onEvent(ev) {
  switch (ev.op) {
    case 'keys':
      onKeys(ev.keys);
      break;
    case 'names':
      names = new Map(Object.entries(ev.names && typeof ev.names === 'object' ? ev.names : {})
        .map(([k, v]) => [Number(k), v]));
      for (const t of tiles.values()) label(t);
      break;
    case 'move':
      if (typeof ev.room !== 'string' || ev.room === '' || ev.room === st.room) break;
      st.room = ev.room;
      if (typeof ev.tag === 'string' && ev.tag !== '') tag = ev.tag;
      // The hand-over goes through the server chain, so that no message of
      // the old room is handled after it.
      chain = chain.then(() => redial());
      break;
    case 'end':
      end('ended', true);
      break;
    default:
      break;
  }
}

// ---- connection and statistics

function onConnState() {
  if (!pc) return;
  const s = pc.connectionState;
  if (s === 'connected') {
    clearTimeout(timers.disconnect);
    timers.disconnect = 0;
    statusKey = '';
    if (!connectedAt) {
      connectedAt = Date.now();
      timers.tick = setInterval(drawStatus, TICK_MS);
      timers.stats = setInterval(reportStats, STATS_MS);
    }
    drawStatus();
  } else if (s === 'failed') {
    end('net');
  } else if (s === 'disconnected' && !timers.disconnect) {
    setStatus('connecting');
    timers.disconnect = setTimeout(() => {
      timers.disconnect = 0;
      if (pc && pc.connectionState !== 'connected') end('net');
    }, DISCONNECT_MS);
  }
}

async function statsRecord() {
  const rec = { kid: myKid, peers: peers.length, tiles: tiles.size, sframe: crypt.mode, sf: await crypt.stats() };
  if (!pc) return rec;
  const report = await pc.getStats();
  report.forEach((r) => {
    if (r.type === 'inbound-rtp') rec[`in_${r.kind}`] = (rec[`in_${r.kind}`] || 0) + (r.bytesReceived || 0);
    else if (r.type === 'outbound-rtp') rec[`out_${r.kind}`] = (rec[`out_${r.kind}`] || 0) + (r.bytesSent || 0);
  });
  // The kinds of address this page gathered (host, srflx, relay).
  rec.cands = [];
  report.forEach((r) => {
    if (r.type === 'local-candidate' && !rec.cands.includes(r.candidateType)) rec.cands.push(r.candidateType);
  });
  Object.assign(rec, mediaPath(report));
  return rec;
}

async function reportStats() {
  try {
    await api('/api/gcall/log', await statsRecord());
  } catch {
    // statistics never stop a call
  }
}

// ---- the end

async function end(reason = 'hangup', silent = false) {
  if (ended) return;
  ended = true;
  document.body.classList.add('over');
  clearInterval(timers.tick);
  clearInterval(timers.stats);
  clearInterval(timers.quiet);
  clearTimeout(timers.disconnect);
  send({ op: 'leave' });
  if (!silent) endRequest = api('/api/gcall/end', { reason }).catch(() => {});
  setStatus(T[reason] ? reason : 'ended');
  crypt.wipe();
  $('question').hidden = true;
  await sleep(reason === 'hangup' ? 500 : 1800);
  await settledWithin(endRequest, END_WAIT_MS);
  hangUpMedia();
  mic?.stop();
  cam?.stop();
  if (phone) phone.ended(pageNo(window));
  else closePage(window);
}

// ---- start

async function start() {
  const got = await api('/api/gcall/state');
  st = got && typeof got === 'object' ? got : {};
  T = callTexts(st.texts, 'gcall');
  applyTheme();
  fill();
  if (st.ended) {
    end('ended', true);
    return;
  }
  video = st.kind === 'video';
  tag = typeof st.tag === 'string' ? st.tag : '';
  setStatus('connecting');
  if (phone && phone.held()) setHold(true, true);
  try {
    await openMic();
  } catch {
    setStatus('nomic');
    end('nomic');
    return;
  }
  if (video) await cameraOn();
  else await cameraChanged();
  layout();
  timers.quiet = setInterval(checkQuiet, TICK_MS);
  eventLoop();
  buildPeer();
  await connect();
}

$('end').addEventListener('click', () => end('hangup'));
$('mic').addEventListener('click', () => {
  if (!mic) return;
  hold = micPressed({ ...hold, mic: mic.enabled });
  if (!hold.held) mic.enabled = hold.mic;
  drawMic();
});
$('speaker').addEventListener('click', () => {
  const on = $('speaker').classList.toggle('on');
  for (const t of tiles.values()) t.audio.muted = tileMuted();
  phone?.speaker(on);
});
$('resume').addEventListener('click', () => {
  if (hold.held && resumable) phone?.resume();
});
$('camera').addEventListener('click', () => (cam ? cameraOff() : cameraOn()));
$('yes').addEventListener('click', () => answerVideo(true));
$('no').addEventListener('click', () => answerVideo(false));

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
window.zelvoGcall = {
  stats: () => statsRecord(),
  crypt: () => crypt.stats(),
  mode: crypt.mode,
  kid: () => myKid,
  gathering: () => pc?.iceGatheringState ?? '',
};
