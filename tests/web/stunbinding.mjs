// One STUN Binding request (RFC 8489, section 6) over UDP: whether a STUN or
// TURN server on `host`:`port` answers at all. A server that printed that it
// listens may still hold no socket on the port, so the call tests ask this.
import crypto from 'node:crypto';
import dgram from 'node:dgram';

const BINDING_REQUEST = 0x0001;
const BINDING_SUCCESS = 0x0101;
const MAGIC_COOKIE = 0x2112a442;

// Resolves true once a Binding success response with the request's
// transaction ID comes back, false when none came within `ms`.
export function stunAnswers(port, { host = '127.0.0.1', ms = 500 } = {}) {
  const request = Buffer.alloc(20);
  request.writeUInt16BE(BINDING_REQUEST, 0);
  request.writeUInt16BE(0, 2);
  request.writeUInt32BE(MAGIC_COOKIE, 4);
  const transaction = crypto.randomBytes(12);
  transaction.copy(request, 8);
  return new Promise((resolve) => {
    const socket = dgram.createSocket('udp4');
    const done = (answered) => {
      clearTimeout(timer);
      socket.close();
      resolve(answered);
    };
    const timer = setTimeout(() => done(false), ms);
    socket.on('error', () => done(false));
    socket.on('message', (msg) => {
      if (msg.length >= 20 && msg.readUInt16BE(0) === BINDING_SUCCESS && msg.readUInt32BE(4) === MAGIC_COOKIE &&
          msg.subarray(8, 20).equals(transaction)) done(true);
    });
    socket.send(request, port, host);
  });
}
