// The "folders" screen; drawn by its own module once it lands.
import { placeholder } from './placeholder.js';

export const render = placeholder('folders');
