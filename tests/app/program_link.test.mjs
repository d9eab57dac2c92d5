// The real program of a test build (run under `xvfb-run -a dbus-run-session`)
// on our relay on loopback: its session answers the start page, the link
// address it shows is written to "dev-link.txt", a phone driver scans and
// allows it, and the window goes on past the link screen; SIGTERM ends it
// with 0. The page is read through the DevTools port the test hooks open,
// and the hooks' fake camera and microphone are there.
//
// Environment (set by CMake): ZELVO_PROGRAM (the test-hooks build),
// ZELVO_RELAY_BIN, ZELVO_PKI_BIN, ZELVO_PHONE_BIN.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, endRun, exited, need, readText, startKeyring, startPhone, startRelay, until } from './program_kit.mjs';

test('the program links to a phone on our relay and ends on SIGTERM', { timeout: 240000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-program-link-'));
  const root = join(dir, 'desk');
  const keyring = await startKeyring(dir);
  const { relay, port } = await startRelay(dir);
  const { phone, ask } = startPhone(dir, port);
  let program;
  let browser;
  try {
    program = spawn(need('ZELVO_PROGRAM'), [], {
      stdio: ['ignore', 'inherit', 'inherit'],
      env: {
        ...process.env,
        LANGUAGE: 'en',
        ZELVO_ROOT: root,
        ZELVO_TEST_DEVTOOLS: '1',
        ZELVO_TEST_LOG: '1',
        ZELVO_TEST_FAKE_MEDIA: '1',
        ZELVO_RELAY: `https://127.0.0.1:${port}`,
        ZELVO_RELAY_ROOT: join(dir, 'pki/root.pem'),
      },
    });
    const devtools = await until(() => readText(join(root, 'devtools-port.txt')), 'the DevTools port file');
    assert.match(devtools, /^\d+$/);
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${devtools}`);
    const page = await until(
      () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('https://zelvo.invalid/web/')),
      'the program page',
    );

    // The real session answered "start" on a fresh data root.
    await page.waitForSelector('[data-key=screen-start] [data-act=link]', { timeout: 60000 }).catch(async (e) => {
      throw new Error(`${e.message}\nthe page shows: ${await page.innerText('body').catch(() => '?')}`);
    });
    assert.ok(existsSync(join(root, 'kek.bin')), 'the session opened no store');
    // The fake camera and microphone stand in for devices this machine lacks.
    const kinds = await page.evaluate(async () => (await navigator.mediaDevices.enumerateDevices()).map((d) => d.kind));
    assert.ok(kinds.includes('videoinput') && kinds.includes('audioinput'), JSON.stringify(kinds));
    await page.click('[data-key=screen-start] [data-act=link]');

    const address = await until(() => readText(join(root, 'dev-link.txt')), 'dev-link.txt');
    await page.waitForSelector('[data-key=screen-link] img.qr', { timeout: 30000 });

    const made = await ask({ cmd: 'create', name: 'Alice' });
    assert.equal(made.ok, true, JSON.stringify(made));
    const scanned = await ask({ cmd: 'scan', text: address });
    assert.equal(scanned.ok, true, JSON.stringify(scanned));
    const allowed = await ask({ cmd: 'allow', ok: true });
    assert.equal(allowed.ok, true, JSON.stringify(allowed));

    // The phone lists the desktop among its devices.
    const devices = await ask({ cmd: 'devices' });
    assert.equal(devices.ok, true, JSON.stringify(devices));
    assert.equal(devices.devices.length, 2, JSON.stringify(devices));

    // Linked: the page starts again on the running account and goes past
    // start and link to the account's own screens. (Until the chat screens'
    // methods are built the session answers their first call with
    // err.rpc.noMethod, which the boot screen shows.)
    const past = await until(
      async () => {
        try {
          if (await page.$('[data-key=screen-home], [data-key=screen-protect]')) return 'account screen';
          const fail = await page.$('.bootfail');
          if (fail) return `boot screen: ${await fail.innerText()}`;
        } catch {
          // the page was reloading
        }
        return null;
      },
      'a screen of the linked account',
    );
    assert.ok(past === 'account screen' || /no method/.test(past), past);
    assert.equal(await page.$('[data-key=screen-start], [data-key=screen-link]'), null);

    // The browser goes with the program; the DevTools connection with it.
    program.kill('SIGTERM');
    assert.equal(await exited(program), 0);
    program = undefined;
  } finally {
    await endRun({ program, browser, phone, others: [relay, keyring], dir });
  }
});
