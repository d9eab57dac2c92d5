// The settings card every chat has (pin, archive, mute, disappearing
// messages), shown on the contact, notes-to-self and group pages, with its
// small check and select rows.
import { el } from '../dom.js';
import { fmtUntil, t } from '../i18n.js';
import { TX, tp } from '../tx.js';
import { fail } from './chatkit.js';

const MUTES = [
  [0, 'ui.muteOff'],
  [28800, 'lbl.mute.8h'],
  [604800, 'lbl.mute.week'],
  [-1, 'lbl.mute.forever'],
];
const TIMERS = [0, 30, 300, 3600, 86400, 604800];
const SOUNDS = [
  ['', 'ui.soundDefault'],
  ['1', 'ui.sound1'],
  ['2', 'ui.sound2'],
  ['3', 'ui.sound3'],
  ['4', 'ui.sound4'],
];

// Numbered choices from 0 (none) and a list of names for 1, 2...
const numbered = (names) => [[0, t('ui.none')], ...names.map((n, i) => [i + 1, n])];

export function check(label, on, act, onchange, disabled) {
  return el(
    'label',
    { class: 'row check' },
    el('input', { type: 'checkbox', checked: on, disabled, 'data-act': act, onchange: (e) => onchange(e.currentTarget.checked) }),
    el('span', null, label),
  );
}

export function select(label, act, options, value, onchange) {
  const s = el(
    'select',
    { class: 'field', 'data-act': act, 'aria-label': label, onchange: (e) => onchange(e.currentTarget.value) },
    options.map(([v, text]) => el('option', { value: String(v) }, text)),
  );
  s.value = String(value);
  return el('label', { class: 'row' }, el('span', null, label), s);
}

// The settings every chat has: pin, archive, mute, disappearing messages,
// the notification sound (the phone's own picker is not offered), the
// own-bubble colour and the wallpaper.
export function settingsCard(ui, chat, set, timer, self) {
  const call = (m, a) => ui.rpc.call(m, a).then(() => ui.refresh(), fail(ui));
  // A mute with an end shows that end as the current choice.
  const until = set.muted && !set.forever ? [[-2, tp('mutedUntil', { time: fmtUntil(set.until) })]] : [];
  const mute = set.forever ? -1 : set.muted ? -2 : 0;
  const timers = TX.timerNames || {};
  return el(
    'div',
    { class: 'card stack' },
    el('h2', null, t('ui.chatSettings')),
    check(t('ui.chatPin'), Boolean(set.pinned), 'pin', (on) => call('setPinned', { chat, on })),
    check(t('ui.chatArchive'), Boolean(set.arch), 'archive', (on) => call('setArchived', { chat, on })),
    self
      ? null
      : select(t('ui.chatMute'), 'mute', [...until, ...MUTES.map(([v, k]) => [v, t(k)])], mute, (v) => call('setMute', { chat, sec: Number(v) })),
    select(t('ui.timer'), 'timer', TIMERS.map((s) => [s, s === 0 ? t('ui.none') : timers[s] || String(s)]), timer || 0, (v) => call('setTimer', { cid: chat, sec: Number(v) })),
    self ? null : select(t('ui.chatSound'), 'sound', SOUNDS.map(([v, k]) => [v, t(k)]), SOUNDS.some(([v]) => v === set.sound) ? set.sound : '', (v) => call('setSound', { chat, sound: v })),
    select(t('ui.chatColor'), 'color', numbered(TX.colorNames), set.color || 0, (v) => call('setLook', { chat, color: Number(v), wall: set.wall || 0 })),
    select(t('ui.chatWall'), 'wall', numbered(TX.wallNames), set.wall || 0, (v) => call('setLook', { chat, color: set.color || 0, wall: Number(v) })),
  );
}
