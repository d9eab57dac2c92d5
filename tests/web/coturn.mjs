// Debian's coturn for the call tests: a TURN server on a free loopback port
// with a shared secret, relaying between loopback peers; stopped by the test.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { stunAnswers } from './stunbinding.mjs';

export function freeUdpPort() {
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket('udp4');
    s.on('error', reject);
    s.bind(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// turnserver's arguments: loopback only, no TLS, time-limited credentials
// made from `secret`, its log on stdout.
export function turnserverArgs(port, secret, pidfile) {
  return [
    '-n', '--no-cli', '--no-tls', '--no-dtls', '--listening-ip', '127.0.0.1', '--relay-ip', '127.0.0.1',
    '-p', String(port), '--use-auth-secret', '--static-auth-secret', secret, '--realm', 'zelvo.test',
    '--allow-loopback-peers', '--min-port', '49152', '--max-port', '65535', '--pidfile', pidfile,
    '--log-file', 'stdout', '--simple-log',
  ];
}

// Starts turnserver through `launch(port)` (which gives the child process)
// until one answers a STUN Binding request on its port. A port free for UDP
// a moment ago may be taken by then, or held for TCP by another process:
// turnserver still says its listeners opened, yet answers nothing there; so
// it is stopped and started again on another port. `firstPort` is the port
// tried first (a free one when not given). Resolves { child, port }.
export async function launchCoturn(launch, { firstPort, attempts = 5, ms = 5000 } = {}) {
  const failures = [];
  for (let i = 0; i < attempts; i++) {
    const port = i === 0 && firstPort ? firstPort : await freeUdpPort();
    const child = launch(port);
    let exit = null;
    const exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => resolve((exit = code ?? signal)));
      child.once('error', (e) => resolve((exit = e.message)));
    });
    const end = Date.now() + ms;
    while (exit === null && Date.now() < end) {
      if (await stunAnswers(port)) return { child, port };
    }
    if (exit === null) {
      child.kill('SIGKILL');
      await exited;
      failures.push(`port ${port}: no answer to a STUN Binding request within ${ms} ms`);
    } else {
      failures.push(`port ${port}: turnserver ended (${exit})`);
    }
  }
  throw new Error(`turnserver did not start: ${failures.join('; ')}`);
}

// Time-limited TURN credentials for coturn's `--use-auth-secret`.
function turnCredentials(secret, ttl = 3600) {
  const username = `${Math.floor(Date.now() / 1000) + ttl}:zelvo`;
  const credential = crypto.createHmac('sha1', secret).update(username).digest('base64');
  return { username, credential, ttl };
}

// Starts turnserver; resolves once it answers. `turn` holds the ICE server
// entry with time-limited credentials made from the shared secret, `secret`
// the secret itself (for a media server that checks those credentials),
// `log` what turnserver printed so far.
export async function startCoturn({ firstPort } = {}) {
  const secret = crypto.randomBytes(16).toString('hex');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-turn-'));
  let log = '';
  const { child, port } = await launchCoturn((p) => {
    const c = spawn('turnserver', turnserverArgs(p, secret, path.join(dir, 'pid')), { stdio: ['ignore', 'pipe', 'pipe'] });
    c.stdout.on('data', (d) => (log += d));
    c.stderr.on('data', (d) => (log += d));
    c.on('error', (e) => (log += `${e.message}\n`));
    return c;
  }, { firstPort }).catch((e) => {
    fs.rmSync(dir, { recursive: true, force: true });
    throw new Error(`${e.message}\n${log}`);
  });
  return {
    turn: { urls: [`turn:127.0.0.1:${port}?transport=udp`], ...turnCredentials(secret) },
    secret,
    port,
    get log() {
      return log;
    },
    stop() {
      child.kill('SIGTERM');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
