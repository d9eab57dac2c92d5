// The one page of the application: boot, routing, the program's events,
// redraws, overlays, the page lock, the call frame and incoming calls.
// Every screen is drawn into main#app through the screen context below.
import { bindSave, makeBanners } from './banners.js';
import { renderBootFail, wipeAfterAsk } from './bootfail.js';
import * as changes from './changes.js';
import { callFlag, deskRing } from './desk.js';
import { callFrame, CALL_PAGES, el, setQuiet } from './dom.js';
import { enterSends, setEnterSend, touchDevice } from './enterkey.js';
import { hostCall, host, makeHostWorker } from './host.js';
import { errText, loadedLang, onLate, t } from './i18n.js';
import { chooseLang, startLang } from './langpref.js';
import { startFitView } from './fitview.js';
import { hideOnLeave, makeAway, makeSealGate } from './lockrules.js';
import { makeCallBar } from './callbar.js';
import { makeNative } from './native.js';
import { backHome, isLive, isRoot, makeNavCounts, onListEvent, originFor, renderNav, SECTIONS, syncNavPad } from './nav.js';
import { makeNavScroll } from './navscroll.js';
import { keepFocus, makeOverlays, nameDialog, pressBack, showFocusedRows } from './overlays.js';
import { makeRings, pageSound, ringTone } from './rings.js';
import { makeRpc } from './rpc.js';
import { makeChime, shouldPlay } from './sounds.js';
import { applyTheme, followSystemTheme, loadThemePref, storeThemePref } from './themepref.js';
import { makeToast } from './toast.js';
import { makeSide, wideQuery } from './wide.js';
import { checkSameName, grabHash, refuseInvite, validInvite } from './invite.js';
import { claimEngine, listenInvites, passInvite } from './onetab.js';
import { makePending } from './pending.js';
import { openSharePicker } from './screens/share.js';
import * as ringCard from './screens/ring.js';
import { ask } from './screens/chatkit.js';
import { SCREENS, COLUMNS, hooks } from './screens/index.js';

const doc = document;
// An invite in the address is taken off it before anything else loads.
const addressHash = grabHash(location, history);
const SOON_MS = 50;
const OWN_SCREEN_MS = 15000;
const ANSWER_MARGIN_MS = 1000;
const LINKED_KEY = 'zelvo-linked';

// Shell state (one page load).
let rpc = null;
let link = null;
let me = { id: '', name: '' };
let prefs = null;
let cur = { name: 'loading', arg: '', sub: '' };
let origin = null;
let token = 0;
let dead = false;
let sensitive = false;
let locked = false;
let afterLock = { name: 'home', arg: '', sub: '' };
let lockTimer = null;
let restarting = null;
let answering = false;
let frame = null;
// Rings that came while the page was locked or before it knew whether it is
// (a window opened while a call rings is handed the ring before its start),
// by kind: each shows once the page is unlocked, if it still rings, so no
// card answers a call over the lock screen. A card already up when the lock
// comes stays, as an incoming call stays answerable.
const heldRings = new Map();
let ringsShown = false;
let look = { theme: '', art: true };
let navAt = null;
let soonTimer = null;
let draws = 0;
// Frame numbers only rise, across page loads too: the session cancels every
// frame at or below the last one it was told of, and that mark outlives a
// reload. A load's numbers start at the clock in ms.
let frameNo = Date.now() - 1;

const native = makeNative(globalThis, { desk: hostCall });
const away = makeAway(native);
// The phone and the browser lock the page themselves when it is hidden; on
// the desktop the program decides and sends "lockNow".
const selfLocks = native.kind !== 'desktop';
// The phone's way back to its call window; no other host has one.
const callBar = native.kind === 'android' ? makeCallBar(doc, () => native.callResume && native.callResume()) : null;
// The phone host's call window opened: hiding the page is not leaving.
const HOST_CALL_MS = 5000;
const overlays = makeOverlays();
const route = (name, arg, sub) => ({ name, arg: arg === undefined || arg === null ? '' : arg, sub: sub || '' });

// Page pieces, made once the document exists.
const app = doc.getElementById('app');
const sideBox = doc.getElementById('side');
const navBox = doc.getElementById('nav');
const bannerBox = el('div', { class: 'banners' });
const toastBox = el('div', { class: 'toast', role: 'status' });
doc.body.prepend(bannerBox);
doc.body.append(toastBox);
const banners = makeBanners(bannerBox);
const toast = makeToast(toastBox);
const wideMq = globalThis.matchMedia(wideQuery);
const scroll = makeNavScroll(globalThis, app);
const setCallFlag = callFlag(host.desktop, hostCall);
const chime = makeChime(() => new AudioContext(), doc);

const counts = makeNavCounts(() => placeNav(cur, false));
// Invites, a computer's linking code and shared items, waiting for a named,
// unlocked account.
const pending = makePending({
  me: () => me,
  locked: () => locked,
  dead: () => dead,
  fresh: () => Boolean(me && me.fresh),
  rpc: { call },
  toast,
  overlay: (node, onClose, cls) => overlay(node, onClose, cls),
  go: (name, arg, sub) => go(name, arg, sub),
  store: tabStore,
  share: (item) => openSharePicker(
    { rpc: { call }, doc, toast, overlay, alive: () => !dead && !locked, go, native }, item),
});

// ---- Calls ----

// The call wrapper handed to screens: waits out a seal and a link restart
// and feeds the bar counters with every list reply.
async function call(m, a) {
  while (restarting || sealing) await (restarting || sealing).catch(() => {});
  if (!rpc) throw new Error('no engine');
  const r = await rpc.call(m, a);
  counts.note(m, r);
  return r;
}
const quietly = (m, a) => call(m, a).catch(() => {});

function canCall() {
  const w = globalThis;
  return typeof w.RTCRtpScriptTransform === 'function' ||
    Boolean(w.RTCRtpSender && w.RTCRtpSender.prototype && 'createEncodedStreams' in w.RTCRtpSender.prototype);
}

// ---- Overlays ----

function overlay(node, onClose, cls, esc = true) {
  const classes = `overlay${cls ? ` ${cls}` : ''}`;
  const wrap = el('div', { class: classes, role: 'dialog' }, node);
  wrap.setAttribute('aria-modal', 'true');
  nameDialog(wrap, node);
  showFocusedRows(wrap);
  const restore = keepFocus(doc);
  let closed = false;
  const onKey = (e) => {
    if (e.key === 'Escape' && esc) close();
  };
  function close() {
    if (closed) return;
    closed = true;
    wrap.remove();
    overlays.remove(close);
    doc.removeEventListener('keydown', onKey);
    restore();
    if (typeof onClose === 'function') onClose();
  }
  if (classes.split(' ').includes('compact')) wrap.addEventListener('click', (e) => e.target === wrap && close());
  doc.addEventListener('keydown', onKey);
  overlays.add(close, classes);
  doc.body.append(wrap);
  const first = wrap.querySelector('button, input, textarea');
  if (first) first.focus();
  return close;
}
const sheet = (node, onClose) => overlay(node, onClose, 'sheet compact');

// ---- Layout: column and bar ----

const side = makeSide({
  doc,
  side: sideBox,
  mq: wideMq,
  columns: COLUMNS,
  ui: () => ({
    rpc: { call }, doc, me, go, toast, overlay, sheet, call: startCall, refresh: () => {}, alive: () => !dead,
    native, desktop: host.desktop, desk: hostCall, look: () => look, goSection,
  }),
});

function goSection(sec) {
  const s = SECTIONS.find((x) => x.sec === sec);
  if (s) go(s.home);
}

function hideNav() {
  navAt = null;
  if (!navBox) return;
  navBox.hidden = true;
  navBox.replaceChildren();
  doc.body.classList.remove('has-nav');
  syncNavPad(doc.documentElement, navBox);
}

// The bottom bar: narrow windows, roots only, never over the lock screen.
// `fetch` is false for a redraw caused by new counts.
function placeNav(r, fetch = true) {
  if (!navBox || dead || locked || side.wide() || !isRoot(r)) {
    hideNav();
    return;
  }
  if (!fetch && (navAt === null || navAt !== r)) return;
  navAt = r;
  const sec = SECTIONS.find((s) => s.home === r.name).sec;
  navBox.replaceChildren(renderNav(doc, { sec, ...counts.get() }, { go: goSection }, false));
  navBox.hidden = false;
  doc.body.classList.add('has-nav');
  syncNavPad(doc.documentElement, navBox);
  if (fetch && counts.needFetch(r)) quietly('list', { folder: 'all' });
}

// ---- Redraw ----

function openChatKey() {
  if (locked) return '';
  if (cur.name === 'chat') return String(cur.arg);
  if (cur.name === 'group' && !cur.sub) return `g${cur.arg}`;
  return '';
}

function context(my) {
  const current = () => my === token;
  return {
    rpc: { call },
    doc,
    me,
    badLink: pending.badLink(),
    wide: () => side.wide(),
    desktop: host.desktop,
    native,
    desk: hostCall,
    takeLink: () => pending.takePhoneLink(),
    invite: (text) => pending.offer(text),
    go,
    toast,
    overlay,
    sheet,
    fatal,
    relinkEnded,
    call: startCall,
    back,
    unlock,
    setPrefs,
    relock: lockNow,
    setLang: chooseLanguage,
    setTheme: chooseTheme,
    look: () => look,
    chime,
    afterName,
    sensitive: (on) => {
      if (current()) sensitive = Boolean(on);
    },
    refresh: () => {
      if (current()) redraw();
    },
    alive: () => current() && !dead,
    here: ((name, arg) => () => cur.name === name && cur.arg === arg)(cur.name, cur.arg),
    mount(node) {
      if (!current()) return false;
      app.replaceChildren(node);
      scroll.mounted();
      return true;
    },
  };
}

function redraw() {
  if (dead || !Object.hasOwn(SCREENS, cur.name)) return;
  if (soonTimer !== null) {
    clearTimeout(soonTimer);
    soonTimer = null;
  }
  const my = ++token;
  draws += 1;
  side.update(cur);
  placeNav(cur);
  const failed = (e) => {
    if (my === token) toast(errText(e));
  };
  try {
    const p = SCREENS[cur.name](context(my), cur.arg, cur.sub);
    if (p && typeof p.then === 'function') p.catch(failed);
  } catch (e) {
    failed(e);
  }
}

// One redraw for a burst of requests.
function soon() {
  if (soonTimer !== null || dead) return;
  soonTimer = setTimeout(() => {
    soonTimer = null;
    redraw();
  }, SOON_MS);
}

function relabel() {
  banners.relabel();
  if (callBar) callBar.relabel();
  redraw();
}

// ---- Routing ----

function go(name, arg, sub) {
  const to = route(name, arg, sub);
  if (locked && name !== 'lock') {
    afterLock = to;
    return;
  }
  const from = cur;
  if (from.name !== to.name || from.arg !== to.arg || from.sub !== to.sub) scroll.moved(from, to);
  if (from.name === 'chat' || from.name === 'group') hooks.chatLeft(from, to);
  const arch = hooks.viaArchive();
  hooks.archNavigated(from, to);
  const kept = hooks.navigated(from, to, { from, origin, arch });
  hooks.left(from, to);
  sensitive = false;
  origin = kept ? kept.origin : originFor(from, to, origin);
  if (kept && kept.arch) hooks.archNavigated(null, to, true);
  cur = to;
  redraw();
}

function back() {
  if (origin) {
    const o = origin;
    go(o.name, o.arg, o.sub);
  } else if (hooks.fromSearch()) go('search');
  else if (hooks.viaArchive()) go('archive');
  else go('home');
}

// The phone's Back key: the open overlays, then the screen's own Back (no
// screen while dead or locked), a root of another section goes home, and
// last the phone leaves the application.
function hostBack() {
  if (!host.android) return;
  const screen = dead || locked ? null : app;
  const toHome = () => {
    if (dead || locked || !backHome(cur)) return false;
    go('home');
    return true;
  };
  pressBack(overlays, screen, () => hostCall('droid.toBack', {}).catch(() => {}), toHome);
}

// ---- Cards: fatal, unlinked, duress, boot failure ----

function message(text, button) {
  token += 1;
  side.clear();
  hideNav();
  app.replaceChildren(el('div', { class: 'screen center' }, el('div', { class: 'card stack msg' }, el('p', null, text), button || null)));
}

// A reload asked for by the user first writes the open chat's draft, within
// the program's grace for a locking page; a draft never waits longer.
const DRAFT_GRACE_MS = 10000;
async function reloadPage() {
  await Promise.race([hooks.flushNow(), new Promise((r) => setTimeout(r, DRAFT_GRACE_MS))]);
  location.reload();
}

const reloadButton = () =>
  el('button', { type: 'button', class: 'primary', 'data-act': 'reload', onclick: reloadPage }, t('ui.reload'));

function stopAll() {
  dead = true;
  rings.stop();
  closeCall();
}

function fatal(text) {
  if (dead) return;
  stopAll();
  message(text, reloadButton());
}

// The relay's word alone: 'choice' while its card shows, 'relink' while
// this computer is being linked again, 'back' when the mailbox answered
// during that link; '' otherwise.
let relayWord = '';

// Unlinked by the phone: the program erases this device and the page stops.
// On the relay's word alone the records stay, and the user chooses: link
// this computer again, or erase its data by hand.
function showUnlinked(d) {
  const phone = !(d && d.relay === true);
  // The phone's own word still reaches the card of the relay's word.
  if (dead && !(phone && relayWord === 'choice')) return;
  stopAll();
  overlays.closeAll();
  pending.drop();
  if (phone) {
    relayWord = '';
    message(t('ui.unlinked'), reloadButton());
    return;
  }
  relayWord = 'choice';
  const again = () => {
    dead = false;
    relayWord = 'relink';
    go('link', 'again');
  };
  message(
    t('ui.unlinkedRelay'),
    el(
      'div',
      { class: 'stack' },
      el('button', { type: 'button', class: 'primary', 'data-act': 'link', onclick: again }, t('ui.linkAgain')),
      el('button', { type: 'button', class: 'danger', 'data-act': 'wipe', onclick: () => eraseAll() }, t('ui.eraseHere')),
    ),
  );
}

// The mailbox answers again: the card gives way to the account, and a link
// over it that ends without success goes back to the account too.
function boxBack() {
  if (relayWord === 'choice') location.replace('/web/');
  else if (relayWord === 'relink') relayWord = 'back';
}

// A link over the account on the relay's word ended without success.
function relinkEnded() {
  if (relayWord === 'back') location.replace('/web/');
  else showUnlinked({ relay: true });
}

// The account was replaced by the duress PIN: start over on it quietly.
function duress() {
  if (dead) return;
  stopAll();
  overlays.closeAll();
  pending.drop();
  message(t('ui.loading'));
  location.replace('/web/');
}

// The browser build's record database and its key. Loaded only here: the
// program's page server refuses both modules.
async function wipeBrowser() {
  const vault = await import('./vault.js');
  await vault.wipe();
}

// Erases everything of this device after the user's yes, then starts over.
function eraseAll() {
  return wipeAfterAsk(
    (q) => ask({ overlay }, q, 'ui.bootWipe', true),
    () => (host.desktop ? hostCall('desk.wipe', {}) : host.android ? hostCall('droid.wipe', {}) : wipeBrowser()),
    () => location.replace('/web/'),
    (err) => message(t('ui.wipeFailed', { err: errText(err) }), reloadButton()),
  );
}

function bootFailed(e) {
  token += 1;
  side.clear();
  hideNav();
  const erase = eraseAll;
  app.replaceChildren(
    renderBootFail(doc, {
      text: t('ui.bootFailed', { err: errText(e) }),
      kind: host.desktop ? 'desktop' : host.android ? 'android' : '',
      reload: reloadPage,
      erase,
    }),
  );
}

// ---- Settings, language and look ----

function setPrefs(p) {
  prefs = p && typeof p === 'object' ? p : null;
  setQuiet(!(prefs && prefs.Incognito === false));
  setEnterSend(enterSends(prefs ? prefs.EnterSend || 0 : 0, touchDevice(native)));
}

const lockOn = () => Boolean(prefs && prefs.Lock && prefs.Lock.On);

async function chooseLanguage(code) {
  try {
    await chooseLang(code, (lang) => quietly('setLang', { lang }));
  } finally {
    relabel();
  }
}

async function chooseTheme({ theme, art }) {
  look = { theme: theme || '', art: art !== false };
  applyTheme(doc, look);
  if (rpc) quietly('setTheme', { theme: look.theme });
  await storeThemePref(look);
}

onLate(() => {
  relabel();
  if (rpc) quietly('setLang', { lang: loadedLang() });
});

// ---- The engine link ----

function subscribe(client) {
  const list = () =>
    onListEvent({ dead: () => dead, cur: () => cur, soon, side, nav: (r) => placeNav(r, false) });
  client.on('change', (d) => {
    changes.note(d && typeof d.cid === 'string' ? d.cid : '');
    list();
  });
  client.on('request', list);
  client.on('contact', (d) => {
    if (dead) return;
    list();
    if (d && d.isNew === true && typeof d.id === 'string' && !locked) {
      checkSameName({ locked: () => locked || dead, rpc: { call }, overlay, toast, go, doc }, d.id);
    }
  });
  client.on('notify', (d) => {
    if (!dead && shouldPlay(d, openChatKey(), doc.hidden)) chime(d.sound);
  });
  client.on('incoming', (d) => {
    if (dead) return;
    ring(false, () => {
      const title = d && d.kind === 'video' ? t('ui.incomingVideo') : t('ui.incoming');
      rings.start(false, { title, lines: ringCard.oneLines(d), yes: ringCard.oneYes(d) }, () => answer('answer', 'decline'), () => decline('decline'));
    });
  });
  client.on('gincoming', (d) => {
    if (dead) return;
    ring(true, () => {
      const title = d && d.kind === 'video' ? t('ui.gincomingVideo') : t('ui.gincoming');
      rings.start(true, { title, lines: ringCard.groupLines(d), yes: t('ui.join') }, () => answer('gjoin', 'gdecline'), () => decline('gdecline'));
    });
  });
  client.on('stopRing', (d) => {
    const group = d && typeof d.group === 'boolean' ? d.group : undefined;
    if (group === undefined) heldRings.clear();
    else heldRings.delete(group);
    rings.stop(group);
    gate.idle();
  });
  client.on('openCall', (d) => {
    if (!dead && d) openCall(d.path, d.page);
  });
  client.on('closeCall', () => closeCall());
  client.on('toast', (d) => d && toast(d.msg));
  bindSave(client, banners, reloadPage);
  client.on('dead', () => fatal(t('ui.dead')));
  client.on('linkQR', (d) => hooks.onQR(d));
  for (const ev of ['transferAsk', 'transferAskEnd', 'transferShown', 'transferProgress', 'transferHeld', 'transferDone', 'transferFail']) {
    client.on(ev, (d) => hooks.transferEvent(ev, d));
  }
  client.on('unlinked', showUnlinked);
  client.on('boxBack', boxBack);
  // The phone host's own call window (never sent by the desktop host).
  client.on('callActive', (d) => {
    if (callBar) callBar.set(Boolean(d) && d.on === true);
    gate.idle();
  });
  client.on('ownScreen', () => native.markOwn(HOST_CALL_MS));
  client.on('hostBack', hostBack);
  client.on('hostLink', (d) => pending.hostLink(d && d.link));
  client.on('hostShare', (d) => pending.hostShare(d));
  client.on('lockNow', () => lockNow());
  client.on('deskRing', (d) => host.desktop && deskRing(rings, d));
}

// A new engine link and its client, subscribed and ready, told our words and look.
async function openLink() {
  const worker = host.inproc ? makeHostWorker() : new Worker('/web/worker.js', { type: 'module' });
  const client = makeRpc(worker, { onReload: duress });
  subscribe(client);
  link = worker;
  rpc = client;
  await client.ready();
  client.call('setLang', { lang: loadedLang() }).catch(() => {});
  client.call('setTheme', { theme: look.theme }).catch(() => {});
  return client;
}

// Drops the link and starts a new one (only one restart at a time): nothing
// decrypted stays behind in the old one.
function restart() {
  if (restarting) return restarting;
  restarting = (async () => {
    hooks.forgetSession();
    const old = rpc;
    if (link) link.terminate();
    if (old) old.close();
    const client = await openLink();
    const r = await client.call('start', { base: location.origin });
    if (r && r.unlinked) {
      showUnlinked(r);
      return;
    }
    if (r && !r.locked) {
      me = r;
      setPrefs(await client.call('prefs', {}));
    } else if (r) {
      me = { ...me, bio: r.bio };
    }
  })();
  const done = restarting;
  done
    .catch(() => fatal(t('ui.dead')))
    .finally(() => {
      if (restarting === done) restarting = null;
    });
  return done;
}

// ---- The page lock ----

// Shows a ring of one kind now, or holds it while the page is locked or
// still starting.
function ring(group, show) {
  if (ringsShown && !locked) show();
  else heldRings.set(group, show);
}

// The page is open to its person: the rings held meanwhile show.
function showHeldRings() {
  ringsShown = true;
  const held = [...heldRings.values()];
  heldRings.clear();
  for (const show of held) show();
}

// A held ring is a call that rings too: sealing now would cut it.
const busy = () =>
  frame !== null ||
  answering ||
  rings.ringing(false) ||
  rings.ringing(true) ||
  heldRings.size > 0 ||
  (callBar !== null && callBar.active());
const gate = makeSealGate(busy, (draft) => seal(draft));

function lockNow() {
  clearTimeout(lockTimer);
  lockTimer = null;
  if (!prefs || !lockOn() || locked || dead || hooks.holdsLock()) return;
  if (cur.name !== 'lock' && cur.name !== 'loading') afterLock = hideOnLeave(cur.name, sensitive) ? route('home') : cur;
  const draft = hooks.flushNow();
  locked = true;
  hooks.forgetSession();
  overlays.closeAll('ring-wrap');
  hooks.armBio();
  go('lock');
  gate.request(draft);
}

// The seal under way, from its lock call to the new link: every call of the
// page waits for it. A PIN typed meanwhile would otherwise reach the session
// being locked and open it, and the page would show the chats of a session
// the seal then locked under it.
let sealing = null;

async function seal(draft) {
  await Promise.resolve(draft).catch(() => {});
  if (!locked || dead || sealing) return;
  sealing = stopSession().finally(() => {
    sealing = null;
  });
  if ((await sealing) && locked && !dead) redraw();
}

// The lock call and, when it stopped the engine, the new link: true then.
async function stopSession() {
  let r;
  try {
    r = await rpc.call('lock', {});
  } catch {
    return;
  }
  if (!r || r.stopped !== true || dead) return;
  heldRings.clear();
  rings.stop();
  closeCall();
  overlays.closeAll();
  await restart().catch(() => {});
  return true;
}

async function unlock(reply) {
  if (reply && reply.unlinked) {
    showUnlinked(reply);
    return;
  }
  if (!locked) return;
  locked = false;
  gate.cancel();
  if (reply && typeof reply === 'object' && reply.id) me = reply;
  try {
    setPrefs(await call('prefs', {}));
  } catch {
    // the next draw loads them
  }
  const to = afterLock;
  afterLock = route('home');
  go(to.name, to.arg, to.sub);
  showHeldRings();
  hooks.afterUnlock();
  pending.runAll();
}

doc.addEventListener('visibilitychange', () => {
  rings.notify();
  if (doc.hidden) {
    hooks.flushNow();
    if (!away.hide()) return;
    hooks.onHidden();
    if (hideOnLeave(cur.name, sensitive) && !locked) go('home');
    if (!selfLocks || !lockOn()) return;
    const after = Number(prefs.Lock.After) || 0;
    if (after <= 0) lockNow();
    else lockTimer = setTimeout(lockNow, after * 1000);
    return;
  }
  if (locked && cur.name === 'lock') hooks.bioOnReturn();
  (async () => {
    const leftAt = await away.back();
    if (selfLocks && lockOn() && Date.now() - leftAt >= (Number(prefs.Lock.After) || 0) * 1000) lockNow();
    else {
      clearTimeout(lockTimer);
      lockTimer = null;
    }
    if (cur.name === 'chat' || cur.name === 'group') soon();
  })();
});
globalThis.addEventListener('pagehide', () => hooks.flushNow());

// ---- Calls: starting, answering, the frame ----

async function startCall(m, a) {
  if (!canCall()) {
    toast(t('ui.noCalls'));
    return;
  }
  native.markOwn(OWN_SCREEN_MS);
  try {
    await call(m, a);
  } catch (e) {
    toast(errText(e));
  }
}

async function answer(yes, no) {
  if (!canCall()) {
    toast(t('ui.noCalls'));
    await call(no, {}).catch(() => {});
    gate.idle();
    return;
  }
  answering = true;
  native.markOwn(OWN_SCREEN_MS);
  try {
    await call(yes, {});
  } catch (e) {
    toast(errText(e));
  }
  setTimeout(() => {
    answering = false;
    gate.idle();
  }, ANSWER_MARGIN_MS);
}

async function decline(no) {
  await call(no, {}).catch(() => {});
  gate.idle();
}

function openCall(path, page) {
  if (!CALL_PAGES.includes(path)) return;
  const no = String(Number(page) || 0);
  if (frame && frame.dataset.path === path && frame.dataset.page === no && no !== '0') return;
  if (!canCall()) {
    toast(t('ui.noCalls'));
    quietly('api', { path: path.includes('gcall') ? '/api/gcall/end' : '/api/end', data: { reason: 'hangup' } });
    gate.idle();
    return;
  }
  closeCall();
  frameNo = Math.max(frameNo + 1, Date.now());
  frame = callFrame(path, no, frameNo);
  doc.body.append(frame);
  setCallFlag(true);
}

function closeCall() {
  if (!frame) return;
  const f = frame;
  frame = null;
  f.remove();
  setCallFlag(false);
  if (rpc) rpc.call('apiCancel', { frame: Number(f.dataset.frame) }).catch(() => {});
  if (isLive(cur)) soon();
  gate.idle();
}

// Requests of the call page in the frame, relayed to the calls hub; only
// from that frame's window and our own origin, answered only while it is open.
globalThis.addEventListener('message', async (e) => {
  const f = frame;
  if (!f || !f.contentWindow || e.source !== f.contentWindow || e.origin !== location.origin) return;
  const d = e.data;
  if (d === null || typeof d !== 'object') return;
  if (d.rpc === 'close') {
    closeCall();
    return;
  }
  if (d.rpc !== 'api' || typeof d.path !== 'string') return;
  let status = 500;
  let body = '';
  try {
    const r = await call('api', { path: d.path, data: d.data === undefined ? null : d.data, frame: Number(f.dataset.frame) });
    status = r && Number.isFinite(r.status) ? r.status : 500;
    body = r && r.body !== undefined && r.body !== null ? String(r.body) : '';
  } catch {
    status = 500;
    body = '';
  }
  if (frame !== f || !f.contentWindow) return;
  f.contentWindow.postMessage({ rpc: 'api', id: d.id, status, body }, location.origin);
});

// ---- Incoming calls ----

function ringSound() {
  const tone = ringTone(frame !== null);
  let ctx = null;
  let beat = null;
  let onPress = null;
  try {
    ctx = new AudioContext();
    const gain = ctx.createGain();
    gain.gain.value = tone.gain;
    gain.connect(ctx.destination);
    const burst = () => {
      const now = ctx.currentTime;
      for (const hz of tone.hz) {
        const osc = ctx.createOscillator();
        osc.type = 'sine';
        osc.frequency.value = hz;
        osc.connect(gain);
        osc.start(now);
        osc.stop(now + tone.len);
      }
    };
    if (ctx.state === 'suspended') {
      ctx.resume().catch(() => {});
      onPress = () => ctx.resume().catch(() => {});
      doc.addEventListener('pointerdown', onPress, { once: true });
    }
    burst();
    beat = setInterval(burst, tone.every);
  } catch {
    // a silent ring: the card and the notification remain
  }
  return () => {
    if (beat !== null) clearInterval(beat);
    if (onPress) doc.removeEventListener('pointerdown', onPress);
    if (ctx) ctx.close().catch(() => {});
  };
}

function ringNotify(kind, card) {
  try {
    if (!doc.hidden || typeof Notification !== 'function' || Notification.permission !== 'granted') return null;
    const n = new Notification(card.title, ringCard.notifyOptions(kind, card));
    n.onclick = () => {
      globalThis.focus();
      n.close();
    };
    return n;
  } catch {
    return null;
  }
}

const rings = makeRings({
  show(card, actions) {
    const cls = frame ? 'ring-wrap over-call' : 'ring-wrap';
    return overlay(ringCard.render(doc, card, actions), null, cls, false);
  },
  sound: pageSound(host.android, ringSound),
  notify: ringNotify,
});

// ---- Boot ----

function open(name) {
  go(name);
}

function afterName() {
  pending.afterName();
}

function tabStore() {
  try {
    return sessionStorage;
  } catch {
    return null;
  }
}

// A running page whose address gets an invite (a link opened in this tab).
globalThis.addEventListener('hashchange', () => {
  const hash = grabHash(location, history);
  if (!hash) return;
  pending.fromHash(hash);
  pending.newInvite();
});

// The browser build runs one engine per browser: a second tab runs none and
// hands the invite in its address to the tab that does.
async function oneTab() {
  if (await claimEngine()) {
    listenInvites((text) => {
      if (!validInvite(text)) return;
      pending.fromHash(text);
      toast(t('ui.inviteHere'));
      pending.newInvite();
    });
    return true;
  }
  const handed = validInvite(addressHash) && passInvite(addressHash);
  message(t(handed ? 'ui.otherTabInvite' : 'ui.otherTab'));
  return false;
}

// The browser build's records live in site storage the browser may clear
// under pressure unless it agrees to keep it.
async function keepStorage() {
  let kept = false;
  try {
    kept = (await navigator.storage.persist()) === true;
  } catch {
    kept = false;
  }
  if (!kept) banners.show('ui.noPersist');
}

async function boot() {
  if (!host.inproc && !(await oneTab())) return;
  await openLink();
  if (!host.inproc) keepStorage();
  const r = await call('start', { base: location.origin });
  if (r && r.unlinked) {
    showUnlinked(r);
    return;
  }
  const claimed = hooks.transferBoot(r, toast);
  if (claimed) {
    me = r;
    go(claimed[0], claimed[1]);
    showHeldRings();
    return;
  }
  me = r || me;
  if (r && r.fresh) {
    // A computer before its link: it has no account to add anyone to.
    open('start');
    refuseInvite(addressHash, tabStore(), toast);
    return;
  }
  pending.fromHash(addressHash);
  if (r && r.locked) {
    locked = true;
    afterLock = route('home');
    hooks.armBio();
    go('lock');
    return;
  }
  setPrefs(await call('prefs', {}));
  if (!me.name) {
    open('start');
    return;
  }
  if (lockOn()) {
    locked = true;
    afterLock = route('home');
    hooks.armBio();
    go('lock');
    return;
  }
  // A computer not protected yet chooses that first: nothing that waits
  // runs over the protection screen.
  const protect = host.desktop && Boolean(me.protect);
  open(protect ? 'protect' : 'home');
  showHeldRings();
  if (!protect) pending.runAll();
  try {
    if (sessionStorage.getItem(LINKED_KEY) === '1') {
      sessionStorage.removeItem(LINKED_KEY);
      if (me.linked) toast(hooks.linkedText(me));
    }
  } catch {
    // no session storage: no pop-up
  }
}

async function main() {
  if (callBar) doc.body.prepend(callBar.node);
  // The phone's leaving mark from before this load is not this load's.
  if (host.android) away.drain().catch(() => {});
  startFitView(globalThis, doc);
  look = await loadThemePref().catch(() => look);
  applyTheme(doc, look);
  followSystemTheme(doc, () => look);
  message('…');
  await startLang().catch(() => {});
  message(t('ui.loading'));
  wideMq.addEventListener('change', () => {
    if (dead) return;
    if (['home', 'contacts', 'settings'].includes(cur.name)) redraw();
    else {
      side.update(cur);
      placeNav(cur);
    }
  });
  globalThis.addEventListener('resize', () => {
    if (navAt) syncNavPad(doc.documentElement, navBox);
  });
  try {
    await boot();
  } catch (e) {
    if (dead) return;
    if (link) link.terminate();
    if (rpc) rpc.close();
    rpc = null;
    bootFailed(e);
  }
}

// What tests and the screens' own modules may read of the shell.
export const shell = Object.freeze({
  route: () => ({ ...cur }),
  state: () => ({ locked, dead, frameNo, frame: frame ? Number(frame.dataset.frame) : null, draws, origin }),
  call,
  overlay,
  setLang: chooseLanguage,
  setTheme: chooseTheme,
  go,
  back,
  unlock,
  openChatKey,
  changes,
  backHome,
});

main();
