// The call log ("calls"): the engine's rows, newest first, each opening its
// chat and calling again; the log can be cleared after a question.
import { el } from '../dom.js';
import { icon } from '../icons.js';
import { dayLabel, dots, errText, fmtTime, t } from '../i18n.js';
import { plainSentence } from '../isolate.js';
import { TX, tp } from '../tx.js';
import { ask, avatar, fmtDur, isAlarm, resultText } from './chatkit.js';

// A call-again button rests this long after a press, so a double press
// cannot start two calls.
let againMs = 2000;
export function setAgainDelay(ms) {
  againMs = ms;
}

const nameOf = (r) => r.name || t('ui.newContact');

function again(ui, r, button) {
  if (button.disabled) return;
  button.disabled = true;
  setTimeout(() => {
    button.disabled = false;
  }, againMs);
  if (r.group) ui.call('gcall', { g: r.peer, kind: r.kind, log: true });
  else ui.call('call', { cid: r.peer, kind: r.kind, log: true });
}

function row(r, act) {
  const word = r.res === 'answered' || r.res === 'missed' || r.res === 'rejected' || r.res === 'busy' || r.res === 'canceled' ? r.res : 'noanswer';
  const dur = Number(r.dur) || 0;
  // A label for screen readers and a tooltip take no element: the name
  // carries its own isolate.
  const label = plainSentence('ui.callAgainN', { name: nameOf(r) });
  const againBtn = el(
    'button',
    { type: 'button', class: 'ib', 'data-act': 'again', 'aria-label': label, title: label, onclick: (e) => act.again(r, e.currentTarget) },
    icon(r.kind === 'video' ? 'video' : 'phone'),
    el('span', { class: 'sr' }, label),
  );
  return el(
    'div',
    { class: isAlarm(word, r.out) ? 'row chat2 alarm' : 'row chat2', 'data-key': r.id },
    el(
      'button',
      { type: 'button', class: 'r-open', 'data-act': 'open', onclick: () => act.open(r) },
      avatar(nameOf(r), r.group ? 'group' : 'contact'),
      el(
        'span',
        { class: 'r-main' },
        el('span', { class: 'r-top' }, el('span', { class: 'r-name' }, nameOf(r)), el('span', { class: 'r-time' }, dots(dayLabel(r.at), fmtTime(r.at)))),
        el(
          'span',
          { class: 'r-prev' },
          icon(r.out ? 'callOut' : 'callIn'),
          el('span', { class: 'sr' }, t(r.out ? 'ui.dirOut' : 'ui.dirIn')),
          dots(resultText(word, dur), t(r.kind === 'video' ? 'ui.callVideo' : 'ui.callAudio')),
          word === 'answered' && dur > 0 ? el('span', { class: 'sr' }, tp('callTalkN', { t: fmtDur(dur) })) : null,
        ),
      ),
    ),
    againBtn,
  );
}

export function actions(ui) {
  return {
    open: (r) => (r.group ? ui.go('group', r.peer) : ui.go('chat', r.peer)),
    again: (r, b) => again(ui, r, b),
    clear: async () => {
      if (!(await ask(ui, t('ui.callsClearAsk'), 'ui.callsClear', true))) return;
      try {
        await ui.rpc.call('clearCallLog');
      } catch (e) {
        ui.toast(errText(e));
      }
      ui.refresh();
    },
  };
}

// The log; no answer counts as an empty log.
export async function load(rpc) {
  try {
    return { items: (await rpc.call('callLog')) || [] };
  } catch {
    return { items: [] };
  }
}

function list(items, act) {
  if (items.length === 0) return el('p', { class: 'muted center' }, t('ui.callsEmpty'));
  return el('div', { class: 'list', 'data-key': 'call-log' }, items.map((r) => row(r, act)));
}

export function render(doc, data, act) {
  if (!data) return null;
  const bar = el('div', { class: 'bar' }, el('h1', { class: 'big' }, TX.navCalls));
  if (data.items.length > 0) bar.append(el('button', { type: 'button', 'data-act': 'clear', onclick: () => act.clear() }, t('ui.callsClear')));
  return el('div', { class: 'stack' }, bar, list(data.items, act));
}

let columnUi = null;
export const column = {
  load: (rpc, ui) => {
    columnUi = ui;
    return load(rpc);
  },
  render: (doc, data, act) => render(doc, data, { ...(columnUi ? actions(columnUi) : {}), ...act }),
  actions: {},
};

export async function show(ui) {
  const data = await load(ui.rpc);
  if (!ui.alive()) return;
  const act = actions(ui);
  if (ui.wide()) {
    ui.mount(el('div', { class: 'screen center', 'data-key': 'screen-calls' }, data.items.length > 0 ? el('p', { class: 'muted' }, t('ui.pickCall')) : null));
    return;
  }
  const body = render(ui.doc, data, act);
  ui.mount(el('div', { class: 'screen', 'data-key': 'screen-calls' }, body));
}

