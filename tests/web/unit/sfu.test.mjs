// tools/sfu's admission rules, with stand-in sockets: credentials, seats,
// the room's limits and the KIDs it hands out.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { test } from 'node:test';

const { createSfu, turnCredentialHolds, MAX_PARTICIPANTS, MAX_VIDEO } = await import('../../../tools/sfu/server.mjs');

function socket() {
  const handlers = {};
  return {
    readyState: 1,
    sent: [],
    closed: false,
    send(t) { this.sent.push(JSON.parse(t)); },
    close() { this.closed = true; },
    on(ev, fn) { handlers[ev] = fn; },
    say(m) { handlers.message(Buffer.from(JSON.stringify(m))); },
    drop() { handlers.close(); },
  };
}

function join(sfu, over = {}) {
  const ws = socket();
  sfu.connection(ws);
  ws.say({ op: 'join', room: 'r', video: false, tag: crypto.randomBytes(16).toString('hex'), box: 'Ym94', ...over });
  return ws;
}

test('TURN credentials hold only when made with the secret and not expired', () => {
  const now = 1_700_000_000;
  const user = `${now + 60}:zelvo`;
  const good = crypto.createHmac('sha1', 's3').update(user).digest('base64');
  assert.equal(turnCredentialHolds('s3', user, good, now), true);
  assert.equal(turnCredentialHolds('other', user, good, now), false);
  assert.equal(turnCredentialHolds('s3', user, good, now + 61), false);
  assert.equal(turnCredentialHolds('s3', 'zelvo', good, now), false);
  assert.equal(turnCredentialHolds('s3', user, undefined, now), false);
});

test('joins are admitted with KIDs, and refused with the words the page knows', () => {
  const sfu = createSfu({ turnSecret: 's3' });
  const a = join(sfu, { tag: 'seat-a' });
  assert.deepEqual(a.sent[0], { op: 'joined', kid: 1, peers: [], tags: { 1: 'seat-a' } });
  const b = join(sfu, { tag: 'seat-b' });
  assert.deepEqual(b.sent[0], { op: 'joined', kid: 2, peers: [1], tags: { 1: 'seat-a', 2: 'seat-b' } });
  assert.deepEqual(a.sent[1], { op: 'peers', peers: [2], tags: { 1: 'seat-a', 2: 'seat-b' } });

  const refused = [
    ['seat in use', { tag: 'seat-a' }, 'seat'],
    ['no credential', { box: undefined }, 'auth'],
    ['TURN credential not made with the secret', { box: undefined, auth: { u: `${Date.now()}:x`, c: 'nope' } }, 'auth'],
    ['no room', { room: '' }, 'bad'],
    ['no tag', { tag: 7 }, 'bad'],
  ];
  for (const [what, over, why] of refused) {
    const ws = join(sfu, over);
    assert.deepEqual(ws.sent, [{ op: 'error', why }], what);
    assert.equal(ws.closed, true, what);
  }
  // A leaving participant frees its KID and the others hear of it.
  a.drop();
  assert.deepEqual(b.sent.at(-1), { op: 'peers', peers: [], tags: { 2: 'seat-b' } });
  assert.equal(join(sfu).sent[0].kid, 1);
});

test('a room holds 16 participants, 8 of them with video', () => {
  const sfu = createSfu();
  const socks = [];
  for (let i = 0; i < MAX_VIDEO; i++) socks.push(join(sfu, { video: true }));
  assert.deepEqual(join(sfu, { video: true }).sent, [{ op: 'error', why: 'video_full' }]);
  for (let i = MAX_VIDEO; i < MAX_PARTICIPANTS; i++) socks.push(join(sfu));
  assert.deepEqual(socks.map((s) => s.sent[0].kid), Array.from({ length: 16 }, (_, i) => i + 1));
  assert.deepEqual(join(sfu).sent, [{ op: 'error', why: 'full' }]);
  for (const s of socks) s.drop();
  assert.equal(sfu.rooms.size, 0);
});

// A participant's side of the media negotiation, on werift as the server
// is: one sending audio track, offers and answers through its socket.
const { createRequire } = await import('node:module');
const { RTCPeerConnection, MediaStreamTrack } = createRequire(new URL('../../../tools/sfu/', import.meta.url))('werift');

const settle = async (ws, op, from) => {
  for (let i = 0; i < 500; i++) {
    const m = ws.sent.slice(from).find((x) => x.op === op);
    if (m) return m;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`no ${op} came`);
};

// The direction the answer or offer `sdp` gives the m-section of `mid`.
const directionOf = (sdp, mid) => {
  const section = sdp.split(/\r\nm=/).find((s) => s.includes(`\r\na=mid:${mid}\r\n`));
  return /\r\na=(sendrecv|sendonly|recvonly|inactive)\r\n/.exec(`\r\n${section}\r\n`)?.[1];
};

// The descriptions go without their addresses: only the negotiation is
// looked at, and a connection would leave werift's timers running.
const unreachable = (sdp) => sdp.replace(/a=candidate:[^\r\n]*\r\n/g, '');

async function offerAudio(ws) {
  const pc = new RTCPeerConnection({ iceServers: [] });
  const tx = pc.addTransceiver(new MediaStreamTrack({ kind: 'audio' }), { direction: 'sendrecv' });
  await pc.setLocalDescription(await pc.createOffer());
  const from = ws.sent.length;
  ws.say({ op: 'offer', sdp: unreachable(pc.localDescription.sdp) });
  const answer = await settle(ws, 'answer', from);
  await pc.setRemoteDescription({ type: 'answer', sdp: unreachable(answer.sdp) });
  return { pc, mid: tx.mid, answer: answer.sdp };
}

test("a participant whose offer comes after another's track still sends its own media and gets the other's", async () => {
  const sfu = createSfu();
  const a = join(sfu, { tag: 'seat-a' });
  // b is in the room before a's track reaches the server, and offers after.
  const b = join(sfu, { tag: 'seat-b' });
  const pa = await offerAudio(a);
  const fromB = b.sent.length;
  const pb = await offerAudio(b);
  try {
    // The server takes b's own audio on b's m-line; a's comes on one of its own.
    assert.equal(directionOf(pb.answer, pb.mid), 'recvonly');
    const offer = await settle(b, 'offer', fromB);
    assert.match(offer.sdp, /\r\na=msid:k1 /);
    // a is offered b's audio.
    assert.match((await settle(a, 'offer', 0)).sdp, /\r\na=msid:k2 /);
  } finally {
    await pa.pc.close();
    await pb.pc.close();
    a.drop();
    b.drop();
  }
});
