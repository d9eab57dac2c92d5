// The "search" screen; drawn by its own module once it lands.
import { placeholder } from './placeholder.js';

export const render = placeholder('search');

// A return to the chat search opened gives back its {origin, arch}; null here.
export function navigated() {
  return null;
}
