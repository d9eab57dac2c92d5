// A person's first hour with the desktop program, through its real window:
// the program of a test-hooks build under Xvfb, linked to phone drivers on
// our relay over HTTPS, driven by playwright-core over the DevTools port of
// its hooks by what a person sees and presses. Each step is a named test
// step with a screenshot; a failed step names itself and the steps after it
// are skipped. Logs and screenshots stay in ZELVO_E2E_ARTEFACTS.
//
// Run under `xvfb-run -a dbus-run-session --`. Environment (set by CMake):
// ZELVO_PROGRAM, ZELVO_RELAY_BIN, ZELVO_PKI_BIN, ZELVO_PHONE_BIN,
// ZELVO_WM_CLOSE (tests/app's window-close helper), ZELVO_SFU_SERVER,
// ZELVO_E2E_ARTEFACTS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { TEN_DIGITS, chatRow, linkByQr, openChat, protect, see, shown, unlock } from './person.mjs';
import { findLeaks, keyForms, textForms } from './leaks.mjs';
import { startCast } from './cast.mjs';
import { LATITUDE, STORED, looks, segments, writePhoto } from './photo.mjs';
import { PAGE_ORIGIN, Program } from './program.mjs';
import { Shots } from './shots.mjs';
import { lockSession } from './session.mjs';
import { clickMenu, trayOf } from './tray.mjs';
import { en, enStart } from './texts.mjs';
import { World, exited, need, until } from './world.mjs';

const artefacts = process.env.ZELVO_E2E_ARTEFACTS || join(tmpdir(), 'zelvo-e2e-window');
// Every text the run sends carries this, so the leak scan can look for it.
const MARKER = `zmk${crypto.randomBytes(6).toString('hex')}`;
let shots;
// The secret part of each link address the run read.
const linkSecrets = [];
// The PINs of the run: ten digits, as a computer without a key chip needs.
const PIN = String(crypto.randomInt(1e9, 1e10));
const PIN2 = String(crypto.randomInt(1e9, 1e10));

// Closes a program's window as a person does, with the window manager's
// close (Xvfb has no window manager: tests/app's helper sends its
// WM_DELETE_WINDOW); the program stays in the tray. Whether the window went.
async function closeToTray(program) {
  const windowsOf = () => {
    const ids = [];
    for (const pid of program.children()) {
      try {
        ids.push(...execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).toString().split(/\s+/).filter(Boolean));
      } catch {
        // xdotool fails when it finds none
      }
    }
    return ids;
  };
  const [id] = await until(() => { const w = windowsOf(); return w.length > 0 && w; }, `program ${program.name}'s window`);
  execFileSync(need('ZELVO_WM_CLOSE'), [id]);
  await until(() => windowsOf().length === 0, `program ${program.name}'s window to close`, 30000);
  assert.equal(program.child.exitCode, null, `program ${program.name} ended with its window`);
  return true;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const callFrame = (page) => page.frames().find((f) => f.url().includes('/web/call/call.html'));

test('a first hour with the desktop program', { timeout: 600000 }, async (t) => {
  rmSync(artefacts, { recursive: true, force: true });
  const dir = mkdtempSync(join(tmpdir(), 'zelvo-e2e-window-'));
  // What the run itself hands in (the camera's photo, the QR pictures read
  // from the page): left out of the search for leaks.
  const inputs = join(dir, 'inputs');
  mkdirSync(inputs);
  const world = new World(dir, join(artefacts, 'logs'));
  const x = new Program(world, 'x');
  const y = new Program(world, 'y');
  let notifications;
  shots = new Shots(join(artefacts, 'shots'));
  let failed = '';
  let passed = false;

  // One named step: skipped after a failure, a failure picture on its own.
  const step = (name, body) =>
    t.test(name, async (s) => {
      if (failed) {
        s.skip(`step "${failed}" failed`);
        return;
      }
      try {
        await body(s);
      } catch (e) {
        failed = name;
        for (const p of [x, y]) {
          if (p.page) await p.page.screenshot({ path: join(artefacts, 'shots', `failed-${name.replace(/\W+/g, '-')}-${p.name}.png`) }).catch(() => {});
        }
        throw e;
      }
    });

  const [A, B, C] = [{}, {}, {}];
  try {
    notifications = await startCast(world, { A, B, C });
    // Twenty texts between A and B before the desktop is linked.
    const history = [];
    for (let i = 1; i <= 20; i++) {
      const text = `History ${String(i).padStart(2, '0')} ${MARKER}`;
      history.push(text);
      if (i % 2) await A.phone.ask({ cmd: 'send', chat: B.onA, text });
      else await B.phone.ask({ cmd: 'send', chat: B.toA, text });
      // Each arrives before the next leaves, so both sides hold one order.
      await A.phone.lines(B.onA, (l) => l.some((m) => m.text === text), `history ${i}`);
    }

    await step('1 fresh start and link', async () => {
      const address = await linkByQr(x, A.phone, 'Alice', inputs, (name) => shots.take(x.page, name));
      linkSecrets.push(address.slice(address.indexOf('#') + 1));
      const devices = (await A.phone.ask({ cmd: 'devices' })).devices;
      assert.equal(devices.length, 2, JSON.stringify(devices));
    });

    await step('2 history', async () => {
      const page = x.page;
      await protect(page, PIN, (name) => shots.take(page, name));
      const list = await see(page, page.locator('[data-key=chat-list]'), 'the chat list', 60000);
      // Bob's chat has the latest line, so it leads the chats (the account's
      // saved messages keep their place on top).
      const firstChat = async () => (await list.getByRole('button').allInnerTexts())
        .find((r) => !r.includes(en('lbl.home.saved'))) || '';
      await until(async () => /Bob/.test(await firstChat()), 'Bob first in the chat list');
      assert.match(await firstChat(), /History 20/);
      await openChat(page, 'Bob');
      const sent = await A.phone.lines(B.onA, (l) => l.length >= 20, 'the history');
      const rows = page.locator('.msg .txt');
      await until(async () => (await rows.allInnerTexts()).filter((r) => r.includes(MARKER)).length === 20,
        'twenty history lines in the chat', 30000).catch(async (e) => {
        throw new Error(`${e.message}\nthe page shows: ${await shown(page)}`);
      });
      assert.deepEqual((await rows.allInnerTexts()).filter((r) => r.includes(MARKER)), history);
      // Each line shows its time, as this window's clock and language put it.
      const times = await page.locator('.msg').evaluateAll((els) => els.map((e) => [
        e.querySelector('.txt')?.textContent || '', e.querySelector('.meta')?.textContent || '',
      ]));
      for (const line of sent) {
        const want = await page.evaluate((at) => new Intl.DateTimeFormat('en', { hour: '2-digit', minute: '2-digit' })
          .format(new Date(at)), line.at);
        const row = times.find(([text]) => text === line.text);
        assert.ok(row && row[1].includes(want), `${line.text}: "${row?.[1]}" lacks ${want}`);
      }
      await shots.take(page, '05-history');
    });

    await step('3 send a text', async () => {
      const page = x.page;
      const text = `Hello Bob from the computer ${MARKER}`;
      const field = page.getByRole('textbox', { name: en('ui.msgPlaceholder') });
      await field.fill(text);
      await field.press('Enter');
      await B.phone.lines(B.toA, (l) => l.some((m) => m.text === text && !m.mine), 'the text from the computer');
      await A.phone.lines(B.onA, (l) => l.some((m) => m.text === text && m.mine), 'the sent copy');
      await see(page, page.locator('.msg.mine .txt', { hasText: text }), 'the sent line');
      assert.equal(await field.inputValue(), '');
      await shots.take(page, '06-text-sent');
    });

    await step('4 send a photo', async () => {
      const page = x.page;
      const file = join(inputs, 'holiday.jpg');
      writePhoto(file, MARKER);
      const before = (await B.phone.ask({ cmd: 'read', chat: B.toA })).lines.filter((m) => m.photo).length;
      const [chooser] = await Promise.all([
        page.waitForEvent('filechooser', { timeout: 15000 }),
        page.getByRole('button', { name: en('ui.sendPhoto'), exact: true }).click(),
      ]);
      await chooser.setFiles(file);
      const preview = await see(page, page.getByRole('dialog', { name: en('ui.sendPhoto'), exact: true }), 'the photo preview');
      await preview.getByRole('button', { name: en('ui.send'), exact: true }).click();
      const lines = await B.phone.lines(B.toA, (l) => l.filter((m) => m.photo && m.ready).length > before,
        'the photo on Bob\'s phone', 60000);
      const got = join(dir, 'received.jpg');
      await B.phone.ask({ cmd: 'save', chat: B.toA, msg: lines.filter((m) => m.photo).at(-1).id, file: got });
      const jpeg = readFileSync(got);
      // Upright: turned as the camera said, red on top.
      const seen = looks(got);
      assert.deepEqual([seen.w, seen.h], [STORED.height, STORED.width], 'the photo was not turned upright');
      assert.ok(seen.top[0] > 200 && seen.top[2] < 60, `top ${seen.top}`);
      assert.ok(seen.bottom[2] > 200 && seen.bottom[0] < 60, `bottom ${seen.bottom}`);
      // Nothing of the camera's block: no EXIF or other metadata segment,
      // neither the GPS bytes nor the description anywhere.
      const meta = segments(jpeg).filter(([m]) => (m >= 0xe1 && m <= 0xef) || m === 0xfe);
      assert.deepEqual(meta.map(([m]) => m.toString(16)), []);
      assert.equal(jpeg.indexOf(LATITUDE), -1);
      assert.equal(jpeg.indexOf(Buffer.from(MARKER)), -1);
      await see(page, page.locator('.msg.mine img').last(), 'the sent photo in the chat');
      await shots.take(page, '07-photo');
    });

    await step('5 a group', async () => {
      const page = x.page;
      const name = 'Weekend plans';
      await A.phone.ask({ cmd: 'group', name, members: [B.onA, C.onA] });
      const groupOf = async (p) => until(async () => (await p.phone.ask({ cmd: 'chats' })).chats.find((c) => c.name === name)?.chat,
        `the group on phone ${p.phone.name}`);
      const [onB, onC] = await Promise.all([groupOf(B), groupOf(C)]);
      await see(page, chatRow(page, name), 'the group in the chat list');
      await openChat(page, name);
      const text = `Who brings the tent? ${MARKER}`;
      const field = page.getByRole('textbox', { name: en('ui.msgPlaceholder') });
      await field.fill(text);
      await field.press('Enter');
      await Promise.all([B.phone.lines(onB, (l) => l.some((m) => m.text === text), 'the group text'),
        C.phone.lines(onC, (l) => l.some((m) => m.text === text), 'the group text')]);
      const reply = `I bring it ${MARKER}`;
      await C.phone.ask({ cmd: 'send', chat: onC, text: reply });
      const line = await see(page, page.locator('.msg:not(.mine)', { hasText: reply }), 'Carol\'s reply in the group');
      // The group line names its author.
      assert.equal(await line.locator('.author').innerText(), 'Carol');
      await shots.take(page, '08-group');
    });

    await step('6 lock and unlock with a PIN', async () => {
      const page = x.page;
      await page.getByRole('button', { name: enStart('ui.settings') }).first().click();
      await (await see(page, page.getByRole('button', { name: enStart('ui.secSecurity') }), 'the security section')).click();
      // A new PIN of six digits gets the ten-digit rule, then ten are saved.
      await (await see(page, page.getByRole('button', { name: en('ui.pinChange'), exact: true }), 'Change the PIN')).click();
      const form = await see(page, page.locator('[data-key=pin-change]'), 'the PIN form');
      const fill = async (pinNew) => {
        await form.getByLabel(en('ui.pinCur'), { exact: true }).fill(PIN);
        await form.getByLabel(/New PIN/).fill(pinNew);
        await form.getByLabel(en('ui.pinRepeat')).fill(pinNew);
        await form.getByRole('button', { name: en('ui.pinChange'), exact: true }).click();
      };
      await fill('246802');
      await see(page, page.getByText(TEN_DIGITS), 'the ten-digit rule for six digits');
      await fill(PIN2);
      await until(async () => !(await form.isVisible()), 'the PIN form to close');
      const lockOn = page.getByRole('checkbox', { name: en('ui.lockAppRow') });
      if (await lockOn.count() && !(await lockOn.isChecked())) await lockOn.check();
      await shots.take(page, '09-security');

      // B writes while the window is locked from the tray.
      await page.getByRole('button', { name: enStart('ui.navChats') }).first().click();
      const tray = await trayOf(x.child.pid);
      await clickMenu(tray, en('win.menuLock'));
      await see(page, page.locator('[data-key=screen-lock]'), 'the lock screen');
      const whileLocked = `Are you there? ${MARKER}`;
      await B.phone.ask({ cmd: 'send', chat: B.toA, text: whileLocked });
      await A.phone.lines(B.onA, (l) => l.some((m) => m.text === whileLocked), 'the text sent while locked');
      assert.ok(!(await page.content()).includes(MARKER), 'chat text is in the locked page');
      await shots.take(page, '10-lock-screen');
      await unlock(page, PIN2);
      await see(page, page.locator('[data-key=chat-list]'), 'the chat list after unlocking', 90000);
      await openChat(page, 'Bob');
      await see(page, page.locator('.msg .txt', { hasText: whileLocked }), 'the text Bob sent while locked');
      await shots.take(page, '11-unlocked');
    });

    await step('6b lock when the desktop session locks', async () => {
      const page = x.page;
      await page.getByRole('button', { name: enStart('ui.settings') }).first().click();
      await (await see(page, page.getByRole('button', { name: enStart('ui.secDesktop') }), 'the desktop section')).click();
      const auto = await see(page, page.getByRole('combobox', { name: en('ui.deskAutoLock') }), 'the auto-lock choice');
      // The section is drawn anew from what the program then says; the old
      // choice is marked to tell the two apart.
      await auto.evaluate((e) => { e.dataset.before = '1'; });
      await auto.selectOption({ label: en('ui.deskAutoSession') });
      // The section is drawn anew once the program has taken the choice.
      const outcome = await until(async () => {
        const now = page.getByRole('combobox', { name: en('ui.deskAutoLock') }).first();
        if (await now.getAttribute('data-before')) return null;
        return now.evaluate((e) => e.selectedOptions[0]?.textContent);
      }, 'the auto-lock choice to be taken');
      await shots.take(page, '12-auto-lock');
      assert.equal(outcome, en('ui.deskAutoSession'), 'the auto-lock choice did not stay');
      lockSession();
      await see(page, page.locator('[data-key=screen-lock]'), 'the lock screen after the session locked');
      assert.ok(!(await page.content()).includes(MARKER), 'chat text is in the locked page');
      await shots.take(page, '13-session-lock');
      await unlock(page, PIN2);
      // Back where the lock found the window: the desktop section, the
      // choice kept.
      const again = await see(page, page.getByRole('combobox', { name: en('ui.deskAutoLock') }), 'the desktop section after unlocking', 90000);
      assert.equal(await again.evaluate((e) => e.selectedOptions[0]?.textContent), en('ui.deskAutoSession'));
    });

    await step('7 a call', async () => {
      // Y, a second computer, linked to Bob's phone the same way.
      const address = await linkByQr(y, B.phone, 'Bob', inputs);
      linkSecrets.push(address.slice(address.indexOf('#') + 1));
      await protect(y.page, PIN2);
      await see(y.page, y.page.locator('[data-key=chat-list]'), 'Y\'s chat list', 60000);
      const hidden = await closeToTray(y);
      notifications.clear();
      const closedPage = y.page;

      const page = x.page;
      await page.getByRole('button', { name: enStart('ui.navChats') }).first().click();
      await openChat(page, 'Bob');
      await page.getByRole('button', { name: en('ui.callVideo'), exact: true }).first().click();
      // Y rings: from the tray a notification naming nobody first, then its
      // window back with the ring card, once its lock screen let Y in.
      if (hidden) {
        const note = await until(() => notifications.calls().find((c) => c.includes('ring:')),
          'the ring notification on Y', 30000);
        assert.match(note, new RegExp(en('win.toastVideo')));
        assert.doesNotMatch(note, /Alice/);
        y.page = await until(() => y.browser.contexts().flatMap((c) => c.pages())
          .find((p) => p !== closedPage && !p.isClosed() && p.url().startsWith(PAGE_ORIGIN)), 'Y\'s window back', 30000);
        await see(y.page, y.page.locator('[data-key=screen-lock]'), 'Y\'s lock screen');
        assert.equal(await y.page.locator('.overlay.ring-wrap').count(), 0, 'the ring card over the lock screen');
        await unlock(y.page, PIN2);
      }
      const answer = await see(y.page, y.page.getByRole('button', { name: en('ui.answer'), exact: true }), 'the ring card on Y', 60000);
      await shots.take(y.page, '14-ringing');
      await answer.click();
      const frames = await Promise.all([x, y].map((p) => until(() => callFrame(p.page), `the call page of ${p.name}`)));
      await Promise.all(frames.map((f, i) => until(async () => /^\d+:\d\d$/.test((await f.textContent('#status')).trim()),
        `the call page of ${['X', 'Y'][i]} connected`, 60000)));
      // Frames of both sides decrypt, none fail, over coturn's relay.
      const counters = (f) => f.evaluate(() => window.zelvoCall.crypt());
      // (the worker reports its counters every few seconds)
      const both = async (probe, what) => until(async () => {
        const now = await Promise.all(frames.map(counters));
        return now.every(probe) && now;
      }, what, 30000).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await Promise.all(frames.map(counters)))}`);
      });
      const first = await both((c) => c.dec > 10, 'frames decrypted on both sides');
      await both((c, i) => c.dec > first[i].dec, 'decrypted frames rising on both sides');
      for (const f of frames) assert.equal((await counters(f)).bad, 0);
      const paths = await Promise.all(frames.map((f) => f.evaluate(async () => (await window.zelvoCall.stats()).path)));
      assert.ok(paths.includes('relay'), `no side went through the TURN relay: ${paths}`);
      await shots.take(page, '15-in-call');
      await frames[0].getByRole('button', { name: en('call.endCall'), exact: true }).click();
      await until(() => !callFrame(x.page) && !callFrame(y.page), 'both call pages to close', 30000);
      // One call line in each chat, one row in each call log.
      await see(page, page.locator('.callline'), 'the call line in X\'s chat');
      assert.equal(await page.locator('.callline').count(), 1);
      await shots.take(page, '16-call-line');
      await openChat(y.page, 'Alice');
      await see(y.page, y.page.locator('.callline'), 'the call line in Y\'s chat');
      assert.equal(await y.page.locator('.callline').count(), 1);
      for (const p of [x, y]) {
        await p.page.getByRole('button', { name: enStart('ui.navCalls') }).first().click();
        const log = await see(p.page, p.page.locator('[data-key=call-log]'), `${p.name}'s call log`);
        await until(async () => (await log.locator(':scope > [data-key]').count()) === 1, `one row in ${p.name}'s call log`);
        assert.match(await log.innerText(), p === x ? /Bob/ : /Alice/);
      }
    });

    await step('8 quit and start again', async () => {
      const browsers = x.children();
      assert.ok(browsers.length > 0, 'the program runs no browser');
      await clickMenu(await trayOf(x.child.pid), en('win.menuQuit'));
      const quitAt = Date.now();
      const code = await Promise.race([exited(x.child),
        new Promise((r) => setTimeout(() => r('still running after 10 s'), 10000))]);
      assert.equal(code, 0);
      await until(() => browsers.every((pid) => !alive(pid)), 'the browser to end', Math.max(0, 10000 - (Date.now() - quitAt)));
      await x.disconnect();
      // The PIN is on: a new start opens on the lock screen.
      const page = await x.start();
      await see(page, page.locator('[data-key=screen-lock]'), 'the lock screen after the new start', 60000);
      assert.ok(!(await page.content()).includes(MARKER), 'chat text is in the locked page');
      await shots.take(page, '17-relaunch');
      await unlock(page, PIN2);
      await see(page, page.locator('[data-key=chat-list]'), 'the chat list after unlocking', 90000);
      await see(page, chatRow(page, 'Weekend plans'), 'the group in the list');
    });

    await step('9 no text or secret left behind', async () => {
      // What the notification daemon was handed, read before it stops.
      const handed = notifications.calls().join('\n');
      for (const p of [x, y]) await p.stop();
      await world.stopAll();
      // The texts and the photo's coordinates: in no file of the run (both
      // data roots with their browser profiles, the relay's data, the
      // phones' folders, the logs), the run's own inputs aside.
      const content = [...textForms('a marker text', MARKER), { label: 'the GPS latitude', bytes: LATITUDE }];
      for (const p of [x, y]) assert.ok(existsSync(join(p.root, 'wv2')), `no browser profile in ${p.name}'s data root`);
      const everywhere = findLeaks([dir, world.logs], content, [inputs]);
      assert.ok(everywhere.searched > 100, `only ${everywhere.searched} files searched`);
      assert.deepEqual(everywhere.found, []);
      // The search finds what is there: the camera's photo holds both.
      assert.equal(findLeaks([inputs], content).found.filter((f) => f.includes('holiday.jpg')).length, 2);
      // The secrets the run knows: in no log and no notification.
      const secrets = [
        ...textForms('PIN', PIN), ...textForms('the second PIN', PIN2), ...textForms('the keyring password', world.keyringPassword),
        ...textForms('the TURN secret', world.turnSecret),
        ...linkSecrets.flatMap((s, i) => textForms(`link address ${i + 1}`, s)),
        ...['a', 'b', 'c'].flatMap((n) => keyForms(`phone ${n}'s vault key`, readFileSync(join(dir, `phone-${n}`, 'vault.key')))),
      ];
      assert.deepEqual(findLeaks([world.logs], secrets).found, []);
      assert.deepEqual(findLeaks([join(dir, 'phone-a')], keyForms('key', readFileSync(join(dir, 'phone-a', 'vault.key')))).found,
        [`${join(dir, 'phone-a', 'vault.key')}: key`]);
      // Every picture of the way was taken (and none was blank).
      const names = shots.taken.map((f) => basename(f, '.png').replace(/^\d+-/, ''));
      for (const want of ['start', 'link-qr', 'history', 'text-sent', 'photo', 'group', 'lock-screen', 'unlocked', 'ringing',
        'in-call', 'call-line', 'relaunch']) assert.ok(names.includes(want), `no ${want} screenshot`);
      assert.deepEqual(shots.blankFiles(), []);
      const told = secrets.filter((n) => handed.includes(n.bytes.toString('utf8'))).map((n) => n.label);
      assert.deepEqual(told, [], 'secrets handed to the notification daemon');
    });

    passed = !failed;
  } finally {
    for (const p of [x, y]) await p.stop();
    for (const p of [A, B, C]) if (p.phone) p.phone.child.stdin.end();
    await world.stopAll();
    if (passed) rmSync(dir, { recursive: true, force: true });
  }
});
