// The hidden chats: the PIN first, then the list, kept only while shown.
import { showHidden } from './lock.js';

export function show(ctx) {
  showHidden(ctx, '');
}
