// The shell in chromium: boot by the session's start reply, the stop cards
// and the boot-failure card.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from '../harness.mjs';
import { boot, methods, reply, screenOf, session, shellRoute, watchBoxes } from './shellkit.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
  assert.deepEqual(h.errors, [], 'devhost took every line');
});

const appText = () => h.page.locator('#app').innerText();
const tr = (key) => h.page.evaluate(async (key) => (await import('/web/i18n.js')).t(key), key);

test('the start reply picks the first screen, and prefs is asked only when the engine runs', async () => {
  const cases = [
    { start: { fresh: true }, screen: 'start', prefs: false },
    { start: { locked: true, id: 'me1' }, screen: 'lock', prefs: false },
    { start: { id: 'me1', name: 'Ann', protect: true }, screen: 'protect', prefs: true },
    { start: { id: 'me1', name: '' }, screen: 'start', prefs: true },
    { start: { id: 'me1', name: 'Ann' }, screen: 'home', prefs: true },
    { start: { id: 'me1', name: 'Ann' }, lock: true, screen: 'lock', prefs: true },
  ];
  for (const c of cases) {
    const fake = session(h, { start: c.start, prefs: { Lock: { On: Boolean(c.lock), After: 0 } } });
    await boot(h, c.screen);
    const r = await shellRoute(h);
    assert.equal(r.name, c.screen, JSON.stringify(c));
    assert.equal(methods(fake).includes('prefs'), c.prefs, JSON.stringify(c));
    const start = fake.calls.find((x) => x.m === 'start');
    assert.deepEqual(start.a, { base: 'https://zelvo.invalid' });
    // The program hears our language once the link is ready, before start
    // (in the page's order of sending; the bridge answers concurrently).
    const sent = h.posts.filter((p) => p && p.m).map((p) => p.m);
    assert.ok(sent.lastIndexOf('setLang') < sent.lastIndexOf('start'), sent.join());
  }
});

test('an unlinked device shows the unlinked card with a reload button and draws nothing more', async () => {
  const fake = session(h, { start: { unlinked: true } });
  await boot(h);
  await h.page.locator('#app [data-act="reload"]').waitFor();
  assert.ok(!methods(fake).includes('prefs'));
  const text = await appText();
  const unlinked = await h.page.evaluate(async () => (await import('/web/i18n.js')).t('ui.unlinked'));
  assert.ok(text.includes(unlinked), text);
});

test('a second stop keeps the first message', async () => {
  session(h);
  await boot(h, 'home');
  const [unlinked, dead] = await h.page.evaluate(async () => {
    const { t } = await import('/web/i18n.js');
    return [t('ui.unlinked'), t('ui.dead')];
  });
  h.event('unlinked', null);
  await h.page.waitForFunction((w) => document.getElementById('app').innerText.includes(w), unlinked);
  h.event('dead', null);
  // A later event still reaches the page: a toast proves the order.
  h.event('toast', { msg: 'after' });
  await h.toast('after');
  const text = await appText();
  assert.ok(text.includes(unlinked) && !text.includes(dead), text);
});

test('a reply {reload: true} starts over at /web/ on the new account', async () => {
  let starts = 0;
  session(h, { start: () => (++starts === 1 ? { reload: true } : { id: 'me2', name: 'New' }) });
  // The start over interrupts the first load's own navigation.
  await h.goto('index.html').catch(() => {});
  await h.page.waitForURL('https://zelvo.invalid/web/');
  await h.page.waitForSelector('[data-key="screen-home"]', { state: 'attached' });
  assert.equal(starts, 2);
});

test('a boot failure offers reload and erase; erase asks, wipes and starts over, or says why not', async () => {
  const watch = watchBoxes(h);
  for (const wipeOk of [true, false]) {
    let wiped = 0;
    session(h, {
      prefs: () => {
        throw new Error('disk on fire');
      },
      'desk.wipe': () => {
        wiped += 1;
        if (!wipeOk) throw new Error('locked file');
        return null;
      },
    });
    await boot(h);
    await h.page.locator('.bootfail [data-act="wipe"]').waitFor();
    const text = await appText();
    assert.ok(text.includes('disk on fire'), text);
    assert.equal(await h.page.locator('.bootfail [data-act="reload"]').count(), 1);
    // Saying no to the page's own question erases nothing.
    await h.page.locator('.bootfail [data-act="wipe"]').click();
    assert.equal(await reply(h, 'no'), await tr('ui.wipeAsk'));
    await h.page.locator('[role="alertdialog"]').waitFor({ state: 'detached' });
    assert.equal(wiped, 0);
    await h.page.locator('.bootfail [data-act="wipe"]').click();
    if (wipeOk) {
      // The page starts over at /web/ (where the same failure waits again).
      await Promise.all([h.page.waitForURL('https://zelvo.invalid/web/'), reply(h, 'yes')]);
      assert.equal(wiped, 1);
    } else {
      await reply(h, 'yes');
      await h.page.waitForFunction(() => document.getElementById('app').innerText.includes('locked file'));
      assert.equal(wiped, 1);
      assert.equal(await h.page.locator('#app [data-act="reload"]').count(), 1);
    }
  }
  watch.stop();
  assert.deepEqual(watch.boxes, [], 'no box of the browser');
});

test("an unlink on the relay's word alone keeps the records and offers linking again or erasing", async () => {
  let wiped = 0;
  session(h, {
    'desk.wipe': () => {
      wiped += 1;
      return null;
    },
    // The link waits for a phone that never scans.
    link: () => new Promise(() => {}),
  });
  await boot(h, 'home');
  h.event('unlinked', { relay: true });
  await h.page.locator('#app [data-act="link"]').waitFor();
  const text = await appText();
  assert.ok(text.includes('Its chats are kept'), text);
  assert.equal(await h.page.locator('#app [data-act="reload"]').count(), 0);
  const watch = watchBoxes(h);
  await h.page.locator('#app [data-act="wipe"]').click();
  assert.equal(await reply(h, 'no'), await tr('ui.wipeAsk'));
  await h.page.locator('[role="alertdialog"]').waitFor({ state: 'detached' });
  watch.stop();
  assert.deepEqual(watch.boxes, [], 'no box of the browser');
  assert.equal(wiped, 0, 'nothing erased without a yes');
  await h.page.locator('#app [data-act="link"]').click();
  await h.page.waitForSelector('[data-key="screen-link"]', { state: 'attached' });
  // The phone's own unlink is final: the reload card only.
  h.event('unlinked', {});
  await h.page.locator('#app [data-act="reload"]').waitFor();
  assert.equal(await h.page.locator('#app [data-act="link"]').count(), 0);
});

// A session's link that runs until the page cancels it (which fails it) or
// the case fails it.
function heldLink() {
  let answer = null;
  return {
    methods: {
      link: () =>
        new Promise((resolve, reject) => {
          answer = { resolve, reject };
        }),
      linkCancel: () => {
        answer?.reject(new Error('cancelled'));
        return {};
      },
    },
    fail: (e) => answer.reject(e),
  };
}

// "Link again" pressed from the relay's choice, then the link cancelled: the
// choice comes back at once; the cancel reaches the session on its way.
async function linkAgainAndCancel(fake, choice) {
  await choice.click();
  await h.page.waitForSelector('[data-key="screen-link"]', { state: 'attached' });
  await h.until(() => fake.calls.some((c) => c.m === 'link'), 'the link runs');
  await h.page.locator('[data-key="link-cancel"]').click();
  await choice.waitFor();
  await h.until(() => fake.calls.some((c) => c.m === 'linkCancel'), 'the link was cancelled');
}

test("linking again on the relay's word: a cancel or a failure shows the choice again, the mailbox answering gives the account back", async () => {
  const held = heldLink();
  const fake = session(h, held.methods);
  await boot(h, 'home');
  h.event('unlinked', { relay: true });
  const choice = h.page.locator('#app [data-act="link"]');
  await linkAgainAndCancel(fake, choice);
  assert.equal(await h.page.locator(screenOf('start')).count(), 0, 'not the fresh start card');

  // A failed link: its error, and the choice again.
  await choice.click();
  await h.until(() => fake.calls.filter((c) => c.m === 'link').length === 2, 'the second link runs');
  held.fail(new Error('the phone said no'));
  await choice.waitFor();
  await h.toast(/the phone said no/);

  // The mailbox answers during a link: its end gives the account back.
  await choice.click();
  await h.until(() => fake.calls.filter((c) => c.m === 'link').length === 3, 'the third link runs');
  h.event('boxBack', {});
  const starts = fake.calls.filter((c) => c.m === 'start').length;
  await h.page.locator('[data-key="link-cancel"]').click();
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  assert.equal(fake.calls.filter((c) => c.m === 'start').length, starts + 1, 'the page started over on the account');

  // On the choice itself the mailbox answering gives the account back at once.
  h.event('unlinked', { relay: true });
  await choice.waitFor();
  h.event('boxBack', {});
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  assert.equal(fake.calls.filter((c) => c.m === 'start').length, starts + 2);

  // The phone's own unlink reaches the choice: the final card.
  h.event('unlinked', { relay: true });
  await choice.waitFor();
  h.event('unlinked', {});
  await h.page.locator('#app [data-act="reload"]').waitFor();
  assert.equal(await choice.count(), 0);
  h.event('boxBack', {});
  assert.equal(await h.page.locator('#app [data-act="reload"]').count(), 1, 'the phone\'s word stands');
});

test("a page loaded while the relay's word stands shows the choice; linking again from it, and the mailbox answering, work as on the page that was told", async () => {
  let word = true;
  const account = { id: 'me1', name: 'Ann', linked: true };
  const fake = session(h, {
    start: () => (word ? { ...account, unlinked: true, relay: true } : account),
    ...heldLink().methods,
  });
  await boot(h);
  const choice = h.page.locator('#app [data-act="link"]');
  await choice.waitFor();
  assert.equal(await h.page.locator('#app [data-act="wipe"]').count(), 1, 'erasing by hand is offered');
  assert.ok((await appText()).includes(await tr('ui.unlinkedRelay')));
  assert.equal(await h.page.locator(screenOf('home')).count(), 0, 'not the account');

  // Linking again, then cancelled: the choice again.
  await linkAgainAndCancel(fake, choice);

  // The mailbox answers: the page starts over on the account.
  word = false;
  h.event('boxBack', {});
  await h.page.waitForSelector(screenOf('home'), { state: 'attached' });
  assert.equal(fake.calls.filter((c) => c.m === 'start').length, 2);
});

test('language and look chosen in the settings reach the page, the program and the stored choice', async () => {
  const fake = session(h);
  await boot(h, 'home');
  await h.page.evaluate(async () => (await import('/web/app.js')).shell.setLang('ru'));
  await h.page.waitForFunction(() => document.querySelector('#nav .nb[data-sec="chats"]').innerText.includes('Чаты'));
  await h.until(() => fake.calls.some((c) => c.m === 'setLang' && c.a.lang === 'ru'), 'setLang ru');
  assert.ok(fake.calls.some((c) => c.m === 'desk.set' && c.a.k === 'lang' && c.a.v === 'ru'));
  await h.page.evaluate(async () => (await import('/web/app.js')).shell.setTheme({ theme: 'dark', art: false }));
  assert.equal(await h.page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.equal(await h.page.evaluate(() => document.documentElement.dataset.art), 'off');
  await h.until(() => fake.calls.some((c) => c.m === 'setTheme' && c.a.theme === 'dark'), 'setTheme dark');
  assert.ok(fake.calls.some((c) => c.m === 'desk.set' && c.a.k === 'theme' && c.a.v === 'dark'));
});

test('an overlay is a div of class "overlay" with its own classes', async () => {
  session(h);
  await boot(h, 'home');
  const cls = await h.page.evaluate(async () => {
    const { el } = await import('/web/dom.js');
    const close = (await import('/web/app.js')).shell.overlay(el('div', { 'data-key': 'probe' }, el('h2', {}, 'T')), null, 'sheet compact');
    const wrap = document.querySelector('[data-key="probe"]').parentElement;
    const got = [wrap.tagName, wrap.className, wrap.getAttribute('role'), wrap.getAttribute('aria-modal')];
    close();
    return got;
  });
  assert.deepEqual(cls, ['DIV', 'overlay sheet compact', 'dialog', 'true']);
});

test('a computer still to be protected opens the protection screen and runs nothing that waits', async () => {
  const INVITE = `ZL3:${'Ab9-_'.repeat(20)}`;
  for (const [protect, screen, kept] of [[true, 'protect', INVITE], [false, 'home', null]]) {
    session(h, { start: { id: 'me1', name: 'Ann', linked: true, protect }, prefs: { Lock: { On: false, After: 0, PIN: false } } });
    await h.goto('index.html');
    await h.page.evaluate(() => sessionStorage.clear());
    await h.page.goto(`https://zelvo.invalid/web/index.html#${INVITE}`);
    await h.page.waitForSelector(`[data-key="screen-${screen}"]`, { state: 'attached' });
    // A linked computer refuses a waiting invite, and forgets it, only once it runs it.
    if (!protect) await h.toast(await tr('ui.invitePhoneOnly'));
    h.event('toast', { msg: `settled ${protect}` });
    await h.toast(`settled ${protect}`);
    assert.equal(await h.page.evaluate(() => sessionStorage.getItem('zelvo-invite')), kept, `protect ${protect}`);
  }
});

test('the document scrolled by the web view is put back once nobody types', async () => {
  session(h);
  await boot(h, 'home');
  const tops = await h.page.evaluate(async () => {
    // The page pins its body; a web view making room for a keyboard scrolls
    // the document all the same, as this unpinned one lets a script do.
    document.documentElement.style.overflow = 'auto';
    document.body.style.position = 'static';
    const tall = document.body.appendChild(Object.assign(document.createElement('div'), { style: 'height: 3000px' }));
    const field = tall.appendChild(document.createElement('input'));
    const se = document.scrollingElement;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const got = [];
    field.focus();
    se.scrollTop = 200;
    window.dispatchEvent(new Event('resize'));
    await frame();
    got.push(se.scrollTop);
    field.blur();
    await frame();
    got.push(se.scrollTop);
    se.scrollTop = 150;
    window.dispatchEvent(new Event('resize'));
    await frame();
    got.push(se.scrollTop);
    tall.remove();
    document.documentElement.style.overflow = '';
    document.body.style.position = '';
    return got;
  });
  assert.deepEqual(tops, [200, 0, 0], 'typing keeps it; leaving the field and a resize put it back');
});

test('the bottom bar keeps 72 px clear under the screen while it has no measured height', async () => {
  session(h, { archive: [] });
  await h.page.setViewportSize({ width: 360, height: 640 });
  try {
    await boot(h, 'home');
    await h.page.evaluate(async () => (await import('/web/app.js')).shell.go('contacts'));
    await h.page.waitForSelector('body.has-nav');
    const pads = await h.page.evaluate(() => {
      document.documentElement.style.removeProperty('--nav-h');
      const fab = document.body.appendChild(Object.assign(document.createElement('div'), { className: 'fab' }));
      const got = [getComputedStyle(document.querySelector('main')).paddingBottom, getComputedStyle(fab).bottom];
      fab.remove();
      return got;
    });
    assert.deepEqual(pads, ['72px', '84px']);
  } finally {
    await h.page.setViewportSize({ width: 800, height: 600 });
  }
});
