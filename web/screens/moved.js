// The "moved" screen: the old phone after its account moved away.
import { showMoved } from './transfer.js';

export const render = (ctx) => showMoved(ctx);
