// The TURN servers a call page is handed, built into its peer connection by
// the page itself in chromium: our relay on loopback over HTTPS, as the
// program reaches it, forces each TURN answer (its test switches), the real
// session (devhost's web-host mode, with the real calls hub and engine) of
// a desktop linked to Alice's phone driver tidies it, and a call to her
// contact Boris opens the call page. Chromium refuses a whole peer
// connection whose TURN user name is over 509 bytes or empty, whose
// credential is empty, or whose address has a transport other than udp or
// tcp; the page must never be handed any of them. The relay and both phones
// are stopped by their IDs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import { after, before, test } from 'node:test';

import { FAKE_MEDIA } from '../harness.mjs';
import { befriend, deskHost, linkToList, startPhonePair } from '../linked.mjs';
import { until } from '../until.mjs';
import { screenOf } from './shellkit.mjs';

const PIN = '2468013579';
const LONG = 30000;

let w;
let h;
let alice;
let boris;
before(async () => {
  w = await startPhonePair('zelvo-callturn-', { args: FAKE_MEDIA }, { tls: true, args: ['--test-control'] });
  ({ h, alice, boris } = w);
  // Each frame notes the servers every peer connection was asked for and
  // whether chromium built it, before the frame's own scripts run.
  await h.page.addInitScript(() => {
    const Real = window.RTCPeerConnection;
    window.builtPeers = [];
    window.RTCPeerConnection = new Proxy(Real, {
      construct(target, args, newTarget) {
        const rec = { iceServers: JSON.parse(JSON.stringify(args[0]?.iceServers ?? [])) };
        window.builtPeers.push(rec);
        try {
          const pc = Reflect.construct(target, args, newTarget);
          rec.built = true;
          return pc;
        } catch (e) {
          rec.error = String(e.message);
          throw e;
        }
      },
    });
  });
});
after(async () => {
  await w?.close();
});

// One call to the relay's test switches; resolves with its JSON answer.
function relayControl(what, body) {
  return new Promise((resolve, reject) => {
    const req = https.request(`${w.relay.base}/test/${what}`, { method: 'POST', ca: fs.readFileSync(w.relay.rootPem) }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => (res.statusCode === 200 ? resolve(JSON.parse(text)) : reject(new Error(`relay /test/${what}: ${text}`))));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

const callFrame = () => h.page.frames().find((f) => f.url().includes('/web/call/call.html'));

// Boundary values: a rule that let one byte more, or another transport,
// through would hand chromium a server it refuses.
const name509 = 'u'.repeat(509);
const cases = [
  // Refused answers first: a refused answer leaves a call the credentials
  // of the call before it.
  { name: 'a user name of 510 bytes', username: 'u'.repeat(510), credential: 'c', urls: ['turn:127.0.0.1:3478?transport=udp'], want: [] },
  { name: 'a user name of 256 Cyrillic letters (512 bytes)', username: 'ж'.repeat(256), credential: 'c', urls: ['turn:127.0.0.1:3478'], want: [] },
  { name: 'no user name', username: '', credential: 'c', urls: ['turn:127.0.0.1:3478?transport=udp'], want: [] },
  { name: 'no credential', username: 'u', credential: '', urls: ['turn:127.0.0.1:3478?transport=udp'], want: [] },
  {
    name: 'a user name and credential of 509 bytes, transports the browser refuses among others',
    username: name509,
    credential: 'ж'.repeat(254) + 'c',
    urls: ['turn:127.0.0.1:3478?transport=foo', 'turn:127.0.0.1:3478?transport=udp', 'turns:127.0.0.1:5349?transport=tls',
      'turn:127.0.0.1:3478?transport=TCP', 'turn:127.0.0.1:3478?transport=udp&transport=tcp'],
    want: [{ urls: ['turn:127.0.0.1:3478?transport=udp', 'turn:127.0.0.1:3478?transport=TCP'], username: name509, credential: 'ж'.repeat(254) + 'c' }],
  },
];

test('the call page builds its peer connection from every TURN answer the relay may give', async () => {
  deskHost(h);
  await alice.must({ cmd: 'create', name: 'Alice' });
  await boris.must({ cmd: 'create', name: 'Boris' });
  const { bOfA: borisOnAlice } = await befriend(alice, boris, 'Boris', LONG);
  await linkToList(h, alice, w.dir, PIN, LONG);
  await h.page.evaluate(async (cid) => (await import('/web/app.js')).shell.go('chat', cid), borisOnAlice);
  await h.page.waitForSelector(screenOf('chat'), { state: 'attached', timeout: LONG });

  let asked = (await relayControl('count', { path: '/v1/turn' })).count;
  for (const c of cases) {
    // A lifetime of 0: the engine keeps no answer for the next call.
    await relayControl('fault', {
      kind: 'force', path: '/v1/turn', times: 1, status: 200,
      body: JSON.stringify({ urls: c.urls, username: c.username, credential: c.credential, ttl: 0 }),
    });
    await h.page.locator(`${screenOf('chat')} button[aria-label="Audio call"]`).click();
    await h.page.waitForSelector('iframe.call', { timeout: LONG });
    // The page was handed what came of the forced answer, not of a fetch
    // that never reached the relay.
    assert.equal((await relayControl('count', { path: '/v1/turn' })).count, ++asked, `${c.name}: the relay gave its answer`);
    const tried = await until(`${c.name}: the call page builds a peer connection`,
      async () => (await callFrame().evaluate(() => window.builtPeers))[0], LONG);
    assert.equal(tried.error, undefined, `${c.name}: chromium refused the servers`);
    assert.equal(tried.built, true, c.name);
    assert.deepEqual(tried.iceServers, c.want, c.name);
    // The offer went out: the page calls on.
    await until(`${c.name}: the page calls`, async () => ['Calling…', 'Ringing…'].includes((await callFrame().textContent('#status')).trim()));
    await callFrame().locator('#end').click({ noWaitAfter: true });
    await h.page.waitForSelector('iframe.call', { state: 'detached', timeout: LONG });
    await relayControl('clear', {});
  }
});
