// The desktop's own page calls (desk.*) answered by the real program of a
// test build, asked from its page as the settings page asks them: the
// desktop information, the settings and their effects (autostart entry,
// auto-lock on a lock of the desktop session from a logind on a private
// bus), the PIN rule without a key chip, moving the key into a software
// TPM, the key file under a keyring without a default collection and its
// move into the keyring, installing, the hand-over to the installed copy, portable mode, and
// uninstalling from the settings.
//
// Run under `xvfb-run -a dbus-run-session` with DBUS_SYSTEM_BUS_ADDRESS set
// to the private session bus (logind's mock stands on it). Environment (set
// by CMake): ZELVO_PROGRAM (the test-hooks build), ZELVO_RELAY_BIN,
// ZELVO_PKI_BIN, ZELVO_PHONE_BIN. With ZELVO_TEST_SHOTS set to a folder the
// test leaves screenshots of the real window there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readlinkSync, readdirSync, existsSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  deskCall, endRun, exited, keyringItems, keyringOwned, linkToPhone, programPage, readText, startKeyring, startPhone, startProgram,
  startRelay, until,
} from './program_kit.mjs';

const prefsOf = (root) => JSON.parse(readFileSync(join(root, 'desktop.json'), 'utf8'));

// The real window as the X server shows it, when screenshots are wanted.
function shot(root, name) {
  const dir = process.env.ZELVO_TEST_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  execFileSync('import', ['-window', 'root', join(dir, `${name}.png`)]);
}

// python3-dbusmock's logind on the private system bus, with session c1 of
// this user.
async function startLogind() {
  const logind = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--system', '--template', 'logind'], { stdio: 'ignore' });
  const call = (path, method, ...args) =>
    execFileSync('gdbus', ['call', '--system', '--dest', 'org.freedesktop.login1', '--object-path', path, '--method', method, ...args], {
      stdio: ['ignore', 'pipe', 'pipe'],
    }).toString();
  await until(() => {
    try {
      return call('/org/freedesktop/login1', 'org.freedesktop.DBus.Mock.AddSession', 'c1', 'seat0', String(process.getuid()), 'tester', 'true')
        .includes('/org/freedesktop/login1/session/c1');
    } catch {
      return false;
    }
  }, 'the logind mock', 20000);
  return {
    logind,
    lock: () => call('/org/freedesktop/login1/session/c1', 'org.freedesktop.login1.Session.Lock'),
  };
}

// Counts the page events of one name from now on (until the page reloads).
async function countEvents(page, name) {
  await page.evaluate((name) => {
    globalThis.__counted = 0;
    globalThis.chrome.webview.addEventListener('message', (e) => {
      let msg = e && typeof e === 'object' && 'data' in e ? e.data : e;
      if (typeof msg === 'string') msg = JSON.parse(msg);
      if (msg && msg.ev === name) globalThis.__counted += 1;
    });
  }, name);
  return () => page.evaluate(() => globalThis.__counted);
}

test('desktop settings and the PIN rule without a chip, through the page', { timeout: 300000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-program-desk-'));
  const root = join(dir, 'Zelvo');
  const keyring = await startKeyring(dir);
  const { logind, lock } = await startLogind();
  const { relay, port } = await startRelay(dir);
  const { phone, ask } = startPhone(dir, port);
  let program;
  let browser;
  try {
    program = startProgram(root, port, dir, { ZELVO_TEST_TPM: 'none', XDG_SESSION_ID: 'c1' });
    let page;
    ({ browser, page } = await programPage(root));
    await page.waitForSelector('[data-key=screen-start] [data-act=link]', { timeout: 60000 });

    // The store is open: the key's keeping is known, and there is no chip.
    const info = await deskCall(page, 'desk.info');
    assert.equal(info.version, '0.8.12');
    assert.equal(info.build, '47');
    assert.equal(info.portable, false);
    assert.equal(info.chip, false);
    assert.equal(info.chipNow, false);
    assert.equal('chipBroken' in info, false, JSON.stringify(info));
    assert.equal(info.protector, 'keyring');

    // Settings keep to their values; a refused one changes nothing.
    for (const [k, v, ok] of [
      ['autolock', 120, false], ['autolock', 60.5, false], ['autostart', 'true', false], ['lang', 'EN', false],
      ['theme', 'dark', true], ['autolock', 300, true],
    ]) {
      const r = await deskCall(page, 'desk.set', { k, v });
      if (ok) assert.deepEqual(r, {}, `${k}=${JSON.stringify(v)}`);
      else assert.deepEqual(r, { err: 'no such setting' }, `${k}=${JSON.stringify(v)}`);
    }
    assert.equal(prefsOf(root).autolock, 300);
    assert.equal(prefsOf(root).theme, 'dark');

    // Autostart is a desktop entry that starts the installed program hidden.
    const entry = join(root, 'xdg/autostart/app.zelvo.Zelvo.test.desktop');
    assert.deepEqual(await deskCall(page, 'desk.set', { k: 'autostart', v: true }), {});
    assert.match(readText(entry), /^Exec=".*\/Zelvo\/zelvo" --tray$/m);
    assert.deepEqual(await deskCall(page, 'desk.set', { k: 'autostart', v: false }), {});
    assert.equal(existsSync(entry), false);
    assert.equal(prefsOf(root).autostart, false);
    assert.deepEqual(await deskCall(page, 'desk.set', { k: 'autostart', v: true }), {});

    // Linked: without a chip the PIN is a must and has 10 to 12 digits.
    await linkToPhone(page, root, ask);
    await page.waitForSelector('[data-key=screen-protect]', { timeout: 30000 });
    assert.ok(await page.$('[data-key=screen-protect] [data-key=chip-warn]'), 'no word about the missing chip');
    assert.equal(await page.$('[data-key=screen-protect] [data-act=noPin]'), null, '"Do not set a PIN" is offered');
    await page.fill('[data-key=protect-pin]', '123456');
    await page.click('[data-key=screen-protect] [data-act=setPin]');
    await until(async () => (await page.innerText('.toast').catch(() => '')).includes('10 to 12 digits'), 'the PIN rule');
    shot(root, 'protect-no-chip');

    // Auto-lock off: a locked desktop session locks nothing; "when the
    // system locks or sleeps", it locks. (A suspend takes the same way in
    // the program; here it would also drop the browser's DevTools
    // connections, so the suspend's own signal is left to the session
    // watch's suite.)
    assert.deepEqual(await deskCall(page, 'desk.set', { k: 'autolock', v: 0 }), {});
    const locks = await countEvents(page, 'lockNow');
    lock();
    assert.deepEqual(await deskCall(page, 'desk.set', { k: 'autolock', v: -1 }), {});
    lock();
    await until(async () => (await locks()) >= 1, 'lockNow after the lock', 20000);
    assert.equal(await locks(), 1);
    assert.equal(prefsOf(root).autolock, -1);

    program.kill('SIGTERM');
    assert.equal(await exited(program), 0);
    program = undefined;
  } finally {
    await endRun({ program, browser, phone, others: [relay, keyring, logind], dir });
  }
});

test('the key moves into a TPM that starts answering', { timeout: 240000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-program-chip-'));
  const root = join(dir, 'desk');
  const keyring = await startKeyring(dir);
  const { relay, port } = await startRelay(dir);
  // The software TPM listens on Unix sockets in the test's own folder (the
  // TCTI finds the control socket beside the server's, with ".ctrl"), so no
  // other process can answer in its place before it starts.
  const tpmSocket = join(dir, 'tpm.sock');
  let program;
  let browser;
  let swtpm;
  try {
    // The TPM is there but does not answer yet: the key goes to the keyring.
    program = startProgram(root, port, dir, { ZELVO_TEST_TPM: `swtpm:path=${tpmSocket}` });
    let page;
    ({ browser, page } = await programPage(root));
    await page.waitForSelector('[data-key=screen-start] [data-act=link]', { timeout: 60000 });
    const broken = await deskCall(page, 'desk.info');
    assert.equal(broken.chip, false);
    assert.equal(broken.chipNow, false);
    assert.equal(broken.chipBroken, true);
    // Moving it fails while the chip does not answer, and changes nothing.
    const refused = await deskCall(page, 'desk.toChip');
    assert.ok(refused && typeof refused.err === 'string' && refused.err !== '', JSON.stringify(refused));
    assert.equal(readFileSync(join(root, 'kek.bin'))[4], 2, 'the key is not in the keyring');
    assert.equal(keyringItems(), 1);

    mkdirSync(join(dir, 'tpm'));
    swtpm = spawn('swtpm', ['socket', '--tpm2', '--server', `type=unixio,path=${tpmSocket}`, '--ctrl',
      `type=unixio,path=${tpmSocket}.ctrl`, '--tpmstate', `dir=${join(dir, 'tpm')}`, '--flags', 'not-need-init,startup-clear'],
    { stdio: 'ignore' });
    const ready = await until(async () => {
      const i = await deskCall(page, 'desk.info');
      return i.chipNow === true ? i : null;
    }, 'the TPM answering', 30000);
    assert.equal(ready.chip, false);
    assert.equal('chipBroken' in ready, false);

    assert.deepEqual(await deskCall(page, 'desk.toChip'), {});
    const moved = await deskCall(page, 'desk.info');
    assert.equal(moved.chip, true);
    assert.equal(moved.protector, 'tpm');
    assert.equal('chipNow' in moved, false);
    assert.equal(readFileSync(join(root, 'kek.bin'))[4], 1, 'the key is not in the chip');
    assert.equal(keyringItems(), 0, 'the keyring item is left');

    program.kill('SIGTERM');
    assert.equal(await exited(program), 0);
    program = undefined;
  } finally {
    await endRun({ program, browser, others: [relay, keyring, swtpm], dir });
  }
});

test('a keyring without a default collection: the key file, named, and moved into the keyring once it has one', { timeout: 300000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-program-keyfile-'));
  const root = join(dir, 'Zelvo');
  let keyring = await startKeyring(dir, { login: false });
  const { relay, port } = await startRelay(dir);
  let program;
  let browser;
  try {
    program = startProgram(root, port, dir, { ZELVO_TEST_TPM: 'none' });
    let page;
    ({ browser, page } = await programPage(root));
    await page.waitForSelector('[data-key=screen-start] [data-act=link]', { timeout: 60000 });
    const inFile = await deskCall(page, 'desk.info');
    assert.equal(inFile.protector, 'file', JSON.stringify(inFile));
    assert.equal('keyringNow' in inFile, false);
    assert.equal(readFileSync(join(root, 'kek.bin'))[4], 3, 'the key is not in the key file');

    // A login keyring is made: the keyring can take the key now.
    keyring.kill('SIGTERM');
    await exited(keyring);
    await until(() => !keyringOwned(), 'the keyring gone', 30000);
    keyring = await startKeyring(dir);
    await until(async () => (await deskCall(page, 'desk.info')).keyringNow === true, 'the move offered', 30000);
    assert.deepEqual(await deskCall(page, 'desk.toKeyring'), {});
    const moved = await deskCall(page, 'desk.info');
    assert.equal(moved.protector, 'keyring');
    assert.equal('keyringNow' in moved, false);
    assert.equal(readFileSync(join(root, 'kek.bin'))[4], 2, 'the key is not in the keyring');
    assert.equal(existsSync(join(root, 'kek.key')), false, 'the key file is left');
    assert.equal(keyringItems(), 1);

    program.kill('SIGTERM');
    assert.equal(await exited(program), 0);
    program = undefined;
  } finally {
    await endRun({ program, browser, others: [relay, keyring], dir });
  }
});

// The process whose program file is `file`, by its process ID. The program
// is not dumpable, so its /proc/<pid>/exe is closed to the same user's
// unprivileged processes (root reads it): one that cannot be read is an
// error here, never "not running".
function pidOf(file) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let exe;
    try {
      exe = readlinkSync(`/proc/${entry}/exe`);
    } catch (e) {
      if (e.code === 'ENOENT') continue; // gone, or a kernel thread
      // Another user's process may be closed to us; one started from `file` may not.
      let argv0 = '';
      try {
        argv0 = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0];
      } catch {
        continue; // gone meanwhile
      }
      if (argv0 === file) throw new Error(`cannot read /proc/${entry}/exe of the program: ${e.message}`);
      continue;
    }
    if (exe === file) return Number(entry);
  }
  return 0;
}

const alive = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return false;
  }
};

test('a copy that is not the installed one hands over to it and uninstalls; a portable one installs nothing', { timeout: 300000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-program-install-'));
  const keyring = await startKeyring(dir);
  // A release list with no release for this platform: up to date.
  mkdirSync(join(dir, 'downloads'));
  writeFileSync(join(dir, 'downloads/versions.json'), '{"linux-x86_64": null}');
  const { relay, port } = await startRelay(dir, ['--downloads', join(dir, 'downloads')]);
  let program;
  let browser;
  let installedPid = 0;
  try {
    // Portable: nothing installed, no entries, no updates.
    const portableRoot = join(dir, 'portable');
    program = startProgram(portableRoot, port, dir, { ZELVO_TEST_INSTALL: '1' }, ['--portable']);
    let page;
    ({ browser, page } = await programPage(portableRoot));
    await page.waitForSelector('[data-key=screen-start] [data-act=link]', { timeout: 60000 });
    assert.equal((await deskCall(page, 'desk.info')).portable, true);
    assert.deepEqual(await deskCall(page, 'desk.updateNow'), {
      err: "Zelvo doesn't update itself in portable mode — download the new version",
    });
    assert.deepEqual(await deskCall(page, 'desk.set', { k: 'autostart', v: true }), {});
    assert.equal(existsSync(join(portableRoot, 'zelvo')), false);
    assert.equal(existsSync(join(portableRoot, 'xdg')), false);
    assert.equal(existsSync(join(portableRoot, 'update')), false);
    await browser.close();
    browser = undefined;
    program.kill('SIGTERM');
    assert.equal(await exited(program), 0);

    // Another copy: it installs itself as the root's "zelvo", writes the
    // entries, starts the installed copy and ends.
    const root = join(dir, 'Zelvo');
    program = startProgram(root, port, dir, { ZELVO_TEST_INSTALL: '1' });
    assert.equal(await exited(program), 0);
    program = undefined;
    const installed = join(root, 'zelvo');
    assert.equal(statSync(installed).mode & 0o777, 0o700);
    const app = readText(join(root, 'xdg/applications/app.zelvo.Zelvo.test.desktop'));
    assert.match(app, /^X-Zelvo-Build=47$/m);
    assert.ok(app.includes(`Exec="${installed}"`), app);
    assert.match(readText(join(root, 'xdg/autostart/app.zelvo.Zelvo.test.desktop')), / --tray$/m);

    installedPid = await until(() => pidOf(installed), 'the installed copy running');
    ({ browser, page } = await programPage(root));
    await page.waitForSelector('[data-key=screen-start] [data-act=link]', { timeout: 60000 });
    assert.equal((await deskCall(page, 'desk.info')).portable, false);
    // The installed copy checks for releases; the test build has no
    // update-signing key, so it trusts none and says so.
    assert.deepEqual(await deskCall(page, 'desk.updateNow'), { err: "Updates aren't available in this build of Zelvo" });
    assert.ok(readText(join(root, 'desktop.json')).includes('"updAt"'));

    // Uninstalling from the settings: the program ends, its entries and
    // its folder with the program file go.
    // (Its answer may not get out before the browser goes.)
    const uninstalled = await deskCall(page, 'desk.uninstall').catch(() => ({}));
    assert.equal(uninstalled.err, undefined, uninstalled.err);
    await until(() => !alive(installedPid), 'the installed copy to end', 20000);
    installedPid = 0;
    assert.equal(existsSync(join(root, 'xdg/autostart/app.zelvo.Zelvo.test.desktop')), false);
    assert.equal(existsSync(root), false, 'the data root is still there');
  } finally {
    if (installedPid && alive(installedPid)) process.kill(installedPid, 'SIGKILL');
    await endRun({ program, browser, others: [relay, keyring], dir });
  }
});
