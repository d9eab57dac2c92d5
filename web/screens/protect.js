// The protection screen right after linking: choose a PIN, or, with a key
// chip, decline one.
export { showProtect as show } from './settings.js';
