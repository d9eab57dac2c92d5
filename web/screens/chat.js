// The "chat" screen: a conversation with a contact or the notes to self.
// The open chat is updated in place on every redraw (focus, selection and
// input method composition survive); it reads its messages again only when
// its own chat changed or after its own action, one read at a time, and
// renders a window of at most 300 rows.
import * as changes from '../changes.js';
import { autoGrow } from '../autogrow.js';
import { el } from '../dom.js';
import { saveBytes } from '../files.js';
import { enterAction, enterSendsNow } from '../enterkey.js';
import { backBtn, icon, iconBtn } from '../icons.js';
import { dayLabel, dots, errText, loadedLang, msgText, t } from '../i18n.js';
import { TX, tp } from '../tx.js';
import {
  ask, avatar, fail, fmtDur, keyKind, menu, muteRows, newer, nextLines, older, openedMark, openWindow, jumpWindow, pickChats, refit, soft,
  utf8Len,
} from './chatkit.js';
import { preparePhoto, startVoice } from './media.js';
import { isLive, messageRow, quoteLabel, sig } from './msgview.js';
import { plannedSection, planForm } from './plans.js';
import { choiceAfter, pollForm } from './polls.js';

const TEXT_MAX = 16000;        // bytes of one message
const DRAFT_WAIT_MS = 1500;    // typing pause before the draft is written
const NEAR_PX = 400;           // scrolling this close to an end grows the window
const BOTTOM_PX = 80;          // this close to the end counts as at the end
const HIGHLIGHT_MS = 2000;
const PHOTO_FETCHES = 3;
const REACTIONS = ['👍', '❤️', '😂', '😮', '😢', '🙏'];
const FORWARD_MAX = 5;
const TIMERS = [0, 30, 300, 3600, 86400, 604800];
const TICK_MS = 60000;         // how often the time left of disappearing lines is redrawn

let open = null;       // the open chat's state
let leaving = null;    // the draft write started when the chat was left

const sameDraft = (a, b) => a.text === b.text && a.re === b.re;

// ---- Drafts ----

function draftNow(st) {
  return st.editing ? st.aside : { text: st.field.value, re: st.re };
}

function writeDraft(st) {
  // Left before it was drawn: nothing was typed.
  if (!st.field) return Promise.resolve();
  clearTimeout(st.draftTimer);
  st.draftTimer = null;
  const d = draftNow(st);
  if (sameDraft(d, st.lastDraft)) return Promise.resolve();
  st.lastDraft = { ...d };
  return st.ui.rpc.call('setDraft', { cid: st.key, text: d.text, re: d.re }).catch(() => {});
}

function draftSoon(st) {
  clearTimeout(st.draftTimer);
  st.draftTimer = setTimeout(() => writeDraft(st), DRAFT_WAIT_MS);
}

// The chat was left: its draft goes to the engine, its object addresses are
// freed and the next visit starts afresh at the bottom.
export function chatLeft() {
  const st = open;
  if (!st) return;
  open = null;
  if (st.rec) st.rec.cancel();
  st.rec = null;
  clearInterval(st.tick);
  leaving = writeDraft(st);
  for (const url of st.urls.values()) URL.revokeObjectURL(url);
  st.urls.clear();
}
export const left = chatLeft;

// Settles once the open chat's draft (when it changed) reached the engine.
export function flushNow() {
  if (open) return writeDraft(open);
  return leaving || Promise.resolve();
}

// ---- Reading ----

async function refetch(st) {
  if (st.fetching) {
    st.dirty = true;
    return;
  }
  st.fetching = true;
  try {
    do {
      st.dirty = false;
      st.mark = changes.mark();
      // Only what changed since the lines held (see nextLines).
      const [reply, head] = await Promise.all([st.ui.rpc.call('messages', { cid: st.key, since: st.token }), header(st)]);
      if (open !== st) return;
      const next = nextLines(st.all, reply);
      st.token = next.token;
      take(st, next.all, head);
      render(st);
    } while (st.dirty && open === st);
  } catch (e) {
    if (open === st) st.ui.toast(errText(e));
  } finally {
    st.fetching = false;
  }
}

// The chat's name, its engine view and its settings (colour, wallpaper).
async function header(st) {
  const rpc = st.ui.rpc;
  const look = rpc.call('chatSet', { chat: st.key }).catch(() => ({}));
  if (st.kind === 'self') return { name: t('lbl.home.saved'), view: await rpc.call('self'), set: await look };
  if (st.kind === 'group') {
    const g = await rpc.call('group', { g: st.key.slice(1) });
    return { name: g.Name, view: g, set: await look };
  }
  const c = await rpc.call('contact', { cid: st.key });
  return { name: c.Name, view: c, set: await look };
}

// The root's classes: own-bubble colour and wallpaper from the settings.
function lookClass(st) {
  const set = (st.head && st.head.set) || {};
  const color = set.color >= 1 && set.color <= 12 ? ` color-${set.color}` : '';
  const wall = set.wall >= 1 && set.wall <= 6 ? ` wall-${set.wall}` : '';
  return `screen chat${color}${wall}`;
}

function take(st, msgs, head) {
  const before = st.lines.length;
  const newest = before > 0 ? st.lines[before - 1].id : '';
  st.all = msgs;
  st.lines = msgs.filter((m) => m.state !== 3);
  st.planned = msgs.filter((m) => m.state === 3);
  st.index = new Map(st.lines.map((m, i) => [m.id, i]));
  st.byAll = new Map(msgs.map((m) => [m.id, m]));
  if (head) st.head = head;
  const follow = st.forceEnd || (st.win.hi >= before && atBottom(st));
  const arrived = st.lines.slice(newest ? (st.index.get(newest) ?? before) + 1 : 0).some((m) => !m.mine);
  st.win = refit(st.win, st.lines.length, follow);
  st.follow = follow;
  if (!follow && arrived && before > 0) st.chip.hidden = false;
  st.forceEnd = false;
}

function atBottom(st) {
  const box = st.box;
  return box.scrollHeight - box.scrollTop - box.clientHeight < BOTTOM_PX;
}

// ---- Drawing ----

function rowCtx(st) {
  const names = new Map();
  const members = st.head && st.head.view && st.head.view.Members;
  if (members) for (const mb of members) names.set(mb.Contact, mb.Name);
  return {
    key: st.key,
    kind: st.kind,
    lang: loadedLang(),
    now: Date.now(),
    byId: (id) => st.byAll.get(id) || null,
    author: (from) => (from ? names.get(from) || '?' : st.head ? st.head.name : ''),
    photoUrl: (m) => photoUrl(st, m),
    act: st.act,
  };
}

function render(st) {
  const ctx = rowCtx(st);
  const want = [];
  const { lo, hi } = st.win;
  st.older.hidden = lo === 0;
  want.push(st.older);
  let day = '';
  const now = Date.now();
  const seen = new Set();
  for (let i = lo; i < hi; i += 1) {
    const m = st.lines[i];
    const label = dayLabel(m.at, now);
    if (label !== day) {
      day = label;
      const k = `day:${label}`;
      if (!st.rows.has(k)) st.rows.set(k, { el: el('p', { class: 'day muted', role: 'separator' }, label), sig: k });
      want.push(st.rows.get(k).el);
      seen.add(k);
    }
    const s = sig(m, ctx) + (st.urls.has(m.id) ? '+u' : '');
    let r = st.rows.get(m.id);
    if (!r || r.sig !== s) {
      const node = messageRow(m, ctx);
      if (r && r.el.parentNode) r.el.replaceWith(node);
      r = { el: node, sig: s };
      st.rows.set(m.id, r);
    }
    want.push(r.el);
    seen.add(m.id);
  }
  if (st.lines.length === 0) want.push(st.empty);
  for (const k of [...st.rows.keys()]) if (!seen.has(k)) {
    st.rows.get(k).el.remove();
    st.rows.delete(k);
  }
  const box = st.box;
  want.forEach((node, i) => {
    if (box.children[i] !== node) box.insertBefore(node, box.children[i] || null);
  });
  while (box.children.length > want.length) box.lastChild.remove();
  st.heading.name.textContent = st.head ? st.head.name : '';
  st.root.className = lookClass(st);
  const planned = plannedSection(st.planned, (m) => planMenu(st, m));
  if (planned) st.plannedBox.replaceChildren(planned);
  else st.plannedBox.replaceChildren();
  if (st.follow) {
    box.scrollTop = box.scrollHeight;
    st.chip.hidden = true;
  }
  maybeMarkOpened(st);
}

function maybeMarkOpened(st) {
  const visible = st.ui.doc.visibilityState === 'visible';
  const mark = openedMark(st.lines, st.win, visible, st.opened);
  if (!mark || st.marking) return;
  st.opened = mark;
  st.marking = true;
  st.ui.rpc.call('markOpened', { cid: st.key }).then(
    () => {
      st.marking = false;
      if (open === st) refetch(st);
    },
    () => {
      st.marking = false;
    },
  );
}

// Grows the window by a step at the top, keeping the first visible row in place.
function growTop(st) {
  if (st.win.lo === 0) return;
  const box = st.box;
  const first = [...box.querySelectorAll('[data-key]')].find((n) => n.offsetTop + n.offsetHeight > box.scrollTop);
  const at = first ? first.offsetTop - box.scrollTop : 0;
  st.win = older(st.win);
  st.follow = false;
  render(st);
  if (first && first.isConnected) box.scrollTop = first.offsetTop - at;
}

function onScroll(st) {
  const box = st.box;
  if (box.scrollTop < NEAR_PX && st.win.lo > 0) growTop(st);
  else if (box.scrollHeight - box.scrollTop - box.clientHeight < NEAR_PX && st.win.hi < st.lines.length) {
    st.win = newer(st.win, st.lines.length);
    st.follow = false;
    render(st);
  }
  if (atBottom(st) && st.win.hi === st.lines.length) {
    st.chip.hidden = true;
    maybeMarkOpened(st);
  }
}

function jumpTo(st, id) {
  const i = st.index.get(id);
  if (i === undefined) return;
  if (i < st.win.lo || i >= st.win.hi) st.win = jumpWindow(st.lines.length, i);
  st.follow = false;
  render(st);
  const r = st.rows.get(id);
  if (!r) return;
  r.el.scrollIntoView({ block: 'center' });
  r.el.classList.add('hl');
  setTimeout(() => r.el.classList.remove('hl'), HIGHLIGHT_MS);
}

function toEnd(st) {
  st.win = openWindow(st.lines.length);
  st.follow = true;
  render(st);
}

// ---- Photos and recordings ----

function photoUrl(st, m) {
  if (st.urls.has(m.id)) return st.urls.get(m.id);
  if (!st.photoAsked.has(m.id)) {
    st.photoAsked.add(m.id);
    st.photoQueue.push(m.id);
    pumpPhotos(st);
  }
  return null;
}

function pumpPhotos(st) {
  while (st.photoBusy < PHOTO_FETCHES && st.photoQueue.length > 0) {
    const id = st.photoQueue.shift();
    st.photoBusy += 1;
    st.ui.rpc
      .call('photo', { cid: st.key, msg: id })
      .then((bytes) => {
        if (open !== st) return;
        // Nothing yet: tried again at the next read of this chat.
        if (!bytes) st.photoAsked.delete(id);
        else {
          st.urls.set(id, URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' })));
          render(st);
        }
      })
      .catch(() => st.photoAsked.delete(id))
      .finally(() => {
        st.photoBusy -= 1;
        if (open === st) pumpPhotos(st);
      });
  }
}

function viewer(st, url, onClose) {
  let close = null;
  const node = el(
    'div',
    { class: 'photo-view stack' },
    el('img', { src: url, 'aria-label': t('lbl.prev.photo') }),
    el('button', { type: 'button', 'data-act': 'close', onclick: () => close() }, t('ui.close')),
  );
  close = st.ui.overlay(node, onClose, 'photo-view');
}

// The bytes of a line's file, or null once the user has been told why there
// are none (or the chat was left meanwhile).
async function fileOf(st, method, m) {
  let bytes;
  try {
    bytes = await st.ui.rpc.call(method, { cid: st.key, msg: m.id });
  } catch (e) {
    st.ui.toast(errText(e));
    return null;
  }
  if (open !== st) return null;
  if (!bytes) {
    st.ui.toast(t('ui.fileWait'));
    return null;
  }
  return bytes;
}

async function openOnce(st, m) {
  const bytes = await fileOf(st, 'photo', m);
  if (!bytes) return;
  const url = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
  let closed = false;
  viewer(st, url, () => {
    if (closed) return;
    closed = true;
    URL.revokeObjectURL(url);
    st.ui.rpc.call('photoClosed', { cid: st.key, msg: m.id }).catch(() => {});
  });
}

async function play(st, m, button) {
  const bytes = await fileOf(st, 'media', m);
  if (!bytes) return;
  const mime = String(m.media.mime || 'audio/ogg');
  const url = URL.createObjectURL(new Blob([bytes], { type: mime }));
  st.urls.set(`m:${m.id}`, url);
  const video = mime.startsWith('video/');
  button.replaceWith(el(video ? 'video' : 'audio', { class: video ? 'round' : 'voice', controls: true, autoplay: true, playsinline: video, src: url }));
}

// ---- Actions ----

function after(st) {
  return (r) => {
    soft(st.ui, r);
    if (open === st) refetch(st);
  };
}

function react(st, m, emo) {
  st.ui.rpc.call('react', { cid: st.key, msg: m.id, emo }).then(after(st), fail(st.ui));
}

async function forward(st, m) {
  let to;
  try {
    to = await pickChats(st.ui, { max: FORWARD_MAX, title: t('ui.forward') });
  } catch (e) {
    st.ui.toast(errText(e));
    return;
  }
  if (!to || to.length === 0 || open !== st) return;
  st.ui.rpc.call('forward', { cid: st.key, msg: m.id, to }).then((r) => soft(st.ui, r), fail(st.ui));
}

const day = (ms) => new Date(ms).toISOString().slice(0, 10);

async function savePhoto(st, m) {
  const bytes = await fileOf(st, 'exportPhoto', m);
  if (bytes) saveBytes(st.ui.doc, bytes, `zelvo-photo-${day(m.at || Date.now())}.jpg`);
}

function vote(st, m, i) {
  const ch = choiceAfter(Boolean(m.poll.multi), (m.votes || {})[''], i);
  st.ui.rpc.call('vote', { cid: st.key, msg: m.id, ch }).then(after(st), fail(st.ui));
}

function msgMenu(st, m) {
  const rows = [];
  const live = isLive(m);
  const mineEmo = (m.reacts || {})[''] || '';
  if (live) {
    rows.push({ key: 'ui.reply', act: 'reply', on: () => setReply(st, m.id) });
    for (const emo of REACTIONS) rows.push({ label: emo, act: `react-${emo}`, on: () => react(st, m, emo === mineEmo ? '' : emo) });
  }
  const text = msgText(m);
  if (live && text && st.ui.native && typeof st.ui.native.share === 'function') {
    rows.push({ key: 'ui.copy', act: 'copy', on: () => Promise.resolve(st.ui.native.share(text)).then(() => st.ui.toast(t('ui.copied')), fail(st.ui)) });
  }
  if (m.mine && live && m.text && !m.poll) rows.push({ key: 'ui.edit', act: 'edit', on: () => startEdit(st, m) });
  const once = (m.photo && m.photo.once) || (m.media && m.media.once);
  if (live && !m.poll && !once) rows.push({ key: 'ui.forward', act: 'forward', on: () => forward(st, m) });
  if (live && m.photo && !once && !(m.ttl > 0) && m.photo.size !== -1) rows.push({ key: 'ui.savePhoto', act: 'savePhoto', on: () => savePhoto(st, m) });
  if (m.mine && m.poll && !m.closed) {
    rows.push({ key: 'ui.pollClose', act: 'pollClose', on: () => st.ui.rpc.call('closePoll', { cid: st.key, msg: m.id }).then(after(st), fail(st.ui)) });
  }
  rows.push({
    key: 'ui.delMine',
    act: 'delMine',
    on: async () => {
      if (!(await ask(st.ui, t('ui.delAsk'), 'ui.delMine'))) return;
      st.ui.rpc.call('del', { cid: st.key, ids: [m.id], all: false }).then(after(st), fail(st.ui));
    },
  });
  if (m.mine && !(m.sys || m.sysk || m.call || m.deleted)) {
    rows.push({
      key: 'ui.delAll',
      act: 'delAll',
      danger: true,
      on: async () => {
        if (!(await ask(st.ui, t('ui.delAllAsk'), 'ui.delAll', true))) return;
        st.ui.rpc.call('del', { cid: st.key, ids: [m.id], all: true }).then(after(st), fail(st.ui));
      },
    });
  }
  menu(st.ui, rows, t('ui.msgMenu'));
}

function drawQuote(st) {
  const bar = st.quoteBar;
  if (st.editing) {
    bar.replaceChildren(el('span', { class: 'acc' }, t('ui.editing')), el('button', { type: 'button', class: 'ib', 'data-act': 'cancelQuote', 'aria-label': t('ui.cancel'), onclick: () => endQuote(st) }, icon('x')));
    bar.hidden = false;
  } else if (st.re) {
    const q = st.byAll.get(st.re);
    bar.replaceChildren(
      el('span', { class: 'acc' }, q && q.mine ? t('ui.you') : t('ui.reply')),
      el('span', null, quoteLabel(q)),
      el('button', { type: 'button', class: 'ib', 'data-act': 'cancelQuote', 'aria-label': t('ui.cancel'), onclick: () => endQuote(st) }, icon('x')),
    );
    bar.hidden = false;
  } else {
    bar.replaceChildren();
    bar.hidden = true;
  }
}

function setReply(st, id) {
  if (st.editing) endQuote(st);
  st.re = id;
  drawQuote(st);
  st.field.focus();
  draftSoon(st);
}

function startEdit(st, m) {
  if (!st.editing) st.aside = { text: st.field.value, re: st.re };
  st.editing = m.id;
  st.field.value = m.text;
  drawQuote(st);
  st.field.focus();
}

function endQuote(st) {
  if (st.editing) {
    st.editing = null;
    st.field.value = st.aside.text;
    st.re = st.aside.re;
  } else {
    st.re = '';
    draftSoon(st);
  }
  drawQuote(st);
}

async function submit(st) {
  const text = st.field.value;
  if (text.trim() === '' || st.sending) return;
  if (utf8Len(text) > TEXT_MAX) {
    st.ui.toast(t('err.msg.tooLong'));
    return;
  }
  st.sending = true;
  // No draft write may start while the text is on its way.
  clearTimeout(st.draftTimer);
  st.draftTimer = null;
  try {
    const r = st.editing
      ? await st.ui.rpc.call('edit', { cid: st.key, msg: st.editing, text })
      : await st.ui.rpc.call('send', { cid: st.key, text, re: st.re, quiet: takeQuiet(st) });
    soft(st.ui, r);
    if (open !== st) return;
    const wasEdit = Boolean(st.editing);
    st.editing = null;
    if (wasEdit) {
      st.field.value = st.aside.text;
      st.re = st.aside.re;
    } else {
      // The engine cleared the draft; a late write must not bring it back.
      clearTimeout(st.draftTimer);
      st.draftTimer = null;
      st.field.value = '';
      st.re = '';
      st.lastDraft = { text: '', re: '' };
    }
    drawQuote(st);
    st.forceEnd = true;
    refetch(st);
  } catch (e) {
    st.ui.toast(errText(e));
    if (open === st) draftSoon(st);
  } finally {
    st.sending = false;
  }
}

function onKey(st, e) {
  if (enterAction(e, enterSendsNow()) === 'send') {
    e.preventDefault();
    submit(st);
  } else if (e.key === 'Escape' && (st.editing || st.re)) {
    e.preventDefault();
    e.stopPropagation();
    endQuote(st);
  }
}

// ---- Quiet sending, photos, recordings, polls and planned lines ----

// The quiet mark holds for the next thing sent, then turns itself off.
function takeQuiet(st) {
  const q = st.quiet;
  setQuiet(st, false);
  return q;
}

function setQuiet(st, on) {
  st.quiet = on;
  if (st.quietBtn) st.quietBtn.setAttribute('aria-pressed', on ? 'true' : 'false');
}

// After a photo, recording or plan went out: the reply mark is used up.
function sentExtra(st) {
  if (open !== st) return;
  if (!st.editing && st.re) {
    st.re = '';
    drawQuote(st);
    draftSoon(st);
  }
  st.forceEnd = true;
  refetch(st);
}

// The picture as it will be sent, with the view-once choice; resolves the
// choice, or null when cancelled.
function photoPreview(st, photo) {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(new Blob([photo.jpeg], { type: 'image/jpeg' }));
    let close = null;
    let done = false;
    const finish = (v) => {
      if (done) return;
      done = true;
      URL.revokeObjectURL(url);
      if (close) close();
      resolve(v);
    };
    const once = el('input', { type: 'checkbox', 'data-key': 'photo-once' });
    const node = el(
      'div',
      { class: 'card stack dialog photo-send', role: 'dialog', 'aria-label': t('ui.sendPhoto') },
      el('img', { src: url, 'aria-label': t('lbl.prev.photo') }),
      el('label', { class: 'row check' }, once, el('span', null, t('ui.photoOnce'))),
      el(
        'div',
        { class: 'row-buttons' },
        el('button', { type: 'button', 'data-act': 'no', onclick: () => finish(null) }, t('ui.cancel')),
        el('button', { type: 'button', class: 'primary', 'data-act': 'sendPhoto', onclick: () => finish(once.checked) }, t('ui.send')),
      ),
    );
    close = st.ui.overlay(node, () => finish(null), 'dialog');
  });
}

async function sendPhotoFile(st, file) {
  if (st.editing) return;
  let photo;
  try {
    photo = await preparePhoto(file);
  } catch (e) {
    if (open === st) st.ui.toast(errText(e));
    return;
  }
  if (open !== st) return;
  const once = await photoPreview(st, photo);
  if (once === null || open !== st) return;
  const a = { cid: st.key, jpeg: photo.jpeg, w: photo.w, h: photo.h, once, re: st.re, quiet: takeQuiet(st) };
  try {
    await st.ui.rpc.call('sendPhoto', a);
  } catch (e) {
    st.ui.toast(errText(e));
    return;
  }
  sentExtra(st);
}

// The first picture among pasted or dropped items, or null.
function pictureIn(items) {
  for (const f of items || []) if (f && String(f.type).startsWith('image/')) return f;
  return null;
}

function drawRecording(st, ms) {
  st.recLabel.textContent = tp('recording', { t: fmtDur(ms / 1000) });
}

async function startRecording(st) {
  if (st.rec || st.editing || st.recStarting) return;
  st.recStarting = true;
  let rec;
  try {
    rec = await startVoice({ onTick: (ms) => drawRecording(st, ms), onLimit: (r) => sendVoice(st, r) });
  } catch (e) {
    if (open === st) st.ui.toast(errText(e));
    return;
  } finally {
    st.recStarting = false;
  }
  if (open !== st) {
    rec.cancel();
    return;
  }
  st.rec = rec;
  drawRecording(st, 0);
  st.recBar.hidden = false;
  st.writeBar.hidden = true;
}

function endRecording(st) {
  st.rec = null;
  st.recBar.hidden = true;
  st.writeBar.hidden = false;
}

function stopRecording(st, send) {
  const rec = st.rec;
  if (!rec) return;
  endRecording(st);
  if (!send) rec.cancel();
  else rec.stop().then((r) => sendVoice(st, r));
}

async function sendVoice(st, r) {
  if (open !== st || !r) return;
  if (st.rec) endRecording(st);
  const a = { cid: st.key, jpeg: r.bytes, mime: r.mime, dur: r.dur, wave: r.wave, once: false, re: st.re, quiet: takeQuiet(st) };
  try {
    await st.ui.rpc.call('sendMedia', a);
  } catch (e) {
    st.ui.toast(errText(e));
    return;
  }
  sentExtra(st);
}

async function newPoll(st) {
  const form = await pollForm(st.ui);
  if (!form || open !== st) return;
  try {
    await st.ui.rpc.call('createPoll', { cid: st.key, q: form.q, opts: form.opts, multi: form.multi });
  } catch (e) {
    st.ui.toast(errText(e));
    return;
  }
  sentExtra(st);
}

// Plans the composer's text; the composer and the engine's draft are
// emptied once the plan is made.
async function schedule(st) {
  const text = st.field.value;
  if (st.editing || text.trim() === '') {
    st.field.focus();
    return;
  }
  if (utf8Len(text) > TEXT_MAX) {
    st.ui.toast(t('err.msg.tooLong'));
    return;
  }
  const form = await planForm(st.ui);
  if (!form || open !== st) return;
  try {
    await st.ui.rpc.call('plan', { cid: st.key, text, re: st.re, at: form.at, quiet: takeQuiet(st) });
  } catch (e) {
    st.ui.toast(errText(e));
    return;
  }
  if (open !== st) return;
  st.field.value = '';
  st.re = '';
  drawQuote(st);
  writeDraft(st);
  sentExtra(st);
}

function planMenu(st, m) {
  const call = (method, a) => st.ui.rpc.call(method, { cid: st.key, msg: m.id, ...a }).then(after(st), fail(st.ui));
  menu(
    st.ui,
    [
      { key: 'ui.sendNow', act: 'sendNow', on: () => call('planNow') },
      {
        key: 'ui.edit',
        act: 'replan',
        on: async () => {
          const form = await planForm(st.ui, { at: m.at, text: m.text || '' });
          if (form && open === st) call('replan', { text: form.text, at: form.at });
        },
      },
      { key: 'ui.cancelPlan', act: 'cancelPlan', danger: true, on: () => call('cancelPlan') },
    ],
    t('ui.scheduled'),
  );
}

// ---- The chat's own menu ----

async function chatMenu(st) {
  let set;
  try {
    set = (await st.ui.rpc.call('chatSet', { chat: st.key })) || {};
  } catch (e) {
    st.ui.toast(errText(e));
    return;
  }
  if (open !== st) return;
  const ui = st.ui;
  const call = (m, a) => ui.rpc.call(m, a).then(() => ui.refresh(), fail(ui));
  const chat = st.key;
  const rows = [
    set.pinned
      ? { key: 'ui.chatUnpin', act: 'unpin', on: () => call('setPinned', { chat, on: false }) }
      : { key: 'ui.chatPin', act: 'pin', on: () => call('setPinned', { chat, on: true }) },
    set.arch
      ? { key: 'ui.chatUnarchive', act: 'unarchive', on: () => call('setArchived', { chat, on: false }) }
      : { key: 'ui.chatArchive', act: 'archive', on: () => call('setArchived', { chat, on: true }) },
  ];
  if (st.kind !== 'self') {
    if (set.muted) rows.push({ key: 'ui.chatUnmute', act: 'unmute', on: () => call('setMute', { chat, sec: 0 }) });
    else rows.push({ key: 'ui.chatMute', act: 'mute', on: () => menu(ui, muteRows((sec) => call('setMute', { chat, sec })), t('ui.chatMute')) });
  }
  const left = st.kind === 'group' && st.head.view && st.head.view.Left;
  if (!left) {
    const names = TX.timerNames || {};
    const timer = () =>
      menu(
        ui,
        TIMERS.map((sec) => ({ label: names[sec] || String(sec), act: `timer-${sec}`, on: () => ui.rpc.call('setTimer', { cid: chat, sec }).then(after(st), fail(ui)) })),
        t('ui.timer'),
      );
    rows.push({ key: 'ui.timer', act: 'timer', on: timer });
  }
  rows.push({ key: 'ui.details', act: 'details', on: () => details(st) });
  menu(ui, rows, st.head.name);
}

function details(st) {
  if (st.kind === 'group') st.ui.go('group', st.head.view.ID || st.key.slice(1), 'info');
  else st.ui.go('contact', st.key);
}

// ---- Building ----

function actBtn(name, label, act, onclick, cls) {
  const b = iconBtn(name, label, onclick, cls);
  b.setAttribute('data-act', act);
  return b;
}

// The field and its buttons, and the bar shown in their place while a
// recording runs.
function buildComposer(st) {
  const picker = el('input', { type: 'file', accept: 'image/*', class: 'sr', 'data-key': 'photo-file', 'aria-hidden': 'true' });
  picker.addEventListener('change', () => {
    const file = picker.files && picker.files[0];
    picker.value = '';
    if (file) sendPhotoFile(st, file);
  });
  st.quietBtn = actBtn('moon', t('ui.quietSend'), 'quiet', () => setQuiet(st, !st.quiet));
  setQuiet(st, false);
  st.writeBar = el(
    'div',
    { class: 'row-buttons' },
    picker,
    actBtn('photo', t('ui.sendPhoto'), 'photo', () => picker.click()),
    st.field,
    actBtn('mic', t('ui.voiceRec'), 'record', () => startRecording(st)),
    st.kind === 'group' ? actBtn('poll', t('ui.poll'), 'poll', () => newPoll(st)) : null,
    actBtn('clock', t('ui.schedule'), 'schedule', () => schedule(st)),
    st.quietBtn,
    actBtn('send', t('ui.send'), 'send', () => submit(st), 'acc'),
  );
  st.recLabel = el('span', { class: 'r-main alarm', role: 'status' });
  st.recBar = el(
    'div',
    { class: 'row-buttons recbar' },
    icon('mic', 'alarm'),
    st.recLabel,
    el('button', { type: 'button', 'data-act': 'recCancel', onclick: () => stopRecording(st, false) }, t('ui.cancel')),
    el('button', { type: 'button', class: 'primary', 'data-act': 'recSend', onclick: () => stopRecording(st, true) }, t('ui.voiceSend')),
  );
  st.recBar.hidden = true;
  return el('div', { class: 'composer' }, st.quoteBar, st.writeBar, st.recBar);
}

function build(st, jump) {
  const view = st.head.view || {};
  const ui = () => st.ui;
  st.act = {
    react: (m, emo) => react(st, m, emo),
    menu: (m) => msgMenu(st, m),
    jump: (id) => jumpTo(st, id),
    openOnce: (m) => openOnce(st, m),
    viewPhoto: (m, url) => viewer(st, url, null),
    play: (m, b) => play(st, m, b),
    vote: (m, i) => vote(st, m, i),
    callBack: (m) => st.kind === 'contact' && !view.OldPeer && ui().call('call', { cid: st.key, kind: m.call.kind === 'video' ? 'video' : 'audio' }),
  };
  const subParts = [];
  if (st.kind === 'contact') {
    if (view.Trust === 1) subParts.push(TX.verified);
    if (view.Trust === 2) subParts.push(t('ui.markKeyChanged'));
    if (view.Web) subParts.push(t('ui.markInBrowser'));
  }
  if (st.kind === 'group') subParts.push(tp('membersN', { n: (view.Members || []).length }));
  if (view.Timer > 0 || view.timer > 0) subParts.push(tp('timerIs', { time: (TX.timerNames || {})[view.Timer || view.timer] || '' }));
  const name = el('span', { class: 'r-name' }, st.head.name);
  st.heading = { name };
  const calls = [];
  if (st.kind === 'contact' && !view.OldPeer) {
    calls.push(iconBtn('phone', t('ui.callAudio'), () => ui().call('call', { cid: st.key, kind: 'audio' })));
    calls.push(iconBtn('video', t('ui.callVideo'), () => ui().call('call', { cid: st.key, kind: 'video' })));
  }
  if (st.kind === 'group' && !view.Left) {
    calls.push(iconBtn('phone', t('ui.callAudio'), () => ui().call('gcall', { g: view.ID, kind: 'audio' })));
    calls.push(iconBtn('video', t('ui.callVideo'), () => ui().call('gcall', { g: view.ID, kind: 'video' })));
  }
  const bar = el(
    'div',
    { class: 'bar' },
    backBtn(() => ui().back()),
    el(
      'button',
      { type: 'button', class: 'row chat2 head', 'data-act': 'details', onclick: () => (st.kind === 'group' ? ui().go('group', view.ID, 'info') : ui().go('contact', st.key)) },
      avatar(st.head.name, st.kind),
      el('span', { class: 'r-main' }, name, el('span', { class: 'r-prev muted' }, dots(...subParts))),
    ),
    calls,
    iconBtn('more', t('ui.chatMenu'), () => chatMenu(st)),
  );
  bar.lastChild.setAttribute('data-act', 'chatMenu');
  const strips = [];
  if (view.OldPeer) strips.push(el('div', { class: 'strip alarm' }, t('err.fanout.phoneOnly')));
  else if (view.Pending) strips.push(el('div', { class: 'strip muted' }, TX.pendingNote));
  if (st.kind === 'group' && view.Left) strips.push(el('div', { class: 'strip muted' }, TX.groupLeftNote));
  else if (st.kind === 'group' && view.Call) {
    strips.push(
      el(
        'div',
        { class: 'strip acc' },
        el('span', { class: 'r-main' }, TX.gcallOn),
        el('button', { type: 'button', 'data-act': 'join', onclick: () => ui().call('gcall', { g: view.ID, kind: view.Call.Kind }) }, t('ui.join')),
      ),
    );
  }
  st.box = el('div', { class: 'msgs', 'data-key': 'msgs' });
  st.box.addEventListener('scroll', () => onScroll(st));
  st.older = el('button', { type: 'button', class: 'older', 'data-act': 'older', onclick: () => growTop(st) }, t('ui.older'));
  st.empty = el('p', { class: 'muted center' }, t('ui.chatEmpty'));
  st.chip = el('button', { type: 'button', class: 'chip newbelow', 'data-act': 'newBelow', onclick: () => toEnd(st) }, t('ui.newBelow'));
  st.chip.hidden = true;
  st.quoteBar = el('div', { class: 'quotebar' });
  st.field = el('textarea', { class: 'field msg-field', placeholder: t('ui.msgPlaceholder'), 'aria-label': t('ui.msgPlaceholder'), 'data-key': 'compose', onkeydown: (e) => onKey(st, e), oninput: () => draftSoon(st) });
  autoGrow(st.field);
  st.field.value = st.lastDraft.text;
  st.field.addEventListener('paste', (e) => {
    const pic = pictureIn(e.clipboardData && e.clipboardData.files);
    if (!pic) return;
    e.preventDefault();
    sendPhotoFile(st, pic);
  });
  st.plannedBox = el('div', { class: 'planned-box' });
  const composer = view.OldPeer || view.Left ? null : buildComposer(st);
  drawQuote(st);
  st.root = el('section', { class: lookClass(st), 'data-key': st.kind === 'group' ? 'screen-group' : 'screen-chat' }, bar, strips, st.box, st.chip, st.plannedBox, composer);
  if (composer) {
    st.root.addEventListener('dragover', (e) => e.preventDefault());
    st.root.addEventListener('drop', (e) => {
      const pic = pictureIn(e.dataTransfer && e.dataTransfer.files);
      if (!pic) return;
      e.preventDefault();
      sendPhotoFile(st, pic);
    });
  }
  if (!ui().mount(st.root)) return false;
  st.tick = setInterval(() => {
    if (open === st) render(st);
  }, TICK_MS);
  st.win = jump && st.index.has(jump) ? jumpWindow(st.lines.length, st.index.get(jump)) : openWindow(st.lines.length);
  st.follow = !jump;
  render(st);
  if (jump) jumpTo(st, jump);
  else if (ui().desktop !== false) st.field.focus();
  return true;
}

function fresh(ui, key) {
  return {
    key, ui, kind: keyKind(key), all: [], lines: [], planned: [], rec: null, quiet: false, index: new Map(), byAll: new Map(), rows: new Map(), urls: new Map(),
    tick: null, photoAsked: new Set(), photoQueue: [], photoBusy: 0, win: { lo: 0, hi: 0 }, follow: true, forceEnd: false,
    fetching: false, dirty: false, mark: 0, token: 0, opened: '', marking: false, sending: false, head: null,
    re: '', editing: null, aside: { text: '', re: '' }, lastDraft: { text: '', re: '' }, draftTimer: null,
  };
}

// Draws the chat `key`, or brings the open one up to date in place.
export async function show(ui, key, jump) {
  if (open && open.key === key && !jump && open.root && open.root.isConnected) {
    open.ui = ui;
    if (changes.since(key, open.mark)) refetch(open);
    else maybeMarkOpened(open);
    return;
  }
  // A redraw while the chat is still loading hands over the newer context;
  // the load in flight draws with it.
  if (open && open.key === key && !open.root && (jump || '') === open.jump) {
    open.ui = ui;
    return;
  }
  if (open) chatLeft();
  const st = fresh(ui, key);
  st.jump = jump || '';
  open = st;
  let msgs;
  let draft;
  try {
    st.mark = changes.mark();
    [msgs, draft, st.head] = await Promise.all([ui.rpc.call('messages', { cid: key, since: 0 }), ui.rpc.call('draft', { cid: key }), header(st)]);
  } catch (e) {
    if (open === st) open = null;
    if (st.ui.alive()) st.ui.toast(errText(e));
    return;
  }
  if (open !== st) return;
  if (!st.ui.alive()) {
    open = null;
    return;
  }
  st.lastDraft = { text: (draft && draft.text) || '', re: (draft && draft.re) || '' };
  st.re = st.lastDraft.re;
  ({ all: st.all, token: st.token } = nextLines([], msgs));
  st.lines = st.all.filter((m) => m.state !== 3);
  st.planned = st.all.filter((m) => m.state === 3);
  st.index = new Map(st.lines.map((m, i) => [m.id, i]));
  st.byAll = new Map(st.all.map((m) => [m.id, m]));
  if (!build(st, jump)) open = null;
}

