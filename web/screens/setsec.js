// The settings' layout: which sections a device shows, the search over the
// names of settings, what needs attention, the root and each section's body.
import { el } from '../dom.js';
import { enterPresses } from '../enterkey.js';
import { currentLang, t } from '../i18n.js';
import { backBtn, icon } from '../icons.js';
import { VERSION } from '../version.js';
import { renderAbout } from './about.js';
import { check, chipWarning, deskBox, devicesBox, langBox, lookBox, select } from './settings.js';
import { notifyBody } from './setplatform.js';

export const SECS = Object.freeze([
  { id: 'security', icon: 'shield', title: 'ui.secSecurity', note: 'ui.secSecurityNote', shown: () => true },
  { id: 'privacy', icon: 'lock', title: 'ui.secPrivacy', note: 'ui.secPrivacyNote', shown: () => true },
  { id: 'calls', icon: 'phone', title: 'ui.secCalls', note: 'ui.secCallsNote', shown: () => true },
  { id: 'look', icon: 'palette', title: 'ui.secLook', note: 'ui.secLookNote', shown: () => true },
  { id: 'notify', icon: 'bell', title: 'ui.secNotify', note: 'ui.secNotifyNote', shown: (d) => !d.desktop },
  { id: 'devices', icon: 'devices', title: 'ui.secDevices', note: 'ui.secDevicesNote', shown: (d) => d.linked || d.devAdmin },
  { id: 'backup', icon: 'cloud', title: 'ui.secBackup', note: 'ui.secBackupNote', shown: (d) => !d.linked },
  { id: 'desktop', icon: 'key', title: 'ui.secDesktop', note: 'ui.secDesktopNote', shown: (d) => d.desktop },
  { id: 'about', icon: 'info', title: 'ui.secAbout', note: '', shown: () => true },
]);
const GROUPS = [['security', 'privacy', 'calls'], ['look', 'notify'], ['devices', 'backup', 'desktop'], ['about']];

// The engine's settings over their defaults.
export function enginePrefs(d) {
  return {
    DefaultTimer: 0, ForceRelay: true, Incognito: true, ReadReceipts: true, Preview: true, EnterSend: 0,
    ...(d.prefs || {}),
    Lock: { ...((d.prefs && d.prefs.Lock) || {}) },
  };
}
export const pinIsSet = (d) => Boolean(d.prefs && d.prefs.Lock && d.prefs.Lock.PIN);
// On a computer without a usable key chip the PIN is the only protection.
export const pinMust = (d) => Boolean(d.desktop && !(d.desk && d.desk.chip));
export const pinOptional = (d) => pinIsSet(d) && !pinMust(d);

export const visibleSecs = (d) => SECS.filter((s) => s.shown(d)).map((s) => s.id);
export const isSec = (d, sec) => sec === 'profile' || visibleSecs(d).includes(sec);

// What search finds; the duress PIN and the hidden chats are never named.
export const INDEX = Object.freeze([
  ['security', 'ui.lockTitle', () => true],
  ['security', 'ui.pinSet', (d) => !pinIsSet(d)],
  ['security', 'ui.pinChange', (d) => pinIsSet(d)],
  ['security', 'ui.lockScreenRow', (d) => pinOptional(d) && d.phone],
  ['security', 'ui.lockAppRow', (d) => pinOptional(d) && !d.phone],
  ['security', 'ui.lockAfterRow', (d) => pinIsSet(d) && !d.desktop],
  ['security', 'ui.deskAutoLockRow', (d) => pinIsSet(d) && d.desktop],
  ['security', 'ui.pinClear', (d) => pinOptional(d)],
  ['privacy', 'ui.defTimer', () => true],
  ['privacy', 'ui.readReceipts', (d) => !d.linked],
  ['privacy', 'ui.incognito', () => true],
  ['privacy', 'ui.previewToggle', () => true],
  ['calls', 'ui.relay', () => true],
  ['look', 'ui.langLabel', () => true],
  ['look', 'ui.themeLabel', () => true],
  ['look', 'ui.artLabel', () => true],
  ['look', 'ui.enterSend', () => true],
  ['notify', 'ui.permSection', (d) => Boolean(d.phone) && (d.perms || []).length > 0],
  ['notify', 'ui.notify', (d) => !d.phone && d.notify === 'default'],
  ['notify', 'ui.connNoteHide', (d) => Boolean(d.phone && d.phone.connNote)],
  ['devices', 'ui.devTitle', () => true],
  ['devices', 'ui.devLink', (d) => d.devAdmin && !d.linked],
  ['backup', 'ui.backup', () => true],
  ['backup', 'ui.xferOut', (d) => d.transfer],
  ['desktop', 'ui.deskAutoLock', () => true],
  ['desktop', 'ui.deskAutostart', () => true],
  ['desktop', 'ui.deskUninstall', () => true],
  ['about', 'ui.abHow', () => true],
  ['about', 'ui.deskUpdate', (d) => d.canUpdate],
  ['profile', 'ui.nameLabel', () => true],
  ['profile', 'ui.addShowQR', (d) => d.invite],
  ['profile', 'ui.wipe', (d) => !d.linked],
  ['profile', 'ui.logout', (d) => d.linked],
].map(([section, key, when]) => Object.freeze({ section, key, when })));

// Search text without case, accents or the spelling variants of ß and ς.
export function fold(text) {
  return String(text)
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/ß/g, 'ss')
    .replace(/ς/g, 'σ')
    .trim();
}

export const secTitle = (sec) => (sec === 'profile' ? 'ui.secProfile' : SECS.find((s) => s.id === sec).title);

// [{section, text}]: section titles first, then the settings' names.
export function findSettings(d, q) {
  const f = fold(q);
  if (!f) return [];
  const shown = visibleSecs(d);
  const hits = [];
  for (const sec of ['profile', ...shown]) {
    const text = t(secTitle(sec));
    if (fold(text).includes(f)) hits.push({ section: sec, text });
  }
  for (const e of INDEX) {
    if (e.section !== 'profile' && !shown.includes(e.section)) continue;
    if (!e.when(d)) continue;
    const text = t(e.key);
    if (fold(text).includes(f)) hits.push({ section: e.section, text });
  }
  return hits;
}

// [{section, key}]: what the user should look at.
export function attention(d) {
  const out = [];
  const names = { camera: 'ui.attnCamera', mic: 'ui.attnMic', notifications: 'ui.attnNotify', fullscreen: 'ui.attnFull' };
  for (const p of d.perms || []) if (p && p.state === 'denied' && names[p.id]) out.push({ section: 'notify', key: names[p.id] });
  if (!d.desktop && !d.phone && d.notify === 'denied') out.push({ section: 'notify', key: 'ui.attnNotify' });
  const desk = d.desktop ? deskAttention(d.desk) : '';
  if (desk) out.push({ section: 'desktop', key: desk });
  return out;
}

// One item for where this computer keeps its keys: in a file (whatever the
// reason), else outside a chip.
function deskAttention(info) {
  if (!info) return '';
  if (info.protector === 'file') return 'ui.attnKeyFile';
  return info.chip === false ? 'ui.attnChip' : '';
}

export const versionOf = (d) => d.version || (d.desk && d.desk.version) || VERSION;

function initial(name) {
  const first = [...String(name || '').trim()][0];
  return first ? first.toLocaleUpperCase(currentLang()) : '?';
}

const chevron = () => icon('chev', 'chev');

function secRow(d, s, act, sel) {
  const note = s.id === 'about' ? t('ui.versionIs', { v: versionOf(d) }) : t(s.note);
  const on = sel === s.id;
  return el(
    'button',
    { type: 'button', class: on ? 'row it on' : 'row it', 'data-sec': s.id, 'aria-current': on ? 'true' : null, onclick: () => act.open(s.id) },
    icon(s.icon),
    el('span', { class: 'r-main' }, el('span', { class: 'r-name' }, t(s.title)), el('span', { class: 'r-prev' }, note)),
    chevron(),
  );
}

// The list under the search field: the section cards, or the hits.
export function renderList(doc, d, act, q, sel) {
  if (String(q || '').trim()) {
    const hits = findSettings(d, q);
    if (!hits.length) return el('div', { class: 'list', 'data-key': 'settings-list' }, el('p', { class: 'muted' }, t('ui.setSearchNone')));
    return el(
      'div',
      { class: 'list card', 'data-key': 'settings-list' },
      hits.map((h) =>
        el(
          'button',
          { type: 'button', class: 'row it hit', 'data-sec': h.section, onclick: () => act.open(h.section) },
          el('span', { class: 'r-main' }, el('span', { class: 'r-name' }, h.text), el('span', { class: 'r-prev' }, t(secTitle(h.section)))),
          chevron(),
        ),
      ),
    );
  }
  const shown = new Set(visibleSecs(d));
  const cards = GROUPS.map((g) => g.filter((id) => shown.has(id)))
    .filter((g) => g.length)
    .map((g) => el('div', { class: 'card list' }, g.map((id) => secRow(d, SECS.find((s) => s.id === id), act, sel))));
  return el('div', { class: 'stack', 'data-key': 'settings-list' }, cards);
}

function head(d, act, sel) {
  const attn = attention(d);
  return [
    el(
      'button',
      { type: 'button', class: sel === 'profile' ? 'row it profile on' : 'row it profile', 'data-sec': 'profile', onclick: () => act.open('profile') },
      el('span', { class: 'ava', 'aria-hidden': 'true' }, initial(d.name)),
      el('span', { class: 'r-main' }, el('span', { class: 'r-name' }, String(d.name || '')), el('span', { class: 'r-prev' }, t('ui.numberIs', { id: d.id }))),
      chevron(),
    ),
    attn.length
      ? [
          el('h2', null, t('ui.attention')),
          el(
            'div',
            { class: 'card list' },
            attn.map((a) => el('button', { type: 'button', class: 'row it alarm', 'data-sec': a.section, onclick: () => act.open(a.section) }, icon('warn'), el('span', { class: 'r-main' }, t(a.key)), chevron())),
          ),
        ]
      : null,
  ];
}

// The root: {node, field, update(d, act, sel)}. Typing redraws only the
// list; `update` redraws the head and list and leaves the field alone.
export function renderRoot(doc, d, act, q = '', sel = '') {
  let cur = { d, act, sel };
  let list = renderList(doc, d, act, q, sel);
  let top = el('div', { class: 'stack' }, head(d, act, sel));
  const redrawList = () => {
    const next = renderList(doc, cur.d, cur.act, field.value, cur.sel);
    list.replaceWith(next);
    list = next;
  };
  const field = el('input', {
    type: 'search', class: 'field', placeholder: t('ui.setSearch'), 'aria-label': t('ui.setSearch'), 'data-key': 'settings-q', value: q,
    oninput: () => {
      redrawList();
      if (cur.act.typed) cur.act.typed(field.value);
    },
  });
  const node = el(
    'section',
    { class: 'screen settings', 'data-key': 'screen-settings' },
    el('div', { class: 'bar' }, el('h1', { class: 'big' }, t('ui.settings'))),
    top,
    field,
    list,
  );
  const update = (d2, act2, sel2) => {
    cur = { d: d2, act: act2, sel: sel2 };
    const nextTop = el('div', { class: 'stack' }, head(d2, act2, sel2));
    top.replaceWith(nextTop);
    top = nextTop;
    redrawList();
  };
  return { node, field, update };
}

// A section: its title bar with Back and the body the caller built.
export function renderSection(doc, d, act, sec, body) {
  return el(
    'section',
    { class: `screen settings sec-${sec}`, 'data-key': 'screen-settings', 'data-sec': sec },
    el('div', { class: 'bar' }, backBtn(() => act.root()), el('h1', null, t(secTitle(sec)))),
    body,
  );
}

export { renderAbout };

// ---- Section bodies ----

const note = (key) => el('p', { class: 'small muted' }, t(key));
const card = (...children) => el('div', { class: 'card stack' }, children);

// The name is the phone's to set on a linked device.
function nameRow(d, act) {
  if (d.linked) return el('p', { 'data-key': 'profile-name' }, String(d.name || ''));
  const field = el('input', {
    type: 'text', class: 'field', placeholder: t('ui.name'), 'aria-label': t('ui.nameLabel'), value: String(d.name || ''), 'data-key': 'set-name',
  });
  return [field, enterPresses(el('button', { type: 'button', class: 'primary', 'data-act': 'saveName', onclick: () => act.save(field.value) }, t('ui.saveName')), field)];
}

function profileBody(d, act) {
  const browser = !d.desktop && !d.phone;
  return [
    card(
      el('p', null, t('ui.numberIs', { id: d.id })),
      el('span', { class: 'small muted' }, t('ui.nameLabel')),
      nameRow(d, act),
      browser ? note('ui.guestNote') : null,
    ),
    d.invite ? el('div', { class: 'card rows' }, el('button', { type: 'button', class: 'row it', 'data-act': 'myQR', onclick: () => act.myQR() }, icon('qr'), el('span', { class: 'r-main' }, t('ui.addShowQR')), chevron())) : null,
    card(
      note(d.linked ? 'ui.logoutNote' : d.phone ? 'ui.wipeNotePhone' : 'ui.wipeNote'),
      d.linked
        ? el('button', { type: 'button', class: 'danger', 'data-act': 'logout', onclick: () => act.logout() }, t('ui.logout'))
        : el('button', { type: 'button', class: 'danger', 'data-act': 'wipe', onclick: () => act.wipe() }, t('ui.wipe')),
    ),
  ];
}

const TIMERS = Object.freeze([0, 30, 300, 3600, 86400, 604800]);

function timerName(sec) {
  return t('ui.defTimerIs', { value: t(`ui.timerNames.${sec}`) });
}

// The phone sets the timer of a linked device's new chats.
function timerRow(d, act) {
  const cur = Number(enginePrefs(d).DefaultTimer) || 0;
  if (d.linked) return el('p', { 'data-key': 'def-timer' }, timerName(cur));
  const names = Object.fromEntries(TIMERS.map((s) => [s, timerName(s)]));
  return select(t('ui.defTimer'), TIMERS, names, cur, (v) => act.defTimer(Number(v)), 'def-timer');
}

function privacyBody(d, act) {
  const p = enginePrefs(d);
  const shots = d.phone && typeof d.phone.secure === 'boolean' ? d.phone.secure : null;
  return [
    card(timerRow(d, act), note('ui.exifNote')),
    d.linked ? null : card(check(t('ui.readReceipts'), Boolean(p.ReadReceipts), (on) => act.readReceipts(on), 'set-receipts'), note('ui.readReceiptsNote')),
    card(check(t('ui.incognito'), Boolean(p.Incognito), (on) => act.incognito(on), 'set-incognito'), note('ui.incognitoNote')),
    card(check(t('ui.previewToggle'), p.Preview !== false, (on) => act.preview(on), 'set-preview'), note('ui.previewNote')),
    // Screenshots are blocked by the phone's host, not by a setting here.
    shots === null ? null : el('p', { class: 'small muted', 'data-key': 'shots' }, t(shots ? 'ui.shotsOff' : 'ui.shotsOn')),
  ];
}

function callsBody(d, act) {
  const p = enginePrefs(d);
  return [card(check(t('ui.relay'), Boolean(p.ForceRelay), (on) => act.relay(on), 'set-relay'), note('ui.relayNote'))];
}

function lookBody(d, act) {
  const p = enginePrefs(d);
  const sends = Number(p.EnterSend) === 1 || (Number(p.EnterSend) === 0 && !d.touch);
  return [
    card(langBox(d, act)),
    card(lookBox(d, act)),
    card(check(t('ui.enterSend'), sends, (on) => act.enterSend(on), 'set-enter'), note(d.touch ? 'ui.enterSendNotePhone' : 'ui.enterSendNote')),
  ];
}

function aboutBody(d, act) {
  return [
    card(
      el('p', null, t('ui.versionIs', { v: versionOf(d) })),
      d.canUpdate ? el('button', { type: 'button', 'data-act': 'update', onclick: () => act.deskUpdate() }, t('ui.deskUpdate')) : null,
    ),
    renderAbout(),
  ];
}

const row = (key, label, onclick, cls) =>
  el('button', { type: 'button', class: cls ? `row it ${cls}` : 'row it', 'data-key': key, onclick }, el('span', { class: 'r-main' }, label));

export function renderSecurity(doc, d, act) {
  const L = enginePrefs(d).Lock;
  const desk = d.desktop;
  const info = d.desk || {};
  const must = pinMust(d);
  const noteKey = d.phone ? 'ui.lockNotePhone' : desk ? 'ui.lockNoteDesk' : 'ui.lockNote';
  const out = [desk ? chipWarning(info) : null];
  if (!pinIsSet(d)) {
    out.push(card(note(noteKey), el('button', { type: 'button', class: 'primary', 'data-key': 'sec-set', onclick: () => act.ask('set') }, t('ui.pinSet'))));
    return out;
  }
  const on = must ? true : Boolean(L.On);
  const bioAvail = Boolean(desk ? info.hello : d.phone && d.phone.bio);
  const bio = bioAvail ? Boolean(L.Bio) : false;
  out.push(note(noteKey));
  out.push(
    card(
      must ? null : check(t(d.phone ? 'ui.lockScreenRow' : 'ui.lockAppRow'), on, (v) => act.ask('lock', { on: v }), 'sec-lock-on'),
      desk
        ? row('sec-lock-after', t('ui.deskAutoLockRow'), () => act.open('desktop'))
        : el('label', { class: 'field stack' }, el('span', null, t('ui.lockAfterRow')),
          select(null, [0, 60, 300, 3600], Object.fromEntries([0, 60, 300, 3600].map((s) => [s, t(`ui.lockAfter.${s}`)])), Number(L.After) || 0,
            (v) => act.ask('lock', { after: Number(v) }), 'sec-lock-after')),
      bioAvail ? check(t(desk ? 'ui.deskHello' : 'ui.bioCheck'), bio, (v) => act.ask('lock', { bio: v }), 'sec-lock-bio') : null,
      bioAvail && desk ? note('ui.deskHelloNote') : null,
      row('sec-change', t('ui.pinChange'), () => act.ask('change')),
      d.linked ? null : row('sec-hidden', t('ui.hiddenChats'), () => act.hidden()),
    ),
    el('h2', null, t('ui.duressRow')),
    // A computer opens no empty account after the wipe: it asks to link again.
    note(desk ? 'ui.deskDuressNote' : 'ui.duressNote'),
    desk ? note('ui.deskDuressLen') : null,
    card(row('sec-duress', t('ui.duressSet'), () => act.ask('duress')), row('sec-duressClear', t('ui.duressClear'), () => act.ask('duressClear'), 'danger')),
  );
  if (!must) out.push(card(row('sec-clear', t('ui.pinClear'), () => act.ask('clear'), 'danger')));
  return out;
}

export function renderBody(doc, d, act, sec) {
  switch (sec) {
    case 'profile': return profileBody(d, act);
    case 'security': return renderSecurity(doc, d, act);
    case 'privacy': return privacyBody(d, act);
    case 'calls': return callsBody(d, act);
    case 'look': return lookBody(d, act);
    case 'notify': return notifyBody(d, act);
    case 'devices': return [devicesBox(d, act)];
    case 'backup': return [card(row('sec-backup', t('ui.backup'), () => act.backup()), d.transfer ? row('sec-xferOut', t('ui.xferOut'), () => act.moveOut()) : null)];
    case 'desktop': return [deskBox(d, act)];
    case 'about': return aboutBody(d, act);
    default: return [];
  }
}
