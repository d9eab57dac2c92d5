// The "restore" screen: the backup page's restore part alone, reached from
// the start screen of the phone and the browser build.
import { show as showBackup } from './backup.js';

export const show = (ui) => showBackup(ui, true);
