// An item shared from another application on the phone: the chat picker,
// then the text sent to the chat picked, which opens. Only text is taken;
// the host is told when the share is over, whatever came of it.
import { errText, t } from '../i18n.js';
import { pickChats, routeFor, soft } from './chatkit.js';

// ui: {rpc, toast, overlay, alive, go, native}; item: {text}
export async function openSharePicker(ui, item) {
  const text = item && typeof item.text === 'string' ? item.text.trim() : '';
  try {
    if (!text) {
      ui.toast(t('ui.shareOnlyText'));
      return false;
    }
    const keys = await pickChats(ui, { max: 1, title: t('ui.shareTo') });
    if (!keys || keys.length === 0) return false;
    try {
      soft(ui, await ui.rpc.call('send', { cid: keys[0], text }));
    } catch (e) {
      ui.toast(errText(e));
      return false;
    }
    const r = routeFor(keys[0]);
    ui.go(r.name, r.arg, r.sub);
    return true;
  } finally {
    if (ui.native && typeof ui.native.shareDone === 'function') ui.native.shareDone();
  }
}
