// The "transferOut" screen; drawn by its own module once it lands.
import { placeholder } from './placeholder.js';

export const render = placeholder('transferOut');

// Whether an account move holds the lock back (data or deciding phase).
export function holdsLock() {
  return false;
}

// The page was hidden: a move that has not started sending is cancelled.
export function onHidden() {}

// A transfer event with its name.
export function onEvent() {}

// A message deferred over a reload, and a start the move claims.
export function lateToast() {}

export function boot() {
  return null;
}
