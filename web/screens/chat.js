// The "chat" screen; drawn by its own module once it lands.
import { placeholder } from './placeholder.js';

export const render = placeholder('chat');

// The chat was left: its draft is written and its photo addresses freed.
export function left() {}

// Settles once the open chat's draft reached the engine.
export function flushNow() {
  return Promise.resolve();
}

// Whether the open chat was reached from the archive.
export function viaArchive() {
  return false;
}

export function archNavigated() {}
