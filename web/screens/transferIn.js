// The "transferIn" screen: the new phone's side of an account move.
import { show } from './transfer.js';

export const render = (ctx) => show(ctx, false);
