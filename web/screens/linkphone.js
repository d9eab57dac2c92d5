// Linking and unlinking computers is the primary phone's business; this
// program only shares the messages for their failures.
import { t } from '../i18n.js';

const keyOf = (e) => {
  const c = e && e.code;
  return typeof c === 'string' ? c : c && typeof c.k === 'string' ? c.k : '';
};

const LINK = Object.freeze({
  'err.core.linkCode': 'ui.linkErrCode',
  'err.core.linkExpired': 'ui.linkErrExpired',
  'err.link.host': 'ui.linkErrHost',
  'err.link.gone': 'ui.linkErrGone',
  'err.link.busy': 'ui.linkErrBusy',
  'err.core.devFull': 'ui.devFull',
  'err.link.pc': 'ui.linkErrPC',
  'err.link.tooBig': 'ui.linkErrTooBig',
  'err.link.key': 'ui.linkErrKey',
  'err.core.notPrimary': 'ui.linkErrPrimary',
});

const UNLINK = Object.freeze({
  'err.link.busy': 'ui.unlinkBusy',
  'err.core.devList': 'ui.unlinkGone',
  'err.core.notPrimary': 'ui.unlinkPrimary',
});

export const linkMsg = (e) => t(LINK[keyOf(e)] || 'ui.linkErrOther');
export const unlinkMsg = (e) => t(UNLINK[keyOf(e)] || 'ui.unlinkErr');
