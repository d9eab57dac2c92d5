// A scripted media server for the group call page's tests: playwright
// answers the page's WebSocket to "/sfu" (routeWebSocket) and a tab of the
// harness's chromium holds the server's side of the peer connection, so
// that offers get real answers and forwarded streams carry real frames.
//
//   const sfu = await scriptedSfu(h);
//   sfu.onJoin = (conn, m) => conn.send({op: 'joined', kid: 1, peers: [2]});
//   sfu.conns          every connection: {got: [messages], closed, send(m), close()}
//   await sfu.forward(conn, {label: 'k2', kid: 2, key})   a stream labelled
//                      `label` whose frames are sealed under `kid` and `key`
import { ORIGIN } from './harness.mjs';

export const SFU_URL = 'wss://relay.invalid/sfu';

export async function scriptedSfu(h) {
  const tab = await h.context.newPage();
  await tab.goto(`${ORIGIN}/web/fixtures/plain.html`);
  // The server's tab holds one peer connection per page connection; its
  // own media (a fake microphone) is what it forwards.
  await tab.evaluate(async () => {
    const { createCipher } = await import('/web/call/worker.js');
    const s = await navigator.mediaDevices.getUserMedia({ audio: true });
    const gathered = (pc) => new Promise((resolve) => {
      if (pc.iceGatheringState === 'complete') resolve();
      pc.addEventListener('icegatheringstatechange', () => {
        if (pc.iceGatheringState === 'complete') resolve();
      });
      setTimeout(resolve, 3000);
    });
    const pcs = new Map();
    window.srv = {
      async answer(n, sdp) {
        const pc = new RTCPeerConnection({ encodedInsertableStreams: true });
        pcs.set(n, pc);
        await pc.setRemoteDescription({ type: 'offer', sdp });
        for (const t of pc.getTransceivers()) {
          const { readable, writable } = t.receiver.createEncodedStreams();
          readable.pipeTo(writable).catch(() => {});
        }
        await pc.setLocalDescription(await pc.createAnswer());
        await gathered(pc);
        return pc.localDescription.sdp;
      },
      ice: (n, c) => pcs.get(n)?.addIceCandidate(c).catch(() => {}),
      async forward(n, label, kid, key) {
        const pc = pcs.get(n);
        const track = s.getAudioTracks()[0].clone();
        const stream = new MediaStream([track]);
        const tx = pc.addTransceiver(track, { direction: 'sendonly', streams: [stream] });
        const cipher = createCipher();
        await cipher.onGroupKeys({ send: { kid, ver: 1, key: Uint8Array.from(key) }, recv: [], switchMs: 0 });
        const { readable, writable } = tx.sender.createEncodedStreams();
        cipher.transform(readable, writable, 'send');
        await pc.setLocalDescription(await pc.createOffer());
        // The server stays the DTLS client it became in the first answer,
        // as a forwarding server says in every later offer.
        return pc.localDescription.sdp.split(stream.id).join(label).replaceAll('a=setup:actpass', 'a=setup:active');
      },
      accept: (n, sdp) => pcs.get(n).setRemoteDescription({ type: 'answer', sdp }),
      close(n) {
        pcs.get(n)?.close();
        pcs.delete(n);
      },
    };
  });

  const sfu = {
    conns: [],
    // The default script: admitted as KID 1 among `peers`, offers answered.
    peers: [2, 3],
    onJoin: (conn) => conn.send({ op: 'joined', kid: 1, peers: sfu.peers, tags: {} }),
    answerOffers: true,
    async forward(conn, { label, kid, key }) {
      await conn.idle();
      const answered = conn.next('answer');
      conn.send({ op: 'offer', sdp: await tab.evaluate(([n, l, k, b]) => window.srv.forward(n, l, k, b), [conn.n, label, kid, key]) });
      const a = await answered;
      await tab.evaluate(([n, sdp]) => window.srv.accept(n, sdp), [conn.n, a.sdp]);
    },
    close: () => tab.close(),
  };

  await h.context.routeWebSocket(SFU_URL, (ws) => {
    const waiters = [];
    // One message after another, as a server would: ICE never reaches a
    // connection before the offer it belongs to.
    let chain = Promise.resolve();
    const conn = {
      idle: () => chain,
      n: sfu.conns.length + 1,
      got: [],
      closed: false,
      send: (m) => ws.send(JSON.stringify(m)),
      close: () => ws.close(),
      // The next message of this op.
      next: (op) => new Promise((resolve) => waiters.push({ op, resolve })),
    };
    sfu.conns.push(conn);
    ws.onClose(() => {
      conn.closed = true;
      tab.evaluate((n) => window.srv.close(n), conn.n).catch(() => {});
    });
    ws.onMessage((text) => {
      chain = chain.then(() => handle(text)).catch(() => {});
    });
    const handle = async (text) => {
      const m = JSON.parse(String(text));
      conn.got.push(m);
      for (const w of waiters.splice(0)) {
        if (w.op === m.op) w.resolve(m);
        else waiters.push(w);
      }
      if (m.op === 'join') sfu.onJoin(conn, m);
      else if (m.op === 'offer' && sfu.answerOffers) {
        const sdp = await tab.evaluate(([n, o]) => window.srv.answer(n, o), [conn.n, m.sdp]);
        conn.send({ op: 'answer', sdp });
      } else if (m.op === 'ice' && m.c) {
        await tab.evaluate(([n, c]) => window.srv.ice(n, c), [conn.n, m.c]);
      }
    };
  });
  return sfu;
}
