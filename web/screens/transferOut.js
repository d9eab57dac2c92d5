// The "transferOut" screen: the old phone's side of an account move, which a
// linked computer never opens; routable so that a stray route draws a screen.
import { placeholder } from './placeholder.js';

export const render = placeholder('transferOut');
