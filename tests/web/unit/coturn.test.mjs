// The call tests' coturn: ready only once it answers on its port, and
// started again elsewhere when the port it was given is taken.
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import net from 'node:net';
import { test } from 'node:test';

import { freeUdpPort, startCoturn } from '../coturn.mjs';
import { stunAnswers } from '../stunbinding.mjs';

// Another process's socket on `port`: turnserver cannot bind its listener
// there, though it may still print that its servers are up.
const holders = {
  'nothing': async () => null,
  'a TCP listener': (port) => new Promise((resolve) => {
    const server = net.createServer();
    server.listen(port, '127.0.0.1', () => resolve(() => server.close()));
  }),
  'a UDP socket': (port) => new Promise((resolve) => {
    const socket = dgram.createSocket('udp4');
    socket.bind(port, '127.0.0.1', () => resolve(() => socket.close()));
  }),
};

for (const [held, hold] of Object.entries(holders)) {
  test(`coturn given a port held by ${held} answers STUN where it says it listens`, async (t) => {
    const port = await freeUdpPort();
    const release = await hold(port);
    if (release) t.after(release);
    const turn = await startCoturn({ firstPort: port });
    t.after(() => turn.stop());
    assert.ok(await stunAnswers(turn.port, { ms: 2000 }), `coturn on ${turn.port} answers:\n${turn.log}`);
    assert.deepEqual(turn.turn.urls, [`turn:127.0.0.1:${turn.port}?transport=udp`]);
    if (release) assert.notEqual(turn.port, port);
    else assert.equal(turn.port, port);
  });
}

test('nothing on a port answers STUN', async () => {
  assert.equal(await stunAnswers(await freeUdpPort(), { ms: 300 }), false);
});
