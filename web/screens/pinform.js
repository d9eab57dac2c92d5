// The PIN dialogs of the security settings: which fields each kind asks for,
// and one form that checks them before the caller's action runs.
import { el } from '../dom.js';
import { enterPresses } from '../enterkey.js';
import { currentLang, errText, t } from '../i18n.js';

// A PIN the program accepts; anything else never leaves the page, since the
// program counts every attempt it sees.
export const PIN_RE = /^\d{6,12}$/;
export const pinValid = (pin) => PIN_RE.test(String(pin));

export const FORMS = Object.freeze({
  set: { fields: ['new', 'repeat'], title: 'ui.pinSet', button: 'ui.pinSet' },
  change: { fields: ['cur', 'new', 'repeat'], title: 'ui.pinChange', button: 'ui.pinChange' },
  clear: { fields: ['cur'], title: 'ui.pinClear', button: 'ui.pinClear', danger: true },
  lock: { fields: ['cur'], title: 'ui.lockTitle', button: 'ui.save' },
  duress: { fields: ['cur', 'duress'], title: 'ui.duressTitle', button: 'ui.duressSet' },
  duressClear: { fields: ['cur'], title: 'ui.duressTitle', button: 'ui.duressClear', danger: true },
});

const DURESS_KINDS = new Set(['duress', 'duressClear']);

// The label key of one field of a form.
export function fieldLabel(kind, field, long) {
  if (field === 'cur') return DURESS_KINDS.has(kind) ? 'ui.pinNormal' : 'ui.pinCur';
  if (field === 'new') return long ? 'ui.pinNewLong' : 'ui.pinNew';
  if (field === 'repeat') return 'ui.pinRepeat';
  return 'ui.duressNew';
}

function upperFirst(text) {
  const s = String(text);
  return s ? s.charAt(0).toLocaleUpperCase(currentLang()) + s.slice(1) : s;
}

// The values a form hands on, or the key of the text it shows instead.
// `long`: a new PIN needs at least 10 digits (a computer without a key chip).
export function checkForm(kind, values, long = false) {
  const shape = FORMS[kind];
  if (shape.fields.includes('repeat') && values.repeat !== values.new) return { error: 'ui.pinMismatch' };
  const out = {};
  for (const f of shape.fields) {
    if (f === 'repeat') continue;
    const v = String(values[f] ?? '');
    // A new PIN under the long rule is told that rule, whatever is wrong.
    const rule = long && f === 'new' ? 'ui.pinFormLong' : 'ui.pinForm';
    if (!pinValid(v)) return { error: rule };
    if (long && f === 'new' && v.length < 10) return { error: rule };
    out[f] = v;
  }
  return { values: out };
}

// actions {ok(values) → '' | text | Promise of them, close()}; options {long}.
// The node's `wipe` clears every field.
export function pinForm(doc, kind, act, options = {}) {
  const shape = FORMS[kind];
  if (!shape) throw new Error(`unknown PIN form: ${kind}`);
  const inputs = {};
  const alert = el('p', { class: 'small', role: 'alert', 'data-key': 'pin-alert' });
  let busy = false;
  const say = (text) => {
    const s = upperFirst(text);
    if (alert.textContent === s) {
      alert.textContent = '';
      requestAnimationFrame(() => (alert.textContent = s));
    } else alert.textContent = s;
  };
  const wipe = () => {
    for (const i of Object.values(inputs)) i.value = '';
  };
  const ok = async () => {
    if (busy) return;
    const checked = checkForm(kind, Object.fromEntries(Object.entries(inputs).map(([f, i]) => [f, i.value])), options.long);
    if (checked.error) {
      say(t(checked.error));
      return;
    }
    busy = true;
    button.disabled = true;
    try {
      const answer = await act.ok(checked.values);
      if (!answer) {
        wipe();
        act.close();
      } else say(answer);
    } catch (e) {
      say(errText(e));
    } finally {
      busy = false;
      button.disabled = false;
    }
  };
  const rows = shape.fields.map((f) => {
    const label = t(fieldLabel(kind, f, options.long));
    const input = el('input', {
      type: 'password', class: 'field', inputmode: 'numeric', autocomplete: 'off', 'aria-label': label, 'data-key': `pin-${f}`,
    });
    inputs[f] = input;
    return el(
      'label',
      { class: 'stack' },
      el('span', null, label),
      input,
      f === 'cur' && DURESS_KINDS.has(kind) ? el('span', { class: 'small muted' }, t('ui.duressHere')) : null,
    );
  });
  const button = enterPresses(
    el('button', { type: 'button', class: shape.danger ? 'danger' : 'primary', 'data-act': 'ok', onclick: ok }, t(shape.button)),
    Object.values(inputs),
  );
  const cancel = () => {
    wipe();
    act.close();
  };
  const node = el(
    'div',
    { class: 'dialog stack', 'data-key': `pin-${kind}` },
    el('h2', null, t(shape.title)),
    rows,
    alert,
    el('div', { class: 'row-buttons' }, el('button', { type: 'button', 'data-act': 'cancel', onclick: cancel }, t('ui.cancel')), button),
  );
  node.wipe = wipe;
  return node;
}
