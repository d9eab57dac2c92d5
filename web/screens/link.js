// The "link" screen; drawn by its own module once it lands.
import { placeholder } from './placeholder.js';

export const render = placeholder('link');

// The link QR data from the program.
export function onQR() {}

// The pop-up line naming the linked phone; empty until the page lands.
export function linkedText() {
  return '';
}
