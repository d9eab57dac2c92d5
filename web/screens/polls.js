// Polls in a group chat: the form that creates one, the choice a press
// makes, and the poll's block inside its message row.
import { el } from '../dom.js';
import { t } from '../i18n.js';
import { tp } from '../tx.js';

export const OPTS_MIN = 2;
export const OPTS_MAX = 10;

// The own choice after pressing option i: a single-choice poll takes a
// second press on the own option as taking the vote back; a multiple-choice
// poll toggles the option. Always a list, never absent.
export function choiceAfter(multi, mine, i) {
  const had = (mine || []).includes(i);
  if (!multi) return had ? [] : [i];
  const set = new Set(mine || []);
  if (had) set.delete(i);
  else set.add(i);
  return [...set].sort((a, b) => a - b);
}

// Voters and the votes of each option, from a message's `votes` map
// (voter → chosen indexes; "" is the own vote).
export function tally(m) {
  const lists = Object.values(m.votes || {}).filter((v) => Array.isArray(v) && v.length > 0);
  const counts = (m.poll.opts || []).map((_, i) => lists.filter((v) => v.includes(i)).length);
  return { voters: lists.length, counts };
}

export function pollBlock(m, ctx) {
  const { voters, counts } = tally(m);
  const mine = (m.votes || {})[''] || [];
  const rows = (m.poll.opts || []).map((opt, i) => {
    const bar = el('span', { class: 'pct', 'aria-hidden': 'true' });
    bar.style.width = voters > 0 ? `${Math.round((counts[i] * 100) / voters)}%` : '0%';
    return el(
      'button',
      { type: 'button', class: 'row opt', 'data-act': 'vote', 'data-key': `opt-${i}`, 'aria-pressed': mine.includes(i) ? 'true' : 'false', disabled: Boolean(m.closed), onclick: () => ctx.act.vote(m, i) },
      el('span', { class: 'r-main' }, opt),
      el('span', { class: 'r-time' }, String(counts[i])),
      bar,
    );
  });
  return el(
    'div',
    { class: 'poll stack' },
    el('p', { class: 'txt q' }, m.poll.q),
    m.poll.multi ? el('p', { class: 'muted small' }, t('ui.pollMulti')) : null,
    rows,
    el('p', { class: 'muted small' }, tp('pollVotesIs', { n: voters }), m.closed ? ` · ${t('ui.pollClosed')}` : ''),
  );
}

// The form of a new poll; resolves {q, opts, multi} (options trimmed, empty
// ones dropped, at least two) or null when cancelled.
export function pollForm(ui) {
  return new Promise((resolve) => {
    let close = null;
    let done = false;
    const finish = (v) => {
      if (done) return;
      done = true;
      if (close) close();
      resolve(v);
    };
    const q = el('textarea', { class: 'field', 'data-key': 'poll-q', placeholder: t('ui.pollQ'), 'aria-label': t('ui.pollQ') });
    const opts = el('div', { class: 'stack' });
    const addOpt = () => {
      const n = opts.children.length + 1;
      opts.append(el('input', { type: 'text', class: 'field', 'data-key': `poll-opt-${n}`, placeholder: tp('pollOpt', { n }), 'aria-label': tp('pollOpt', { n }) }));
      more.disabled = opts.children.length >= OPTS_MAX;
    };
    const more = el('button', { type: 'button', 'data-act': 'addOpt', onclick: addOpt }, t('ui.pollAddOpt'));
    const multi = el('input', { type: 'checkbox', 'data-key': 'poll-multi' });
    const create = () => {
      const list = [...opts.children].map((f) => f.value.trim()).filter((s) => s !== '');
      if (q.value.trim() === '' || list.length < OPTS_MIN) {
        ui.toast(t('err.poll.form'));
        return;
      }
      finish({ q: q.value.trim(), opts: list, multi: multi.checked });
    };
    addOpt();
    addOpt();
    const node = el(
      'div',
      { class: 'card stack dialog', role: 'dialog', 'aria-label': t('ui.poll') },
      el('h2', null, t('ui.poll')),
      q,
      opts,
      more,
      el('label', { class: 'row check' }, multi, el('span', null, t('ui.pollMulti'))),
      el(
        'div',
        { class: 'row-buttons' },
        el('button', { type: 'button', 'data-act': 'no', onclick: () => finish(null) }, t('ui.cancel')),
        el('button', { type: 'button', class: 'primary', 'data-act': 'create', onclick: create }, t('ui.create')),
      ),
    );
    close = ui.overlay(node, () => finish(null), 'dialog');
    q.focus();
  });
}
