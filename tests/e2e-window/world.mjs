// The processes of the end-to-end window run: the relay over HTTPS with its
// test root, coturn, tools/sfu, the desktop session's D-Bus stand-ins, the
// keyring, phone drivers and the program itself. Every process is started
// with a log of its own in the run's log folder and stopped by its own
// process ID when the run ends, passed or failed.
//
// Needs a private X server and session bus (`xvfb-run -a dbus-run-session --`);
// the session bus also serves as the system bus for the logind stand-in.
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import { appendFileSync, mkdirSync, openSync, closeSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchCoturn, turnserverArgs } from '../web/coturn.mjs';

export function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
}

// Polls `probe` until it gives a truthy value, at most `ms`; no fixed sleeps.
export async function until(probe, what, ms = 30000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const got = await probe();
      if (got) return got;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ` (${last.message})` : ''}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const readText = (path) => (existsSync(path) ? readFileSync(path, 'utf8').trim() : '');

export function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode ?? child.signalCode);
    else child.once('exit', (code, signal) => resolve(code ?? signal));
  });
}

// The processes of one run, each with its log in `logs`.
export class World {
  constructor(dir, logs) {
    this.dir = dir;
    this.logs = logs;
    this.children = [];
    mkdirSync(logs, { recursive: true });
    // The private session bus stands in for the system bus too (logind).
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error('no session bus: run under dbus-run-session');
    process.env.DBUS_SYSTEM_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
  }

  // Starts `cmd`; stdout goes to the log unless `pipeOut`, stderr always,
  // each of its lines headed by the time it came when `stamped`.
  start(name, cmd, args, { env = process.env, pipeIn = false, pipeOut = false, stamped = false } = {}) {
    const path = join(this.logs, `${name}.log`);
    const log = openSync(path, 'a');
    const child = spawn(cmd, args, { env, stdio: [pipeIn ? 'pipe' : 'ignore', pipeOut ? 'pipe' : log, stamped ? 'pipe' : log] });
    closeSync(log);
    if (stamped) {
      createInterface({ input: child.stderr }).on('line', (line) => appendFileSync(path, `${new Date().toISOString()} ${line}\n`));
    }
    child.on('error', () => {});
    child.zelvoName = name;
    this.children.push(child);
    return child;
  }

  // Stops one process by its ID: SIGTERM, then SIGKILL past `ms`.
  async stop(child, ms = 10000) {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), ms);
      await exited(child);
      clearTimeout(timer);
    }
    this.children = this.children.filter((c) => c !== child);
  }

  // Stops every process still running, the latest started first.
  async stopAll() {
    for (const child of [...this.children].reverse()) await this.stop(child);
  }

  // The relay on a free port over HTTPS with a test root of its own, handing
  // out TURN credentials for `turn`.
  async relay(turn) {
    execFileSync(need('ZELVO_PKI_BIN'), [join(this.dir, 'pki')]);
    const relay = this.start('relay', need('ZELVO_RELAY_BIN'), [
      '--listen', '127.0.0.1:0', '--cert', join(this.dir, 'pki/leaf.pem'), '--key', join(this.dir, 'pki/leaf.key'),
      '--data', join(this.dir, 'relay'), '--turn-url', turn.url, '--turn-secret', turn.secret,
    ], { pipeOut: true });
    const port = await new Promise((resolve, reject) => {
      createInterface({ input: relay.stdout }).once('line', resolve);
      relay.once('exit', () => reject(new Error('the relay did not start (see relay.log)')));
    });
    this.port = Number(port);
    this.base = `https://127.0.0.1:${this.port}`;
    this.root = join(this.dir, 'pki/root.pem');
    return relay;
  }

  // Debian's coturn on a free loopback port with a fresh shared secret;
  // resolves once it answers there.
  async coturn() {
    const secret = crypto.randomBytes(16).toString('hex');
    const { child, port } = await launchCoturn((p) => this.start('coturn', 'turnserver',
      turnserverArgs(p, secret, join(this.dir, 'turn.pid'))));
    this.turnSecret = secret;
    return { child, secret, url: `turn:127.0.0.1:${port}?transport=udp`, port };
  }

  // tools/sfu over TLS with the relay's test leaf, checking coturn's
  // credentials; resolves once it listens.
  async sfu(turnSecret) {
    const child = this.start('sfu', process.execPath, [
      need('ZELVO_SFU_SERVER'), '--port', '0', '--cert', join(this.dir, 'pki/leaf.pem'), '--key', join(this.dir, 'pki/leaf.key'),
    ], { env: { ...process.env, ZELVO_SFU_TURN_SECRET: turnSecret } });
    await until(() => /listen/i.test(readText(join(this.logs, 'sfu.log'))), 'the media server to listen', 20000);
    return child;
  }

  // Debian's python3-dbusmock (not whatever python3 comes first on the PATH)
  // on the session bus (`--system` puts it on the system bus, which here is
  // the same private bus).
  async dbusmock(name, args, ready) {
    const child = this.start(name, '/usr/bin/python3', ['-m', 'dbusmock', ...args]);
    await until(() => {
      try {
        return ready();
      } catch {
        return false;
      }
    }, `${name} on the bus`, 20000);
    return child;
  }

  // gnome-keyring with its login keyring made and unlocked, in a home of
  // the run's own.
  async keyring() {
    const home = join(this.dir, 'home');
    mkdirSync(join(home, 'data'), { recursive: true });
    const child = this.start('keyring', 'gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data') }, pipeIn: true,
    });
    this.keyringPassword = crypto.randomBytes(12).toString('hex');
    child.stdin.end(this.keyringPassword);
    await until(() => gdbus(['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets']).includes('true'), 'the keyring', 20000);
    return child;
  }
}

export function gdbus(args) {
  return execFileSync('gdbus', args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString().trim();
}
