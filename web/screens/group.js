// The "group" screen: the group's conversation (sub "" or "j:" and a
// message to jump to) is the chat screen over the group's chat key; the
// member pages ("info", "add", "m:" and a key) come later.
import { placeholder } from './placeholder.js';
import { show as showChat } from './chat.js';

const pages = placeholder('group');

export function show(ui, arg, sub) {
  const s = String(sub || '');
  if (s === '' || s.startsWith('j:')) return showChat(ui, `g${arg}`, s.slice(2) || undefined);
  return pages(ui, arg, sub);
}
