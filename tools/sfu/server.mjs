// A small forwarding media server for the group call page, for tests and the
// local setup: the page's protocol over a WebSocket at "/sfu" (join, offer,
// answer, ice, leave; joined, peers, error), one peer connection per
// participant, every RTP packet a participant sends forwarded untouched to
// the others on a stream labelled "k<KID>" (a server that decoded frames
// could not forward encrypted ones). At most 16 participants in a room, 8
// of them with video; KIDs 1 to 65,535.
//
//   node server.mjs --port 47444 --cert cert.pem --key key.pem [--host 127.0.0.1]
//   node server.mjs --port 47444     # plain HTTP, behind the relay's "/sfu"
//
// Prints "sfu: listening on PORT" once it listens. Admission: a join needs a
// seat tag, a room and a credential (TURN user and credential, or the
// mailbox secret); with ZELVO_SFU_TURN_SECRET set, TURN credentials are
// checked as coturn's shared-secret ones are (user "expiry:name", credential
// base64 HMAC-SHA1 of the user) and refused with "auth" when they do not
// hold or have expired.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';

import {
  MediaStream, MediaStreamTrack, PictureLossIndication, RTCPeerConnection, RTCRtpCodecParameters, RtcpPayloadSpecificFeedback,
} from 'werift';
import { WebSocketServer } from 'ws';

export const MAX_PARTICIPANTS = 16;
export const MAX_VIDEO = 8;
const MAX_KID = 65535;
const MAX_MESSAGE = 256 * 1024;

const CODECS = {
  audio: [new RTCRtpCodecParameters({ mimeType: 'audio/opus', clockRate: 48000, channels: 2, payloadType: 111 })],
  video: [new RTCRtpCodecParameters({
    mimeType: 'video/VP8', clockRate: 90000, payloadType: 96,
    rtcpFeedback: [{ type: 'nack' }, { type: 'nack', parameter: 'pli' }, { type: 'goog-remb' }],
  })],
};

// A TURN credential of coturn's shared-secret scheme that holds now.
export function turnCredentialHolds(secret, user, credential, nowS = Date.now() / 1000) {
  if (typeof user !== 'string' || typeof credential !== 'string') return false;
  const expiry = Number(user.split(':')[0]);
  if (!Number.isFinite(expiry) || expiry < nowS) return false;
  const want = crypto.createHmac('sha1', secret).update(user).digest('base64');
  const a = Buffer.from(want);
  const b = Buffer.from(credential);
  return a.length === b.length && crypto.timingSafeEqual(a, b);
}

// The server: rooms of participants; `options.turnSecret` checks TURN
// credentials, `options.log` takes diagnostics.
export function createSfu(options = {}) {
  const rooms = new Map(); // room → Map KID → participant
  const log = options.log ?? (() => {});

  function freeKid(room) {
    for (let k = 1; k <= MAX_KID; k++) if (!room.has(k)) return k;
    return 0;
  }

  function peersOf(room) {
    return { peers: [...room.keys()], tags: Object.fromEntries([...room.values()].map((p) => [String(p.kid), p.tag])) };
  }

  // werift hands a key frame request (PLI) to whatever holds the request's
  // own sender SSRC before the one it names: a page that sends video as
  // well would ask its own incoming stream, and the participant it
  // watches would never hear it. The request goes to the stream it names.
  function routeKeyFrameRequests(pc) {
    const router = pc.router;
    const route = router.routeRtcp;
    router.routeRtcp = (packet) => {
      if (packet.type === RtcpPayloadSpecificFeedback.type && packet.feedback?.count === PictureLossIndication.count) {
        const named = router.ssrcTable[packet.feedback.mediaSsrc];
        if (named) {
          named.handleRtcpPacket(packet);
          return;
        }
      }
      route(packet);
    };
  }

  function send(p, msg) {
    if (p.ws.readyState === 1) p.ws.send(JSON.stringify(msg));
  }

  function refuse(ws, why) {
    ws.send(JSON.stringify({ op: 'error', why }));
    ws.close();
  }

  // Offers this participant the current set of forwarded streams, once its
  // connection is stable; changes meanwhile are folded into the next offer.
  function renegotiate(p) {
    p.dirty = true;
    p.chain = p.chain.then(async () => {
      if (!p.dirty || p.gone || p.pc.signalingState !== 'stable' || !p.answered) return;
      p.dirty = false;
      const offer = await p.pc.createOffer();
      await p.pc.setLocalDescription(offer);
      // The server keeps the DTLS role it took in its first answer.
      const sdp = p.pc.localDescription.sdp.replaceAll('a=setup:actpass', `a=setup:${p.role}`);
      send(p, { op: 'offer', sdp });
    }).catch((e) => log(`sfu: offer to ${p.kid}: ${e.message}`));
  }

  // A forwarded copy of `src`'s track of `kind` on `dst`'s connection.
  function subscribe(dst, src, kind) {
    const key = `${src.kid}:${kind}`;
    if (dst.outbound.has(key) || !src.tracks[kind]) return;
    const track = new MediaStreamTrack({ kind });
    const tx = dst.pc.addTransceiver(track, { direction: 'sendonly', streams: [new MediaStream({ id: `k${src.kid}` })] });
    dst.outbound.set(key, { track, tx, src, kind });
    src.listeners[kind].add(track);
    src.wantKeyFrame(kind);
    // A page that cannot decode (it missed a key frame, or held no key for
    // the frames before it) asks for a key frame: the source must hear it.
    if (kind === 'video') tx.sender.onPictureLossIndication.subscribe(() => src.wantKeyFrame('video'));
  }

  function unsubscribeFrom(dst, src) {
    for (const [key, o] of [...dst.outbound]) {
      if (o.src !== src) continue;
      src.listeners[o.kind].delete(o.track);
      o.tx.direction = 'inactive';
      try {
        o.tx.sender.replaceTrack(null);
      } catch {
        // the sender already stopped
      }
      dst.outbound.delete(key);
    }
  }

  function leave(p) {
    if (p.gone) return;
    p.gone = true;
    const room = rooms.get(p.room);
    if (room && room.get(p.kid) === p) room.delete(p.kid);
    if (room && room.size === 0) rooms.delete(p.room);
    // What the others sent to this participant goes nowhere any more.
    for (const o of p.outbound.values()) o.src.listeners[o.kind].delete(o.track);
    p.pc.close().catch?.(() => {});
    if (!room) return;
    const list = peersOf(room);
    for (const q of room.values()) {
      unsubscribeFrom(q, p);
      send(q, { op: 'peers', peers: list.peers.filter((k) => k !== q.kid), tags: list.tags });
      renegotiate(q);
    }
    log(`sfu: ${p.room} - ${p.kid}`);
  }

  function admit(ws, m) {
    if (typeof m.room !== 'string' || m.room === '' || m.room.length > 128) return refuse(ws, 'bad');
    if (typeof m.tag !== 'string' || m.tag === '' || m.tag.length > 128) return refuse(ws, 'bad');
    if (m.auth) {
      if (options.turnSecret && !turnCredentialHolds(options.turnSecret, m.auth.u, m.auth.c)) return refuse(ws, 'auth');
    } else if (typeof m.box !== 'string' || m.box === '') {
      return refuse(ws, 'auth');
    }
    const room = rooms.get(m.room) ?? new Map();
    if (room.size >= MAX_PARTICIPANTS) return refuse(ws, 'full');
    if ([...room.values()].some((p) => p.tag === m.tag)) return refuse(ws, 'seat');
    const video = m.video === true;
    if (video && [...room.values()].filter((p) => p.video).length >= MAX_VIDEO) return refuse(ws, 'video_full');
    const kid = freeKid(room);
    if (kid === 0) return refuse(ws, 'full');
    rooms.set(m.room, room);

    // ICE-lite, as forwarding servers commonly are: the page, a full agent,
    // runs the checks and keeps its consent to send fresh; the server only
    // answers them. As a full agent werift sends consent checks of its own
    // and waits half a second for each answer, timed on this process's
    // event loop: a loop that lags (a loaded machine, a test whose process
    // also hosts this server) misses them all, the consent expires after
    // 30 s and the server stops sending to that page for good, while the
    // page, whose own checks are answered, hears nothing and cannot tell.
    const pc = new RTCPeerConnection({ codecs: CODECS, iceServers: [], iceLite: true });
    routeKeyFrameRequests(pc);
    const p = {
      kid, ws, pc, room: m.room, tag: m.tag, video, tracks: {}, outbound: new Map(),
      // The forwarded copies of this participant's tracks, by kind: a
      // packet goes only to copies of the track it came in on.
      listeners: { audio: new Set(), video: new Set() },
      iceTypes: new Set(), // the kinds of candidate the page sent, for diagnostics
      pendingIce: [], // candidates that came before the page's offer was answered
      chain: Promise.resolve(), dirty: false, answered: false, gone: false, role: 'active',
      // Asks this participant for a video key frame. The track's SSRC is
      // known only once its packets flow, so it is looked up each time.
      wantKeyFrame(kind) {
        const track = p.tracks[kind];
        if (kind !== 'video' || !track?.ssrc) return;
        const tr = pc.getTransceivers().find((t) => t.receiver.tracks?.includes?.(track));
        tr?.receiver.sendRtcpPLI(track.ssrc).catch(() => {});
      },
    };
    // The path to the page is logged when it comes up or fails: a page
    // that stops hearing the room shows which. It is the ICE state: werift's
    // connection state says "failed" when a renegotiation overlaps the
    // first DTLS handshake and "connected" after any renegotiation, whatever
    // the path.
    pc.iceConnectionStateChange.subscribe((state) => {
      if (state === 'connected' || state === 'failed') log(`sfu: ${m.room} ${kid} ${state}`);
    });
    pc.onTrack.subscribe((track) => {
      const kind = track.kind;
      p.tracks[kind] = track;
      track.onReceiveRtp.subscribe((rtp) => {
        for (const out of p.listeners[kind]) out.writeRtp(rtp);
      });
      const r = rooms.get(p.room);
      if (!r) return;
      // Those whose own offer is not answered yet get this track with the
      // others' once it is: a transceiver added to their connection before
      // it would take their offered m-line, and the server would send on it
      // rather than receive their media.
      for (const q of r.values()) {
        if (q === p || !q.answered) continue;
        subscribe(q, p, kind);
        renegotiate(q);
      }
    });
    pc.onIceCandidate.subscribe((c) => {
      if (c) send(p, { op: 'ice', c: c.toJSON() });
    });
    room.set(kid, p);
    const list = peersOf(room);
    send(p, { op: 'joined', kid, peers: list.peers.filter((k) => k !== kid), tags: list.tags });
    for (const q of room.values()) if (q !== p) send(q, { op: 'peers', peers: list.peers.filter((k) => k !== q.kid), tags: list.tags });
    log(`sfu: ${m.room} + ${kid}${video ? ' video' : ''}`);
    return p;
  }

  async function onMessage(p, m) {
    if (m.op === 'offer' && typeof m.sdp === 'string') {
      await p.pc.setRemoteDescription({ type: 'offer', sdp: m.sdp });
      const answer = await p.pc.createAnswer();
      await p.pc.setLocalDescription(answer);
      const sdp = p.pc.localDescription.sdp;
      const setup = /a=setup:(active|passive)/.exec(sdp);
      if (setup) p.role = setup[1];
      send(p, { op: 'answer', sdp });
      p.answered = true;
      for (const c of p.pendingIce.splice(0)) p.pc.addIceCandidate(c).catch(() => {});
      // Streams of those already in the room.
      const room = rooms.get(p.room);
      for (const q of room?.values() ?? []) {
        if (q === p) continue;
        for (const kind of Object.keys(q.tracks)) subscribe(p, q, kind);
      }
      if (p.outbound.size > 0) renegotiate(p);
    } else if (m.op === 'answer' && typeof m.sdp === 'string') {
      await p.pc.setRemoteDescription({ type: 'answer', sdp: m.sdp });
      if (p.dirty) renegotiate(p);
    } else if (m.op === 'leave') {
      leave(p);
    }
  }

  // A candidate of the page: at once once the page's offer is in, else
  // after it. It does not wait behind later descriptions, whose handling
  // may wait on the connection this candidate helps to make.
  function addIce(p, c) {
    if (!c || typeof c.candidate !== 'string') return;
    const type = / typ (\w+)/.exec(c.candidate);
    if (type) p.iceTypes.add(type[1]);
    if (p.answered) p.pc.addIceCandidate(c).catch(() => {});
    else p.pendingIce.push(c);
  }

  function connection(ws) {
    let p = null;
    let chain = Promise.resolve();
    ws.on('message', (data) => {
      if (data.length > MAX_MESSAGE) return;
      let m;
      try {
        m = JSON.parse(String(data));
      } catch {
        return;
      }
      if (!m || typeof m !== 'object') return;
      if (!p) {
        if (m.op === 'join') p = admit(ws, m) ?? null;
        return;
      }
      const me = p;
      if (m.op === 'ice') {
        addIce(me, m.c);
        return;
      }
      chain = chain.then(() => onMessage(me, m)).catch((e) => log(`sfu: ${me.kid}: ${e.message}`));
    });
    ws.on('close', () => {
      if (p) leave(p);
    });
  }

  return { connection, rooms };
}

// Listens at `port` ("/sfu" only): over TLS with `cert` and `key`, else over
// plain HTTP for a relay in front that terminates TLS (zelvo-relay --sfu);
// resolves to the node server.
export function listen({ port = 0, host = '127.0.0.1', cert, key, turnSecret, log } = {}) {
  const sfu = createSfu({ turnSecret, log });
  const notFound = (req, res) => res.writeHead(404).end();
  const server = cert && key ? https.createServer({ cert, key }, notFound) : http.createServer(notFound);
  const wss = new WebSocketServer({ server, path: '/sfu', maxPayload: MAX_MESSAGE });
  wss.on('connection', (ws) => sfu.connection(ws));
  return new Promise((resolve) => server.listen(port, host, () => resolve({ server, wss, sfu })));
}

function arg(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  const { server } = await listen({
    port: Number(arg('--port') ?? 0),
    host: arg('--host') ?? '127.0.0.1',
    cert: arg('--cert') && fs.readFileSync(arg('--cert')),
    key: arg('--key') && fs.readFileSync(arg('--key')),
    turnSecret: process.env.ZELVO_SFU_TURN_SECRET || undefined,
    log: (line) => console.error(line),
  });
  console.log(`sfu: listening on ${server.address().port}`);
}
