// Screen texts read at the moment of drawing: `TX.name` is the words of the
// key "ui.name" (so no screen keeps words made before the tables arrived),
// `TX.set` of a numbered set "ui.set.N" is the whole set, and `'name' in TX`
// asks the Russian table.

import { baseTable, baseTableVersion, setFallback, t } from './i18n.js';
import { host } from './host.js';

// The start and failure screens' words, usable before any table arrives.
const FALLBACK = {
  loading: 'Загрузка…',
  dead: 'Приложение остановилось',
  reload: 'Перезагрузить',
  unlinked: 'Это устройство отвязано от аккаунта',
  bootFailed: 'Zelvo не удалось запустить: {err}',
  wipeFailed: 'Не удалось стереть данные: {err}',
  otherTab: 'Zelvo уже открыт в другой вкладке',
  otherTabInvite: 'Zelvo уже открыт в другой вкладке: откройте приглашение там',
  bootWipe: 'Стереть данные и начать заново',
  bootWipeNote: 'Все чаты на этом устройстве будут удалены.',
  bootWipeNoteDesk: 'Все чаты на этом компьютере будут удалены; на телефоне они останутся.',
  bootWipeNotePhone: 'Все чаты на этом телефоне будут удалены.',
  wipeAsk: 'Стереть все данные Zelvo на этом устройстве?',
  saveFail: 'Не удаётся сохранить данные на диск',
  broken: 'Хранилище повреждено: перезагрузите страницу',
  noCalls: 'Звонки здесь недоступны',
  badLink: 'Неверная ссылка',
  'err.engineLoad': 'не удалось загрузить движок',
  'err.engineStopped': 'движок остановился — перезагрузите страницу',
  'err.engineRestarted': 'движок перезапущен',
  'err.dbBusy': 'хранилище занято другой вкладкой',
};
setFallback(Object.fromEntries(Object.entries(FALLBACK).map(([k, v]) => [`ui.${k}`, v])));

// The numbered sets that are lists; every other set maps its numbers to words.
const LIST_SETS = new Set(['colorNames', 'wallNames']);
const KNOWN_MAPS = new Set(['timerNames', 'lockAfter', 'deskAutoMin']);

let setsOf = { version: -1, sets: new Map() };

// name → [[number, key], ...] by number, rebuilt when the Russian table changes.
function numberedSets() {
  const version = baseTableVersion();
  if (setsOf.version === version) return setsOf.sets;
  const sets = new Map();
  for (const key of Object.keys(baseTable() || {})) {
    const m = /^ui\.([A-Za-z0-9]+)\.(-?\d+)$/.exec(key);
    if (!m) continue;
    if (!sets.has(m[1])) sets.set(m[1], []);
    sets.get(m[1]).push([Number(m[2]), key]);
  }
  for (const members of sets.values()) members.sort((a, b) => a[0] - b[0]);
  setsOf = { version, sets };
  return sets;
}

function setWords(name, members) {
  if (LIST_SETS.has(name)) return members.map(([, key]) => t(key));
  const out = {};
  for (const [n, key] of members) out[n] = t(key);
  return out;
}

export const TX = new Proxy(Object.create(null), {
  get(_, name) {
    if (typeof name !== 'string') return undefined;
    const key = `ui.${name}`;
    const base = baseTable();
    if (!base) {
      if (LIST_SETS.has(name)) return [];
      if (KNOWN_MAPS.has(name)) return {};
      return t(key);
    }
    const members = numberedSets().get(name);
    if (members) return setWords(name, members);
    if (Object.hasOwn(base, key) || Object.hasOwn(FALLBACK, name)) return t(key);
    return undefined;
  },
  has(_, name) {
    if (typeof name !== 'string') return false;
    const base = baseTable();
    return Boolean(base) && (Object.hasOwn(base, `ui.${name}`) || numberedSets().has(name));
  },
});

export function tp(name, params) {
  return t(`ui.${name}`, params);
}

// True when the page runs in the phone application (never in this program).
export function onPhone() {
  return host.android;
}
