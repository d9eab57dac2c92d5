// Scheduled messages: the form that picks the time, the allowed times, and
// the section of planned lines under the conversation.
import { el } from '../dom.js';
import { fmtUntil, msgText, t } from '../i18n.js';
import { icon } from '../icons.js';
import { tp } from '../tx.js';

export const PLAN_AHEAD_MAX_MS = 31536000000;
const STEP_MS = 5 * 60000;

// The time first offered: an hour from now, rounded up to five minutes.
export const defaultPlanAt = (now) => Math.ceil((now + 3600000) / STEP_MS) * STEP_MS;

// A planned time must lie in the future and at most a year ahead.
export const planTimeOk = (at, now) => Number.isFinite(at) && at > now && at <= now + PLAN_AHEAD_MAX_MS;

const pad = (n) => String(n).padStart(2, '0');

// The value of a datetime-local field for a time, in local time.
export function localValue(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// A datetime-local value as milliseconds (local time); NaN when not a time.
export function fromLocal(value) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(String(value));
  if (!m) return NaN;
  return new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]).getTime();
}

// Asks when to send (and, when `text` is given, what); resolves {at, text}
// or null when cancelled. A time outside the allowed range is refused with
// a toast and the form stays open.
export function planForm(ui, { at, text } = {}, now = () => Date.now()) {
  return new Promise((resolve) => {
    let close = null;
    let done = false;
    const finish = (v) => {
      if (done) return;
      done = true;
      if (close) close();
      resolve(v);
    };
    const field = el('input', { type: 'datetime-local', class: 'field', 'data-key': 'plan-at', value: localValue(at || defaultPlanAt(now())), 'aria-label': t('ui.scheduleAt') });
    const body = text === undefined ? null : el('textarea', { class: 'field', 'data-key': 'plan-text', 'aria-label': t('ui.msgPlaceholder') });
    if (body) body.value = text;
    const ok = () => {
      const when = fromLocal(field.value);
      if (!planTimeOk(when, now())) {
        ui.toast(t('err.plan.time'));
        return;
      }
      if (body && body.value.trim() === '') return;
      finish({ at: when, text: body ? body.value : undefined });
    };
    const node = el(
      'div',
      { class: 'card stack dialog', role: 'dialog', 'aria-label': t('ui.scheduleAt') },
      el('h2', null, t('ui.scheduleAt')),
      body,
      field,
      el(
        'div',
        { class: 'row-buttons' },
        el('button', { type: 'button', 'data-act': 'no', onclick: () => finish(null) }, t('ui.cancel')),
        el('button', { type: 'button', class: 'primary', 'data-act': 'plan', onclick: ok }, t('ui.schedule')),
      ),
    );
    close = ui.overlay(node, () => finish(null), 'dialog');
    field.focus();
  });
}

// The planned lines of a chat in time order, each with its menu button; an
// empty list gives null.
export function plannedSection(lines, onMenu) {
  if (lines.length === 0) return null;
  const sorted = [...lines].sort((a, b) => a.at - b.at);
  return el(
    'div',
    { class: 'planned stack', 'data-key': 'planned' },
    el('p', { class: 'muted small' }, t('ui.scheduled')),
    sorted.map((m) =>
      el(
        'div',
        { class: 'row plan', 'data-key': m.id },
        el('span', { class: 'r-main' }, el('span', { class: 'muted small' }, tp('planAt', { time: fmtUntil(m.at) })), el('span', { class: 'txt' }, msgText(m))),
        el('button', { type: 'button', class: 'ib', 'data-act': 'planMenu', 'aria-label': t('ui.msgMenu'), title: t('ui.msgMenu'), onclick: () => onMenu(m) }, icon('more')),
      ),
    ),
  );
}
