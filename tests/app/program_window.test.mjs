// Closing the real window of a test build's program (the window manager's
// WM_DELETE_WINDOW, which Xvfb's missing window manager leaves to us) keeps
// the program, its browser and its tray item alive, tells the user once,
// and the tray's "Open Zelvo" or a second start brings a window back on the
// same linked session; the tray's "Quit Zelvo" ends everything within 10 s.
// A call that rings while the window is closed (a second phone driver rings
// the account) shows a notification naming nobody, and the window it
// brings back shows the ring card until the caller gives up.
//
// Run under `xvfb-run -a dbus-run-session`. Environment (set by CMake):
// ZELVO_PROGRAM, ZELVO_RELAY_BIN, ZELVO_PKI_BIN, ZELVO_PHONE_BIN and
// ZELVO_WM_CLOSE (the helper that sends WM_DELETE_WINDOW). With
// ZELVO_TEST_SHOTS set to a folder the test leaves screenshots there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  busCall, chromium, endRun, exited, linkToPhone, need, programPage, readText, startKeyring, startPhone, startProgram, startRelay,
  startTrayWatcher, until,
} from './program_kit.mjs';
import { clickMenu, trayOf, trayProp } from '../e2e-window/tray.mjs';

const visibleWindows = () => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'Zelvo']).toString().split(/\s+/).filter(Boolean);
  } catch {
    return []; // xdotool fails when it finds none
  }
};
// The visible windows once there is one.
const someWindows = () => {
  const w = visibleWindows();
  return w.length > 0 ? w : null;
};

function shot(name) {
  const dir = process.env.ZELVO_TEST_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  execFileSync('import', ['-window', 'root', join(dir, `${name}.png`)]);
}

// python3-dbusmock's notification daemon; the bodies of the notifications
// shown so far, and a click on one of them (`id` as the daemon numbered it,
// from 1) or on one of its buttons.
async function startNotifier() {
  const daemon = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'notification_daemon'], { stdio: 'ignore' });
  const calls = () => busCall('org.freedesktop.Notifications', '/org/freedesktop/Notifications', 'org.freedesktop.DBus.Mock.GetCalls');
  await until(() => {
    try {
      calls();
      return true;
    } catch {
      return false;
    }
  }, 'the notification daemon', 20000);
  const click = (id, action) =>
    busCall('org.freedesktop.Notifications', '/org/freedesktop/Notifications', 'org.freedesktop.DBus.Mock.EmitSignal',
      'org.freedesktop.Notifications', 'ActionInvoked', 'us', `[<uint32 ${id}>, <'${action}'>]`);
  // Each Notify's arguments as printed, in the order shown (the daemon
  // numbers them 1, 2, ...).
  const shown = () => calls().split("'Notify'").slice(1);
  return { daemon, notified: (text) => calls().split(text).length - 1, shown, click };
}

// The browser process of the data root `root`: the one with the DevTools pipe.
function browserPid(root) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let args;
    try {
      // The browser rewrites its title: its arguments may be one text.
      args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').replace(/\0/g, ' ').split(' ');
    } catch {
      continue; // gone meanwhile
    }
    // (Its helpers carry its switches too, and a type of their own.)
    if (args.includes('--remote-debugging-pipe') && args.includes(`--user-data-dir=${root}/wv2`) &&
        !args.some((a) => a.startsWith('--type='))) {
      return Number(entry);
    }
  }
  return 0;
}

// The crash dumps under `dir`.
function dumpsIn(dir) {
  if (!existsSync(dir)) return 0;
  return readdirSync(dir, { recursive: true }).filter((f) => String(f).endsWith('.dmp')).length;
}

// The page of the program's browser that shows the lock screen, once one does.
async function lockScreenOf(browser) {
  for (const p of browser.contexts().flatMap((c) => c.pages())) {
    if (await p.$('[data-key=screen-lock]').catch(() => null)) return p;
  }
  return null;
}

// What the tests start from: the session's keyring, tray watcher and
// notification daemon, our relay, Alice's phone, and the program on a fresh
// data folder, linked to that phone through its page. `end()` stops all of
// it (the program and browser as `program` and `browser` then hold them)
// and removes the folder; a failed start ends what it started.
async function linkedProgram(name, envOf = () => ({})) {
  const dir = mkdtempSync(join(tmpdir(), `zelvo-program-${name}-`));
  const root = join(dir, 'desk');
  const keyring = await startKeyring(dir);
  const watcher = await startTrayWatcher();
  const notifier = await startNotifier();
  const { relay, port } = await startRelay(dir);
  const { phone, ask } = startPhone(dir, port);
  const run = { dir, root, port, ask, notifier, others: [relay, keyring, watcher, notifier.daemon] };
  run.end = () => endRun({ program: run.program, browser: run.browser, phone, others: run.others, dir });
  try {
    run.program = startProgram(root, port, dir, { ZELVO_TEST_TPM: 'none', ...envOf(dir) });
    ({ browser: run.browser, page: run.page } = await programPage(root));
    await run.page.waitForSelector('[data-key=screen-start] [data-act=link]', { timeout: 60000 });
    await linkToPhone(run.page, root, ask);
  } catch (e) {
    await run.end();
    throw e;
  }
  return run;
}

// Protects the new account with a PIN and gives the program's tray item
// once the account shows.
async function protectAndFindTray({ page, program }) {
  await page.fill('[data-key=protect-pin]', '1234567890');
  await page.click('[data-key=screen-protect] [data-act=setPin]');
  await page.waitForSelector('[data-key=screen-home]', { timeout: 60000 });
  return trayOf(program.pid);
}

// Kills the program's browser and waits until the one the program starts
// again shows its page on the lock screen; `run.browser` is then the new
// one's DevTools connection.
async function restartBrowser(run) {
  const killed = browserPid(run.root);
  assert.ok(killed, 'no browser process');
  rmSync(join(run.root, 'devtools-port.txt'));
  process.kill(killed, 'SIGKILL');
  await until(() => !run.browser.isConnected(), 'the DevTools connection to end', 20000);
  ({ browser: run.browser } = await programPage(run.root));
  assert.notEqual(browserPid(run.root), killed);
  await until(() => lockScreenOf(run.browser), 'the lock screen in the new browser', 60000);
}

test('a closed window leaves the program in the tray and comes back on the same session', { timeout: 300000 }, async () => {
  const run = await linkedProgram('window');
  const { dir, root, port, browser } = run;
  const { notified } = run.notifier;
  try {
    let { page } = run;
    const tray = await trayOf(run.program.pid);
    const background = 'Zelvo is running in the background';

    for (const round of [1, 2]) {
      const [id] = await until(someWindows, 'the window');
      execFileSync(need('ZELVO_WM_CLOSE'), [id]);
      await until(() => visibleWindows().length === 0, 'the window to close', 30000);
      // Told once, the first time ever.
      if (round === 1) await until(() => notified(background) === 1, 'the notice about the tray', 20000);
      assert.equal(run.program.exitCode, null, 'the program ended');
      assert.equal(browser.isConnected(), true, 'the browser ended');
      assert.match(await trayProp(tray, 'Title'), /'Zelvo'/);

      // Back through the tray's "Open Zelvo", then through a second start,
      // which hands over to this one and ends.
      const before = new Set(browser.contexts().flatMap((c) => c.pages()));
      if (round === 1) {
        await clickMenu(tray, 'Open Zelvo');
      } else {
        assert.equal(await exited(startProgram(root, port, dir, { ZELVO_TEST_TPM: 'none' })), 0);
      }
      const [back] = await until(someWindows, 'the window back from the tray', 30000);
      const geometry = execFileSync('xdotool', ['getwindowgeometry', back]).toString();
      assert.match(geometry, /Geometry: \d+x\d+/);
      // A new page on the same session: the linked account, no start or
      // link screen.
      page = await until(
        () => browser.contexts().flatMap((c) => c.pages()).find((p) => !before.has(p) && p.url().startsWith('https://zelvo.invalid/web/')),
        'the page of the new window',
      );
      await page.waitForSelector('[data-key=screen-protect], [data-key=screen-home]', { timeout: 60000 }).catch(async (e) => {
        // Whether the page got its channel to the program tells most.
        const channel = await page.evaluate(() => typeof globalThis.chrome?.webview).catch((x) => x.message);
        const shows = await page.innerText('body').catch(() => '?');
        throw new Error(`round ${round}: ${e.message}\nthe page at ${page.url()} shows: ${shows}\nchrome.webview: ${channel}`);
      });
      assert.equal(await page.$('[data-key=screen-start], [data-key=screen-link]'), null);
      if (round === 1) shot('window-back-from-tray');
    }
    assert.equal(notified(background), 1);

    const quitAt = Date.now();
    await clickMenu(tray, 'Quit Zelvo');
    assert.equal(await exited(run.program), 0);
    run.program = undefined;
    assert.ok(Date.now() - quitAt < 10000, `quitting took ${Date.now() - quitAt} ms`);
    await until(() => !browser.isConnected(), 'the browser to end', 10000);
  } finally {
    await run.end();
  }
});

test('a call ringing while the window is closed rings through a notification that brings the window back with the ring card', { timeout: 300000 }, async () => {
  const run = await linkedProgram('ring');
  const { browser, ask } = run;
  const { shown, click } = run.notifier;
  const bob = startPhone(run.dir, run.port, 'phone-bob');
  run.others.push(bob.phone);
  try {
    let { page } = run;
    // Bob becomes Alice's contact; the program learns him from her phone.
    assert.equal((await bob.ask({ cmd: 'create', name: 'Bob' })).ok, true);
    const invite = await ask({ cmd: 'invite' });
    const accepted = await bob.ask({ cmd: 'accept', text: invite.link });
    assert.equal(accepted.ok, true, JSON.stringify(accepted));
    const home = () => page.evaluate(async () => JSON.stringify(await (await import('/web/app.js')).shell.call('home', {})));
    await until(async () => (await home()).includes('Bob'), 'Bob in the program\'s chats', 90000);

    const [id] = await until(someWindows, 'the window');
    execFileSync(need('ZELVO_WM_CLOSE'), [id]);
    await until(() => visibleWindows().length === 0, 'the window to close', 30000);
    const before = new Set(browser.contexts().flatMap((c) => c.pages()));

    const call = await bob.ask({ cmd: 'ring', chat: accepted.contact, kind: 'video' });
    assert.equal(call.ok, true, JSON.stringify(call));
    // The notification says what rings and names nobody: the screen may
    // be locked with others around.
    const ringAt = await until(() => {
      const i = shown().findIndex((n) => n.includes('ring:'));
      return i >= 0 ? i + 1 : 0;
    }, 'the ring notification', 60000);
    const note = shown()[ringAt - 1];
    assert.match(note, /'Zelvo'/);
    assert.match(note, /'Video call'/);
    assert.doesNotMatch(note, /Bob/);
    assert.match(note, /'ring:\d+:answer', 'Answer', 'ring:\d+:decline', 'Decline'/);

    // A click on it opens a new window whose page shows the ring card.
    click(ringAt, 'default');
    await until(someWindows, 'the window back from the notification', 30000);
    page = await until(
      () => browser.contexts().flatMap((c) => c.pages()).find((p) => !before.has(p) && p.url().startsWith('https://zelvo.invalid/web/')),
      'the page of the new window',
    );
    const card = page.locator('.overlay.ring-wrap');
    await card.waitFor({ timeout: 60000 });
    assert.match(await card.innerText(), /Bob/);
    assert.equal(await card.getByRole('button', { name: 'Answer', exact: true }).count(), 1);
    shot('window-back-with-ring');

    // Bob gives up: the card goes, and a window opened later shows none.
    assert.equal((await bob.ask({ cmd: 'hangup', chat: accepted.contact, call: call.call })).ok, true);
    await card.waitFor({ state: 'detached', timeout: 60000 });
  } finally {
    await run.end();
  }
});

// Developer tools never stay open in the window: the browser's shortcut
// opens a DevTools window, which the program closes at once. A page process
// that crashes locks the session and the page comes back on the lock
// screen, its crash dump inside the program's folder; a killed browser is
// started again, its window on the lock screen. The program and its tray
// item live on through all of it.
test('developer tools close at once; a crashed page or a killed browser comes back on the lock screen', { timeout: 300000 }, async () => {
  // The program's own home, where the browser would leave its dumps.
  const run = await linkedProgram('broken', (dir) => ({ HOME: join(dir, 'home') }));
  const { dir, root } = run;
  try {
    const { page } = run;
    const tray = await protectAndFindTray(run);

    // Ctrl+Shift+I in the window: a DevTools window opens and is closed.
    const targets = await run.browser.newBrowserCDPSession();
    const opened = new Set();
    const closed = new Set();
    const seen = ({ targetInfo }) => {
      if (targetInfo.url.startsWith('devtools://')) opened.add(targetInfo.targetId);
    };
    targets.on('Target.targetCreated', seen);
    targets.on('Target.targetInfoChanged', seen);
    targets.on('Target.targetDestroyed', ({ targetId }) => closed.add(targetId));
    await targets.send('Target.setDiscoverTargets', { discover: true, filter: [{}] });
    const [id] = await until(someWindows, 'the window');
    execFileSync('xdotool', ['windowfocus', '--sync', id, 'key', 'ctrl+shift+i']);
    await until(() => opened.size > 0, 'the shortcut to reach the browser', 20000);
    await until(() => [...opened].every((t) => closed.has(t)), 'the DevTools window to close', 20000);

    // The page's process crashes: its dump stays in the profile, and the
    // page comes back on the lock screen.
    const session = await page.context().newCDPSession(page);
    session.send('Page.crash').catch(() => {});
    await until(() => dumpsIn(join(root, 'wv2')) > 0, 'the crash dump in the profile', 30000);
    assert.equal(existsSync(join(dir, 'home/.config/chromium')), false, 'the browser wrote into the user\'s Chromium folder');
    // (A crashed page stays crashed for the connection that saw it crash: a
    // new connection sees the page loaded again.)
    const reconnected = async () => {
      assert.equal(run.program.exitCode, null, 'the program ended after the crash');
      await run.browser?.close().catch(() => {});
      run.browser = await chromium.connectOverCDP(`http://127.0.0.1:${readText(join(root, 'devtools-port.txt'))}`).catch(() => undefined);
      return run.browser && lockScreenOf(run.browser);
    };
    await until(reconnected, 'the lock screen after the crash', 60000);
    assert.equal(run.program.exitCode, null, 'the program ended');
    shot('lock-after-page-crash');

    // The browser is killed: a new one opens the window on the lock screen.
    await restartBrowser(run);
    await until(someWindows, 'the window of the new browser', 30000);
    assert.equal(run.program.exitCode, null, 'the program ended');
    assert.match(await trayProp(tray, 'Title'), /'Zelvo — locked'/);
    // Its log says what happened: the browser went and is started again,
    // and the program goes on.
    assert.match(run.program.logged(), /^zelvo: WebView2: браузер закрылся и запускается заново$/m);
    assert.doesNotMatch(run.program.logged(), /программа завершается/);
    shot('lock-after-browser-restart');
  } finally {
    await run.end();
  }
});

// Where the window of the class is and how large: xdotool's "Position:
// 50,40" and "Geometry: 1200x820" as [left, top, width, height].
function placeOf(id) {
  const said = execFileSync('xdotool', ['getwindowgeometry', id]).toString();
  const at = said.match(/Position: (-?\d+),(-?\d+)/);
  const size = said.match(/Geometry: (\d+)x(\d+)/);
  assert.ok(at && size, `xdotool said: ${said}`);
  return [at[1], at[2], size[1], size[2]].map(Number);
}

// The window's place as the program stored it, once it has one.
const storedPlace = (root) => {
  const text = readText(join(root, 'desktop.json'));
  return text ? JSON.parse(text).win : null;
};

// A browser started again opens its window where the old one was, at its
// size, and a program in the tray stays there until the tray opens it.
test('a browser started again keeps the window\'s size, place and hidden state', { timeout: 300000 }, async () => {
  const run = await linkedProgram('kept');
  const { root } = run;
  const kept = [50, 40, 1200, 820];
  try {
    const tray = await protectAndFindTray(run);

    // The user moves and sizes the window; the program keeps its place.
    const [id] = await until(someWindows, 'the window');
    assert.notDeepEqual(placeOf(id), kept);
    execFileSync('xdotool', ['windowsize', '--sync', id, String(kept[2]), String(kept[3])]);
    execFileSync('xdotool', ['windowmove', '--sync', id, String(kept[0]), String(kept[1])]);
    assert.deepEqual(placeOf(id), kept);
    await until(() => JSON.stringify(storedPlace(root)) === JSON.stringify(kept), 'the window\'s place in desktop.json', 20000);

    // Shown: the new window opens at that place and size.
    await restartBrowser(run);
    const [back] = await until(someWindows, 'the window of the new browser', 30000);
    assert.deepEqual(placeOf(back), kept);
    shot('window-kept-after-browser-restart');

    // In the tray: the new window stays off the screen until the tray's
    // "Open Zelvo", and then opens at the same place.
    execFileSync(need('ZELVO_WM_CLOSE'), [back]);
    await until(() => visibleWindows().length === 0, 'the window to close', 30000);
    await restartBrowser(run);
    assert.deepEqual(visibleWindows(), [], 'the window of the new browser is on the screen');
    await clickMenu(tray, 'Open Zelvo');
    const [opened] = await until(someWindows, 'the window opened from the tray', 30000);
    assert.deepEqual(visibleWindows(), [opened], 'more than the window came on the screen');
    assert.deepEqual(placeOf(opened), kept);
    assert.ok(await lockScreenOf(run.browser), 'the opened window does not show the lock screen');
    shot('window-opened-from-the-tray-after-browser-restart');
    assert.equal(run.program.exitCode, null, 'the program ended');
  } finally {
    await run.end();
  }
});
