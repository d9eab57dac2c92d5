// The "xferHeld" screen: the question after a move's connection broke at the
// very end; the argument is the side, "old" or "new".
import { showHeld } from './transfer.js';

export const render = (ctx, side) => showHeld(ctx, side);
