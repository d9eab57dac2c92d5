// Moving the account to a new phone happens between two phones; a linked
// computer never takes part, so here the move stays idle and only the
// shared helpers (code and size texts, failure messages) are live.
import { errText, loadedLang, t } from '../i18n.js';

// "123456" → "123 456"; any other text unchanged.
export function codeText(code) {
  const s = String(code ?? '');
  return s.length === 6 ? `${s.slice(0, 3)} ${s.slice(3)}` : s;
}

// Bytes as megabytes with one decimal, in the loaded language's form.
export function mb(bytes) {
  const v = Math.max(0, Number(bytes) || 0) / 1048576;
  try {
    return new Intl.NumberFormat(loadedLang(), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(v);
  } catch {
    return v.toFixed(1);
  }
}

const BY_KEY = Object.freeze({
  'err.xfer.noLan': 'ui.xferErrNoLan',
  'err.xfer.noReach': 'ui.xferErrNoReach',
  'err.xfer.notConfirmed': 'ui.xferErrNotConfirmed',
  'err.core.transferCode': 'ui.xferErrCode',
  'err.core.transferOld': 'ui.xferErrOld',
  'err.core.transfer': 'ui.xferErrLink',
  'err.xfer.inCall': 'ui.xferCallFirst',
});
const OWN_TEXT = new Set(['err.xfer.busy', 'err.xfer.notEmpty', 'err.core.notPrimary']);

const keyOf = (e) => {
  const c = e && e.code;
  return typeof c === 'string' ? c : c && typeof c.k === 'string' ? c.k : '';
};

// The message for a failed move.
export function xferMsg(e) {
  const key = keyOf(e);
  if (BY_KEY[key]) return t(BY_KEY[key]);
  if (OWN_TEXT.has(key)) return errText(e);
  return t('ui.xferErrOther', { err: errText(e) });
}

// What the shell asks of the move on every build.
export const boot = () => null;
export const onEvent = () => {};
export const onHidden = () => {};
export const holdsLock = () => false;
export const active = () => false;
export const lateToast = () => {};
