// The "lock" screen; drawn by its own module once it lands.
import { placeholder } from './placeholder.js';

export const render = placeholder('lock');

// The phone's biometric prompt; nothing on the desktop.
export function armBio() {}
