// The card shown when the program could not start: reload, or erase this
// device's data and start over.
import { el } from './dom.js';
import { t } from './i18n.js';

// Asks before erasing (`ask(text)` answers yes or no, or a promise of it);
// on yes runs `wipe` and then `leave` (the fresh start), on failure
// `failed(error)`. False when the user said no.
export async function wipeAfterAsk(ask, wipe, leave, failed) {
  if (!(await ask(t('ui.wipeAsk')))) return false;
  try {
    await wipe();
  } catch (e) {
    failed(e);
    return true;
  }
  leave();
  return true;
}

// {text, kind: 'desktop' | 'android' | '', reload(), erase()}.
export function renderBootFail(doc, { text, kind, reload, erase }) {
  const note = kind === 'desktop' ? 'ui.bootWipeNoteDesk' : kind === 'android' ? 'ui.bootWipeNotePhone' : 'ui.bootWipeNote';
  return el(
    'div',
    { class: 'screen center bootfail' },
    el(
      'div',
      { class: 'card stack' },
      el('p', { role: 'alert' }, text),
      el('button', { type: 'button', class: 'primary', 'data-act': 'reload', onclick: reload }, t('ui.reload')),
      el('p', { class: 'small muted' }, t(note)),
      el('button', { type: 'button', class: 'danger', 'data-act': 'wipe', onclick: erase }, t('ui.bootWipe')),
    ),
  );
}
