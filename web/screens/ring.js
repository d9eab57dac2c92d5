// The incoming-call card and its texts.
import { el } from '../dom.js';
import { t } from '../i18n.js';
import { sentence } from '../isolate.js';

export function render(doc, card, actions) {
  return el(
    'div',
    { class: 'dialog ring stack' },
    el('h2', null, card.title),
    card.lines.map((line) => el('p', null, line)),
    el(
      'div',
      { class: 'row-buttons' },
      el('button', { type: 'button', class: 'primary', 'data-act': 'yes', onclick: actions.yes }, card.yes),
      el('button', { type: 'button', class: 'danger', 'data-act': 'no', onclick: actions.no }, t('ui.decline')),
    ),
  );
}

export function oneLines(d) {
  const lines = [String(d && d.name ? d.name : '')];
  if (d && d.unverified === true) lines.push(t('ui.unverifiedCall'));
  return lines;
}

export function oneYes(d) {
  return d && d.overGroup === true ? t('ui.answerLeave') : t('ui.answer');
}

export function groupLines(d) {
  const group = String(d && d.group ? d.group : '');
  const from = String(d && d.from ? d.from : '');
  return from ? [group, sentence('ui.callingFrom', { name: from })] : [group];
}

// The system notification names nobody: the screen may be locked.
export function notifyOptions(kind, card) {
  return { body: card.title, tag: `zelvo-call-${kind}` };
}
