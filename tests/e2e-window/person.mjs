// What a person does in the program's window, found by the English words
// on the screen: waiting for what shows, linking by the QR picture, the
// protection screen's PIN, unlocking.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { readQR } from '../web/qrframe.mjs';
import { en, enPattern } from './texts.mjs';
import { readText, until } from './world.mjs';

// The page's visible text, for the messages of failed waits.
export async function shown(page) {
  return page.innerText('body').catch(() => '?');
}

// Waits for `locator` to be visible; the error says what the page showed.
export async function see(page, locator, what, ms = 30000) {
  try {
    await locator.first().waitFor({ state: 'visible', timeout: ms });
  } catch (e) {
    throw new Error(`${what} did not show: ${e.message.split('\n')[0]}\nthe page shows: ${await shown(page)}`);
  }
  return locator.first();
}

// The PIN rule of a computer without a key chip, as the page or the program
// words it.
export const TEN_DIGITS = new RegExp(`${enPattern('err.web.pinShortN').source}|${enPattern('ui.pinFormLong').source}`);

// Types `pin` into the field labelled `label` and presses `button`.
export async function enterPin(page, label, button, pin) {
  await page.getByLabel(label).first().fill(pin);
  await page.getByRole('button', { name: button, exact: true }).first().click();
}

// The protection screen that follows the link. A computer without a key
// chip must have a PIN (the program refuses going on without one): six
// digits are refused with the ten-digit rule (pictured by `shoot`), then
// `pin` is set.
export async function protect(page, pin, shoot = async () => {}) {
  await see(page, page.locator('[data-key=screen-protect]'), 'the protection screen', 60000);
  const field = page.locator('[data-key=protect-pin]');
  const label = await field.getAttribute('aria-label');
  await enterPin(page, label, en('ui.pinSet'), '135790');
  await see(page, page.getByText(TEN_DIGITS), 'the ten-digit rule for six digits');
  await shoot('04-pin-rule');
  await enterPin(page, label, en('ui.pinSet'), pin);
}

// Starts `program` on a fresh data root and links it to `phone` as a person
// does (`account` is the phone's account name): the link button, the QR
// picture read from the page and decoded with zbarimg (into `dir`), the
// phone scanning and allowing it, the notice of the linked phone.
// `shoot(name)` takes the pictures of the way. Returns the link address.
export async function linkByQr(program, phone, account, dir, shoot = async () => {}) {
  const page = await program.start();
  const link = await see(page, page.getByRole('button', { name: en('ui.linkStart'), exact: true }), 'the link button', 60000);
  await shoot('01-start');
  await link.click();
  const qr = await see(page, page.getByRole('img', { name: en('ui.linkQR') }), 'the link QR picture');
  await shoot('02-link-qr');
  const src = await qr.getAttribute('src');
  assert.match(src, /^data:image\/png;base64,/);
  const picture = join(dir, `link-qr-${program.name}.png`);
  writeFileSync(picture, Buffer.from(src.slice(src.indexOf(',') + 1), 'base64'));
  const address = readQR(picture);
  // The picture says what the program wrote for the phone to scan.
  assert.equal(address, readText(join(program.root, 'dev-link.txt')).split('\n')[0]);
  await phone.ask({ cmd: 'scan', text: address });
  await phone.ask({ cmd: 'allow', ok: true });
  const notice = await see(page, page.getByText(enPattern('ui.linkedPhone')), 'the linked-phone notice', 60000);
  // The account's name sits in an isolate of its own (U+2068…U+2069).
  assert.match(await notice.innerText(), new RegExp(`linked to \u2068${account}\u2069 `));
  await shoot('03-linked');
  return address;
}

// A wrong PIN on the lock screen shows the PIN message; the right one
// unlocks. Each PIN goes into one lock screen, marked before it is typed,
// and what became of it is read once that screen has gone: a lock screen
// with a message (the PIN's answer), an empty lock screen (drawn again as
// the lock settled, the PIN taken with the old one: typed again), or no
// lock screen (unlocked). Read from one screen only, a message left by the
// attempt before never passes for the answer to this one. A PIN check
// takes seconds (the key derivation at the program's costs, more under a
// sanitizer).
export async function unlock(page, pin) {
  const pinBad = new RegExp(en('ui.pinBad'));
  for (let attempt = 1; ; attempt++) {
    const after = await tryPin(page, '1029384756', attempt);
    if (after.locked && pinBad.test(after.msg)) break;
    if (!after.locked || after.msg) throw new Error(`a wrong PIN: ${after.locked ? `"${after.msg}"` : 'unlocked'}`);
    if (attempt === 3) throw new Error('the lock screen was drawn again three times');
  }
  for (let attempt = 1; ; attempt++) {
    const after = await tryPin(page, pin, `right ${attempt}`);
    if (!after.locked) return;
    if (after.msg) throw new Error(`the right PIN was refused: "${after.msg}"`);
    if (attempt === 3) throw new Error('the lock screen was drawn again three times');
  }
}

// Types `pin` into the lock screen shown now and presses Unlock; waits
// until that screen has gone and tells what followed: {locked, msg}.
async function tryPin(page, pin, mark) {
  await settle(page, 500);
  const marked = await page.evaluate((m) => {
    const screen = document.querySelector('[data-key=screen-lock]');
    if (screen) screen.dataset.tried = m;
    return screen !== null;
  }, String(mark));
  // Unlocked meanwhile: a PIN typed before was answered late.
  if (!marked) return { locked: false, msg: '' };
  const tried = page.locator(`[data-key=screen-lock][data-tried="${mark}"]`);
  try {
    await tried.getByLabel(en('ui.pinCur'), { exact: true }).fill(pin, { timeout: 5000 });
    await tried.getByRole('button', { name: en('ui.unlock'), exact: true }).click({ timeout: 5000 });
  } catch (e) {
    // Drawn again before the PIN was in: what replaced it is read below.
    if (await tried.count()) throw e;
  }
  await until(async () => (await tried.count()) === 0, `the answer to PIN attempt ${mark}`, 90000).catch(async (e) => {
    throw new Error(`${e.message}\nthe page shows: ${await shown(page)}`);
  });
  // The screen that followed (a page that started over shows none until
  // its start is answered).
  return until(() => page.evaluate(() => {
    const screen = document.querySelector('#app > [data-key^="screen-"]');
    if (!screen) return null;
    const locked = screen.dataset.key === 'screen-lock';
    return { locked, msg: locked ? screen.querySelector('[data-key=lock-msg]')?.textContent || '' : '' };
  }), `a screen after PIN attempt ${mark}`, 90000);
}

// Waits until the page has drawn nothing for `quietMs` (at most `ms`): a
// screen redrawn after a change replaces its buttons, and a press that
// lands on the old one while it goes is lost, as a person's would be.
export async function settle(page, quietMs = 300, ms = 10000) {
  await page.evaluate(([quiet, limit]) => new Promise((resolve) => {
    let timer = setTimeout(done, quiet);
    const end = setTimeout(done, limit);
    const watch = new MutationObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(done, quiet);
    });
    function done() {
      watch.disconnect();
      clearTimeout(timer);
      clearTimeout(end);
      resolve();
    }
    watch.observe(document.body, { childList: true, subtree: true });
  }), [quietMs, ms]).catch(async () => {
    // the page started over meanwhile: it is drawing anew
    await page.waitForLoadState('load');
    await settle(page, quietMs, ms);
  });
}

// The row of the chat named `name` in the chat list (not a row that only
// mentions the name in its last line).
export function chatRow(page, name) {
  return page.locator('[data-key=chat-list]').getByRole('button')
    .filter({ has: page.locator('.r-name').getByText(name, { exact: true }) }).first();
}

// Opens the chat named `name` from the chat list and waits until its
// conversation is the one shown (its name in the bar), so what is typed
// next goes into its own composer, not the one of the chat it replaces.
export async function openChat(page, name) {
  await chatRow(page, name).click();
  await see(page, page.locator('.bar .r-name').getByText(name, { exact: true }), `the chat with ${name}`);
  await settle(page);
}
