// Which chats changed: the shell notes the chat key of every `change` event,
// so an open chat can skip refetching for changes of other chats.

let count = 0;
const last = new Map();  // key → the count when it last changed

// The mark to compare with later.
export function mark() {
  return count;
}

export function note(key) {
  count += 1;
  last.set(typeof key === 'string' ? key : '', count);
  // A change without a key may concern any chat.
  if (typeof key !== 'string' || key === '') last.set('*', count);
}

// Whether `key` (or an unkeyed change) changed after `since` was taken.
export function since(key, markAt) {
  return (last.get(key) || 0) > markAt || (last.get('*') || 0) > markAt;
}
