// The "transferOut" screen: the old phone's side of an account move.
import { show } from './transfer.js';

export const render = (ctx) => show(ctx, true);
