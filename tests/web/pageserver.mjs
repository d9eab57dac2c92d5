// The page server chromium loads the pages from: a real HTTPS listener on
// loopback that answers every request for the pages' host with what the
// harness gives for its path. Chromium reaches it under the pages' own
// origin (https://zelvo.invalid): its resolver maps that host to the
// listener, and it accepts the listener's certificate by its key alone, as
// if it were valid, so that the pages keep their secure origin. Serving
// through the network, not through an intercepted route, spares every
// request a round trip through the driver; a test that routes requests on
// purpose still can.
//
//   const s = await startPageServer({host, pki, answer});
//   answer(path, req) -> {status, headers, body}   path escaped, without
//                   query; or {status, headers, open(res)} for a stream the
//                   answer writes itself
//   s.browserArgs   chromium's switches that send `host` here
//   await s.close()
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http2 from 'node:http2';
import os from 'node:os';
import path from 'node:path';

// A loopback certificate from zelvo-test-pki, made once per program.
const made = new Map();
function certificateOf(pki) {
  if (!made.has(pki)) {
    const making = new Promise((resolve, reject) => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-pages-pki-'));
      const p = spawn(pki, [dir], { stdio: ['ignore', 'ignore', 'inherit'] });
      p.on('error', reject);
      p.on('close', (code) => {
        try {
          if (code !== 0) throw new Error(`zelvo-test-pki: ${code}`);
          const cert = fs.readFileSync(path.join(dir, 'leaf.pem'));
          const key = fs.readFileSync(path.join(dir, 'leaf.key'));
          const spki = new crypto.X509Certificate(cert).publicKey.export({ type: 'spki', format: 'der' });
          resolve({ cert, key, spki: crypto.createHash('sha256').update(spki).digest('base64') });
        } catch (e) {
          reject(e);
        } finally {
          fs.rmSync(dir, { recursive: true, force: true });
        }
      });
    });
    made.set(pki, making);
    making.catch(() => made.delete(pki));
  }
  return made.get(pki);
}

export async function startPageServer({ host, pki, answer }) {
  const { cert, key, spki } = await certificateOf(pki);
  // HTTP/2: a page's many modules go over one connection at once, not six
  // at a time.
  const server = http2.createSecureServer({ cert, key, allowHTTP1: true }, async (req, res) => {
    try {
      if ((req.authority || req.headers.host) !== host) throw new Error('a request for another host');
      const a = await answer(req.url.replace(/\?.*$/s, ''), req);
      if (a.open) {
        res.writeHead(a.status, a.headers);
        a.open(res);
        return;
      }
      res.writeHead(a.status, { ...a.headers, 'Content-Length': a.body.length });
      res.end(req.method === 'HEAD' ? undefined : a.body);
    } catch {
      // The browser sees a failed request, as it would from a host that fails.
      res.destroy();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.once('close', () => sockets.delete(socket));
  });
  return {
    browserArgs: [`--host-resolver-rules=MAP ${host} 127.0.0.1:${port}`, `--ignore-certificate-errors-spki-list=${spki}`],
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        for (const socket of sockets) socket.destroy();
      }),
  };
}
