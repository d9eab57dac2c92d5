// The backup screen: an encrypted copy of the account under a generated
// code or the user's own password, saved as a file, and the restore part
// (alone as the "restore" screen, reached from the start screen).
// Making and restoring backups is the primary phone's business: on this
// computer the program refuses both, and the page says so.
import { el } from '../dom.js';
import { errText, t } from '../i18n.js';
import { backBtn } from '../icons.js';
import { backupName, saveBytes } from '../files.js';
import { ask } from './chatkit.js';

const MIME = 'application/octet-stream';

// Secret fields never suggest or learn, whatever the keyboard setting.
function secret(label, key, pin = false) {
  const f = el('input', {
    type: 'password', class: 'field', placeholder: label, 'aria-label': label, 'data-key': key,
    autocomplete: pin ? 'one-time-code' : 'off', inputmode: pin ? 'numeric' : null,
  });
  f.setAttribute('autocorrect', 'off');
  f.setAttribute('autocapitalize', 'off');
  f.setAttribute('spellcheck', 'false');
  return f;
}

// A generated code of 30 digits in groups of five; any other text (the
// host's code, grouped already) as it stands.
export function group(code) {
  const s = String(code ?? '');
  return /^[0-9]{30}$/.test(s) ? s.replace(/(.{5})(?=.)/g, '$1 ') : s;
}

// data {code, pin, restoreOnly, phone}; actions {back, make, needWrote, makePass, restore}
export function render(doc, data, act) {
  const pin = data.pin ? secret(t('ui.backupPin'), 'backup-pin', true) : null;
  const pinValue = () => (pin ? pin.value : '');
  const wrote = el('input', { type: 'checkbox', 'data-key': 'backup-wrote' });
  const pass = secret(t('ui.backupPass'), 'backup-pass');
  const again = secret(t('ui.backupPassAgain'), 'backup-pass2');
  const file = el('input', { type: 'file', accept: '.zlbk', 'aria-label': t('ui.backupFile'), 'data-key': 'backup-file' });
  const sec = secret(t('ui.backupSecret'), 'backup-secret');
  return el(
    'div',
    { class: 'screen', 'data-key': 'screen-backup' },
    el('div', { class: 'bar' }, backBtn(() => act.back()), el('h1', null, t('ui.backupTitle'))),
    el(
      'div',
      { class: 'stack wrap' },
      pin ? [el('p', { class: 'small muted' }, t('ui.backupPinNote')), pin] : null,
      data.restoreOnly
        ? null
        : [
            el('h2', null, t('ui.backupMake')),
            el('p', { class: 'small muted' }, t('ui.backupNote')),
            el('p', null, t('ui.backupCodeIs')),
            el('p', { class: 'big', 'data-key': 'backup-code' }, group(data.code)),
            el('p', { class: 'small muted' }, t('ui.backupCodeNote')),
            el('label', { class: 'check' }, wrote, el('span', null, t('ui.backupWrote'))),
            el('button', {
              type: 'button', class: 'primary', 'data-act': 'saveCode',
              onclick: () => (wrote.checked ? act.make(1, data.code, pinValue()) : act.needWrote()),
            }, t('ui.backupSaveCode')),
            el('p', { class: 'small muted' }, t('ui.backupOwn')),
            pass,
            again,
            el('button', { type: 'button', 'data-act': 'savePass', onclick: () => act.makePass(pass.value, again.value, pinValue()) }, t('ui.backupSavePass')),
          ],
      el('h2', null, t('ui.restoreTitle')),
      el('p', { class: 'small muted' }, t(data.phone ? 'ui.restoreNotePhone' : 'ui.restoreNote')),
      file,
      sec,
      el('button', { type: 'button', class: 'danger', 'data-act': 'restore', onclick: () => act.restore(file, sec.value, pinValue()) }, t('ui.restoreGo')),
    ),
  );
}

export async function show(ui, restoreOnly) {
  let code = '';
  let pin = false;
  try {
    if (!restoreOnly) code = String((await ui.rpc.call('backupCode', {})).code ?? '');
    const p = await ui.rpc.call('prefs', {});
    pin = Boolean(p && p.Lock && p.Lock.PIN);
  } catch (e) {
    ui.toast(errText(e));
    return;
  }
  if (!ui.alive()) return;
  const phone = Boolean(ui.native && ui.native.kind === 'android');
  // One backup or restore at a time.
  let busy = false;
  const make = async (kind, sec, pinText) => {
    if (busy) return;
    busy = true;
    try {
      const bytes = await ui.rpc.call('backup', { secret: String(sec), kind, pin: pinText });
      const name = backupName(new Date());
      if (phone && typeof ui.native.saveFile === 'function') {
        ui.toast(t((await ui.native.saveFile(name, MIME, bytes)) === true ? 'ui.backupDone' : 'ui.notSaved'));
      } else {
        saveBytes(ui.doc, bytes, name);
        ui.toast(t('ui.backupDone'));
      }
    } catch (e) {
      ui.toast(errText(e));
    } finally {
      busy = false;
    }
  };
  const restore = async (field, sec, pinText) => {
    const file = field.files && field.files[0];
    if (!file) {
      ui.toast(t('ui.backupNoFile'));
      return;
    }
    // A linked computer takes its account from the phone, never from a
    // file: the program refuses every restore here, so the file stays put.
    if (ui.desktop) {
      ui.toast(t('err.web.deskRestore'));
      return;
    }
    if (busy) return;
    busy = true;
    let yes = false;
    try {
      yes = await ask(ui, t(phone ? 'ui.restoreAskPhone' : 'ui.restoreAsk'), 'ui.restoreGo', true);
      if (yes) {
        await ui.rpc.call('restore', { secret: String(sec), pin: pinText, file: new Uint8Array(await file.arrayBuffer()) });
        // The start screen of the new page opens the restored account.
        globalThis.location.replace('/web/');
        return;
      }
    } catch (e) {
      busy = false;
      // A running engine refused before replacing anything (wrong code, PIN
      // or file): the user may try again. A stopped one failed while the
      // data were being replaced.
      const runs = await ui.rpc.call('prefs', {}).then(() => true, () => false);
      if (runs) ui.toast(errText(e));
      else ui.fatal(t('ui.restoreFailed', { err: errText(e) }));
      return;
    }
    busy = false;
  };
  const act = {
    back: () => (restoreOnly ? ui.go('start') : ui.go('settings', 'backup')),
    make,
    needWrote: () => ui.toast(t('ui.backupWroteFirst')),
    makePass(a, b, pinText) {
      if (a !== b) {
        ui.toast(t('ui.backupPassDiff'));
        return;
      }
      make(2, a, pinText);
    },
    restore,
  };
  ui.mount(render(ui.doc, { code, pin, restoreOnly: Boolean(restoreOnly), phone }, act));
}
