// Group pages in a room of tools/sfu for the pages' tests: coturn, the
// media server in this process (checking coturn's credentials) and the
// harness whose devhost points the group pages at it; pages joined in relay
// mode over the fake hub and handed their first keys.
//
//   const room = groupRoom();
//   before(() => room.start());  after(() => room.stop());
//   const { p, pg } = await room.joinPage(hub, 1, { base: 100, mark: '', me: 'p', group: 'g1', ... });
import { FAKE_MEDIA, startHarness } from './harness.mjs';
import { startCoturn } from './coturn.mjs';
import { startSfu } from './sfuserver.mjs';
import { until } from './until.mjs';

// The media server is on the loopback: chromium's local-network checks would
// refuse a page of another origin reaching it.
const MEDIA = [...FAKE_MEDIA, '--ignore-certificate-errors',
  '--disable-features=LocalNetworkAccessChecks'];

// The media key of a KID's send key version `ver`.
export const key = (kid, ver = 1) => Array.from({ length: 32 }, (_, i) => (i * 13 + kid * 7 + ver * 31) & 0xff);

export const gframe = (p) => p.frames().find((f) => f.url().includes('/web/gcall/gcall.html'));

// Media on a loaded machine can take a while to start: a minute by default.
export const waitFor = (what, fn, ms = 60000) => until(what, fn, ms);

// The KID each page got when it joined.
export const kidsOf = (recs) => recs.map((pg) => pg.posted('/api/gcall/joined')[0].data.kid);

// The hub's first keys: each page's own send key and its peers' receive keys.
export function handKeys(recs, kids) {
  recs.forEach((pg, i) => {
    pg.push({ op: 'keys', keys: { send: { kid: kids[i], ver: 1, key: key(kids[i]) },
      recv: kids.filter((_, j) => j !== i).map((k) => ({ kid: k, ver: 1, key: key(k) })), switchMs: 0 } });
  });
}

// `h`, `sfu` and `turn` are set once start() has made them; stop() ends
// whatever start() made, also after a failed start.
export function groupRoom() {
  const room = {
    h: null,
    sfu: null,
    turn: null,
    async start() {
      room.turn = await startCoturn();
      room.sfu = await startSfu({ turnSecret: room.turn.secret });
      room.h = await startHarness({ fixtures: true, args: MEDIA, devhostArgs: ['--media-host', room.sfu.authority] });
    },
    async stop() {
      await room.h?.close();
      await room.sfu?.stop();
      room.turn?.stop();
    },
    // The `i`th group page of a call on the fake hub, joined: page number
    // `base + i`, its tags marked with `mark` and its name `me` with `i`;
    // `prepare(p)` runs on the new tab before the page loads.
    async joinPage(hub, i, { base, mark, me, group, name, room: roomName, kind, prepare }) {
      const no = String(base + i);
      const pg = hub.page(no, { group, name, room: roomName, kind, sfu: room.sfu.url, turn: room.turn.turn,
        texts: {}, lang: 'en', theme: 'light', tag: `tag-${mark}${i}`, relay: true, me: `${me}${i}` });
      pg.answers['/api/gcall/seat'] = { tag: `seat-${mark}${i}` };
      pg.answers['/api/gcall/joined'] = { ok: true };
      const p = await room.h.context.newPage();
      if (prepare) await prepare(p);
      await p.exposeFunction('fakeHub', hub.handle);
      await p.goto(`https://zelvo.invalid/web/fixtures/callhost.html?g=1&p=${no}`);
      await waitFor(`page ${i} joined`, async () => pg.posted('/api/gcall/joined').length === 1);
      return { p, pg };
    },
  };
  return room;
}
