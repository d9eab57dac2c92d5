// Debian's coturn for the call tests: a TURN server on a free loopback port
// with a shared secret, relaying between loopback peers; stopped by the test.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function freeUdpPort() {
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket('udp4');
    s.on('error', reject);
    s.bind(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Starts turnserver; resolves once it listens. `turn` holds the ICE server
// entry with time-limited credentials made from the shared secret.
export async function startCoturn() {
  const port = await freeUdpPort();
  const secret = crypto.randomBytes(16).toString('hex');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-turn-'));
  const child = spawn('turnserver', [
    '-n', '--no-cli', '--no-tls', '--no-dtls', '--listening-ip', '127.0.0.1', '--relay-ip', '127.0.0.1',
    '-p', String(port), '--use-auth-secret', '--static-auth-secret', secret, '--realm', 'zelvo.test',
    '--allow-loopback-peers', '--min-port', '49152', '--max-port', '65535', '--pidfile', path.join(dir, 'pid'),
    '--log-file', 'stdout', '--simple-log',
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`turnserver did not start:\n${log}`)), 10000);
    const onData = (d) => {
      log += d;
      if (/listener opened on/i.test(log) || /Total (UDP|General) servers/i.test(log)) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => reject(new Error(`turnserver ended: ${code}\n${log}`)));
  });
  const username = `${Math.floor(Date.now() / 1000) + 3600}:zelvo`;
  const credential = crypto.createHmac('sha1', secret).update(username).digest('base64');
  return {
    turn: { urls: [`turn:127.0.0.1:${port}?transport=udp`], username, credential, ttl: 3600 },
    stop() {
      child.kill('SIGTERM');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
