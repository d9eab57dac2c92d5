// tools/sfu for the pages' tests: on a free loopback port, over TLS with a
// certificate made for the test (chromium runs with
// --ignore-certificate-errors), checking TURN credentials with coturn's
// shared secret; with `plain` over plain HTTP, for our relay to reach it
// behind its "/sfu" (zelvo-relay --sfu AUTHORITY); with `ownProcess` as a
// program of its own, as the local setup runs it (then `sfu`, the server's
// rooms, is null). Needs `npm ci` in tools/sfu (scripts/setup runs it).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

const serverPath = path.join(here, '..', '..', 'tools', 'sfu', 'server.mjs');

export async function startSfu({ turnSecret, plain = false, ownProcess = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-sfu-'));
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  if (!plain) {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
    { stdio: 'ignore' });
  }
  const lines = [];
  if (ownProcess) return startProcess({ turnSecret, plain, dir, cert, key, lines });
  const { listen } = await import(serverPath);
  const tls = plain ? {} : { cert: fs.readFileSync(cert), key: fs.readFileSync(key) };
  const { server, wss, sfu } = await listen({ port: 0, ...tls, turnSecret, log: (l) => lines.push(l) });
  const port = server.address().port;
  return {
    port,
    url: `${plain ? 'ws' : 'wss'}://127.0.0.1:${port}/sfu`,
    authority: `127.0.0.1:${port}`,
    sfu,
    lines,
    async stop() {
      for (const ws of wss.clients) ws.terminate();
      wss.close();
      for (const room of sfu.rooms.values()) for (const p of room.values()) p.pc.close().catch?.(() => {});
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The server as a child process; resolves once it says where it listens.
async function startProcess({ turnSecret, plain, dir, cert, key, lines }) {
  const args = [serverPath, '--port', '0', ...(plain ? [] : ['--cert', cert, '--key', key])];
  const env = { ...process.env, ZELVO_SFU_TURN_SECRET: turnSecret ?? '' };
  const child = spawn(process.execPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.on('data', (d) => lines.push(...String(d).split('\n').filter(Boolean)));
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /sfu: listening on (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`tools/sfu ended: ${code}\n${lines.join('\n')}`)));
  });
  const ended = new Promise((r) => child.on('exit', r));
  return {
    port,
    url: `${plain ? 'ws' : 'wss'}://127.0.0.1:${port}/sfu`,
    authority: `127.0.0.1:${port}`,
    sfu: null,
    lines,
    pid: child.pid,
    async stop() {
      child.kill('SIGTERM');
      await ended;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
