// The "contacts" screen; drawn by its own module once it lands.
import { placeholder } from './placeholder.js';

export const render = placeholder('contacts');

export function left() {}

// The section's column in the wide layout.
export const column = { load: async () => null, render: () => null, actions: {} };
